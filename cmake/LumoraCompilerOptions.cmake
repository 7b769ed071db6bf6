# Options every Lumora target gets through lumora_target_defaults(), and build-time tools
# through lumora_tool_defaults().

add_library(lumora_warnings INTERFACE)
target_compile_options(lumora_warnings INTERFACE -Wall -Wextra)
if(LUMORA_WERROR)
    target_compile_options(lumora_warnings INTERFACE -Werror)
endif()
# Qt's string literals are UTF-8; keep implicit narrowing from const char* out of our code.
target_compile_definitions(lumora_warnings INTERFACE QT_NO_CAST_FROM_BYTEARRAY QT_USE_QSTRINGBUILDER)

# Sanitizers go on every library, program, test and benchmark of Lumora, so that instrumented
# and uninstrumented code of ours never mix in one binary. Build-time generators are left out:
# they only draw data files, and Qt's uninstrumented thread pool makes them noisy under TSan.
add_library(lumora_sanitizers INTERFACE)
if(LUMORA_SANITIZE)
    list(JOIN LUMORA_SANITIZE "," _lumora_sanitizers)
    target_compile_options(lumora_sanitizers INTERFACE
        -fsanitize=${_lumora_sanitizers} -fno-omit-frame-pointer -g)
    target_link_options(lumora_sanitizers INTERFACE -fsanitize=${_lumora_sanitizers})
    if("undefined" IN_LIST LUMORA_SANITIZE)
        target_compile_options(lumora_sanitizers INTERFACE -fno-sanitize-recover=undefined)
    endif()
endif()

function(lumora_target_defaults target)
    target_link_libraries(${target} PRIVATE lumora_warnings lumora_sanitizers)
endfunction()

function(lumora_tool_defaults target)
    target_link_libraries(${target} PRIVATE lumora_warnings)
endfunction()
