#!/bin/bash
# The work page and the box page in the real program on a virtual display with a window manager,
# playing to the test sound system's "default" device, whose every byte lands in a capture file.
# The helper makes a library and an album database: Beethoven's fifth symphony three times whole,
# a compilation holding one movement and an album holding two; CDs 2, 5, 6 and 9 of an 18-disc box
# of different albums. The program scans and organises them. Worked with xdotool, the words on the
# screen found by tesseract:
#   - the composer's wall through a record page's composer link; the work tile opens its page, shot
#     in each order; a row opens its record, and the wall comes back with the page; its back link
#     closes it;
#   - the box tile opens its page; "Play from CD 2" plays CD 2's first samples as one "box:" queue
#     that runs on into CD 5; a CD's "▶" plays that CD; "Add to playlist" adds the four CDs to a new
#     playlist; "Open folder" hands a stand-in xdg-open the box's folder;
#   - both pages again in a window 880 wide; "Show the CDs separately" leaves four tiles.
# With --compare, Bach's cello suite joins the library instead and two of its performances are
# compared on the work page (tests/ui/harness/workbox-compare.sh).
# Screenshots in --shots: look at each of them.
# Usage: tests/ui/harness/workbox-harness.sh --program BUILD/app/quenlet --helper BUILD/tests/ui/workboxlibrary
#          --clock BUILD/tests/audio/libasound_module_pcm_quenlet_clock.so --shots DIR [--keep] [--compare]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=""; helper=""; clock=""; shots=""; keep=0; compare=0
while [ $# -gt 0 ]; do
  case "$1" in
    --program) program=$(readlink -f "$2"); shift 2 ;;
    --helper) helper=$(readlink -f "$2"); shift 2 ;;
    --clock) clock=$(readlink -f "$2"); shift 2 ;;
    --shots) shots=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    --compare) compare=1; shift ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
[ -x "$program" ] || { echo "no program at $program (build quenlet first)" >&2; exit 2; }
[ -x "$helper" ] || { echo "no helper at $helper (build workboxlibrary first)" >&2; exit 2; }
[ -f "$clock" ] || { echo "no test clock plugin at $clock (build quenlet_test_alsaclock first)" >&2; exit 2; }
[ -n "$shots" ] || { echo "--shots DIR is needed" >&2; exit 2; }
for tool in xvfb-run openbox xdotool import convert tesseract ffmpeg sqlite3 jq python3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps.sh installs it)" >&2; exit 2; }
done
mkdir -p "$shots"; shots=$(readlink -f "$shots")

if [ -z "${QUENLET_HARNESS_DISPLAY:-}" ]; then
  export QUENLET_HARNESS_DISPLAY=1
  extra=(); [ "$keep" = 1 ] && extra=(--keep)
  [ "$compare" = 1 ] && extra+=(--compare)
  exec xvfb-run -a -s "-screen 0 1600x1000x24" "$0" --program "$program" --helper "$helper" --clock "$clock" \
       --shots "$shots" "${extra[@]}"
fi

