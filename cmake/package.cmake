# Installing the window and packing it: `cmake --install` lays out one tree under a prefix (/usr for
# the .deb, ~/.local for the per-user archive); `cpack` (the `package` target) makes the .deb and
# the archive tessary-<version>-linux-<arch>.tar.gz. The tree:
#   lib/tessary/<version>/          the program and what it reads beside itself
#   lib/tessary/current -> <version>
#   bin/tessary -> ../lib/tessary/current/tessary
#   share/applications, share/metainfo, share/icons/hicolor/<N>x<N>/apps, share/man, share/doc
# The self-update reads this layout: it replaces lib/tessary/<version>/ and the `current` link only.
set(TESSARY_APP_ID org.corvel.tessary)
set(TESSARY_MAINTAINER "Corvel Studio <tessary@corvel.org>")
# The program names no license of its own yet: the metainfo says so (LicenseRef-proprietary) until
# one is chosen.
set(TESSARY_LICENSE "LicenseRef-proprietary" CACHE STRING "SPDX expression of the program's license (metainfo)")
set(TESSARY_ICON_SIZES 16 24 32 48 64 128 256)
set(TESSARY_PROGRAM_FOLDER lib/tessary/${PROJECT_VERSION})
set(TESSARY_PACKAGING_SOURCE ${CMAKE_SOURCE_DIR}/packaging/linux)
set(TESSARY_PACKAGING_BINARY ${CMAKE_BINARY_DIR}/packaging)

# --- the files the desktop reads ---------------------------------------------
set(TESSARY_DESKTOP_FILE ${TESSARY_PACKAGING_SOURCE}/${TESSARY_APP_ID}.desktop)
set(TESSARY_METAINFO_FILE ${TESSARY_PACKAGING_BINARY}/${TESSARY_APP_ID}.metainfo.xml)
configure_file(${TESSARY_PACKAGING_SOURCE}/${TESSARY_APP_ID}.metainfo.xml.in ${TESSARY_METAINFO_FILE} @ONLY)

set(TESSARY_HICOLOR_DIR ${TESSARY_PACKAGING_BINARY}/hicolor)
set(TESSARY_ICON_FILES)
foreach(size ${TESSARY_ICON_SIZES})
  list(APPEND TESSARY_ICON_FILES ${TESSARY_HICOLOR_DIR}/${size}x${size}/apps/${TESSARY_APP_ID}.png)
endforeach()
add_custom_command(
  OUTPUT ${TESSARY_ICON_FILES}
  COMMAND tessary-window-icon --hicolor ${CMAKE_SOURCE_DIR}/ui/src/assets/logo.png ${TESSARY_HICOLOR_DIR}
          ${TESSARY_APP_ID} ${TESSARY_ICON_SIZES}
  DEPENDS tessary-window-icon ${CMAKE_SOURCE_DIR}/ui/src/assets/logo.png
  COMMENT "Making the desktop icons"
  VERBATIM)

# --- the documents a Debian package carries, compressed as Debian wants (gzip -9n) ----------
find_program(GZIP gzip REQUIRED)
execute_process(COMMAND date -R -u -d "${TESSARY_RELEASE_DATE} 12:00:00"
                OUTPUT_VARIABLE TESSARY_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
configure_file(${TESSARY_PACKAGING_SOURCE}/changelog.in ${TESSARY_PACKAGING_BINARY}/changelog @ONLY)
configure_file(${TESSARY_PACKAGING_SOURCE}/tessary.1.in ${TESSARY_PACKAGING_BINARY}/tessary.1 @ONLY)
foreach(doc changelog tessary.1)
  add_custom_command(
    OUTPUT ${TESSARY_PACKAGING_BINARY}/${doc}.gz
    COMMAND ${GZIP} -9 -n -c ${TESSARY_PACKAGING_BINARY}/${doc} > ${TESSARY_PACKAGING_BINARY}/${doc}.gz
    DEPENDS ${TESSARY_PACKAGING_BINARY}/${doc}
    VERBATIM)
endforeach()
add_custom_target(tessary-desktop-files ALL
  DEPENDS ${TESSARY_ICON_FILES} ${TESSARY_PACKAGING_BINARY}/changelog.gz ${TESSARY_PACKAGING_BINARY}/tessary.1.gz)

# The per-user archive's installer.
configure_file(${TESSARY_PACKAGING_SOURCE}/install.sh.in ${TESSARY_PACKAGING_BINARY}/install.sh @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# --- install rules -------------------------------------------------------------------------
install(TARGETS tessary RUNTIME DESTINATION ${TESSARY_PROGRAM_FOLDER})
install(FILES ${TESSARY_RESOURCES} DESTINATION ${TESSARY_PROGRAM_FOLDER})
install(CODE "set(TESSARY_VERSION ${PROJECT_VERSION})")
install(CODE [[
  set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
  file(MAKE_DIRECTORY "${root}/bin")
  foreach(link lib/tessary/current bin/tessary)
    if(IS_SYMLINK "${root}/${link}")
      file(REMOVE "${root}/${link}")
    endif()
  endforeach()
  message(STATUS "Linking: ${root}/lib/tessary/current -> ${TESSARY_VERSION}")
  file(CREATE_LINK "${TESSARY_VERSION}" "${root}/lib/tessary/current" SYMBOLIC)
  message(STATUS "Linking: ${root}/bin/tessary -> ../lib/tessary/current/tessary")
  file(CREATE_LINK "../lib/tessary/current/tessary" "${root}/bin/tessary" SYMBOLIC)
]])
install(FILES ${TESSARY_DESKTOP_FILE} DESTINATION share/applications)
install(FILES ${TESSARY_METAINFO_FILE} DESTINATION share/metainfo)
install(DIRECTORY ${TESSARY_HICOLOR_DIR}/ DESTINATION share/icons/hicolor)
install(FILES ${TESSARY_PACKAGING_BINARY}/tessary.1.gz DESTINATION share/man/man1)
install(FILES ${TESSARY_PACKAGING_SOURCE}/copyright ${TESSARY_PACKAGING_BINARY}/changelog.gz
        DESTINATION share/doc/tessary)
install(PROGRAMS ${TESSARY_PACKAGING_BINARY}/install.sh DESTINATION . COMPONENT archive EXCLUDE_FROM_ALL)

# --- packages ------------------------------------------------------------------------------
set(CPACK_PACKAGE_NAME tessary)
set(CPACK_PACKAGE_VENDOR "Corvel Studio")
set(CPACK_PACKAGE_CONTACT "${TESSARY_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "download and process video, audio and music")
set(CPACK_PACKAGE_DESCRIPTION
    "Tessary puts one window over the command-line tools for getting and processing\n"
    "media: yt-dlp, BBDown, aria2, musicdl, FFmpeg, ffprobe and MediaInfo. Every\n"
    "job becomes a task that runs as a child process, is followed live in a task\n"
    "center and is kept in a searchable history.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGE_HOMEPAGE_URL "https://tessary.corvel.org/")
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TESSARY_MAINTAINER}")
# The shared libraries the program links become dependencies through dpkg-shlibdeps; the web
# view also needs what it loads at run time: Mesa's drivers to paint, fonts for Chinese text.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libgl1-mesa-dri")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ffmpeg, aria2, mediainfo, python3, fonts-noto-cjk, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "yt-dlp")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(TESSARY_ARCHIVE_NAME tessary-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR})
configure_file(${TESSARY_PACKAGING_SOURCE}/cpack_generators.cmake.in ${TESSARY_PACKAGING_BINARY}/cpack_generators.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${TESSARY_PACKAGING_BINARY}/cpack_generators.cmake)
include(CPack)
