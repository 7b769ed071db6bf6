# Options every Lumora target gets through lumora_target_defaults().

add_library(lumora_options INTERFACE)
target_compile_options(lumora_options INTERFACE -Wall -Wextra)
if(LUMORA_WERROR)
    target_compile_options(lumora_options INTERFACE -Werror)
endif()
# Qt's string literals are UTF-8; keep implicit narrowing from const char* out of our code.
target_compile_definitions(lumora_options INTERFACE QT_NO_CAST_FROM_BYTEARRAY QT_USE_QSTRINGBUILDER)

if(LUMORA_SANITIZE)
    list(JOIN LUMORA_SANITIZE "," _lumora_sanitizers)
    # Sanitizers apply to the whole build, third-party headers included, so that
    # instrumented and uninstrumented code never mix inside one of our binaries.
    add_compile_options(-fsanitize=${_lumora_sanitizers} -fno-omit-frame-pointer -g)
    add_link_options(-fsanitize=${_lumora_sanitizers})
    if("undefined" IN_LIST LUMORA_SANITIZE)
        add_compile_options(-fno-sanitize-recover=undefined)
    endif()
endif()

function(lumora_target_defaults target)
    target_link_libraries(${target} PRIVATE lumora_options)
endfunction()
