# Fails when the lumora executable names OpenCV's video I/O or picture codecs among the
# libraries it needs: those (and the couple of hundred libraries behind them) belong to the
# capture module, loaded on first use, not to every start.
# cmake -DREADELF=<readelf> -DPROGRAM=<lumora> -P lumora_needed_libraries.cmake
execute_process(COMMAND ${READELF} --dynamic ${PROGRAM}
    OUTPUT_VARIABLE dynamic RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${READELF} cannot read ${PROGRAM}")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*" needed "${dynamic}")
if(NOT needed)
    message(FATAL_ERROR "${PROGRAM} names no needed library; readelf said:\n${dynamic}")
endif()
foreach(entry IN LISTS needed)
    if(entry MATCHES "libopencv_(videoio|imgcodecs)")
        message(FATAL_ERROR "${PROGRAM} needs ${CMAKE_MATCH_0}: ${entry}")
    endif()
endforeach()
list(LENGTH needed count)
message(STATUS "${PROGRAM} needs ${count} libraries, none of OpenCV's video I/O or codecs")
