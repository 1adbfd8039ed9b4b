#!/bin/bash
# The versions of a family in the real program on a real display. The helper lays out a library of
# album X's box disc and other performance, and Album Y whose files only say "Track n", with an album
# database of their releases in use; the program's scan and organising pass identify them. Then the
# remaster arrives with a later start. Checked: the identities and the family of three in library.db,
# Album Y's names mark (gold with the names from the album database; a click shows the disc's own
# names and turns the overrides rows 'mb-off', dimming the mark; a second click brings them back), the
# remaster's page opened through the wall's search with its versions chip, the box disc's page, and
# the versions answer for the remaster (the helper asks it over the program's library file: three
# versions, the other performance a different cut, the box disc named by its box, the remaster the
# default row). Screenshots in --shots.
# Usage: versions-harness.sh --program BUILD/app/quenlet --helper BUILD/tests/versions/versionslibrary --shots DIR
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
for tool in xvfb-run openbox xdotool import convert sqlite3 ffmpeg python3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: skipped (scripts/install-deps.sh installs it)"; exit 77; }
done
mkdir -p "$shots"; shots=$(readlink -f "$shots")

if [ -z "${QUENLET_HARNESS_DISPLAY:-}" ]; then
  export QUENLET_HARNESS_DISPLAY=1
  exec xvfb-run -a -s "-screen 0 1600x1000x24" "$0" --program "$program" --helper "$helper" --shots "$shots"
fi

work=$(mktemp -d /tmp/quenlet-versions.XXXXXX)
openbox >/dev/null 2>&1 &
wm=$!
app_pid=""
trap 'kill $wm 2>/dev/null || true; if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null || true; fi; rm -rf "$work"' EXIT

failed=0
say() { echo "[versions] $*"; }
check() { local what=$1; shift; if "$@"; then say "ok: $what"; else say "FAILED: $what"; failed=1; fi; }
until_true() { local limit=$(( $1 * 10 )); shift; for _ in $(seq 1 "$limit"); do "$@" && return 0; sleep 0.1; done; return 1; }
shot() { import -window root "$shots/$1.png"; say "screenshot $1.png"; }

