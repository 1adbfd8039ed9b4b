#!/bin/bash
# The visualiser face on a real display with OpenGL (Mesa counts): runs the window test that
# plays a generated record on the test sound system with the face on the record's sleeve, and
# works it with xdotool: Right through every scene and Left back (a screenshot of each), two
# grabs a second apart that differ while the music plays and match once the page's bar has
# paused it, and the title-bar minimise button, which gives the analysis back while the music
# plays, and a restore, which takes it again.
# With --program and --clock, the program itself on a generated library playing to the test
# sound system: a click on the sleeve's last dot turns the record to the visualiser face, Right
# steps through every scene (a screenshot of each) and Left goes back; then the program drawing
# in software logs that it offers no visualiser face and its sleeve shows four dots, none of them
# a visualiser. Screenshots in --shots.
# Usage: scripts/viz-harness.sh [--runner BUILD/tests/ui/tst_qml] --shots DIR
#          [--program BUILD/app/quenlet --clock BUILD/tests/audio/libasound_module_pcm_quenlet_clock.so]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
runner=""; program=""; shots=""; clock=""
while [ $# -gt 0 ]; do
  case "$1" in
    --runner) runner=$2; shift 2 ;;
    --program) program=$2; shift 2 ;;
    --shots) shots=$2; shift 2 ;;
    --clock) clock=$2; shift 2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
[ -n "$runner" ] || [ -n "$program" ] || { echo "--runner or --program is needed" >&2; exit 2; }
[ -z "$runner" ] || [ -x "$runner" ] || { echo "no test runner at $runner (build tst_qml first)" >&2; exit 2; }
[ -n "$shots" ] || { echo "--shots DIR is needed" >&2; exit 2; }
[ -z "$program" ] || [ -f "$clock" ] || { echo "--program needs --clock (build quenlet_test_alsaclock first)" >&2; exit 2; }
for tool in xvfb-run openbox xdotool import compare ffmpeg metaflac sqlite3 python3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps.sh installs it)" >&2; exit 2; }
done
[ -z "$runner" ] || runner=$(readlink -f "$runner")
mkdir -p "$shots"; shots=$(readlink -f "$shots")
[ -z "$program" ] || program=$(readlink -f "$program")
[ -z "$clock" ] || clock=$(readlink -f "$clock")

if [ -z "${QUENLET_HARNESS_DISPLAY:-}" ]; then
  export QUENLET_HARNESS_DISPLAY=1
  exec xvfb-run -a -s "-screen 0 1600x1000x24 +extension GLX" "$0" --runner "$runner" --program "$program" \
       --clock "$clock" --shots "$shots"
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

if [ -n "$runner" ]; then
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
fi

