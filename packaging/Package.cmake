# The Debian package of the player (`make package`), made by CPack's DEB
# generator from the build folder as it is: no second build, and the
# version comes from project() alone.
#
#   /usr/lib/klangwerft-player/   the program folder: executable, engine, stations.xml, player.ico
#   /usr/bin/klangwerft-player    a link to the executable
#   /usr/share/...                menu entry, icons, AppStream metadata, manual pages, doc
#
# The program folder there is read only for users, so the player keeps the
# user's files in their XDG folders.

set(KW_PACKAGE_NAME klangwerft-player)
set(KW_PACKAGE_STAGE ${CMAKE_BINARY_DIR}/package-files)

# The menu entry of the installed player: found on the search path.
set(EXEC klangwerft-player)
set(TRYEXEC klangwerft-player)
configure_file(${CMAKE_SOURCE_DIR}/data/klangwerft-player.desktop.in
               ${KW_PACKAGE_STAGE}/klangwerft-player.desktop @ONLY)
file(CREATE_LINK ../lib/${KW_PACKAGE_NAME}/klangwerft-player ${KW_PACKAGE_STAGE}/klangwerft-player SYMBOLIC)

# Manual pages and the changelog, compressed as Debian wants them (gzip -9n:
# no name, no time stamp, so the package is reproducible).
set(KW_PACKAGE_GZIPPED)
foreach(pair "docs/man/klangwerft-player.1;man/klangwerft-player.1.gz"
             "docs/man/klangwerft-player.de.1;man-de/klangwerft-player.1.gz"
             "packaging/changelog;changelog.gz")
  list(GET pair 0 source)
  list(GET pair 1 target)
  add_custom_command(OUTPUT ${KW_PACKAGE_STAGE}/${target}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KW_PACKAGE_STAGE}/man ${KW_PACKAGE_STAGE}/man-de
    COMMAND gzip -9n -c ${CMAKE_SOURCE_DIR}/${source} > ${KW_PACKAGE_STAGE}/${target}
    DEPENDS ${CMAKE_SOURCE_DIR}/${source} VERBATIM)
  list(APPEND KW_PACKAGE_GZIPPED ${KW_PACKAGE_STAGE}/${target})
endforeach()
add_custom_target(package-files ALL DEPENDS ${KW_PACKAGE_GZIPPED})

# Component "desktop": what the package adds around the program folder.
# `make install` and `make run` install only the component "program".
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(FILES ${KW_PACKAGE_STAGE}/klangwerft-player DESTINATION bin COMPONENT desktop)
install(FILES ${KW_PACKAGE_STAGE}/klangwerft-player.desktop DESTINATION share/applications COMPONENT desktop)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/data/icons/hicolor DESTINATION share/icons COMPONENT desktop)
install(FILES ${CMAKE_SOURCE_DIR}/data/de.klangwerft.player.metainfo.xml DESTINATION share/metainfo
        COMPONENT desktop)
install(FILES ${KW_PACKAGE_STAGE}/man/klangwerft-player.1.gz DESTINATION share/man/man1 COMPONENT desktop)
install(FILES ${KW_PACKAGE_STAGE}/man-de/klangwerft-player.1.gz DESTINATION share/man/de/man1 COMPONENT desktop)
install(FILES ${KW_PACKAGE_STAGE}/changelog.gz ${CMAKE_SOURCE_DIR}/packaging/copyright
        DESTINATION share/doc/${KW_PACKAGE_NAME} COMPONENT desktop)

# cpack packs what is built (`make package` builds first); it need not walk
# every target of the build again.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${KW_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Klangwerft <player@klangwerft.example.org>")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_PACKAGING_INSTALL_PREFIX /)
set(CPACK_STRIP_FILES ON)
# The program folder's files into /usr/lib/klangwerft-player, the rest under /usr.
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${CMAKE_BINARY_DIR};${PROJECT_NAME};program;/usr/lib/${KW_PACKAGE_NAME}"
    "${CMAKE_BINARY_DIR};${PROJECT_NAME};desktop;/usr")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://klangwerft.example.org/")
# CPack indents the lines after the first itself.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "internet radio player with recording and timeshift
Klangwerft Player plays internet radio: MP3, AAC and Ogg streams, their
playlists and HLS live radio. It reconnects by itself, shows the running
title and announces it on the desktop, records to MP3 at once or by a
schedule, pauses live radio and plays it on later, and finds stations in
a public station directory. Its user interface is in German.")
# Depends and Recommends come from dpkg-shlibdeps at packaging time (see
# shlibdeps.cmake): the decoding library for rare formats loads FFmpeg's
# libraries only when a stream needs them, so those are recommended.
set(KW_PACKAGE_RECOMMENDS "lame, libnotify-bin, xdg-utils")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/PackageShlibdeps.cmake)
configure_file(${CMAKE_SOURCE_DIR}/packaging/shlibdeps.cmake.in ${CMAKE_BINARY_DIR}/PackageShlibdeps.cmake @ONLY)
include(CPack)
