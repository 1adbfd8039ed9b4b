#!/bin/bash
# The works of a classical record in the real program on a real display. The helper makes three
# records of one string quartet by movement (other players each) and an album database that knows
# the quartet's movements; the program scans them. With the program stopped, the helper writes the
# records' works through the works writer and prints the works views' answers over the program's
# library file. The first record is opened through the wall's search each time: its page is shot
# before and after the works were written, and the tracklist must have changed (the work's heading above the first
# movement, the movements' short names, the fold line of the two other performances).
# Usage: works-harness.sh --program BUILD/app/quenlet --helper BUILD/tests/versions/workslibrary --shots DIR
set -euo pipefail
program=""; helper=""; shots=""
while [ $# -gt 0 ]; do
  case "$1" in
    --program) program=$(readlink -f "$2"); shift 2 ;;
    --helper) helper=$(readlink -f "$2"); shift 2 ;;
    --shots) shots=$2; shift 2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
[ -x "$program" ] || { echo "no program at $program" >&2; exit 2; }
[ -x "$helper" ] || { echo "no helper at $helper" >&2; exit 2; }
[ -n "$shots" ] || { echo "--shots DIR is needed" >&2; exit 2; }
# Without a virtual display and its tools there is nothing to look at: the test is skipped.
for tool in xvfb-run openbox xdotool import compare sqlite3 ffmpeg python3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: skipped (scripts/install-deps.sh installs it)"; exit 77; }
done
mkdir -p "$shots"; shots=$(readlink -f "$shots")

if [ -z "${QUENLET_HARNESS_DISPLAY:-}" ]; then
  export QUENLET_HARNESS_DISPLAY=1
  exec xvfb-run -a -s "-screen 0 1600x1000x24" "$0" --program "$program" --helper "$helper" --shots "$shots"
fi

work=$(mktemp -d /tmp/quenlet-works.XXXXXX)
openbox >/dev/null 2>&1 &
wm=$!
app_pid=""
trap 'kill $wm 2>/dev/null || true; if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null || true; fi; rm -rf "$work"' EXIT

failed=0
say() { echo "[works] $*"; }
check() { local what=$1; shift; if "$@"; then say "ok: $what"; else say "FAILED: $what"; failed=1; fi; }
until_true() { local limit=$(( $1 * 10 )); shift; for _ in $(seq 1 "$limit"); do "$@" && return 0; sleep 0.1; done; return 1; }
shot() { import -window root "$shots/$1.png"; say "screenshot $1.png"; }

home="$work/home"; music="$work/music"
mkdir -p "$home/config/Quenlet" "$home/data" "$home/runtime" "$music"
chmod 700 "$home/runtime"
settings="$home/config/Quenlet/Quenlet.conf"
db="$home/data/Quenlet/library.db"
# Windowed at 1400 x 900; the album database's catalogue is never asked for on the network.
write_settings() {
  {
    printf '[library]\nfolders=%s\n[mb]\nmanifest=http://127.0.0.1:9/manifest\n' "$music"
    printf '[ui]\nwinMax=0\nwinX=60\nwinY=40\nwinW=1400\nwinH=900\n'
  } > "$settings"
}
setting() { awk -v key="$1" '/^\[/ { inside = ($0 == "[ui]") } inside && index($0, key "=") == 1 { print substr($0, length(key) + 2); exit }' "$settings" 2>/dev/null | sed 's/^@@/@/'; }
sql() { sqlite3 -cmd ".timeout 8000" "$db" "$1" 2>/dev/null; }
sql_is() { [ "$(sql "$1")" = "$2" ]; }
start() {
  env HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/runtime" \
      QT_QPA_PLATFORM=xcb "$program" >> "$home/stdout.txt" 2>&1 &
  app_pid=$!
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
  app_pid=""
}
win_id() { xdotool search --onlyvisible --name '^Quenlet$' 2>/dev/null | head -1; }
X=0; Y=0; W=0; H=0
geometry() {
  local id; id=$(win_id); [ -n "$id" ] || return 1
  eval "$(xdotool getwindowgeometry --shell "$id" | sed 's/^/G_/')"
  X=$G_X; Y=$G_Y; W=$G_WIDTH; H=$G_HEIGHT
}
# Opens the first record through the wall's search box and Enter, as a listener would, and shoots its
# page once the worker's answers had time to arrive.
page_shot() { # page_shot NAME
  check "the window is mapped" until_true 30 test -n "\$(win_id)"
  sleep 2
  until_true 5 geometry || true
  click $(( W - 200 )) 68
  xdotool key ctrl+a BackSpace
  xdotool type --delay 30 "Aurora"
  xdotool key Return
  sleep 6
  shot "$1"
  import -window root -crop "$(( W - 208 ))x$(( H - 120 ))+$(( X + 208 ))+$(( Y + 120 ))" "$work/$1.png"
  stop
  check "the page was the first record's" test "$(setting albumPath)" = "$key"
}
click() { xdotool mousemove $(( X + $1 )) $(( Y + $2 )) click "${3:-1}"; }

say "the album database and three records of one quartet"
"$helper" make "$home/data/quenlet" "$music" >/dev/null
find "$music" -exec touch -d "1 day ago" {} +
write_settings
start
check "the window is mapped" until_true 30 test -n "\$(win_id)"
check "the scan stored the three records" until_true 60 sql_is "SELECT count(*) FROM albums" 3
sleep 2
stop
key=$(sql "SELECT dir FROM albums WHERE dir LIKE '%/Aurora Quartet - Quartets'")
say "the first record is $key"

write_settings
start
page_shot 50-record-without-works

say "the works written through the works writer"
"$helper" write "$home/data/quenlet" "$db" > "$work/answers.txt"
sed 's/^/[works]   /' "$work/answers.txt"
check "the record's heading is the quartet's, over its four movements" \
  grep -qx "head 0 | String Quartet in D | Op. 64 No. 5 | Joseph Haydn | parts 4" "$work/answers.txt"
check "the four movements have their short names" \
  test "$(grep -c '^movement [0-3] | I' "$work/answers.txt")" = 4
check "the two other performances are found" grep -qx "others 2" "$work/answers.txt"
check "the composer's shelf holds the quartet and the minuet" grep -qx "composer tiles 2" "$work/answers.txt"
check "the quartet's page has three performances of four columns" \
  grep -qx "performances 3 | columns 4" "$work/answers.txt"

write_settings
start
page_shot 51-record-with-works
check "the works rows outlived the program's start" \
  sql_is "SELECT count(*) FROM album_composition WHERE canon=100" 3

# The heading, the short names and the fold line change the tracklist's pixels.
changed=$(compare -metric AE "$work/50-record-without-works.png" "$work/51-record-with-works.png" null: 2>&1 || true)
say "pixels changed on the page: $changed"
check "the record's page shows its works" test "${changed%% *}" -gt 2000 2>/dev/null

[ $failed -eq 0 ]