# ---- The program itself on a generated library, playing to the test sound system -------------
# Geometry of the record page at 1400 x 900 (as the record harness has it): the rail is 208 wide,
# the title bar 34 high; the sleeve's 410 px square is centred in the left column (0.46 of the
# page) 20 px above its middle; the dots, 8 px and 17 px apart, sit under the caption.
program_checks() {
  local home="$work/home" rig="$work/rig" app_pid="" log settings db
  "$here/make-test-library.sh" "$work/music" 8 >/dev/null
  # A longer first track with beats and a moving treble, so the face has music for every scene.
  local first; first=$(ls "$work/music"/*/*" - Album 1"/01*.flac | head -1)
  ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi \
    -i "aevalsrc=0.6*sin(2*PI*90*t)*lt(mod(t\,0.5)\,0.12)+0.25*sin(2*PI*(700+500*sin(2*PI*0.2*t))*t):s=44100:d=120" \
    -ac 2 -c:a flac "$work/long.flac"
  metaflac --export-tags-to="$work/tags.txt" "$first"
  metaflac --import-tags-from="$work/tags.txt" "$work/long.flac"
  mv -f "$work/long.flac" "$first"
  mkdir -p "$rig" "$home/config/Quenlet" "$home/data" "$home/runtime"
  chmod 700 "$home/runtime"
  cat > "$rig/asound.conf" <<CONF
pcm_type.quenlet_clock { lib "$clock" }
pcm.default {
  type plug
  slave.pcm {
    type file
    file "$rig/shared.raw"
    format raw
    slave.pcm { type quenlet_clock formats "S16_LE S32_LE" rates "44100 48000 88200 96000" channels "1 2" }
  }
  hint { show on description "Test speakers" }
}
CONF
  # A listener who said No to the radio after a record: the music stops at a record's end, so the
  # radio never takes over the page between two checks.
  printf '[library]\nfolders=%s\n[ui]\nradioAfterEnd=false\nradioAfterAsked=true\ngenresAsList=1\nwinMax=0\nwinX=60\nwinY=40\nwinW=1400\nwinH=900\n' \
    "$work/music" > "$home/config/Quenlet/Quenlet.conf"
  db="$home/data/Quenlet/library.db"
  settings="$home/config/Quenlet/Quenlet.conf"
  log="$home/data/Quenlet/logs/quenlet.log"
  setting() { awk -v key="$1" '/^\[/ { inside = ($0 == "[ui]") } inside && index($0, key "=") == 1 { print substr($0, length(key) + 2); exit }' "$settings" 2>/dev/null | sed 's/^@@/@/'; }
  setting_is() { [ "$(setting "$1")" = "$2" ]; }
  sql() { sqlite3 -cmd ".timeout 8000" "$db" "$1" 2>/dev/null; }
  albums_in() { [ "$(sql "SELECT count(*) FROM albums")" -ge "$1" ] 2>/dev/null; }
  start() { # start [ENV=VALUE...]
    env HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/runtime" \
        ALSA_CONFIG_PATH="$rig/asound.conf" QT_QPA_PLATFORM=xcb "$@" "$program" >> "$home/stdout.txt" 2>&1 &
    app_pid=$!
    test_pid=$app_pid
  }
  stop() {
    python3 - "$home/runtime/quenlet-single-instance" quit <<'PY' || kill "$app_pid" 2>/dev/null || true
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(sys.argv[1]); s.sendall(sys.argv[2].encode()); s.close()
PY
    for _ in $(seq 1 200); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
    kill "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
    app_pid=""; test_pid=""
  }
  win_id() { xdotool search --onlyvisible --name '^Quenlet$' 2>/dev/null | head -1; }
  local X=0 Y=0 W=0 H=0
  geometry() {
    local id; id=$(win_id); [ -n "$id" ] || return 1
    eval "$(xdotool getwindowgeometry --shell "$id" | sed 's/^/G_/')"
    X=$G_X; Y=$G_Y; W=$G_WIDTH; H=$G_HEIGHT
  }
  pixel() { import -window root -crop "1x1+$(( X + $1 ))+$(( Y + $2 ))" -depth 8 txt:- | tail -1 | grep -o '#[0-9A-Fa-f]\{6\}' | head -1 | tr 'A-F' 'a-f'; }
  click() { xdotool mousemove $(( X + $1 )) $(( Y + $2 )) click "${3:-1}"; }
  open_by_search() {
    if setting_is screen nowplaying; then
      click $(( 208 + 58 )) $(( 34 + 52 ))
      until_true 5 setting_is screen wall || true
      sleep 0.5
    fi
    click $(( W - 200 )) 68
    xdotool key ctrl+a BackSpace
    xdotool type --delay 30 "$1"
    xdotool key Return
    until_true 10 setting_is screen nowplaying
  }
  key_of() { sql "SELECT dir FROM albums WHERE title='$1' LIMIT 1"; }
  opened() { setting_is albumPath "$(key_of "$1")"; }
  local side=410 page_w=$(( 1400 - 208 )) page_h=$(( 900 - 34 ))
  local left_w=$(( page_w * 46 / 100 )) left_h=$(( page_h - 100 ))
  local cover_x=$(( 208 + (left_w - side) / 2 )) cover_y=$(( 34 + (left_h - side) / 2 - 20 ))
  [ $cover_y -lt $(( 34 + 72 )) ] && cover_y=$(( 34 + 72 ))
  local mid_x=$(( cover_x + side / 2 )) mid_y=$(( cover_y + side / 2 ))
  local dots_y=$(( cover_y + side + 16 + 16 + 12 + 4 ))
  # The dots drawn under the sleeve: runs of dot-coloured pixels across their row (the ground
  # beside the row is read first; a dot is anything else).
  dots() {
    local ground; ground=$(pixel $(( mid_x - 120 )) "$dots_y")
    import -window root -crop "240x1+$(( X + mid_x - 120 ))+$(( Y + dots_y ))" -depth 8 txt:- \
      | awk -v g="$ground" 'NR > 1 { split($1, a, /[,:]/); c = tolower($3); if (c != g && a[1] != last + 1) n++; if (c != g) last = a[1] }
                            END { print n + 0 }'
  }
  dot_x() { echo $(( mid_x - ($1 * 8 + ($1 - 1) * 9) / 2 + 4 + 17 * $2 )); }   # dot_x FACES INDEX
  face_grab() { import -window root -crop "$(( side - 40 ))x$(( side - 40 ))+$(( X + cover_x + 20 ))+$(( Y + cover_y + 20 ))" +repage "$1"; }
  size() { stat -c %s "$1" 2>/dev/null || echo 0; }
  grows() { local a b; a=$(size "$rig/shared.raw"); sleep 1; b=$(size "$rig/shared.raw"); [ "$b" -gt "$a" ]; }

  say "the program on a generated library, drawing with OpenGL"
  start QSG_RHI_BACKEND=opengl
  check "the window is mapped" until_true 30 test -n "\$(win_id)"
  check "the scan filled the library" until_true 60 albums_in 8
  sleep 1
  geometry
  say "  window at $X,$Y ${W}x$H"
  open_by_search "Album 1" || true
  check "Album 1 is open" until_true 10 opened "Album 1"
  sleep 1
  local n; n=$(dots); say "  $n dots"
  check "five dots: front, back, two booklet pages and the visualiser" test "$n" = 5
  # The tracklist's first row: the first mark on the page's ground in a column through the track
  # numbers, below the button row (about y 240).
  local rcx=$(( 208 + left_w )) track_y
  track_y=$(import -window root -crop "1x500+$(( X + rcx + 20 ))+$(( Y + 280 ))" -depth 8 txt:- \
    | awk 'NR > 1 { split($1, a, /[,:]/); c = tolower($3); if (c != "#1a1208" && c != "#0b0805") { print a[2] + 280; exit } }' || true)
  say "  the first track's number at y ${track_y:-?}"
  local before; before=$(grep -ac "\[audio\] open default" "$log" 2>/dev/null || true)
  click $(( rcx + 120 )) $(( ${track_y:-295} + 6 ))
  check "a click on the first track plays it" until_true 10 sh -c "[ \$(grep -ac '\[audio\] open default' '$log') -gt ${before:-0} ]"
  check "the test speakers take the sound" until_true 5 grows
  face_grab "$work/p-front.png"
  click "$(dot_x 5 4)" "$dots_y"
  check "the last dot makes the visualiser face" until_true 5 setting_is vizHints 1
  xdotool mousemove $(( X + W - 60 )) $(( Y + H - 200 ))
  sleep 2
  face_grab "$work/p-viz.png"
  check "the sleeve shows the face instead of the cover" differ "$work/p-front.png" "$work/p-viz.png"
  shot 14-program-visualiser-face
  local start_scene; start_scene=$(setting vizScene); start_scene=${start_scene:-0}
  local step want
  for step in $(seq 1 10); do
    xdotool key Right
    want=$(( (start_scene + step) % 10 ))
    check "Right: scene $want" until_true 5 setting_is vizScene "$want"
    sleep 1.8
    shot "$(printf '%02d' $(( 14 + step )))-program-scene-$want"
  done
  # Back on the scene it opened on, moving with the music.
  face_grab "$work/p-a.png"; sleep 1; face_grab "$work/p-b.png"
  check "on the program's sleeve, two grabs a second apart differ while the music plays" differ "$work/p-a.png" "$work/p-b.png"
  xdotool key Left
  check "Left: one scene back" until_true 5 setting_is vizScene $(( (start_scene + 9) % 10 ))
  stop

  say "the program again, drawing in software"
  start QT_QUICK_BACKEND=software
  soft_line() { grep -aqs "Software rendering — the visualiser face is not offered." "$log" "$home/stdout.txt"; }
  check "it says the visualiser face is not offered" until_true 30 soft_line
  check "the window is mapped" until_true 30 test -n "\$(win_id)"
  sleep 1
  geometry
  open_by_search "Album 1" || true
  check "Album 1 is open" until_true 10 opened "Album 1"
  sleep 1
  n=$(dots); say "  $n dots"
  check "four dots: the visualiser's is not among them" test "$n" = 4
  shot 26-software-four-dots
  click $(( cover_x - 14 )) "$mid_y"
  check "the left arrow from the front goes round to the last booklet page" until_true 5 setting_is pageIndex 3
  click $(( cover_x + side + 14 )) "$mid_y"
  check "and the right arrow from there comes back to the front" until_true 5 setting_is pageIndex 0
  click "$(dot_x 4 3)" "$dots_y"
  check "the last dot is the second booklet page" until_true 5 setting_is pageIndex 3
  sleep 1
  shot 27-software-last-face
  check "no visualiser face was made" setting_is vizHints 1
  stop
}

if [ -n "$program" ]; then
  program_checks
fi

say "screenshots in $shots"
if [ "$failures" -gt 0 ]; then
  say "$failures check(s) failed"
  exit 1
fi
say "all checks passed"
