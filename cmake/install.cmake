# Installation of both programs and their notification companion, the manual pages, the udev rule, the systemd
# user unit and the documents, and the Debian package built from the same
# rules by CPack.
include(GNUInstallDirs)
# Every directory the install makes is 755, whatever the umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# veltrac_system_dir(OUT CACHE_NAME MODULE VARIABLE SUFFIX FALLBACK WHAT):
# the packager's choice in CACHE_NAME, else pkg-config's VARIABLE of MODULE
# followed by SUFFIX, else FALLBACK. The cache holds only a packager's
# choice: the default is worked out again at every configure, so a build
# tree configured before MODULE was installed follows pkg-config once it is.
function(veltrac_system_dir out cache module variable suffix fallback what)
  if(${cache})
    set(dir "${${cache}}")
  else()
    pkg_get_variable(found ${module} ${variable})
    if(found)
      set(dir "${found}${suffix}")
    else()
      set(dir "${fallback}")
      message(STATUS "pkg-config knows no ${module}; the ${what} goes to ${dir}")
    endif()
  endif()
  set(${out} "${dir}" PARENT_SCOPE)
endfunction()

# udev reads rules from a few fixed directories whatever the install prefix
# is, so the rule goes to udev's own (pkg-config's udevdir, then rules.d): an
# absolute path, outside the prefix. A packager may set another.
veltrac_system_dir(veltrac_rules_dir VELTRAC_UDEV_RULES_DIR udev udevdir /rules.d
  /usr/lib/udev/rules.d "udev rule")
# The user unit goes, the same way, to the directory the user's systemd reads
# vendor units from (pkg-config's systemduserunitdir).
veltrac_system_dir(veltrac_user_unit_dir VELTRAC_SYSTEMD_USER_UNIT_DIR systemd systemduserunitdir ""
  /usr/lib/systemd/user "user unit")
# The system unit and the sysusers.d file of its user go to systemd's own
# directories likewise.
veltrac_system_dir(veltrac_system_unit_dir VELTRAC_SYSTEMD_SYSTEM_UNIT_DIR systemd systemdsystemunitdir ""
  /usr/lib/systemd/system "system unit")
veltrac_system_dir(veltrac_sysusers_dir VELTRAC_SYSUSERS_DIR systemd sysusersdir ""
  /usr/lib/sysusers.d "sysusers.d file")