work=$(mktemp -d /tmp/quenlet-workbox.XXXXXX)
openbox >/dev/null 2>&1 &
wm=$!
app_pid=""
cleanup() {
  kill "$wm" 2>/dev/null || true
  if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null || true; fi
  if [ "$keep" = 1 ]; then echo "kept: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
failed=0
say() { echo "[workbox] $*"; }
check() { local what=$1; shift; if "$@"; then say "ok: $what"; else say "FAILED: $what"; failed=1; fi; }
# Seconds, not tries: a look at the screen takes seconds of its own.
until_true() { local end=$(( SECONDS + $1 )); shift; while :; do "$@" && return 0; [ "$SECONDS" -ge "$end" ] && return 1; sleep 0.1; done; }
shot() { import -window root "$shots/$1.png"; say "screenshot $1.png"; }

# ---- the library, the album database and the test sound system ---------------------------------
music="$work/music"
home="$work/home"
mkdir -p "$home/config/Quenlet" "$home/data" "$home/runtime" "$home/bin" "$music"
chmod 700 "$home/runtime"
say "the album database, the symphony's five records and four CDs of the box"
suite=(); [ "$compare" = 1 ] && suite=(--suite)
"$helper" make "$home/data/quenlet" "$music" "${suite[@]}" > "$work/cds.txt"
find "$music" -exec touch -d "1 day ago" {} +
rig="$work/rig"
mkdir -p "$rig"
cat > "$rig/asound.conf" <<EOF
pcm_type.quenlet_clock { lib "$clock" }
pcm.default {
  type plug
  slave.pcm {
    type file
    file "$rig/shared.raw"
    format raw
    slave.pcm { type quenlet_clock formats "S16_LE S32_LE" rates "22050 32000 44100 48000 88200 96000 176400 192000 352800 384000 705600" channels "1 2 4 6 8" }
  }
  hint { show on description "Test speakers" }
}
EOF
capture="$rig/shared.raw"
# The stand-in for the desktop's opener: it writes down what it was asked to open.
cat > "$home/bin/xdg-open" <<EOF
#!/bin/sh
printf '%s\n' "\$1" >> "$home/opened.txt"
EOF
chmod +x "$home/bin/xdg-open"
# A listener who said No to the radio after a record; the album database's catalogue is never
# asked for on the network.
printf '[library]\nfolders=%s\n[mb]\nmanifest=http://127.0.0.1:9/manifest\n[ui]\nradioAfterEnd=false\nradioAfterAsked=true\nwinMax=0\nwinX=60\nwinY=40\nwinW=1400\nwinH=900\n' \
  "$music" > "$home/config/Quenlet/Quenlet.conf"
db="$home/data/Quenlet/library.db"
settings="$home/config/Quenlet/Quenlet.conf"
log="$home/data/Quenlet/logs/quenlet.log"
setting() { awk -v key="$1" '/^\[/ { inside = ($0 == "[ui]") } inside && index($0, key "=") == 1 { print substr($0, length(key) + 2); exit }' "$settings" 2>/dev/null | sed 's/^@@/@/'; }
setting_is() { [ "$(setting "$1")" = "$2" ]; }
sql() { sqlite3 -cmd ".timeout 8000" "$db" "$1" 2>/dev/null; }
sql_is() { [ "$(sql "$1")" = "$2" ]; }
start() {
  env HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/runtime" \
      PATH="$home/bin:$PATH" ALSA_CONFIG_PATH="$rig/asound.conf" QT_QPA_PLATFORM=xcb \
      "$program" >> "$home/stdout.txt" 2>&1 &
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
away() { xdotool mousemove $(( X + W - 30 )) $(( Y + 140 )); }
resize() {
  local id; id=$(win_id)
  xdotool windowsize "$id" "$1" "$2"
  until_true 5 sh -c "xdotool getwindowgeometry '$id' | grep -q 'Geometry: $1x$2'" || true
  sleep 1.5
  geometry
}

# ---- reading the screen --------------------------------------------------------------------------
probe() { python3 "$here/workboxprobe.py" "$@"; }
snap() { import -window root -crop "${W}x${H}+$X+$Y" +repage "$work/now.png"; }
# where PHRASE [N]: "x y x0 x1" of the phrase on a fresh shot of the window.
where() { snap; probe find "$work/now.png" "$@"; }
reads() { where "$@" >/dev/null; }
not_reads() { ! reads "$@"; }
# click_on PHRASE [N]: a click on the middle of the words.
click_on() {
  local at; at=$(where "$@") || { say "  \"$1\" is not on the screen"; return 1; }
  set -- $at
  click "$1" "$2"
}
in_order() { snap; probe order "$work/now.png" "$@"; }

# ---- what plays -----------------------------------------------------------------------------------
size() { stat -c %s "$1" 2>/dev/null || echo 0; }
opens() { local n; n=$(grep -ac "\[audio\] open default" "$log" 2>/dev/null); echo "${n:-0}"; }
last_open() { grep -a "\[audio\] open default" "$log" 2>/dev/null | tail -1; }
np_index_is() { [ "$(setting npIndex)" = "$1" ]; }
# begins_with FLAC SINCE OPENS: the file's first samples, as the output takes them, stand in the
# capture from where the play began: at byte SINCE, or at its start if the output was opened again.
begins_with() {
  local from=$2 bits ch
  [ "$(opens)" -gt "$3" ] && from=0
  bits=$(last_open | grep -o 'device [0-9]*-bit' | grep -o '[0-9]*')
  ch=$(last_open | grep -o ' [0-9]* ch' | grep -o '[0-9]*')
  ffmpeg -nostdin -v error -i "$1" -f "s${bits:-16}le" -ac "${ch:-2}" -t 0.25 - > "$work/head.raw"
  local said; said=$(probe begins "$capture" "$work/head.raw" "$from") || { say "  $said"; return 1; }
  say "  $said"
}
cd_dir() { awk -v n="$1" '$1 == "cd" && $2 == n { print substr($0, index($0, $3)) }' "$work/cds.txt"; }
key_of() { sql "SELECT dir FROM albums WHERE dir LIKE '%/$1' LIMIT 1"; }

set +e +o pipefail
say "the real program scans and organises the library"
start
check "the window is mapped" until_true 30 test -n "\$(win_id)"
records=9; [ "$compare" = 1 ] && records=12
check "the scan stored the $records records" until_true 90 sql_is "SELECT count(*) FROM albums" "$records"
passes() { grep -c "\[organise\] Done\. " "$home/stdout.txt" 2>/dev/null || true; }
organised() { [ "$(passes)" -ge 1 ]; }
check "the organising pass ended" until_true 120 organised
check "the symphony's five records have their works" \
  sql_is "SELECT count(DISTINCT album) FROM album_composition WHERE canon=500" 5
check "the box's four CDs are identified" \
  sql_is "SELECT count(*) FROM enrich_album WHERE mb_status='MB_OK' AND mbid='00000000-0000-4000-8000-000000900302'" 4
box_dirs="SELECT dir FROM albums WHERE dir LIKE '%/Great Box/%'"
check "and stand on the wall as one tile" \
  sql_is "SELECT count(*) FROM albums WHERE dir IN ($box_dirs) AND (family IS NULL OR face IS NOT NULL)" 1
face=$(sql "SELECT dir FROM albums WHERE dir IN ($box_dirs) AND face IS NOT NULL")
say "  the box's face: $face"
sleep 1
geometry
say "  window at $X,$Y ${W}x$H"
if [ "$compare" = 1 ]; then
  . "$here/workbox-compare.sh"
  stop
  [ $failed -eq 0 ]
  exit
fi

# ---- the composer's wall through a record page's composer link --------------------------------
open_by_search() {
  click $(( W - 200 )) 68
  xdotool key ctrl+a BackSpace
  xdotool type --delay 30 "$1"
  until_true 5 setting_is searchQuery "$(printf '%s' "$1" | tr 'A-Z' 'a-z')" || true
  sleep 1
  xdotool key Return
  until_true 10 setting_is screen nowplaying
}
open_by_search "Fifth Two"
check "Fifth Two's record page is open" until_true 10 setting_is albumPath "$(key_of "Fifth Two")"
sleep 1.5
away
shot 01-record-with-composer-link
# The work's heading over the movements names its composer at the right: that is the link.
check "a click on the composer's name" click_on "Ludwig van Beethoven"
check "shows the composer's wall" until_true 10 setting_is artistFilter "Ludwig van Beethoven"
check "on the wall" setting_is screen wall
check "with the symphony's tile" until_true 30 reads "Symphony No. 5"
away
shot 02-composer-wall-works

# ---- the work page ------------------------------------------------------------------------------
check "the work tile opens the page" click_on "Symphony No. 5"
check "which reads \"5 performances  ·  3 complete\"" until_true 30 reads "5 performances 3 complete"
away
shot 03-work-page-year
check "Year: 1958, 1963, then the one without a year" in_order "Fifth Two" "Fifth One" "Fifth Three"
# The partial rows are at the page's end.
xdotool mousemove $(( X + 700 )) $(( Y + 500 ))
for _ in $(seq 1 15); do xdotool click 5; sleep 0.05; done
sleep 0.8
away
shot 03b-work-page-end
check "the partial rows are named by their movements" reads "III. Scherzo. Allegro, IV. Allegro"
check "  and" reads "II. Andante con moto"
xdotool mousemove $(( X + 700 )) $(( Y + 500 ))
for _ in $(seq 1 15); do xdotool click 4; sleep 0.05; done
sleep 0.8
click_on "Fastest"
away
sleep 0.5
shot 04-work-page-fastest
check "Fastest: 0:04, 0:08, 0:12" in_order "Fifth One" "Fifth Two" "Fifth Three"
click_on "Slowest"
away
sleep 0.5
shot 05-work-page-slowest
check "Slowest: 0:12, 0:08, 0:04" in_order "Fifth Three" "Fifth Two" "Fifth One"

check "a row opens its record" click_on "Fifth One"
check "  Fifth One's page" until_true 10 setting_is albumPath "$(key_of "Fifth One")"
check "  on the record screen" until_true 5 setting_is screen nowplaying
sleep 1
away
shot 06-row-opened-record
# The record page's back link, at its top left.
click $(( 208 + 58 )) $(( 34 + 52 ))
check "back on the wall" until_true 10 setting_is screen wall
check "the work page is still there, in the order it was left" until_true 30 in_order "Fifth Three" "Fifth Two" "Fifth One"
away
shot 07-wall-back-with-work-page
check "its back link (the composer's name, top left) closes it" click_on "Ludwig van Beethoven"
check "  the page is gone" until_true 30 not_reads "3 complete"
check "  and the composer's wall shows its works" reads "Symphony No. 5"
away
shot 08-work-page-closed

# ---- the box page -------------------------------------------------------------------------------
band_wall() {
  click 89 187   # the rail's "Artists"
  sleep 1.5
  reads "Band" || { click_on "all"; sleep 1.5; }
  click_on "Band"
  until_true 10 setting_is artistFilter "Band"
}
check "Band's wall" band_wall
one_tile() { reads "Great Box" && ! reads "Great Box" 2; }
check "holds the box as one tile" until_true 30 one_tile
away
shot 09-band-wall-one-box-tile
open_box() {
  local at; at=$(where "Great Box") || return 1
  set -- $at
  click "$1" $(( $2 - 120 ))
  until_true 30 reads "IN THIS BOX"
}
check "the box tile opens its page" open_box
check "  \"4 of 18 CDs\" in its counts" reads "4 of 18 CDs"
check "  \"IN THIS BOX  ·  4 OF 18 CDS\"" reads "IN THIS BOX 4 OF 18 CDS"
check "  \"14 CDs of this box are not here. ›\"" reads "14 CDs of this box are not here."
away
shot 10-box-page

# Where the page's parts are: the pills' row from "Radio", the CD tiles from the section line.
read -r radio_x radio_y radio_x0 _ < <(where "Radio")
read -r _ section_y _ _ < <(where "IN THIS BOX")
read -r _ _ _ add_x1 < <(where "Add to playlist")
say "  Radio at ${radio_x:-?},${radio_y:-?}; the section line at y ${section_y:-?}"
# "Play from CD 2" is the gold pill left of "Radio": its middle, found on a row above its words.
play_x=$(probe colour "$work/now.png" "#e6c478" $(( ${radio_y:-340} - 12 )) 240 "${radio_x0:-700}")
check "the gold \"Play from CD 2\" pill is found" test -n "$play_x"
# The CDs' grid: tiles of (column - gaps) / columns, 24 apart; "▶" 8 px in from a sleeve's
# bottom left, 30 px round; the grid starts 40 px under the section line's middle.
column_w=$(( W - 208 - 80 ))
cols=$(( (column_w + 24) / 194 ))
tile_w=$(( (column_w - (cols - 1) * 24) / cols ))
cd_play() { # cd_play K: the K-th tile's "▶"
  echo $(( 248 + $1 * (tile_w + 24) + 23 )) $(( ${section_y:-490} + 40 + tile_w - 23 ))
}

crimson=$(cd_dir 2); amber=$(cd_dir 5); indigo=$(cd_dir 6)
before=$(opens); from=$(size "$capture")
click "${play_x:-650}" "${radio_y:-340}"
check "\"Play from CD 2\" plays" until_true 10 sh -c "[ \$(grep -ac '\[audio\] open default' '$log') -gt $before ]"
check "  as one \"box:\" queue" until_true 5 setting_is npKey "box:$face"
sleep 1
check "  the capture begins with CD 2's first samples" begins_with "$crimson/01.flac" "$from" "$before"
away
shot 11-box-playing-cd2
# The queue is the four CDs: four steps on from CD 2's first track is CD 5's first.
next_button() { click $(( (208 + W) / 2 + 71 )) $(( H - 45 )); }
before=$(opens); from=$(size "$capture")
for _ in 1 2 3 4; do next_button; sleep 0.6; done
check "  four steps on, the queue is on its fifth track" until_true 10 np_index_is 4
check "  still the box's queue" setting_is npKey "box:$face"
sleep 1
check "  the capture has CD 5's first samples" begins_with "$amber/01.flac" "$from" "$before"

read -r six_x six_y < <(cd_play 2)
before=$(opens); from=$(size "$capture")
click "$six_x" "$six_y"
check "CD 6's \"▶\" plays CD 6 on its own" until_true 10 setting_is npKey "$(key_of "Great Box/indigo")"
check "  from its first track" np_index_is 0
sleep 1
check "  the capture begins with CD 6's first samples" begins_with "$indigo/01.flac" "$from" "$before"
check "  the box page stays" reads "IN THIS BOX"
away
shot 12-cd6-playing

# ---- Add to playlist -------------------------------------------------------------------------------
check "\"Add to playlist\" opens the overlay" click_on "Add to playlist"
sleep 1
away
shot 13-add-to-playlist
check "  \"+ New playlist…\"" click_on "New playlist"
sleep 0.8
xdotool type --delay 30 "Box picks"
xdotool key Return
lists="$home/data/Quenlet/playlists.json"
added() { jq -e '.[] | select(.name == "Box picks") | .tracks | length == 16' "$lists" >/dev/null 2>&1; }
check "playlists.json has \"Box picks\" with the four CDs' 16 tracks" until_true 10 added
folders=$(jq -r '.[] | select(.name == "Box picks") | .tracks[].path' "$lists" | awk -F/ '{ print $(NF-1) }' | uniq | tr '\n' ' ')
say "  its tracks' folders in turn: $folders"
check "  CD 2, 5, 6 and 9 in the box's order" test "$folders" = "crimson amber indigo olive "

# ---- the "⋯" menu: Open folder -------------------------------------------------------------------
# The "⋯" pill: 15 px after the words of "Add to playlist", 10 apart, 44 wide.
more_x=$(( ${add_x1:-900} + 15 + 10 + 22 ))
click "$more_x" "${radio_y:-340}"
sleep 1
shot 14-box-menu
rm -f "$home/opened.txt"
check "\"Open folder\" is in the menu" click_on "Open folder"
want_url=$(python3 -c 'import sys, urllib.parse; print("file://" + urllib.parse.quote(sys.argv[1]))' "$music/Great Box")
check "  the stand-in opener is handed the box's folder" until_true 10 grep -sqxF "$want_url" "$home/opened.txt"
say "  opened: $(cat "$home/opened.txt" 2>/dev/null)"

# ---- 880 wide --------------------------------------------------------------------------------------
resize 880 900
away
sleep 0.5
shot 15-box-page-880
check "at 880 the box page still reads its counts" reads "4 of 18 CDs"
# The CDs are under the fold at this width: three a row.
xdotool mousemove $(( X + 500 )) $(( Y + 500 ))
for _ in $(seq 1 15); do xdotool click 5; sleep 0.05; done
sleep 0.8
away
shot 15b-box-page-880-cds
check "  its four CDs, three a row" reads "CD 9"
xdotool mousemove $(( X + 500 )) $(( Y + 500 ))
for _ in $(seq 1 15); do xdotool click 4; sleep 0.05; done
sleep 0.8
check "  its back link (the artist) closes it" click_on "Band"
check "  the page is gone" until_true 30 not_reads "IN THIS BOX"
click 89 187
sleep 1.5
click_on "composers"
sleep 1.5
click_on "Ludwig van Beethoven"
check "the composer's wall at 880" until_true 10 setting_is artistFilter "Ludwig van Beethoven"
check "  the work tile opens the page" click_on "Symphony No. 5"
check "  \"5 performances  ·  3 complete\"" until_true 30 reads "5 performances 3 complete"
away
shot 16-work-page-880
click_on "Ludwig van Beethoven"
resize 1400 900

# ---- Show the CDs separately -------------------------------------------------------------------------
check "Band's wall again" band_wall
check "the box page again" open_box
read -r radio_x radio_y _ _ < <(where "Radio")
read -r _ _ _ add_x1 < <(where "Add to playlist")
click $(( ${add_x1:-900} + 47 )) "${radio_y:-340}"
sleep 1
check "\"Show the CDs separately\"" click_on "Show the CDs separately"
check "  closes the page at once" until_true 30 not_reads "IN THIS BOX"
check "  the four CDs stand as four tiles" until_true 60 \
  sql_is "SELECT count(*) FROM albums WHERE dir IN ($box_dirs) AND (family IS NULL OR face IS NOT NULL)" 4
sleep 2
away
shot 17-four-tiles
resize 880 900
away
shot 18-four-tiles-880
stop
[ $failed -eq 0 ]
