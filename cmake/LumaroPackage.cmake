# What a system install holds, and the Debian packages CPack builds from it:
#   cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
#         -DLUMARO_TESTS=OFF -DLUMARO_BENCH=OFF
#   cmake --build build/release && (cd build/release && cpack -G DEB)
# Two packages: lumaro-remote (the programs, the library under its SONAME and the rest of
# what runs) and lumaro-remote-dev (the header, the unversioned library link and the
# pkg-config file, what building against the library needs). Files installed without a
# component belong to lumaro-remote.
include(GNUInstallDirs)
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME runtime)

install(TARGETS LumaroRemoteNative
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/include/lumaro_remote_native.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
configure_file(${PROJECT_SOURCE_DIR}/packaging/lumaro-remote-native.pc.in
               ${PROJECT_BINARY_DIR}/lumaro-remote-native.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/lumaro-remote-native.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
# Debian wants the copyright file in each package's own documentation folder.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/lumaro-remote COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/lumaro-remote-dev COMPONENT dev)

install(TARGETS lumaro-remote LumaroProbe LumaroVideoCheck RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The build tree finds the library next to the programs; installed, the system finds it.
set_target_properties(lumaro-remote LumaroProbe LumaroVideoCheck PROPERTIES INSTALL_RPATH "")

# The updater's root helper, started only through pkexec with its own polkit action.
install(TARGETS lumaro-remote-update-helper RUNTIME DESTINATION libexec/lumaro-remote)
set_target_properties(lumaro-remote-update-helper PROPERTIES INSTALL_RPATH "")
install(FILES ${PROJECT_SOURCE_DIR}/packaging/com.lumaro.remote.update.policy
        DESTINATION ${CMAKE_INSTALL_DATADIR}/polkit-1/actions)

install(FILES ${PROJECT_SOURCE_DIR}/packaging/man/lumaro-remote.1
              ${PROJECT_SOURCE_DIR}/packaging/man/LumaroProbe.1
              ${PROJECT_SOURCE_DIR}/packaging/man/LumaroVideoCheck.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# Manual pages are installed compressed, as man-db and Debian expect.
install(CODE "
  foreach(page lumaro-remote.1 LumaroProbe.1 LumaroVideoCheck.1)
    execute_process(COMMAND gzip -9nf \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_MANDIR}/man1/\${page}\"
                    COMMAND_ERROR_IS_FATAL ANY)
  endforeach()")
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lumaro-remote-host.service
        DESTINATION lib/systemd/user)
# The agent on the session bus: its on-demand unit, its activation file and its
# interface's introspection.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lumaro-remote-agent.service
        DESTINATION lib/systemd/user)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/com.lumaro.Remote1.service
        DESTINATION ${CMAKE_INSTALL_DATADIR}/dbus-1/services)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/com.lumaro.Remote1.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/dbus-1/interfaces)
# The demo's script and the two-device bed it builds on.
install(PROGRAMS ${PROJECT_SOURCE_DIR}/app/demo/demo.sh ${PROJECT_SOURCE_DIR}/testing/testbed.sh
                 ${PROJECT_SOURCE_DIR}/testing/avahi_testbed.sh
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lumaro-remote)

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev)
set(CPACK_PACKAGE_NAME lumaro-remote)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Lumaro Remote developers <dev@lumaro.invalid>")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
# One text each (a list here would reach the control file with its semicolons).
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME lumaro-remote)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "peer-to-peer remote desktop on the local network
Share a desktop, its sound and its cursor with a paired device on the same network,
and control it from there: DNS-SD discovery on IPv6 links, TLS 1.2 with pinned
device keys, low-latency H.264. Holds the lumaro-remote program, the core library
and the LumaroProbe and LumaroVideoCheck tools.")
set(CPACK_DEBIAN_DEV_PACKAGE_NAME lumaro-remote-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_DESCRIPTION "peer-to-peer remote desktop on the local network (development files)
The C header, the library link and the pkg-config file (lumaro-remote-native)
for programs that use the Lumaro Remote core library.")
# The shared libraries the binaries link are found by dpkg-shlibdeps; the daemons and
# servers the programs talk to are named here.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "avahi-daemon")
# pkexec (with polkit) starts the update helper.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_RECOMMENDS "pulseaudio | pipewire-pulse, pkexec")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SUGGESTS "xvfb, dbus, iproute2, x11-utils")
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "lumaro-remote (= ${PROJECT_VERSION})")
set(CPACK_STRIP_FILES ON)
include(CPack)
