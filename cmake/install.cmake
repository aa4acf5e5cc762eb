# SPDX-License-Identifier: LGPL-2.1-or-later
# What `cmake --install` puts where (GNUInstallDirs), and the Debian package that CPack
# makes of the same tree (`cpack -G DEB` in a build folder):
#   bin/kalvento                                  the program
#   lib/kalvento/kalvento_media.so                its FFmpeg module (KALVENTO_MODULE_DIR), found from bin/
#   lib/<multiarch>/gstreamer-1.0/libgstkalvento.so   the GStreamer element, where GStreamer looks
#   lib/frei0r-1/kalvento.so                      the frei0r filter, flat in the folder MLT and ffmpeg scan
#   share/kdenlive/effects/frei0r_kalvento.xml    Kdenlive's panel for it
#   share/man/man1/kalvento.1                     the manual page
#   share/bash-completion/completions/kalvento    completion of commands, options, presets, files
#   share/doc/kalvento/                           README.md, NEWS, LICENSE
# The Windows preset installs kalvento.exe and kalvento.dll into bin/ instead.

if(WIN32)
  install(TARGETS kalvento kalvento_plugin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
          LIBRARY DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/NEWS
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
  return()
endif()

install(TARGETS kalvento RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(KALVENTO_WITH_FFMPEG)
  install(TARGETS kalvento_media LIBRARY DESTINATION ${KALVENTO_MODULE_DIR})
endif()

if(KALVENTO_WITH_GST)
  # GStreamer's own plug-in folder, taken relative to its prefix (lib/x86_64-linux-gnu/
  # gstreamer-1.0 on Debian), so that a package installed under /usr lands where GStreamer
  # scans without GST_PLUGIN_PATH.
  pkg_get_variable(kalvento_gst_plugins gstreamer-1.0 pluginsdir)
  pkg_get_variable(kalvento_gst_prefix gstreamer-1.0 prefix)
  set(kalvento_gst_default ${CMAKE_INSTALL_LIBDIR}/gstreamer-1.0)
  if(kalvento_gst_plugins AND kalvento_gst_prefix)
    file(RELATIVE_PATH kalvento_gst_relative ${kalvento_gst_prefix} ${kalvento_gst_plugins})
    if(NOT kalvento_gst_relative MATCHES "^\\.\\.")
      set(kalvento_gst_default ${kalvento_gst_relative})
    endif()
  endif()
  set(KALVENTO_GST_PLUGIN_DIR ${kalvento_gst_default} CACHE STRING
      "Where the GStreamer element is installed, under the prefix (GStreamer's plug-in folder)")
  install(TARGETS kalvento_gst LIBRARY DESTINATION ${KALVENTO_GST_PLUGIN_DIR})
endif()

if(KALVENTO_WITH_FREI0R)
  # lib/frei0r-1, not the multiarch lib folder: MLT and ffmpeg look in PREFIX/lib/frei0r-1
  # (/usr and /usr/local) and in ~/.frei0r-1/lib, and in no sub-folder of them.
  set(KALVENTO_FREI0R_PLUGIN_DIR lib/frei0r-1 CACHE STRING
      "Where the frei0r filter is installed, under the prefix (the folder frei0r hosts scan)")
  install(TARGETS kalvento_frei0r LIBRARY DESTINATION ${KALVENTO_FREI0R_PLUGIN_DIR})
  install(FILES ${PROJECT_SOURCE_DIR}/dist/frei0r_kalvento.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/kdenlive/effects)
endif()

# The manual page carries the version in its footer.
configure_file(${PROJECT_SOURCE_DIR}/dist/kalvento.1 ${CMAKE_BINARY_DIR}/dist/kalvento.1 @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/dist/kalvento.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/dist/kalvento.bash RENAME kalvento
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/NEWS ${PROJECT_SOURCE_DIR}/LICENSE
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The Slurm submit script, an example to copy and adapt (docs/cluster.md).
install(PROGRAMS ${PROJECT_SOURCE_DIR}/dist/slurm/kalvento-slurm DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# The Debian package: kalvento_VERSION_ARCH.deb, its dependencies computed by
# dpkg-shlibdeps from the libraries the program, the media module and the element link
# (Debian's dpkg-dev and file, which scripts/setup.sh installs).
set(KALVENTO_PACKAGE_MAINTAINER "Kalvento developers <kalvento@localhost>" CACHE STRING
    "The Maintainer field of the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kalvento)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Kalvento)
set(CPACK_PACKAGE_CONTACT ${KALVENTO_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "recursive temporal video denoiser")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Kalvento blends each frame of a video into its own last output pixel by pixel, in a fixed, a\n"
  "difference-adaptive, a motion-compensated or a transform-domain mode. The kalvento program\n"
  "denoises video files (Y4M, and anything FFmpeg reads and writes), measures PSNR and SSIM and\n"
  "draws before-and-after pictures. The package also holds the GStreamer element kalvento and\n"
  "the frei0r filter kalvento.so for MLT-based editors (Kdenlive, Shotcut) and ffmpeg.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The completion works only where bash-completion loads it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "bash-completion")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "ffmpeg")
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/package)
include(CPack)
