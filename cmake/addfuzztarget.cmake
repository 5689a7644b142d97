# add_fuzz_target(name SOURCES source.cpp ... [LIBS lib ...] CORPUS dir)
#
# The sources define LLVMFuzzerTestOneInput, and LLVMFuzzerInitialize where the
# target needs setting up once. Every build gets replay_<name>, a plain program
# that feeds the files and folders named on its command line to the target, and a
# CTest test of that name that replays the corpus folder.
#
# With KESTRO_FUZZ, a clang build with the sanitizers:
#     CC=clang CXX=clang++ cmake -S . -B build-fuzz -DKESTRO_FUZZ=ON -DKESTRO_SANITIZE=ON
# there is also fuzz_<name>, the libFuzzer program, and the project's own libraries
# that the target links are instrumented for coverage so that libFuzzer sees into them:
#     build-fuzz/fuzz/fuzz_<name> -max_total_time=600 new-corpus-dir fuzz/<name>/corpus
if(KESTRO_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "KESTRO_FUZZ needs clang: configure with CC=clang CXX=clang++")
    endif()
    if(NOT KESTRO_SANITIZE)
        message(FATAL_ERROR "KESTRO_FUZZ needs KESTRO_SANITIZE=ON, so that the libraries under test are checked too")
    endif()
endif()

function(add_fuzz_target name)
    cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS" ${ARGN})
    if(NOT ARG_SOURCES OR NOT ARG_CORPUS)
        message(FATAL_ERROR "add_fuzz_target(${name}) needs SOURCES and CORPUS")
    endif()
    get_filename_component(corpus ${ARG_CORPUS} ABSOLUTE)

    add_executable(replay_${name} ${ARG_SOURCES})
    target_link_libraries(replay_${name} PRIVATE fuzzreplay fuzzsupport ${ARG_LIBS})
    add_test(NAME replay_${name} COMMAND replay_${name} ${corpus})
    set_tests_properties(replay_${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;KESTRO_LOG_LEVEL=error")

    if(KESTRO_FUZZ)
        add_executable(fuzz_${name} ${ARG_SOURCES})
        target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer,address,undefined)
        target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer,address,undefined)
        target_link_libraries(fuzz_${name} PRIVATE fuzzsupport ${ARG_LIBS})
        foreach(lib IN LISTS ARG_LIBS)
            if(TARGET ${lib})
                get_target_property(imported ${lib} IMPORTED)
                get_target_property(type ${lib} TYPE)
                if(NOT imported AND NOT type STREQUAL "INTERFACE_LIBRARY")
                    target_compile_options(${lib} PRIVATE -fsanitize=fuzzer-no-link)
                endif()
            endif()
        endforeach()
    endif()
endfunction()