home="$work/home"; music="$work/music"
mkdir -p "$home/config/Quenlet" "$home/data" "$home/runtime" "$music"
chmod 700 "$home/runtime"
settings="$home/config/Quenlet/Quenlet.conf"
db="$home/data/Quenlet/library.db"
log="$home/data/Quenlet/logs/quenlet.log"
# Windowed at 1400 x 900; the album database's catalogue is never asked for on the network.
write_settings() { # write_settings [screen albumPath]
  {
    printf '[library]\nfolders=%s\n[mb]\nmanifest=http://127.0.0.1:9/manifest\n' "$music"
    printf '[ui]\nwinMax=0\nwinX=60\nwinY=40\nwinW=1400\nwinH=900\n'
    if [ $# -eq 2 ]; then printf 'screen=%s\nalbumPath=%s\n' "$1" "$2"; fi
  } > "$settings"
}
setting() { awk -v key="$1" '/^\[/ { inside = ($0 == "[ui]") } inside && index($0, key "=") == 1 { print substr($0, length(key) + 2); exit }' "$settings" 2>/dev/null | sed 's/^@@/@/'; }
setting_is() { [ "$(setting "$1")" = "$2" ]; }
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
click() { xdotool mousemove $(( X + $1 )) $(( Y + $2 )) click "${3:-1}"; }
# Organising passes ended so far (the program writes its log to its standard error too).
passes() { grep -c "\[organise\] Done\. " "$home/stdout.txt" 2>/dev/null || true; }
key_of() { sql "SELECT dir FROM albums WHERE dir LIKE '%/$1' LIMIT 1"; }
mbid_of() { sql "SELECT coalesce(mbid,'')||' '||coalesce(mb_status,'') FROM enrich_album WHERE dir='$1'"; }
gid() { printf '00000000-0000-4000-8000-%012d' "$1"; }
# Opens a record through the wall's search box and Enter, as a listener would.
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
# Pixels of a colour (within 16 of each channel) in a window rectangle: "count x y" of their middle.
colour_in() { # colour_in HEX X Y W H
  import -window root -crop "$4x$5+$(( X + $2 ))+$(( Y + $3 ))" -depth 8 txt:- 2>/dev/null | python3 -c '
import re, sys
want = [int(sys.argv[1][i:i + 2], 16) for i in (1, 3, 5)]
xs, ys = [], []
for line in sys.stdin:
    m = re.match(r"(\d+),(\d+): \((\d+),(\d+),(\d+)", line)
    if m and all(abs(int(m.group(3 + i)) - want[i]) <= 16 for i in range(3)):
        xs.append(int(m.group(1))); ys.append(int(m.group(2)))
print(len(xs), (min(xs) + max(xs)) // 2 if xs else 0, (min(ys) + max(ys)) // 2 if ys else 0)' "$1"
}

# The record page's head: the right column starts at 46 % of the page right of the rail (208 px) and
# holds the shelves line, the title, the artist row and the edition line in its top 330 px.
head_region() {
  local page_w=$(( W - 208 ))
  row_x=$(( 208 + page_w * 46 / 100 )); row_y=90; row_w=$(( W - row_x - 10 )); row_h=240
}
# The versions chip's gradient ends in shine02 at its bottom edge (drawn at 0.85 over the page): the
# longest run of that colour in the head is the chip's bottom edge. A tap on it opens the versions fold.
chip_edge() { # "run x y": the run's length and middle, in window coordinates
  import -window root -crop "$3x$4+$(( X + $1 ))+$(( Y + $2 ))" -depth 8 txt:- 2>/dev/null | python3 -c '
import re, sys
want = (0xae, 0x83, 0x32)
rows = {}
for line in sys.stdin:
    m = re.match(r"(\d+),(\d+): \((\d+),(\d+),(\d+)", line)
    if m and all(abs(int(m.group(3 + i)) - want[i]) <= 16 for i in range(3)):
        rows.setdefault(int(m.group(2)), []).append(int(m.group(1)))
best = (0, 0, 0)
for y, xs in rows.items():
    xs.sort(); start = prev = xs[0]
    for x in xs[1:] + [None]:
        if x is not None and x == prev + 1:
            prev = x; continue
        if prev - start + 1 > best[0]:
            best = (prev - start + 1, (start + prev) // 2, y)
        if x is not None:
            start = prev = x
print(best[0], best[1] + int(sys.argv[1]), best[2] + int(sys.argv[2]))' "$1" "$2"
}
click_chip_and_shoot() {
  head_region
  local run cx cy
  read -r run cx cy <<< "$(chip_edge "$row_x" "$row_y" "$row_w" "$row_h")"
  check "the versions chip is drawn" test "$run" -ge 40
  [ "$run" -ge 40 ] || return 0
  say "  the chip's edge: $run px at $cx,$cy"
  click "$cx" $(( cy - 6 ))
  sleep 1
  shot 42-remaster-versions-fold
}

# Album Y's people: credits in the album database before the first pass, so its people step links
# them; Mira Holt plays on every record of the library, so her "also here" count shows.
add_credits() {
  local records; records=$(ls "$home/data/quenlet/records/"records-*.db | head -1)
  sqlite3 "$records" "
    INSERT INTO artist(id,gid,name,sort_name,type) VALUES
      (990001, X'00000000000040008000000000990001', 'Mira Holt', 'Holt, Mira', 1),
      (990002, X'00000000000040008000000000990002', 'Jonas Berg', 'Berg, Jonas', 1),
      (990003, X'00000000000040008000000000990003', 'Ilse Varga', 'Varga, Ilse', 1);
    INSERT INTO artist_name(artist,name) VALUES (990001,'Mira Holt'),(990002,'Jonas Berg'),(990003,'Ilse Varga');
    INSERT INTO credit(release,artist,role) SELECT id, 990001, 1 FROM release WHERE hex(gid) IN
      ('00000000000040008000000000900002','00000000000040008000000000900003','00000000000040008000000000900005');
    INSERT INTO credit(release,artist,role) SELECT id, 990002, 3 FROM release WHERE hex(gid)='00000000000040008000000000900005';
    INSERT INTO credit(release,artist,role) SELECT id, 990003, 4 FROM release WHERE hex(gid)='00000000000040008000000000900005';"
}
# Album Y's page with its credits: the three people, Mira Holt's "2 more".
credits_page() {
  say "Album Y's credits"
  check "the pass linked Album Y's three people" sql_is "SELECT count(*) FROM album_person WHERE dir='$y_key'" 3
  write_settings
  start
  check "the window is back for the credits" until_true 30 test -n "\$(win_id)"
  sleep 2
  geometry
  open_by_search "Album Y" || true
  check "Album Y's page is open" until_true 10 setting_is albumPath "$y_key"
  sleep 2
  shot 48-album-y-credits
  stop
}

say "the album database and a library of three records"
"$helper" make "$home/data/quenlet" "$music" >/dev/null
add_credits
write_settings
start
check "the window is mapped" until_true 30 test -n "\$(win_id)"
organised() { [ "$(passes)" -ge "$1" ]; }
check "the first organising pass ended" until_true 60 organised 1
box_key=$(key_of "The Box CD2"); live_key=$(key_of "Album X live"); y_key=$(key_of "Album Y")
check "the box disc is identified by its barcode" test "$(mbid_of "$box_key")" = "$(gid 900002) MB_OK"
check "the other performance is identified" test "$(mbid_of "$live_key")" = "$(gid 900003) MB_OK"
check "Album Y is identified" test "$(mbid_of "$y_key")" = "$(gid 900005) MB_OK"
say "Album Y's overrides: $(sql "SELECT group_concat(track_index||':'||title||':'||source||':'||coalesce(was,''),' | ') FROM overrides WHERE dir='$y_key'")"
check "the names step named Album Y's four tracks, keeping what the disc said" \
  sql_is "SELECT count(*) FROM overrides WHERE dir='$y_key' AND track_index>=0 AND source='mb' AND was='Track '||(track_index+1)" 4
stop

say "the remaster arrives"
"$helper" remaster "$music"
start
check "the window is back" until_true 30 test -n "\$(win_id)"
check "the second organising pass ended" until_true 60 organised 2
rm_key=$(key_of "Album X remaster")
check "the remaster is identified" test "$(mbid_of "$rm_key")" = "$(gid 900001) MB_OK"
check "the remaster is the face of a family of three" \
  until_true 20 sql_is "SELECT dir||' '||family_n FROM albums WHERE face=1 AND family='rg:90000'" "$rm_key 3"
sleep 1
geometry
say "  window at $X,$Y ${W}x$H"
shot 40-wall-after-the-pass
say "Album Y's names mark"
open_by_search "Album Y" || true
check "Album Y is open" until_true 10 setting_is albumPath "$y_key"
sleep 1.5
shot 45-names-from-the-album-database
check "Album Y shows the names from the album database" \
  sql_is "SELECT tracklist LIKE '%Harbour Lights%' FROM albums WHERE dir='$y_key'" 1
head_region
# The mark is the artist row's last circle (the row stands 145 to 180 px down): its note is the only
# gold in the row.
read -r n mx my <<< "$(colour_in "#e6c478" "$row_x" 145 "$row_w" 35)"
check "the names mark is gold" test "$n" -gt 0
mark_x=$(( row_x + mx )); mark_y=$(( 145 + my ))
say "  the mark at $mark_x,$mark_y ($n gold pixels)"
click "$mark_x" "$mark_y"
rows_are() { sql_is "SELECT count(*) FROM overrides WHERE dir='$y_key' AND track_index>=0 AND source='$1'" 4; }
check "a click shows the disc's own names: the rows turn 'mb-off'" until_true 10 rows_are mb-off
check "and the record's tracks read \"Track n\" again" \
  until_true 10 sql_is "SELECT tracklist LIKE '%\"Track 1\"%' AND tracklist NOT LIKE '%Harbour Lights%' FROM albums WHERE dir='$y_key'" 1
say "  overrides: $(sql "SELECT group_concat(title||','||source||','||was,' | ') FROM overrides WHERE dir='$y_key' AND track_index>=0")"
xdotool mousemove $(( X + 300 )) $(( Y + 600 ))
gold_gone() { [ "$(colour_in "#e6c478" $(( mark_x - 10 )) $(( mark_y - 10 )) 20 20 | cut -d' ' -f1)" = 0 ]; }
dimmed() { [ "$(colour_in "#7d6f54" $(( mark_x - 10 )) $(( mark_y - 10 )) 20 20 | cut -d' ' -f1)" -gt 0 ]; }
check "the mark is dimmed" until_true 5 gold_gone
check "and still there" dimmed
shot 46-names-as-the-disc-gives-them
click "$mark_x" "$mark_y"
check "a second click brings the album database's names back" until_true 10 rows_are mb
xdotool mousemove $(( X + 300 )) $(( Y + 600 ))
gold_back() { ! gold_gone; }
check "the mark is gold again" until_true 5 gold_back
shot 47-names-back

say "the remaster's page: the search finds it by its folder's name"
open_by_search "remaster" || true
check "the remaster's page is open" until_true 10 setting_is albumPath "$rm_key"
sleep 2
shot 41-remaster-page
click_chip_and_shoot
say "the box disc's page"
open_by_search "Box CD2" || true
check "the box disc's page is open" until_true 10 setting_is albumPath "$box_key"
sleep 2
shot 43-box-disc-page
stop

say "the versions answer for the remaster over the program's library file"
"$helper" answer "$home/data/quenlet" "$db" "$rm_key" > "$work/answer.txt" || true
sed 's/^/[versions]   /' "$work/answer.txt"
check "the badge counts 3 versions" grep -qx "badge versions 3" "$work/answer.txt"
check "the remaster is the default row, here" sh -c "grep '^row $rm_key |' '$work/answer.txt' | grep -q '| default yes | starred no | here yes'"
check "the other performance is a different cut" sh -c "grep '^row $live_key |' '$work/answer.txt' | grep -q '| label A different cut |'"
check "the box disc is named by its box" sh -c "grep '^row $box_key |' '$work/answer.txt' | grep -q '| boxPart CD 2 of The Box |'"
say "the box disc's own versions answer"
"$helper" answer "$home/data/quenlet" "$db" "$box_key" | sed 's/^/[versions]   /' || true
credits_page

[ $failed -eq 0 ]
