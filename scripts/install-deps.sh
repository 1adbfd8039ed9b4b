#!/usr/bin/env bash
# Installs every Debian 12 package Quenlet needs to build, run and test.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build ccache pkg-config git
  # Qt 6.4
  qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-declarative-dev-tools
  qt6-tools-dev-tools qt6-shadertools-dev qt6-5compat-dev qt6-websockets-dev
  qt6-qpa-plugins libqt6sql6-sqlite libqt6opengl6-dev libgl-dev
  qml6-module-qtqml qml6-module-qtqml-workerscript qml6-module-qtquick
  qml6-module-qtquick-window qml6-module-qtquick-controls qml6-module-qtquick-templates
  qml6-module-qtquick-layouts qml6-module-qtquick-dialogs qml6-module-qtquick-shapes
  qml6-module-qt5compat-graphicaleffects qml6-module-qttest qml6-module-qt-labs-folderlistmodel
  # media and formats
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev ffmpeg
  libtag1-dev libsqlite3-dev sqlite3 libzstd-dev zstd libutf8proc-dev libebur128-dev
  libqrcodegencpp-dev libssl-dev openssl
  # platform
  libasound2-dev alsa-utils libavahi-client-dev
  libngtcp2-dev libngtcp2-crypto-gnutls-dev libgnutls28-dev
  # tools the tests and the run command use
  xvfb xauth udftools xorriso genisoimage sox imagemagick
  # the scan benchmark's comparison (bench/bench_scan.cpp)
  mpd mpc
  # the window: its faces, and the harness that drives it (scripts/window-harness.sh) on a
  # generated library (scripts/make-test-library.sh)
  fonts-noto-core fonts-dejavu-core flac xdotool openbox libgl1-mesa-dri python3
  # the record playing harness reads the format card's words (scripts/record-play-harness.sh)
  tesseract-ocr
  # the versions harness reads back what Copy path put on the clipboard (its --look run)
  xclip
  # the blind-test harness reads what a screen reader gets (tests/ui/harness/blind-harness.sh)
  python3-pyatspi dbus at-spi2-core
  # outside readers the disc tests compare with
  dvdauthor lsdvd libudfread-dev libbluray-dev
  libdiscid-dev
  # metaflac tags the FLAC files of the identification tests
  flac
  # the ink face of the painted cassette sleeves (library/CMakeLists.txt)
  fonts-ebgaramond
  # the fuzz build (scripts/fuzz.sh) and the locale the entry-order test runs under
  clang locales
)

# Locales the tests run under, generated once (locale-gen keeps the ones listed in /etc/locale.gen).
test_locales=(sv_SE.UTF-8)
ensure_locales() {
  local SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi
  local wanted=()
  for l in "${test_locales[@]}"; do
    # locale -a spells UTF-8 as "utf8".
    if ! locale -a 2>/dev/null | grep -qix "${l%%.*}.utf8"; then wanted+=("$l"); fi
  done
  [ ${#wanted[@]} -eq 0 ] && return 0
  for l in "${wanted[@]}"; do
    if grep -q "^# *$l UTF-8" /etc/locale.gen; then
      $SUDO sed -i "s/^# *\($l UTF-8\)/\1/" /etc/locale.gen
    elif ! grep -q "^$l UTF-8" /etc/locale.gen; then
      echo "$l UTF-8" | $SUDO tee -a /etc/locale.gen >/dev/null
    fi
  done
  $SUDO locale-gen
}

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  ensure_locales
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
ensure_locales
