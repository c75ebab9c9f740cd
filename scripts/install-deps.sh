#!/usr/bin/env bash
# Installs the Debian packages the product, its tests and its benchmarks need.
# Does nothing when everything is already there; needs root (or sudo) otherwise.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite libqt6sql6-psql libgl-dev libxkbcommon-dev
  libcpp-httplib-dev libssl-dev openssl zlib1g-dev libbrotli-dev
  libsqlite3-dev sqlite3 rapidjson-dev libxlsxwriter-dev
  libgtest-dev libgmock-dev googletest
  qt6-translations-l10n
  poppler-utils unzip xvfb xauth fonts-dejavu-core
  curl python3 procps wrk
  clang libclang-rt-14-dev clang-format clang-tidy
  postgresql libpq-dev nginx-light
  libsodium-dev libpam0g-dev
  prometheus-cpp-dev libsystemd-dev lintian
  openbox xdotool x11-xserver-utils imagemagick tesseract-ocr tesseract-ocr-por
  at-spi2-core python3-pyatspi dbus-x11
  e2fsprogs mount
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Instalando pacotes: ${missing[*]}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
# The packages' own services (a database cluster, a web server on port 80) stay
# stopped: the tests start their own, on loopback ports.
if [ ! -e /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee /usr/sbin/policy-rc.d >/dev/null
  $SUDO chmod +x /usr/sbin/policy-rc.d
  trap '$SUDO rm -f /usr/sbin/policy-rc.d' EXIT
fi
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
