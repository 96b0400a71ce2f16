# Installing and packaging. `cmake --install BUILD --prefix P` puts
#   P/bin/lumivane                               the tool
#   P/lib/lumivane/liblumivane.so                the effect module, where the tool looks for it
#                                                (../lib/lumivane/ from its folder)
#   P/lib/lumivane/liblumivane_formats.so        JPEG, TIFF, OpenEXR and DPX, loaded when needed
#   P/lib/frei0r-1/lumivane.so, lumivane3.so     the frei0r plug-ins, when they are built; they
#                                                find the module in ../lumivane/
#   P/share/man/man1/lumivane.1, P/share/bash-completion/completions/lumivane
# and `cpack -G DEB` in the build folder makes the Debian package lumivane of the same files
# under /usr. The folders are fixed rather than GNUInstallDirs' (lib/x86_64-linux-gnu on Debian)
# because the tool and the plug-ins find the module by these relative paths.
if(WIN32)
  return()
endif()

set(LUMIVANE_INSTALL_MODULE_DIR lib/lumivane)
set(LUMIVANE_INSTALL_FREI0R_DIR lib/frei0r-1)

if(TARGET lumivane_tool)
  install(TARGETS lumivane_tool RUNTIME DESTINATION bin)
endif()
if(TARGET lumivane)
  install(TARGETS lumivane LIBRARY DESTINATION ${LUMIVANE_INSTALL_MODULE_DIR})
endif()
# The picture formats beyond PNG, loaded from ../lib/lumivane/ (the tool) or ../lumivane/ (the
# frei0r plug-ins) when first needed.
if(TARGET lumivane_formats)
  install(TARGETS lumivane_formats LIBRARY DESTINATION ${LUMIVANE_INSTALL_MODULE_DIR})
endif()
foreach(plugin lumivane_frei0r lumivane_frei0r3)
  if(TARGET ${plugin})
    install(TARGETS ${plugin} LIBRARY DESTINATION ${LUMIVANE_INSTALL_FREI0R_DIR})
  endif()
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/packaging/lumivane.1 DESTINATION share/man/man1)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/lumivane.bash-completion
        DESTINATION share/bash-completion/completions RENAME lumivane)

# ---- The Debian package ------------------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumivane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Lumivane transitions: a gradient wipe with a refracting edge, rendered from the command line")
set(CPACK_PACKAGE_DESCRIPTION
    "The lumivane tool renders the Lumivane transition effect through its reference host: one
frame, numbered sequences or videos (through ffmpeg) from PNG, JPEG, TIFF, OpenEXR and DPX
pictures, with built-in gradients, gradient shaping, easing and presets. Includes the effect
module and, when built, frei0r mixer plug-ins.")
set(CPACK_PACKAGE_CONTACT "Lumivane developers <lumivane@lumivane.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
# The libraries' packages (libpng, OpenImageIO, the C++ runtime) from dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The build types keep debugging information; the package does not need it.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "ffmpeg, melt")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${LUMIVANE_SUPPORT_URL}")
include(CPack)
