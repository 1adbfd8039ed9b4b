#!/bin/bash
# The wall's line, tracks zone, artist band and open playlist on a real display: runs the window
# test that sets the window's state under Xvfb with a window manager and clicks where it asks with
# xdotool (a genre word, a track row, playlist rows with Ctrl and Shift, the Remove pill, a row to
# play); the test checks what each click did and saves screenshots.
# Usage: scripts/wall-harness.sh --runner BUILD/tests/ui/tst_qml --shots DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
runner=""; shots=""
while [ $# -gt 0 ]; do
  case "$1" in
    --runner) runner=$2; shift 2 ;;
    --shots) shots=$2; shift 2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
[ -x "$runner" ] || { echo "no test runner at $runner (build tst_qml first)" >&2; exit 2; }
[ -n "$shots" ] || { echo "--shots DIR is needed" >&2; exit 2; }
for tool in xvfb-run openbox xdotool ffmpeg; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps.sh installs it)" >&2; exit 2; }
done
runner=$(readlink -f "$runner"); mkdir -p "$shots"; shots=$(readlink -f "$shots")

if [ -z "${QUENLET_HARNESS_DISPLAY:-}" ]; then
  export QUENLET_HARNESS_DISPLAY=1
  exec xvfb-run -a -s "-screen 0 1600x1000x24" "$0" --runner "$runner" --shots "$shots"
fi

work=$(mktemp -d /tmp/quenlet-wall.XXXXXX)
openbox >/dev/null 2>&1 &
wm=$!
trap 'kill $wm 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -m 700 "$work/runtime"

env XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=xcb QT_QUICK_CONTROLS_STYLE=Fusion QUENLET_TEST=1 \
    QUENLET_TEST_LIBRARY=60 QUENLET_HARNESS_SHOTS="$shots" \
    "$runner" -input "$here/../tests/ui/tst_wallharness.qml" > "$work/out.txt" 2>&1 &
test_pid=$!

# Each "harness: click X Y [ctrl|shift]" line of the test is done once, in order.
done_clicks=0
while kill -0 "$test_pid" 2>/dev/null; do
  mapfile -t asks < <(grep -o "harness: click .*" "$work/out.txt" || true)
  while [ "$done_clicks" -lt "${#asks[@]}" ]; do
    read -r _ _ x y mods <<< "${asks[$done_clicks]}"
    xdotool mousemove "$x" "$y"
    sleep 0.2
    case "${mods:-}" in
      ctrl) xdotool keydown ctrl click 1 keyup ctrl ;;
      shift) xdotool keydown shift click 1 keyup shift ;;
      *) xdotool click 1 ;;
    esac
    echo "[wall] clicked at $x,$y ${mods:-}"
    done_clicks=$(( done_clicks + 1 ))
  done
  sleep 0.1
done
code=0
wait "$test_pid" || code=$?
grep -E "harness: [^c]|FAIL|Totals" "$work/out.txt" || true
if [ "$code" -eq 0 ] && grep -q "harness: playing" "$work/out.txt"; then
  echo "[wall] all checks passed; screenshots in $shots"
else
  grep -E "FAIL|Loc:" -A3 "$work/out.txt" | head -20 || true
  echo "[wall] FAILED"
  exit 1
fi
