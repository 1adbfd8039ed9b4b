#!/usr/bin/env bash
# Installs what is missing, builds Quenlet and starts it. Without a display it runs on the
# offscreen platform. Extra arguments go to the program (for example --version).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  export QT_QPA_PLATFORM=offscreen
fi
exec ./build/app/quenlet "$@"
