#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run and test.
# Idempotent: when everything is present it only runs one dpkg query.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git
  clang clang-format libclang-rt-14-dev libbenchmark-dev
  # Qt 6.4
  qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-declarative-dev-tools
  qt6-websockets-dev qt6-httpserver-dev qt6-multimedia-dev qt6-positioning-dev
  qt6-svg-dev qt6-shadertools-dev qt6-tools-dev qt6-tools-dev-tools
  qt6-l10n-tools qt6-image-formats-plugins qt6-qpa-plugins qt6-wayland
  libqt6sql6-sqlite libqt6sql6-psql libsqlite3-dev libqt6opengl6-dev
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-layouts
  qml6-module-qtquick-window qml6-module-qtquick-templates qml6-module-qtquick-shapes
  qml6-module-qtquick-dialogs qml6-module-qtqml-workerscript qml6-module-qttest
  qml6-module-qt5compat-graphicaleffects qml6-module-qtmultimedia
  qml6-module-qtpositioning qml6-module-qtqml qml6-module-qtqml-models
  qml6-module-qtquick-particles qml6-module-qt-labs-platform qml6-module-qt-labs-folderlistmodel
  # libraries
  qcoro-qt6-dev qtkeychain-qt6-dev libsimdjson-dev libssl-dev libical-dev
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev
  # running tests and screenshots; chromium for the web pages' browser tests (npm: below)
  xvfb xauth ffmpeg nginx-light dbus-x11 fonts-dejavu-core python3 python3-icalendar chromium
  # the server's PostgreSQL store: the tests start a server of their own from these programs
  postgresql libpq-dev
  # promtool, which checks the server's metrics in the tests
  prometheus
  # Debian packages and signed updates: making and checking them
  gpg gpgv dpkg-dev fakeroot lintian desktop-file-utils systemd
)

# Packages that dpkg reports as fully installed; everything else is missing.
installed=$(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${PACKAGES[@]}" 2>/dev/null \
            | awk '$2 == "installed" {sub(/:.*/, "", $1); print $1}' || true)
missing=()
for p in "${PACKAGES[@]}"; do
  grep -qx -- "$p" <<<"$installed" || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The two fonts come from npm and are kept in the repository; fetch them only when missing.
bash "$(dirname "$0")/vendor-fonts.sh"

# npm from Debian only where the machine has none: a Node.js that brings its own npm conflicts
# with Debian's package.
command -v npm >/dev/null || { apt-get update -qq && apt-get install -y -qq --no-install-recommends npm; }

# The browser tests' npm packages (puppeteer-core, axe-core) from their lock file, into
# tests/e2e/web/node_modules (not committed); Puppeteer never downloads a browser.
bash "$(dirname "$0")/../tests/e2e/web/ensure-node-modules.sh"
