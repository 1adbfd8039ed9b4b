#!/bin/bash
# The visualiser face on a real display with OpenGL (Mesa counts): runs the window test that
# plays a generated record on the test sound system with the face on the record's sleeve, and
# works it with xdotool: Right through every scene and Left back (a screenshot of each), two
# grabs a second apart that differ while the music plays and match once the page's bar has
# paused it, and the title-bar minimise button, which gives the analysis back while the music
# plays, and a restore, which takes it again. Then the program itself under the software renderer, which
# logs that it offers no visualiser face. Screenshots in --shots.
# Usage: scripts/viz-harness.sh --runner BUILD/tests/ui/tst_qml --program BUILD/app/quenlet --shots DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
runner=""; program=""; shots=""
while [ $# -gt 0 ]; do
  case "$1" in
    --runner) runner=$2; shift 2 ;;
    --program) program=$2; shift 2 ;;
    --shots) shots=$2; shift 2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
[ -x "$runner" ] || { echo "no test runner at $runner (build tst_qml first)" >&2; exit 2; }
[ -n "$shots" ] || { echo "--shots DIR is needed" >&2; exit 2; }
for tool in xvfb-run openbox xdotool import compare ffmpeg; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps.sh installs it)" >&2; exit 2; }
done
runner=$(readlink -f "$runner"); mkdir -p "$shots"; shots=$(readlink -f "$shots")
[ -z "$program" ] || program=$(readlink -f "$program")

if [ -z "${QUENLET_HARNESS_DISPLAY:-}" ]; then
  export QUENLET_HARNESS_DISPLAY=1
  exec xvfb-run -a -s "-screen 0 1600x1000x24 +extension GLX" "$0" --runner "$runner" --program "$program" --shots "$shots"
fi

work=$(mktemp -d /tmp/quenlet-viz.XXXXXX)
rm -f "$shots/done"
openbox >/dev/null 2>&1 &
wm=$!
test_pid=""
trap 'echo done > "$shots/done"; [ -n "$test_pid" ] && kill $test_pid 2>/dev/null; kill $wm 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -m 700 "$work/runtime"
out="$work/out.txt"
failures=0

say() { echo "[viz] $*"; }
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
shot() { sleep 0.3; import -window root "$shots/$1.png"; say "screenshot $1.png"; }
grab() { import -window root -crop "${FW}x${FH}+${FX}+${FY}" +repage "$1"; }
differ() { local n; n=$(compare -metric AE "$1" "$2" null: 2>&1 || true); say "  $n pixels differ"; [ "${n%% *}" != "0" ]; }
same() { local n; n=$(compare -metric AE "$1" "$2" null: 2>&1 || true); say "  $n pixels differ"; [ "${n%% *}" = "0" ]; }
state() { grep "harness: state" "$out" | tail -1; }
field() { state | grep -o " $1=[^ ]*" | cut -d= -f2; }
is() { [ "$(field "$1")" = "$2" ]; }

env XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=xcb QSG_RHI_BACKEND=opengl QT_QUICK_CONTROLS_STYLE=Fusion \
    QUENLET_TEST=1 QUENLET_HARNESS_SHOTS="$shots" \
    "$runner" -input "$here/../tests/ui/tst_vizshaders.qml" VisualiserShaders::test_drivenByHand > "$out" 2>&1 &
test_pid=$!

ready_or_gone() { grep -q "harness: ready" "$out" || ! kill -0 "$test_pid" 2>/dev/null; }
until_true 120 ready_or_gone
grep -q "harness: ready" "$out" || { grep -v "^\[" "$out"; say "FAILED: the face did not start"; exit 1; }
id=$(xdotool search --onlyvisible --name '^Quenlet$' | head -1)
eval "$(xdotool getwindowgeometry --shell "$id" | sed 's/^/G_/')"
read -r FX FY FW FH <<< "$(grep -o "harness: face .*" "$out" | head -1 | cut -d' ' -f3-)"
FX=${FX%.*}; FY=${FY%.*}