set(VELTRAC_DOC_DIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/veltrac")

install(TARGETS Veltrac Veltrac-trace Veltrac-notify Veltrac-status Veltrac-upower RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT programs)
# lintian's word on the programs' fortified calls, in the Debian package
# only: a plain install leaves it out.
install(FILES packaging/veltrac.lintian-overrides DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides"
  RENAME veltrac COMPONENT package EXCLUDE_FROM_ALL)
install(FILES packaging/70-veltrac.rules DESTINATION "${veltrac_rules_dir}" COMPONENT udev)
# The units name the programs by their installed path, which is known only at
# install time (`cmake --install --prefix`, CPack's /usr), so they are made
# then, in a directory of their own for each prefix: installs to two prefixes
# may run at once.
install(CODE "
  set(VELTRAC_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  cmake_path(ABSOLUTE_PATH VELTRAC_BINDIR BASE_DIRECTORY \"\${CMAKE_INSTALL_PREFIX}\" NORMALIZE)
  string(MD5 veltrac_prefix_key \"\${VELTRAC_BINDIR}\")
  set(veltrac_units \"${CMAKE_CURRENT_BINARY_DIR}/unit/\${veltrac_prefix_key}\")
  configure_file(\"${CMAKE_CURRENT_SOURCE_DIR}/packaging/veltrac.service.in\" \"\${veltrac_units}/veltrac.service\" @ONLY)
  file(INSTALL DESTINATION \"${veltrac_user_unit_dir}\" TYPE FILE FILES \"\${veltrac_units}/veltrac.service\")
  configure_file(\"${CMAKE_CURRENT_SOURCE_DIR}/packaging/veltrac-upower.service.in\" \"\${veltrac_units}/veltrac-upower.service\" @ONLY)
  file(INSTALL DESTINATION \"${veltrac_system_unit_dir}\" TYPE FILE FILES \"\${veltrac_units}/veltrac-upower.service\")
  " COMPONENT systemd)
install(FILES packaging/veltrac-upower.sysusers DESTINATION "${veltrac_sysusers_dir}"
  RENAME veltrac-upower.conf COMPONENT systemd)
# The application the notifications name (their desktop-entry hint), which
# the desktops' notification settings list; no menu entry.
install(FILES packaging/io.github.veltrac.Veltrac.desktop DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/applications" COMPONENT programs)
# The tray's icons (made by tools/icons.sh), in hicolor, which every icon
# theme inherits.
file(GLOB veltrac_icons CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/packaging/icons/*.svg")
install(FILES ${veltrac_icons} DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/scalable/status"
  COMPONENT icons)
# Tells software centres which hardware the package is for.
install(FILES packaging/io.github.veltrac.Veltrac.metainfo.xml DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/metainfo" COMPONENT udev)

# The manual page and the changelog are installed compressed, without a time
# stamp in the gzip header, so that the same sources give the same files;
# Veltrac-trace.1.gz is a link to the one page that covers both programs;
# the companions and the status client have pages of their own.
find_program(VELTRAC_GZIP gzip REQUIRED)
set(veltrac_man_dir "${CMAKE_CURRENT_BINARY_DIR}/man")
set(veltrac_man_pages "${veltrac_man_dir}/Veltrac.1.gz" "${veltrac_man_dir}/Veltrac-trace.1.gz"
  "${veltrac_man_dir}/Veltrac-notify.1.gz" "${veltrac_man_dir}/Veltrac-status.1.gz"
  "${veltrac_man_dir}/Veltrac-upower.1.gz")
add_custom_command(
  OUTPUT ${veltrac_man_pages}
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${veltrac_man_dir}"
  COMMAND "${VELTRAC_GZIP}" -9n -c "${CMAKE_CURRENT_SOURCE_DIR}/man/Veltrac.1" > "${veltrac_man_dir}/Veltrac.1.gz"
  COMMAND "${CMAKE_COMMAND}" -E create_symlink Veltrac.1.gz "${veltrac_man_dir}/Veltrac-trace.1.gz"
  COMMAND "${VELTRAC_GZIP}" -9n -c "${CMAKE_CURRENT_SOURCE_DIR}/man/Veltrac-notify.1" > "${veltrac_man_dir}/Veltrac-notify.1.gz"
  COMMAND "${VELTRAC_GZIP}" -9n -c "${CMAKE_CURRENT_SOURCE_DIR}/man/Veltrac-status.1" > "${veltrac_man_dir}/Veltrac-status.1.gz"
  COMMAND "${VELTRAC_GZIP}" -9n -c "${CMAKE_CURRENT_SOURCE_DIR}/man/Veltrac-upower.1" > "${veltrac_man_dir}/Veltrac-upower.1.gz"
  DEPENDS man/Veltrac.1 man/Veltrac-notify.1 man/Veltrac-status.1 man/Veltrac-upower.1
  VERBATIM)
add_custom_command(
  OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/changelog.gz"
  COMMAND "${VELTRAC_GZIP}" -9n -c "${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog" > "${CMAKE_CURRENT_BINARY_DIR}/changelog.gz"
  DEPENDS packaging/changelog
  VERBATIM)
add_custom_target(veltrac_docs ALL DEPENDS ${veltrac_man_pages} "${CMAKE_CURRENT_BINARY_DIR}/changelog.gz")

install(FILES ${veltrac_man_pages} DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT doc)
install(FILES packaging/copyright "${CMAKE_CURRENT_BINARY_DIR}/changelog.gz"
  DESTINATION "${VELTRAC_DOC_DIR}" COMPONENT doc)
# The companion's settings, every key commented out at its default: the
# machine's own, which an admin may change and the package keeps (a
# conffile). They go where the companion reads them whatever the prefix, as
# the udev rule does.
install(FILES packaging/notify.conf DESTINATION "${VELTRAC_XDG_CONFIG_DIR}/veltrac" COMPONENT config)
file(CONFIGURE OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/deb/conffiles"
  CONTENT "${VELTRAC_XDG_CONFIG_DIR}/veltrac/notify.conf\n")

# The Debian package: everything above, below /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME veltrac)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "The Veltrac developers")
if(NOT DEFINED CPACK_DEBIAN_PACKAGE_MAINTAINER)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The Veltrac developers <veltrac@example.org>")
endif()
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "console monitor for a USB headset's battery and microphone")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Veltrac watches one USB HID headset (vendor 1b1c, product 0a6b) through
hidapi's hidraw backend and prints a line for each battery, charging and
microphone event the headset reports, until the headset is unplugged.
Its twin Veltrac-trace also prints every byte of every report, and
Veltrac-notify runs Veltrac, passes its lines through, sends desktop
notifications for a low battery, the charger, the microphone and the unplug,
and offers the headset's state on the session bus, which Veltrac-status
prints for scripts and status bars. Veltrac-upower, a sandboxed system
service, keeps the headset's battery in a virtual HID battery device, which
UPower and the desktops list.

A udev rule gives the user of the active local session access to the
headset, and a systemd user unit starts Veltrac whenever the headset is
plugged in, with its lines in the user's journal.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Everything a plain install puts in place, and the package's own files.
set(CPACK_INSTALL_CMAKE_PROJECTS
  "${CMAKE_BINARY_DIR};${PROJECT_NAME};ALL;/" "${CMAKE_BINARY_DIR};${PROJECT_NAME};package;/")
# The maintainer scripts enable the user unit for every user and stop it at
# removal with deb-systemd-helper and deb-systemd-invoke, whose --user
# option came with init-system-helpers 1.52.
# systemd-sysusers creates the system service's user.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "init-system-helpers (>= 1.52), systemd")
# The companion wants the user's session bus and a notification service;
# the tray needs GNOME's AppIndicator extension there, upower lists the
# service's battery, and Veltrac-status is made for waybar.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "dbus-user-session | dbus-session-bus, notification-daemon")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "upower, gnome-shell-extension-appindicator, waybar")
# libstdc++ and libgcc are linked in; what stays shared (libc6,
# libhidapi-hidraw0, and libsystemd0 for the companion's sd-bus) goes
# before the Depends above at the versions the programs need, worked out
# when cpack runs (packaging/deb-depends.sh: dpkg-shlibdeps, and the
# version nodes required without a symbol, DT_RELR's).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
# The same sources give the same package: every time in it is
# SOURCE_DATE_EPOCH, which is the date of the changelog's latest entry
# unless the environment says otherwise, CPack sorts the archives' entries,
# every installed directory is 755 (above) and every file has the mode
# install() gives it; tools/package.sh runs CPack with umask 022, as the
# archives' own members take the umask's modes.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
file(GENERATE OUTPUT "${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake" CONTENT "
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(
    COMMAND dpkg-parsechangelog -l \"${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog\" -S Timestamp
    OUTPUT_VARIABLE veltrac_epoch OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE veltrac_status)
  if(NOT veltrac_status EQUAL 0 OR NOT veltrac_epoch MATCHES \"^[0-9]+$\")
    message(FATAL_ERROR \"dpkg-parsechangelog gives no time for packaging/changelog: \${veltrac_status}\")
  endif()
  set(ENV{SOURCE_DATE_EPOCH} \"\${veltrac_epoch}\")
endif()
if(CPACK_GENERATOR STREQUAL \"DEB\")
  execute_process(
    COMMAND bash \"${CMAKE_CURRENT_SOURCE_DIR}/packaging/deb-depends.sh\"
      \"$<TARGET_FILE:Veltrac>\" \"$<TARGET_FILE:Veltrac-trace>\" \"$<TARGET_FILE:Veltrac-notify>\"
      \"$<TARGET_FILE:Veltrac-status>\" \"$<TARGET_FILE:Veltrac-upower>\"
    OUTPUT_VARIABLE veltrac_shlibs OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE veltrac_status)
  if(NOT veltrac_status EQUAL 0 OR veltrac_shlibs STREQUAL \"\")
    message(FATAL_ERROR \"packaging/deb-depends.sh failed: \${veltrac_status}\")
  endif()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS \"\${veltrac_shlibs}, \${CPACK_DEBIAN_PACKAGE_DEPENDS}\")
endif()
")
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  "${CMAKE_CURRENT_BINARY_DIR}/deb/conffiles"
  "${CMAKE_CURRENT_SOURCE_DIR}/packaging/deb/postinst"
  "${CMAKE_CURRENT_SOURCE_DIR}/packaging/deb/prerm"
  "${CMAKE_CURRENT_SOURCE_DIR}/packaging/deb/postrm")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/package")
include(CPack)
