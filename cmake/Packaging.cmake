# Two Debian packages through CPack (scripts/build-packages builds them):
#   qvr-appserver  the application server as a systemd service
#   qvr-host       the desktop host with the module pkg_Qvr73000
# Depends are computed from the binaries (dpkg-shlibdeps), plus what is loaded
# at run time and no linker sees.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qvr)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Equipe de Sistemas QVR")
set(CPACK_PACKAGE_CONTACT ${QVR_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL server host)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QVR_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
# Maintainer scripts 0755, everything else in the control archive 0644.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME qvr-appserver)
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION net)
# The maintainer scripts create the service's user.
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_SERVER_PACKAGE_SUGGESTS "postgresql, nginx-light")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
    ${QVR_DEPLOY}/debian/qvr-appserver/postinst
    ${QVR_DEPLOY}/debian/qvr-appserver/prerm
    ${QVR_DEPLOY}/debian/qvr-appserver/postrm)
set(CPACK_COMPONENT_SERVER_DESCRIPTION
"application server of the QVR logistics back office
Servidor de aplicação da retaguarda logística QVR: atende por JSON-RPC 2.0
sobre HTTP/1.1 os módulos remotos (como o cadastro de motivos de devolução de
transferência de operador logístico) e a cópia local dos hosts de desktop,
sobre SQLite ou PostgreSQL. Roda como serviço systemd com usuário próprio,
log no journal, métricas no formato do Prometheus e verificação de prontidão.

Application server of the QVR logistics back office: serves the remote
modules (such as the return reasons of logistics-operator transfers) and the
desktop hosts' local copy over JSON-RPC 2.0 on HTTP/1.1, on SQLite or
PostgreSQL. Runs as a systemd service under its own user, logs to the
journal, exposes Prometheus metrics and a readiness check.")

set(CPACK_DEBIAN_HOST_PACKAGE_NAME qvr-host)
set(CPACK_DEBIAN_HOST_PACKAGE_SECTION x11)
# Qt loads the SQLite driver of the local copy as a plug-in; TLS verifies the
# server against the system's trust store.
set(CPACK_DEBIAN_HOST_PACKAGE_DEPENDS "libqt6sql6-sqlite, ca-certificates")
set(CPACK_DEBIAN_HOST_PACKAGE_RECOMMENDS "qt6-translations-l10n, fonts-dejavu-core, xdg-utils")
set(CPACK_DEBIAN_HOST_PACKAGE_SUGGESTS "qvr-appserver")
set(CPACK_DEBIAN_HOST_PACKAGE_CONTROL_EXTRA ${QVR_DEPLOY}/debian/qvr-host/conffiles)
set(CPACK_COMPONENT_HOST_DESCRIPTION
"desktop application of the QVR logistics back office
Aplicação de desktop da retaguarda logística QVR: a janela principal com o
menu de cadastros e o módulo de motivos de devolução de transferência de
operador logístico (cadastro e relatório em PDF). Fala com o servidor de
aplicação qvr-appserver e guarda uma cópia local por usuário.

Desktop application of the QVR logistics back office: the main window with
its master-data menu and the module for the return reasons of
logistics-operator transfers (maintenance screen and PDF report). Talks to
the qvr-appserver application server and keeps a local copy per user.")

include(CPack)
