#!/bin/bash
# The record in view on a real display: runs the window test that opens a generated record under
# Xvfb with a window manager, takes a screenshot, goes to the wall and back to the record through
# the rail (pixel probes of the lit word), presses the window's close button with xdotool, and lets
# the test check the folder saved for the next start.
# Usage: scripts/record-harness.sh --runner BUILD/tests/ui/tst_qml --shots DIR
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
runner=$(readlink -f "$runner"); mkdir -p "$shots"; shots=$(readlink -f "$shots")

if [ -z "${QUENLET_HARNESS_DISPLAY:-}" ]; then
  export QUENLET_HARNESS_DISPLAY=1
  exec xvfb-run -a -s "-screen 0 1600x1000x24" "$0" --runner "$runner" --shots "$shots"
fi

work=$(mktemp -d /tmp/quenlet-record.XXXXXX)
openbox >/dev/null 2>&1 &
wm=$!
trap 'kill $wm 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -m 700 "$work/runtime"

env XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=xcb QT_QUICK_CONTROLS_STYLE=Fusion QUENLET_TEST=1 \
    QUENLET_TEST_LIBRARY=60 QUENLET_HARNESS_SHOTS="$shots" \
    "$runner" -input "$here/../tests/ui/tst_opening.qml" OpeningRecords::test_closedByHand > "$work/out.txt" 2>&1 &
test_pid=$!

for _ in $(seq 1 600); do
  grep -q "harness: ready for the close button" "$work/out.txt" && break
  kill -0 $test_pid 2>/dev/null || break
  sleep 0.1
done
grep -q "harness: ready for the close button" "$work/out.txt" || { cat "$work/out.txt"; echo "[record] FAILED: the record did not open"; exit 1; }
id=$(xdotool search --onlyvisible --name '^Quenlet$' | head -1)
eval "$(xdotool getwindowgeometry --shell "$id" | sed 's/^/G_/')"
import -window root "$shots/record-opened-screen.png"
# The rail: Playing carries the mark on the record page; Genres takes it to the wall and Playing
# brings the record back. Entries are centred at x 100 and y 80 (Playing) and 134 (Genres) of the
# window; a lit entry's ground is ink40, an unlit one shows the rail's ink01 at x 185.
failed=0
pixel() { import -window root -crop "1x1+$(( G_X + $1 ))+$(( G_Y + $2 ))" -depth 8 txt:- | tail -1 | grep -o '#[0-9A-Fa-f]\{6\}' | head -1 | tr 'A-F' 'a-f'; }
lit() { # lit PLAYING GENRES: the two entries' grounds, waited for up to 5 s
  local want_p want_g
  [ "$1" = on ] && want_p="#241d14" || want_p="#0b0805"
  [ "$2" = on ] && want_g="#241d14" || want_g="#0b0805"
  for _ in $(seq 1 50); do
    [ "$(pixel 185 80)" = "$want_p" ] && [ "$(pixel 185 134)" = "$want_g" ] && return 0
    sleep 0.1
  done
  echo "[record]   Playing $(pixel 185 80), Genres $(pixel 185 134)"
  return 1
}
step() { if "${@:2}"; then echo "[record] ok: $1"; else echo "[record] FAILED: $1"; failed=1; fi; }
step "Playing lit on the record page" lit on off
xdotool mousemove $((G_X + 100)) $((G_Y + 134)) click 1
step "Genres: the mark moves to the wall" lit off on
import -window root "$shots/record-rail-genres.png"
xdotool mousemove $((G_X + 100)) $((G_Y + 80)) click 1
step "Playing: the mark and the record page come back" lit on off
import -window root "$shots/record-rail-playing.png"
# The close button is the title bar's last 46 px cell.
xdotool mousemove $((G_X + G_WIDTH - 23)) $((G_Y + 17)) click 1
code=0
wait $test_pid || code=$?
grep -E "harness:|FAIL|Totals" "$work/out.txt" || true
step "the window was back on the record page when it closed" grep -q "harness: screen nowplaying, tab genres" "$work/out.txt"
[ $code -eq 0 ] && echo "[record] ok: closed by the button, albumPath saved" || echo "[record] FAILED"
[ $code -eq 0 ] && [ $failed -eq 0 ]