say "window at $G_X,$G_Y ${G_WIDTH}x$G_HEIGHT; the face at $FX,$FY ${FW}x$FH"

check "the engine plays the record" until_true 10 is playing true
check "the face is on the sleeve and holds the analysis" until_true 10 is active true
xdotool mousemove $(( FX + FW + 200 )) $(( FY + FH / 2 ))
start=$(field scene)
say "the face opened on scene $start"
for step in $(seq 1 10); do
  xdotool key Right
  want=$(( (start + step) % 10 ))
  check "Right: scene $want" until_true 5 is scene "$want"
  until_true 5 is fade 1.00 || true
  shot "$(printf '%02d' "$step")-scene-$want"
done
xdotool key Left
check "Left: one scene back" until_true 5 is scene $(( (start + 9) % 10 ))
xdotool key Right
until_true 5 is fade 1.00 || true

# The ring: a shader scene that moves with the music.
while [ "$(field scene)" != "0" ]; do xdotool key Right; sleep 0.2; done
until_true 5 is fade 1.00 || true
grab "$work/a.png"; sleep 1; grab "$work/b.png"
check "two grabs a second apart differ while the music plays" differ "$work/a.png" "$work/b.png"
# The pause button of the page's bar; Space where the page has none.
xdotool mousemove $(( G_X + 208 + (G_WIDTH - 208) / 2 )) $(( G_Y + G_HEIGHT - 45 )) click 1
if ! until_true 5 is paused true; then
  say "  the page's bar did not pause; Space instead"
  xdotool key space
fi
check "paused" until_true 5 is paused true
still_pair() { grab "$work/c.png"; sleep 1; grab "$work/d.png"; same "$work/c.png" "$work/d.png"; }
settled() { local n; for n in 1 2 3 4 5 6 7 8; do still_pair && return 0; done; return 1; }
check "and match once it is paused" settled
shot 11-paused-ring
check "pausing gives the analysis back" until_true 5 is active false
xdotool key space
check "playing again" until_true 5 is playing true
check "the analysis is taken again" until_true 5 is active true

say "minimise with the title bar's button"
xdotool mousemove $(( G_X + G_WIDTH - 46 * 3 + 23 )) $(( G_Y + 17 )) click 1
check "minimised" until_true 10 is visibility 3
check "the music plays on" is playing true
check "the analysis is given back while the music plays" until_true 5 is active false
xdotool windowmap "$id" 2>/dev/null || true
xdotool windowactivate "$id" 2>/dev/null || true
check "restored" until_true 10 sh -c "[ \"\$(grep 'harness: state' '$out' | tail -1 | grep -o ' visibility=[^ ]*' | cut -d= -f2)\" != 3 ]"
check "the analysis is taken back" until_true 5 is active true
grab "$work/e.png"; sleep 1; grab "$work/f.png"
check "the face goes on" differ "$work/e.png" "$work/f.png"
shot 12-restored

echo done > "$shots/done"
code=0
wait $test_pid || code=$?
test_pid=""
grep -E "FAIL|Totals" "$out" || true
[ $code -eq 0 ] || { say "FAILED: the window test"; failures=$((failures + 1)); }

if [ -n "$program" ]; then
  say "the program under the software renderer"
  mkdir -p "$work/home/data" "$work/home/config"
  env XDG_RUNTIME_DIR="$work/runtime" XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config" \
      QT_QPA_PLATFORM=xcb QT_QUICK_BACKEND=software "$program" --no-remote > "$work/program.txt" 2>&1 &
  prog=$!
  soft_line() { grep -rqs "Software rendering — the visualiser face is not offered." "$work/program.txt" "$work/home/data"; }
  check "it says the visualiser face is not offered" until_true 30 soft_line
  shot 13-software-renderer
  kill "$prog" 2>/dev/null || true
  wait "$prog" 2>/dev/null || true
fi

say "screenshots in $shots"
if [ "$failures" -gt 0 ]; then
  say "$failures check(s) failed"
  exit 1
fi
say "all checks passed"
