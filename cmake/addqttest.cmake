# add_qt_test(tst_name [PLUGIN] [SOURCES extra.cpp ...] LIBS lib ...)
# One QtTest program from tst_name.cpp beside the calling CMakeLists.txt, registered with CTest.
# PLUGIN builds the plugin first and names its file in DEDURUR_PLUGIN_FILE.
function(add_qt_test name)
    cmake_parse_arguments(ARG "PLUGIN" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${name}.cpp ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE Qt5::Test ${ARG_LIBS})
    if(ARG_PLUGIN)
        add_dependencies(${name} dedurur)
        target_compile_definitions(${name} PRIVATE DEDURUR_PLUGIN_FILE="$<TARGET_FILE:dedurur>")
    endif()
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;KESTRO_LOG_LEVEL=error")
endfunction()
