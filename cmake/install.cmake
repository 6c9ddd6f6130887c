# What `cmake --install` puts on a Linux desktop, and the Debian package that
# `make package` builds from the same rules.
#
# Components: "program" is everything the icon needs; "docs" the licence and
# the news for an install from source; "debian" the copyright file and the
# Debian changelog that replace those two in the package. The development
# stand-in service has no install rule at all.

include(GNUInstallDirs)

install(TARGETS tonvira-menu RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
# The icon's module is the program's alone: no other program links it, so it
# has no version and stays out of the loader's search path, and like any
# shared object it is not executable by itself.
install(TARGETS tonvira-menu-icon LIBRARY DESTINATION ${TONVIRA_ICON_MODULE_DIR} COMPONENT program
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
# The GTK module for trays of the older kind (XEmbed) goes beside it, when built.
if(TARGET tonvira-menu-xembed)
    install(TARGETS tonvira-menu-xembed LIBRARY DESTINATION ${TONVIRA_ICON_MODULE_DIR}
            COMPONENT program PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endif()
install(FILES data/tonvira-menu.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT program)

# Desktops read autostart entries from $XDG_CONFIG_DIRS/autostart, which is
# /etc/xdg unless the session says otherwise. Under the prefix /usr the
# configuration directory is /etc; under any other prefix the entry stays
# inside the prefix, where an install can be undone whole, and the README
# tells how to point it at /etc instead.
set(TONVIRA_AUTOSTART_DIR "" CACHE PATH
    "Where the entry that starts the icon at every login is installed (empty: SYSCONFDIR/xdg/autostart)")
# Worked out on every configure, so that a new prefix moves it along.
set(autostart_dir "${TONVIRA_AUTOSTART_DIR}")
if(NOT autostart_dir)
    set(autostart_dir "${CMAKE_INSTALL_FULL_SYSCONFDIR}/xdg/autostart")
endif()
set(autostart_destination "${autostart_dir}")
cmake_path(IS_PREFIX CMAKE_INSTALL_PREFIX "${autostart_dir}" NORMALIZE inside_prefix)
if(inside_prefix)
    # Relative, so that `cmake --install --prefix DIR` moves it along.
    file(RELATIVE_PATH autostart_destination "${CMAKE_INSTALL_PREFIX}" "${autostart_dir}")
endif()
install(FILES data/tonvira-menu.desktop DESTINATION ${autostart_destination} COMPONENT program)

# The application's icon (core/app_icon), computed like the status pictures,
# and the status pictures as symbolic icons: a theme tree
# in the build directory, written whole by one run of the tool, which an
# icon theme path can name as it is and which installs under share/icons.
add_executable(tonvira-write-picture src/bin/write_picture.cpp)
target_link_libraries(tonvira-write-picture PRIVATE tonvira_core tonvira_warnings)
set(icon_tree ${CMAKE_BINARY_DIR}/icons)
set(app_icon ${icon_tree}/hicolor/scalable/apps/tonvira-menu.svg)
add_custom_command(OUTPUT ${app_icon}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${icon_tree}
    COMMAND tonvira-write-picture --icons ${icon_tree}
    DEPENDS tonvira-write-picture
    COMMENT "Writing the icon theme tree")

# Debian wants manual pages and changelogs compressed without a time stamp, so
# that the package is the same from one build to the next.
find_program(GZIP gzip REQUIRED)
# The manual page names the files where this build installs them.
set(manual_page ${CMAKE_BINARY_DIR}/install/tonvira-menu.1)
configure_file(docs/tonvira-menu.1.in ${manual_page} @ONLY)
set(manual ${manual_page}.gz)
set(debian_changelog ${CMAKE_BINARY_DIR}/install/changelog.gz)
add_custom_command(OUTPUT ${manual}
    COMMAND ${GZIP} -9 -n -c ${manual_page} > ${manual}
    DEPENDS ${manual_page}
    COMMENT "Compressing the manual page")
add_custom_command(OUTPUT ${debian_changelog}
    COMMAND ${GZIP} -9 -n -c ${CMAKE_SOURCE_DIR}/packaging/changelog > ${debian_changelog}
    DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog
    COMMENT "Compressing the Debian changelog")
add_custom_target(tonvira-install-files ALL DEPENDS ${app_icon} ${manual} ${debian_changelog})

install(DIRECTORY ${icon_tree}/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons COMPONENT program)
install(FILES ${manual} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT program)
install(FILES LICENSE NEWS DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT docs)
install(FILES packaging/copyright ${debian_changelog}
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)

# The package's version comes from the project; its changelog must agree.
file(STRINGS packaging/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^tonvira-menu \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "packaging/changelog does not begin with version ${PROJECT_VERSION}")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tonvira-menu)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "tonvira-menu maintainers <tonvira-menu@tonvira.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "menu-bar icon of the tonvira remote-access service")
# CPack puts the summary first and indents the rest; an empty line parts paragraphs.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"tonvira-menu shows the person logged in at the screen the state of the local
remote-access service tonvira-connect, and lets them pause it, turn it on or
off, open its web panel, or quit the icon. It sits in any tray that speaks
the StatusNotifierItem protocol, and with GTK 3 installed in the older XEmbed
trays as well, and starts at every login.

The terminal modes --print and --self-check report the service's state
without a desktop.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL program debian)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the program and the icon's module link are what the package
# depends on; those of the GTK module it only recommends, as without them the
# icon goes into trays of the newer kind alone. CPack would make all of them
# dependencies, so dpkg-shlibdeps is run here, when cpack starts, on the
# built files. The menu's "Open tonvira panel" runs xdg-open.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
if(TARGET tonvira-menu-xembed)
    set(recommended "$<TARGET_FILE:tonvira-menu-xembed>")
else()
    set(recommended "")
endif()
# The program's packed relocations (see CMakeLists.txt) ask for glibc 2.36.
if(TONVIRA_SANITIZE)
    set(TONVIRA_LIBC_AT_LEAST "")
else()
    set(TONVIRA_LIBC_AT_LEAST "2.36")
endif()
configure_file(cmake/shlibdeps.cmake.in ${CMAKE_BINARY_DIR}/install/shlibdeps.cmake.in @ONLY)
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/install/shlibdeps.cmake
     INPUT ${CMAKE_BINARY_DIR}/install/shlibdeps.cmake.in)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/install/shlibdeps.cmake)
# Whatever lies under /etc is the administrator's to change, and dpkg keeps
# such changes only for files listed as configuration.
if(autostart_dir MATCHES "^/etc/")
    file(WRITE ${CMAKE_BINARY_DIR}/install/conffiles "${autostart_dir}/tonvira-menu.desktop\n")
    set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/install/conffiles)
    set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()
include(CPack)
