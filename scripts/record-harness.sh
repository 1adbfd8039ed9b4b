#!/bin/bash
# The record in view on a real display: runs the window test that opens a generated record under
# Xvfb with a window manager, takes a screenshot, goes to the wall and back to the record through
# the rail (pixel probes of the lit word), presses the window's close button with xdotool, and lets
# the test check the folder saved for the next start.
# With --program, the real program then runs on a generated music library: a click on a sleeve of
# the wall opens its record, the sleeve's faces turn, the page goes compact in a small window,
# "This record is fine" from the title menu lands in library.db, and the back line returns to the
# wall; screenshots of a plain album, the CD image, the two-disc set and the damaged album.
# Usage: scripts/record-harness.sh --runner BUILD/tests/ui/tst_qml --shots DIR [--program BUILD/app/quenlet]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
runner=""; shots=""; program=""
while [ $# -gt 0 ]; do
  case "$1" in
    --runner) runner=$2; shift 2 ;;
    --shots) shots=$2; shift 2 ;;
    --program) program=$(readlink -f "$2"); shift 2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
[ -x "$runner" ] || { echo "no test runner at $runner (build tst_qml first)" >&2; exit 2; }
[ -n "$shots" ] || { echo "--shots DIR is needed" >&2; exit 2; }
runner=$(readlink -f "$runner"); mkdir -p "$shots"; shots=$(readlink -f "$shots")

if [ -z "${QUENLET_HARNESS_DISPLAY:-}" ]; then
  export QUENLET_HARNESS_DISPLAY=1
  extra=()
  [ -n "$program" ] && extra=(--program "$program")
  exec xvfb-run -a -s "-screen 0 1600x1000x24" "$0" --runner "$runner" --shots "$shots" "${extra[@]}"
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
[ $code -eq 0 ] && echo "[record] ok: closed by the button, albumPath saved" || { echo "[record] FAILED"; failed=1; }
[ -n "$program" ] || { [ $failed -eq 0 ]; exit; }

# ---- The real program on a generated music library ------------------------------------------
say() { echo "[record] $*"; }
check() { local what=$1; shift; if "$@"; then say "ok: $what"; else say "FAILED: $what"; failed=1; fi; }
until_true() { local limit=$(( $1 * 10 )); shift; for _ in $(seq 1 "$limit"); do "$@" && return 0; sleep 0.1; done; return 1; }
shot() { import -window root "$shots/$1.png"; say "screenshot $1.png"; }

"$here/make-test-library.sh" "$work/music" 8 >/dev/null
home="$work/home"
mkdir -p "$home/config/Quenlet" "$home/data" "$home/runtime"
chmod 700 "$home/runtime"
# Windowed at 1400 x 900, with the Genres place as a list whose rows can be clicked.
# A listener who said No to the radio after a record: the music stops at a record's end, so the
# radio never takes over the page between two checks.
printf '[library]\nfolders=%s\n[ui]\nradioAfterEnd=false\nradioAfterAsked=true\ngenresAsList=1\nwinMax=0\nwinX=60\nwinY=40\nwinW=1400\nwinH=900\n' \
  "$work/music" > "$home/config/Quenlet/Quenlet.conf"
