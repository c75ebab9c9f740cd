# Where "cmake --install" puts each piece, in two components that become the two
# Debian packages: "server" (qvr-appserver) and "host" (qvr-host with the
# module). The host's private libraries and the modules live in a folder of
# their own under the library folder (on Debian lib/<multiarch>/qvr, out of the
# dynamic linker's search path), found through the executables' run path; the
# host looks for modules in its modules folder by default.
include(GNUInstallDirs)

set(QVR_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/qvr)
set(QVR_MODULE_DIR ${QVR_PRIVATE_LIBDIR}/modules)
# Debian 12 keeps system units in /lib/systemd/system; elsewhere under the prefix.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(QVR_SYSTEMD_UNITDIR /lib/systemd/system)
else()
  set(QVR_SYSTEMD_UNITDIR lib/systemd/system)
endif()

set_target_properties(qvr-host PROPERTIES INSTALL_RPATH "$ORIGIN/../${QVR_PRIVATE_LIBDIR}")
target_compile_definitions(qvr-host PRIVATE QVR_INSTALLED_MODULE_DIR="../${QVR_MODULE_DIR}")
set_target_properties(host PROPERTIES INSTALL_RPATH "$ORIGIN")
set_target_properties(pkg_Qvr73000 PROPERTIES INSTALL_RPATH "$ORIGIN/..")

set(QVR_DEPLOY ${PROJECT_SOURCE_DIR}/deploy)

# The application server.
install(TARGETS qvr-appserver RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT server)
install(FILES ${QVR_DEPLOY}/systemd/qvr-appserver.service DESTINATION ${QVR_SYSTEMD_UNITDIR} COMPONENT server)
install(FILES ${QVR_DEPLOY}/debian/qvr-appserver/qvr-appserver.ini
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/qvr-appserver/examples COMPONENT server)
install(FILES ${QVR_DEPLOY}/debian/qvr-appserver/README.Debian
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/qvr-appserver COMPONENT server)
install(FILES ${QVR_DEPLOY}/nginx/qvr-appserver.conf ${QVR_DEPLOY}/nginx/qvr-proxy.conf ${QVR_DEPLOY}/nginx/qvr-upstream-tls.conf
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/qvr-appserver/examples/nginx COMPONENT server)

# The desktop host and the module it loads.
install(TARGETS qvr-host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT host)
install(TARGETS platform host LIBRARY DESTINATION ${QVR_PRIVATE_LIBDIR} COMPONENT host)
install(TARGETS pkg_Qvr73000 LIBRARY DESTINATION ${QVR_MODULE_DIR} COMPONENT host)
# The machine's settings for every desk, a configuration file of the package
# (kept on remove, so that "apt purge" finds the package to purge).
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  install(FILES ${QVR_DEPLOY}/debian/qvr-host/qvr-host.ini DESTINATION /etc/qvr COMPONENT host)
endif()
install(FILES ${QVR_DEPLOY}/desktop/qvr-host.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
        COMPONENT host)
# The drawing, and pictures of it (made with rsvg-convert) for toolkits that read
# no SVG without a plug-in, Qt's window icon among them.
install(FILES ${QVR_DEPLOY}/desktop/qvr-host.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        COMPONENT host)
foreach(size 48 256)
  install(FILES ${QVR_DEPLOY}/desktop/icons/qvr-host-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME qvr-host.png COMPONENT host)
endforeach()

# Per package: the manual page, the copyright and the changelog, compressed as
# Debian wants them (gzip -9n: no name, no time, so the same sources give the
# same bytes).
set(QVR_MAINTAINER "Equipe de Sistemas QVR <sistemas@qvr.example>")
set(QVR_PACKAGES qvr-appserver server qvr-host host)
set(QVR_DOC_OUTPUTS)
while(QVR_PACKAGES)
  list(POP_FRONT QVR_PACKAGES pkg component)
  set(out ${CMAKE_BINARY_DIR}/debian-doc/${pkg})
  set(PACKAGE ${pkg})
  set(VERSION ${PROJECT_VERSION})
  set(MAINTAINER ${QVR_MAINTAINER})
  configure_file(${QVR_DEPLOY}/debian/changelog.in ${out}/changelog @ONLY)
  add_custom_command(OUTPUT ${out}/changelog.gz ${out}/${pkg}.1.gz
    COMMAND gzip -9nc ${out}/changelog > ${out}/changelog.gz
    COMMAND gzip -9nc ${QVR_DEPLOY}/man/${pkg}.1 > ${out}/${pkg}.1.gz
    DEPENDS ${out}/changelog ${QVR_DEPLOY}/man/${pkg}.1
    COMMENT "Documentação do pacote ${pkg}")
  list(APPEND QVR_DOC_OUTPUTS ${out}/changelog.gz ${out}/${pkg}.1.gz)
  install(FILES ${out}/changelog.gz ${QVR_DEPLOY}/debian/copyright
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${pkg} COMPONENT ${component})
  install(FILES ${out}/${pkg}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endwhile()
add_custom_target(qvr_package_docs ALL DEPENDS ${QVR_DOC_OUTPUTS})
