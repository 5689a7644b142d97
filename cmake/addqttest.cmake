# add_qt_test(tst_name [PLUGIN] [KESTRO_POS] [LOCALE locale] [SOURCES extra.cpp ...] LIBS lib ...)
# One QtTest program from tst_name.cpp beside the calling CMakeLists.txt, registered with CTest.
# PLUGIN builds the plugin first and names its file in DEDURUR_PLUGIN_FILE.
# KESTRO_POS builds kestro-pos and the plugin it loads first, and names the program in KESTRO_POS_BINARY.
# LOCALE registers a second run, tst_name_locale, under that locale (LC_ALL), for what must not follow it.
function(add_qt_test name)
    cmake_parse_arguments(ARG "PLUGIN;KESTRO_POS" "LOCALE" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${name}.cpp ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE Qt5::Test ${ARG_LIBS})
    if(ARG_PLUGIN)
        add_dependencies(${name} dedurur)
        target_compile_definitions(${name} PRIVATE DEDURUR_PLUGIN_FILE="$<TARGET_FILE:dedurur>")
    endif()
    if(ARG_KESTRO_POS)
        add_dependencies(${name} kestro-pos dedurur)
        target_compile_definitions(${name} PRIVATE KESTRO_POS_BINARY="$<TARGET_FILE:kestro-pos>")
    endif()
    # A temporary folder of the test's own in the build tree: what a test or a program it kills leaves
    # behind (a prepared certificate, say) stays there, apart from other tests and from the machine's /tmp.
    set(temporary "${CMAKE_CURRENT_BINARY_DIR}/${name}.tmp")
    file(MAKE_DIRECTORY "${temporary}")
    set(environment "QT_QPA_PLATFORM=offscreen;KESTRO_LOG_LEVEL=error;TMPDIR=${temporary}")
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}")
    if(ARG_LOCALE)
        add_test(NAME ${name}_locale COMMAND ${name})
        set_tests_properties(${name}_locale PROPERTIES ENVIRONMENT "${environment};LC_ALL=${ARG_LOCALE}")
    endif()
endfunction()