db="$home/data/Quenlet/library.db"
settings="$home/config/Quenlet/Quenlet.conf"
# A value of the settings file's ui group; the file writes a leading "@" twice.
setting() { awk -v key="$1" '/^\[/ { inside = ($0 == "[ui]") } inside && index($0, key "=") == 1 { print substr($0, length(key) + 2); exit }' "$settings" 2>/dev/null | sed 's/^@@/@/'; }
setting_is() { [ "$(setting "$1")" = "$2" ]; }
sql() { sqlite3 -cmd ".timeout 8000" "$db" "$1" 2>/dev/null; }
albums_in() { [ "$(sql "SELECT count(*) FROM albums")" -ge "$1" ] 2>/dev/null; }
app_pid=""
start() {
  env HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/runtime" \
      QT_QPA_PLATFORM=xcb "$program" > "$home/stdout.txt" 2>&1 &
  app_pid=$!
}
stop() {
  python3 - "$home/runtime/quenlet-single-instance" quit <<'PY' || kill "$app_pid" 2>/dev/null || true
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(sys.argv[1]); s.sendall(sys.argv[2].encode()); s.close()
PY
  for _ in $(seq 1 200); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
  wait "$app_pid" 2>/dev/null || true
}
# The program has usually ended already: a failing kill must not become the harness's status.
trap 'kill $wm 2>/dev/null || true; if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null || true; fi; rm -rf "$work"' EXIT
win_id() { xdotool search --onlyvisible --name '^Quenlet$' 2>/dev/null | head -1; }
X=0; Y=0; W=0; H=0
geometry() {
  local id; id=$(win_id); [ -n "$id" ] || return 1
  eval "$(xdotool getwindowgeometry --shell "$id" | sed 's/^/G_/')"
  X=$G_X; Y=$G_Y; W=$G_WIDTH; H=$G_HEIGHT
}
at() { pixel "$1" "$2"; }   # window coordinates, as the runner's part above
click() { xdotool mousemove $(( X + $1 )) $(( Y + $2 )) click "${3:-1}"; }
picture_at() { local got; got=$(at "$1" "$2"); [ "$got" != "#1a1208" ] && [ "$got" != "#000000" ]; }
G_X=0; G_Y=0
# Opens a record by its title through the wall's search box and Enter, as a listener would.
open_by_search() {
  if setting_is screen nowplaying; then
    # Back to the wall first (a restarted program is there already, whatever was saved last).
    click $(( 208 + 58 )) $(( 34 + 52 ))
    until_true 5 setting_is screen wall || true
    sleep 0.5
  fi
  click $(( W - 200 )) 68
  xdotool key ctrl+a BackSpace
  xdotool type --delay 30 "$1"
  # Enter opens the first album on show, which is the earlier search's until this one's answer
  # is in: wait for the word to commit and its results to come.
  until_true 5 setting_is searchQuery "$(printf '%s' "$1" | tr 'A-Z' 'a-z')" || true
  sleep 1
  xdotool key Return
  until_true 10 setting_is screen nowplaying
}
key_of() { sql "SELECT dir FROM albums WHERE title='$1' LIMIT 1"; }
opened() { setting_is albumPath "$(key_of "$1")"; }

say "the real program on a generated library of 8 albums"
start
check "the window is mapped" until_true 30 test -n "\$(win_id)"
check "the scan filled the library" until_true 60 albums_in 8
sleep 1
geometry
say "  window at $X,$Y ${W}x$H"

# Genres list: New arrivals is its first row; its grid's first sleeve square spans x 292..511.
click 600 158
check "New arrivals shows its sleeves" until_true 20 picture_at 401 273
shot 20-wall-before-record
click 401 273
check "a click on a sleeve opens its record" until_true 10 setting_is screen nowplaying
first_key=$(setting albumPath)
check "the record opened is a record of the library" test -n "$(sql "SELECT 1 FROM albums WHERE dir='$first_key'")"
sleep 1
shot 21-record-from-the-wall
# The back line's arrow sits at 58,52 of the page, right of the rail (208) and under the title bar (34).
click $(( 208 + 58 )) $(( 34 + 52 ))
check "the back line returns to the wall" until_true 10 setting_is screen wall
check "the same sleeve stands in the same place" until_true 10 picture_at 401 273
shot 22-back-on-the-wall

# Faces: the first album has a back and two booklet pages. The sleeve's square is 410 px wide, centred
# in the left column (0.46 of the page) and 20 px above its middle; the arrows stand 2 px beside it.
open_by_search "Album 1" || true
check "Album 1 is open" until_true 10 opened "Album 1"
sleep 1
shot 23-plain-album-front
# Details: the last button of the row under the artist (at 1400 x 900 it ends near x 1290, y 240 of
# the window); the format card and "Show all outputs" open under the row, and close again.
click 1269 240
sleep 1
shot 23b-plain-album-details
click 1269 240
sleep 0.5
page_w=$(( W - 208 )); page_h=$(( H - 34 ))
left_w=$(( page_w * 46 / 100 )); left_h=$(( page_h - 100 ))
side=410
cover_x=$(( 208 + (left_w - side) / 2 )); cover_y=$(( 34 + (left_h - side) / 2 - 20 ))
[ $cover_y -lt $(( 34 + 72 )) ] && cover_y=$(( 34 + 72 ))
mid_y=$(( cover_y + side / 2 ))
click $(( cover_x + side + 14 )) "$mid_y"
check "the right arrow turns to the back cover" until_true 5 setting_is pageIndex 1
sleep 0.5
shot 24-plain-album-back
click $(( cover_x + side + 14 )) "$mid_y"
check "and on to the first booklet page" until_true 5 setting_is pageIndex 2
sleep 0.5
shot 25-plain-album-booklet
# The dots: a row centred under the sleeve, 8 px dots 17 px apart, 16 + caption + 12 below it.
# Front, back, two booklet pages, and the visualiser unless the window draws in software.
faces=5
grep -q "the visualiser face is not offered" "$home/data/Quenlet/logs/quenlet.log" 2>/dev/null && faces=4
dots_y=$(( cover_y + side + 16 + 16 + 12 + 4 ))
row_w=$(( faces * 8 + (faces - 1) * 9 ))
dot_x() { echo $(( cover_x + side / 2 - row_w / 2 + 4 + 17 * $1 )); }
click "$(dot_x 3)" "$dots_y"
check "a dot turns to the second booklet page" until_true 5 setting_is pageIndex 3
sleep 0.5
shot 26-plain-album-booklet-2
click "$(dot_x 0)" "$dots_y"
check "the first dot brings the front back" until_true 5 setting_is pageIndex 0
click $(( cover_x - 14 )) "$mid_y"
sleep 0.3
click $(( cover_x - 14 )) "$mid_y"
check "the left arrow from the front goes round to the last faces" until_true 5 setting_is pageIndex $(( faces - 2 ))

