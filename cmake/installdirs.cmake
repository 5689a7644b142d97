# Where `cmake --install` and the packages put each part, below the prefix.
#
# Every folder is relative to the prefix, so that an installed tree works
# wherever it is moved: kestro-pos finds its libraries through an
# $ORIGIN-relative RUNPATH, and its plugin and the bank sandbox through paths
# relative to its own folder (kestro_path_from_bindir). The build tree puts
# kestro-pos, the plugin and the sandbox in the same places below the build
# folder, so that the same relative paths hold there.
include(GNUInstallDirs)

set(KESTRO_PLUGIN_INSTALL_DIR "${CMAKE_INSTALL_LIBDIR}/paysystems" CACHE STRING
    "Folder of the payment system plugin, relative to the prefix")
set(KESTRO_PRIVATE_LIB_INSTALL_DIR "${CMAKE_INSTALL_LIBDIR}/kestro-pos" CACHE STRING
    "Folder of the stand-ins of the host's libraries that kestro-pos links, relative to the prefix")
set(KESTRO_SANDBOX_INSTALL_DIR "${CMAKE_INSTALL_DATADIR}/kestro-pos/sandbox" CACHE STRING
    "Folder of the bank sandbox that kestro-pos demo starts, relative to the prefix")

foreach(folder CMAKE_INSTALL_BINDIR KESTRO_PLUGIN_INSTALL_DIR KESTRO_PRIVATE_LIB_INSTALL_DIR KESTRO_SANDBOX_INSTALL_DIR)
    if(IS_ABSOLUTE "${${folder}}")
        message(FATAL_ERROR "${folder} must be relative to the prefix, so that the installed tree can move: "
                            "\"${${folder}}\" is absolute. To load the plugin from a host's own folder, link it there.")
    endif()
endforeach()

# kestro_path_from_bindir(<variable> <folder> [<file name>])
# The path of <folder> (and the file in it) as seen from the programs' folder.
function(kestro_path_from_bindir variable folder)
    file(RELATIVE_PATH path "/${CMAKE_INSTALL_BINDIR}" "/${folder}")
    if(ARGC GREATER 2)
        set(path "${path}/${ARGV2}")
    endif()
    set(${variable} "${path}" PARENT_SCOPE)
endfunction()

# kestro_install_standin(<library target>)
# A stand-in of a host library goes into the private library folder and finds
# the other stand-ins it links beside itself.
function(kestro_install_standin target)
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
    install(TARGETS ${target} LIBRARY DESTINATION "${KESTRO_PRIVATE_LIB_INSTALL_DIR}" COMPONENT pos)
endfunction()
