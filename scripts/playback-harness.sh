#!/bin/bash
# The play queue and the mini bar on a real display: runs the window test that starts a generated
# record with playTrack under Xvfb with a window manager, on the test sound system (its "default"
# and DAC devices capture what plays), and works the mini bar with xdotool: pause (the capture
# stops growing), play, a click in the middle of the seek line, next, Space, and another output
# chosen in the picker (playing goes on at the same place). Screenshots of each step in --shots.
# Usage: scripts/playback-harness.sh --runner BUILD/tests/ui/tst_qml --shots DIR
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
for tool in xvfb-run openbox xdotool import ffmpeg; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps.sh installs it)" >&2; exit 2; }
done
runner=$(readlink -f "$runner"); mkdir -p "$shots"; shots=$(readlink -f "$shots")

if [ -z "${QUENLET_HARNESS_DISPLAY:-}" ]; then
  export QUENLET_HARNESS_DISPLAY=1
  exec xvfb-run -a -s "-screen 0 1600x1000x24" "$0" --runner "$runner" --shots "$shots"
fi

work=$(mktemp -d /tmp/quenlet-playback.XXXXXX)
rm -f "$shots/done"
openbox >/dev/null 2>&1 &
wm=$!
test_pid=""
trap 'echo done > "$shots/done"; [ -n "$test_pid" ] && kill $test_pid 2>/dev/null; kill $wm 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -m 700 "$work/runtime"
out="$work/out.txt"
failures=0

say() { echo "[playback] $*"; }
check() { # check DESCRIPTION COMMAND...
  local what=$1; shift
  if "$@"; then say "ok: $what"; else say "FAILED: $what"; failures=$((failures + 1)); fi
}
until_true() { # until_true SECONDS COMMAND...: polls every 100 ms
  local limit=$(( $1 * 10 )); shift
  for _ in $(seq 1 "$limit"); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  return 1
}
shot() { sleep 0.5; import -window root "$shots/$1.png"; say "screenshot $1.png"; }
pixel() { import -window root -crop "1x1+$1+$2" -depth 8 txt:- | tail -1 | grep -o '#[0-9A-Fa-f]\{6\}' | head -1 | tr 'A-F' 'a-f'; }
pixel_is() { local got; got=$(pixel "$1" "$2"); [ "$got" = "$3" ] || { say "  pixel $1,$2 is $got, not $3"; return 1; }; }
pixel_is_not() { local got; got=$(pixel "$1" "$2"); [ "$got" != "$3" ] || { say "  pixel $1,$2 is $got"; return 1; }; }
state() { grep "harness: state" "$out" | tail -1; }
field() { state | grep -o " $1=[^ ]*" | cut -d= -f2; }
is() { [ "$(field "$1")" = "$2" ]; }
at_least() { [ "$(field "$1")" -ge "$2" ] 2>/dev/null; }
between() { local v; v=$(field "$1"); [ "$v" -ge "$2" ] && [ "$v" -le "$3" ]; }
size() { stat -c %s "$1" 2>/dev/null || echo 0; }
# A paused output is held open and fed silence: the capture stops growing with sound. What the
# output still held drains first.
sound_in_a_second() { # the bytes a file gains within a second, less its zero bytes
  local a b; a=$(size "$1"); sleep 1; b=$(size "$1")
  tail -c +$(( a + 1 )) "$1" | head -c $(( b - a )) | tr -d '\000' | wc -c
}
still() { local n; for n in $(seq 1 10); do [ "$(sound_in_a_second "$1")" = 0 ] && return 0; done; say "  $1 kept growing with sound"; return 1; }
grows() { [ "$(sound_in_a_second "$1")" -gt 0 ]; }

env XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=xcb QT_QUICK_CONTROLS_STYLE=Fusion QUENLET_TEST=1 \
    QUENLET_HARNESS_SHOTS="$shots" \
    "$runner" -input "$here/../tests/ui/tst_playback.qml" Playback::test_drivenByHand > "$out" 2>&1 &
test_pid=$!

