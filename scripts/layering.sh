#!/usr/bin/env bash
# Fails when a source file includes a header of a layer above its own. The layer order is written
# once, here: app > ui and the window's subsystems > scan > albumdb > library > sources > text > core,
# with audio (the engine) beside library, using sources and core only. Tests, fuzz targets and
# benchmarks may use any layer.
set -euo pipefail
cd "$(dirname "$0")/.."

# What each folder may include besides itself. A folder not named here is a window subsystem
# (models, pictures, analysis, versions, ...).
allowed() {
  case "$1" in
    core) echo "core" ;;
    text) echo "core text" ;;
    sources) echo "core text sources" ;;
    library) echo "core text sources library" ;;
    audio) echo "core sources audio" ;;
    albumdb) echo "core text sources library albumdb" ;;
    scan) echo "core text sources library albumdb scan" ;;
    # The radio sits below app only: it reads the window subsystems' models, versions and librarian.
    radio) echo "core text sources library albumdb scan window" ;;
    app) echo "*" ;;
    *) echo "core text sources library audio albumdb scan window" ;;
  esac
}
lower_layers="core text sources library audio albumdb scan app"
# Window subsystems that sound analysis uses (the family helpers of the librarian, the track alignment
# of versions/): they sit below analysis/ and reach it only through hooks it installs, never by
# including it.
below_analysis="librarian versions"

failed=0
while IFS= read -r file; do
  own=${file%%/*}
  ok=$(allowed "$own")
  [ "$ok" = "*" ] && continue
  while IFS= read -r line; do
    inc=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1/' <<<"$line")
    [[ "$inc" == */* ]] || continue
    top=${inc%%/*}
    [ -d "$top" ] || continue
    [ "$top" = "$own" ] && continue
    if [ "$top" = analysis ] && grep -qw -- "$own" <<<"$below_analysis"; then
      echo "layering: $file includes $inc (analysis is not below $own)"
      failed=1
      continue
    fi
    layer=$top
    if ! grep -qw -- "$top" <<<"$lower_layers"; then layer=window; fi
    if ! grep -qw -- "$layer" <<<"$ok"; then
      echo "layering: $file includes $inc ($top is not below $own)"
      failed=1
    fi
  done < <(grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
done < <(git ls-files --cached --others --exclude-standard -- '*.h' '*.hpp' '*.cpp' '*.c' \
           | grep -Ev '^(tests|fuzz|bench|build[^/]*)/' )
if [ "$failed" -ne 0 ]; then
  echo "layering: a layer includes a header from above it"
  exit 1
fi
echo "layering: every include looks down"
