# The Debian package of this build: `./vantory package`, or `cpack -G DEB` in the
# build folder. CPack stages the same install rules as `./vantory install`, with
# /usr as the prefix, so the package and an install into a prefix never differ.

set(VANTORY_PACKAGE_MAINTAINER "Vantory3 maintainers <maintainers@vantory.org>"
    CACHE STRING "Maintainer of the Debian package (name <address>)")
set(VANTORY_PACKAGE_RELEASE 1 CACHE STRING "Debian revision of the package")

# What Debian asks of every package's documentation folder: the copyright in the
# machine-readable format, and the changelog compressed without a name or a time
# stamp (gzip -n), so two builds give the same bytes.
set(changelog "${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz")
add_custom_command(OUTPUT "${changelog}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/packaging"
  COMMAND sh -c "gzip -9nc \"$1\" > \"$2\"" sh "${PROJECT_SOURCE_DIR}/packaging/changelog" "${changelog}"
  DEPENDS "${PROJECT_SOURCE_DIR}/packaging/changelog"
  COMMENT "Compressing the Debian changelog"
  VERBATIM)
add_custom_target(debian_changelog ALL DEPENDS "${changelog}")
install(FILES "${PROJECT_SOURCE_DIR}/packaging/copyright" "${changelog}" DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The changelog's newest entry names the version being packaged.
file(STRINGS "${PROJECT_SOURCE_DIR}/packaging/changelog" changelog_head LIMIT_COUNT 1)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/packaging/changelog")
if(NOT changelog_head MATCHES "^vantory3 \\(${PROJECT_VERSION}-${VANTORY_PACKAGE_RELEASE}\\) ")
  message(WARNING "packaging/changelog has no entry for ${PROJECT_VERSION}-${VANTORY_PACKAGE_RELEASE} at its top: "
                  "add one before building the Debian package")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantory3)
set(CPACK_PACKAGE_VENDOR "Vantory3 maintainers")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${VANTORY_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "backup and folder synchronisation for desktops and servers")
set(CPACK_PACKAGE_DESCRIPTION
"Vantory3 keeps copies of your folders on other disks and FTP servers:
backup sets grouped in a tree, each with a style (add, synchronize,
update, two-way, compress, FTP, selectional), filters, history
generations, coloured logs, schedules and scripts before and after a run.

The package holds the application Vantory3 (windows, or headless on a
server), vantory3ctl to drive it from a terminal or a script over the
session bus, the scheduled runner vantory3runner and the watchdog
Relighter, with their D-Bus activation files and systemd user units.")

# The install rules write the D-Bus activation files and the units for the
# prefix they are installed to: with DESTDIR staging they see /usr, not the
# staging folder.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE "${VANTORY_PACKAGE_RELEASE}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The libraries the programs link come from dpkg-shlibdeps; the programs talk
# to each other, and vantory3ctl to the application, over the session bus.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "default-dbus-session-bus | dbus-session-bus")
# The window icons are SVG; FTP passwords live in a Secret Service keyring.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libqt6svg6, gnome-keyring")

include(CPack)