for title in "Live at the Hall" "The Long Set"; do
  open_by_search "$title" || true
  check "$title is open" until_true 10 opened "$title"
  sleep 1
  shot "27-$(echo "$title" | tr ' A-Z' '-a-z')"
done

say "compact layouts: 900 wide, then 760 high"
id=$(win_id)
xdotool windowsize "$id" 900 860
until_true 5 sh -c "xdotool getwindowgeometry '$id' | grep -q 'Geometry: 900x'" || true
sleep 1
shot 28-compact-900-wide
xdotool windowsize "$id" 1400 760
sleep 1
shot 29-compact-760-high
xdotool windowsize "$id" 1400 900
sleep 1
geometry

# The damaged album: its second file is broken half-way. The scan reads only the files' headers, so
# the library is given the mark the music check writes for such a file, as it would after a check.
broken=$(key_of "Broken Song")
if [ "$(sql "SELECT count(*) FROM enrich_album WHERE dir='$broken' AND not_all_here IS NOT NULL")" != 1 ]; then
  stop
  real="$work/music/Fenwick Choir/2005 - Broken Song/02 - Part 2.flac"
  size=$(stat -c %s "$real"); mtime=$(stat -c %Y "$real")
  sql "INSERT INTO enrich_album(dir,not_all_here,nah_file,nah_size,nah_mtime,nah_why) VALUES('$broken',strftime('%s','now'),'$broken/02 - Part 2.flac',$size,$mtime,'it promises 3 and holds 1') ON CONFLICT(dir) DO UPDATE SET not_all_here=excluded.not_all_here,nah_file=excluded.nah_file,nah_size=excluded.nah_size,nah_mtime=excluded.nah_mtime,nah_why=excluded.nah_why" >/dev/null
  check "the damaged album carries the mark" test "$(sql "SELECT count(*) FROM enrich_album WHERE dir='$broken' AND not_all_here IS NOT NULL")" = 1
  start
  check "the window is back" until_true 30 test -n "\$(win_id)"
  sleep 2
  geometry
fi
open_by_search "Broken Song" || true
check "Broken Song is open" until_true 10 opened "Broken Song"
sleep 1
shot 30-damaged-album-card
# The title: the right column starts at the left column's edge; the title is the head column's
# second line (under the shelves line), 56 px down.
title_x=$(( 208 + left_w + 60 )); title_y=$(( 34 + 56 + 31 + 18 ))
click "$title_x" "$title_y" 3
sleep 0.7
shot 31-title-menu
# "This record is fine" is the menu's sixth entry: 7 px of padding, then rows of 34 px.
click $(( title_x + 60 )) $(( title_y + 7 + 5 * 34 + 17 ))
fine_stored() { [ "$(sql "SELECT all_here FROM overrides WHERE dir='$broken' AND track_index=-1")" = 1 ]; }
mark_gone() { [ "$(sql "SELECT count(*) FROM enrich_album WHERE dir='$broken' AND not_all_here IS NOT NULL")" = 0 ]; }
check "\"This record is fine\" lands in library.db" until_true 10 fine_stored
check "and the mark is cleared" until_true 10 mark_gone
sleep 1
shot 32-damaged-album-fine
click $(( 208 + 58 )) $(( 34 + 52 ))
check "the back line returns to the wall" until_true 10 setting_is screen wall
sleep 0.5
shot 33-back-on-the-wall-after-search
stop
[ $failed -eq 0 ]
