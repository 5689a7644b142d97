# add_binary_check(name TARGET target [ARGS argument ...])
#
# A CTest test that runs cmake/checkbinaryinterface.py on the built file of
# target: every Qt symbol it imports must exist in Qt 5.12, judged by Debian's
# symbols files of the Qt libraries; ARGS add the script's other checks.
execute_process(COMMAND dpkg --print-architecture
    OUTPUT_VARIABLE debianArchitecture OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
set(KESTRO_QT_SYMBOLS_FILES
    /var/lib/dpkg/info/libqt5core5a:${debianArchitecture}.symbols
    /var/lib/dpkg/info/libqt5network5:${debianArchitecture}.symbols
    /var/lib/dpkg/info/libqt5sql5:${debianArchitecture}.symbols
    CACHE STRING "Debian's symbols files of Qt Core, Network and Sql, which tell the Qt version of each symbol")

function(add_binary_check name)
    cmake_parse_arguments(ARG "" "TARGET" "ARGS" ${ARGN})
    add_test(NAME ${name}
        COMMAND python3 ${PROJECT_SOURCE_DIR}/cmake/checkbinaryinterface.py $<TARGET_FILE:${ARG_TARGET}>
            --qt-symbols ${KESTRO_QT_SYMBOLS_FILES} --oldest-qt 5.12 ${ARG_ARGS})
endfunction()