ready_or_gone() { grep -q "harness: ready" "$out" || ! kill -0 "$test_pid" 2>/dev/null; }
until_true 90 ready_or_gone
grep -q "harness: ready" "$out" || { grep -v "^\[" "$out"; say "FAILED: the record did not start"; exit 1; }
rig=$(grep -o "harness: rig .*" "$out" | head -1 | cut -d' ' -f3-)
id=$(xdotool search --onlyvisible --name '^Quenlet$' | head -1)
eval "$(xdotool getwindowgeometry --shell "$id" | sed 's/^/G_/')"
X=$G_X; Y=$G_Y; W=$G_WIDTH; H=$G_HEIGHT
rail=208
bar_top=$(( Y + H - 100 ))
line_y=$(( bar_top + 17 ))
centre=$(( X + rail + (W - rail) / 2 ))
buttons_y=$(( Y + H - 18 - 27 ))
say "window at $X,$Y ${W}x$H; the rig in $rig"

check "the engine plays the record" until_true 10 is playing true
check "the shared output captures it" grows "$rig/shared.raw"
shot 01-mini-bar-playing
check "the bar's ground is ink08" pixel_is $(( X + rail + 12 )) $(( Y + H - 8 )) "#1a1208"
check "its top rule is ink53, from the rail's width on" pixel_is $(( X + rail + 2 )) "$bar_top" "#2e2820"
check "nothing of the bar left of the rail's width" pixel_is_not $(( X + rail - 3 )) "$bar_top" "#2e2820"
check "the played part of the seek line is gold" pixel_is $(( X + rail + 33 )) "$line_y" "#e6c478"
check "the rest of the line is the groove" pixel_is $(( X + W - 40 )) "$line_y" "#3a342a"

say "pause with the play button"
xdotool mousemove "$centre" "$buttons_y" click 1
check "paused" until_true 5 is paused true
check "the capture stops growing" still "$rig/shared.raw"
shot 02-paused

say "play again"
xdotool mousemove "$centre" "$buttons_y" click 1
check "playing" until_true 5 is playing true
check "the capture grows again" grows "$rig/shared.raw"
shot 03-playing-again

say "a click in the middle of the seek line"
xdotool mousemove $(( X + rail + 32 + (W - rail - 64) / 2 )) "$line_y" click 1
check "the position jumps to the middle of the track" until_true 5 between position 9000 12500
shot 04-seeked-to-the-middle

say "next"
xdotool mousemove $(( centre + 27 + 30 + 14 )) "$buttons_y" click 1
check "the second track plays" until_true 5 is index 1
check "from its start" until_true 5 between position 0 6000
shot 05-next-track

say "Space"
xdotool key space
check "Space pauses" until_true 5 is paused true
shot 06-space-paused
xdotool key space
check "Space plays again" until_true 5 is playing true

say "the output picker: another device of the rig"
xdotool mousemove $(( X + W - 32 - 30 )) $(( Y + H - 20 - 20 )) click 1
check "the list opens with its rows" until_true 5 grep -q "harness: rows" "$out"
rows=$(grep -o "harness: rows .*" "$out" | tail -1)
say "  ${rows#harness: }"
list=$(echo "$rows" | sed 's/^harness: rows //; s/ current=.*//')
current=$(echo "$rows" | grep -o "current=[-0-9]*" | cut -d= -f2)
target=-1; n=0
IFS=, read -ra ids <<< "$list"
for d in "${ids[@]}"; do [ "$d" = "dac24" ] && target=$n; n=$((n + 1)); done
check "the rig's 24-bit DAC is listed" test "$target" -ge 0
sleep 0.5
shot 07-output-picker-open
before=$(field position)
steps=$(( target - current ))
key=Down; [ "$steps" -lt 0 ] && { key=Up; steps=$(( -steps )); }
for _ in $(seq 1 "$steps"); do xdotool key "$key"; sleep 0.1; done
xdotool key Return
check "the engine plays on dac24" until_true 5 is device dac24
check "playing goes on" until_true 5 is playing true
check "at the same place (was $before)" until_true 5 between position $(( before - 500 )) $(( before + 3000 ))
check "the DAC captures it" grows "$rig/dac24.raw"
check "still the second track" is index 1
sleep 0.5
shot 08-playing-on-another-output

echo done > "$shots/done"
code=0
wait $test_pid || code=$?
test_pid=""
grep -E "harness: finished|FAIL|Totals" "$out" || true
[ $code -eq 0 ] || { say "FAILED: the window test"; failures=$((failures + 1)); }
say "screenshots in $shots"
if [ "$failures" -gt 0 ]; then
  say "$failures check(s) failed"
  exit 1
fi
say "all checks passed"
