#!/bin/bash
# The last view over two restarts, in the real program on a virtual display with a window manager,
# playing to the test sound system's "default" device, whose every byte lands in a capture file.
# On a generated library with a set of two records (CD 1 and CD 2 in folders apart, the first with
# a back cover and two booklet pages) and a playlist written before the first start. Worked with
# xdotool: the set's first record opened, its third face turned to, the playlist opened from the
# rail and started with a click on a row, then the window's close button. After a restart the
# Playlists place comes back with the playlist cued on that row and nothing playing; the rail's
# Playing shows the same record on the same face. After a second restart the face is still shown.
# Screenshots in --shots.
# Usage: tests/ui/harness/restore-harness.sh --program BUILD/app/quenlet
#            --clock BUILD/tests/audio/libasound_module_pcm_quenlet_clock.so --shots DIR [--keep]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
scripts=$(cd "$here/../../../scripts" && pwd)
program=""; clock=""; shots=""; keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --program) program=$(readlink -f "$2"); shift 2 ;;
    --clock) clock=$(readlink -f "$2"); shift 2 ;;
    --shots) shots=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
[ -x "$program" ] || { echo "no program at $program (build quenlet first)" >&2; exit 2; }
[ -f "$clock" ] || { echo "no test clock plugin at $clock (build quenlet_test_alsaclock first)" >&2; exit 2; }
[ -n "$shots" ] || { echo "--shots DIR is needed" >&2; exit 2; }
for tool in xvfb-run openbox xdotool import ffmpeg metaflac sqlite3 python3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps.sh installs it)" >&2; exit 2; }
done
mkdir -p "$shots"; shots=$(readlink -f "$shots")

if [ -z "${QUENLET_HARNESS_DISPLAY:-}" ]; then
  export QUENLET_HARNESS_DISPLAY=1
  extra=(); [ "$keep" = 1 ] && extra=(--keep)
  exec xvfb-run -a -s "-screen 0 1600x1000x24" "$0" --program "$program" --clock "$clock" \
       --shots "$shots" "${extra[@]}"
fi

work=$(mktemp -d /tmp/quenlet-restore.XXXXXX)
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
say() { echo "[restore] $*"; }
check() { local what=$1; shift; if "$@"; then say "ok: $what"; else say "FAILED: $what"; failed=1; fi; }
until_true() { local limit=$(( $1 * 10 )); shift; for _ in $(seq 1 "$limit"); do "$@" && return 0; sleep 0.1; done; return 1; }
shot() { import -window root "$shots/$1.png"; say "screenshot $1.png"; }

# ---- the library, the set of two records, the playlist and the test sound system ----------------
"$scripts/make-test-library.sh" "$work/music" 4 >/dev/null
# Two records of their own in folders apart; the library is told below that they are CD 1 and
# CD 2 of one release, as the album database would say.
parents=("" "Elm Street Band" "Harbour Consort")
for n in 1 2; do
  d="$work/music/${parents[$n]}/2003 - Two Rooms $n"
  mkdir -p "$d"
  cp "$work/music/Cedar Trio/1999 - The Long Set/CD$n/"*.flac "$work/music/Cedar Trio/1999 - The Long Set/cover.jpg" "$d/"
  for f in "$d"/*.flac; do
    metaflac --remove-tag=ALBUM --remove-tag=ARTIST --remove-tag=ALBUMARTIST --remove-tag=DISCNUMBER \
      --remove-tag=DISCTOTAL "--set-tag=ALBUM=Two Rooms $n" "--set-tag=ARTIST=Elm Street Band" \
      "--set-tag=ALBUMARTIST=Elm Street Band" "$f"
  done
done
set1="$work/music/Elm Street Band/2003 - Two Rooms 1"
# The first record's tracks last a minute, so that the row started is still the one playing when
# the window closes, however busy the machine.
for f in "$set1"/*.flac; do
  ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "sine=frequency=330:duration=60:sample_rate=44100" \
    -i "$f" -map 0:a -map_metadata 1 -ac 2 -c:a flac "$f.long.flac"
  mv -f "$f.long.flac" "$f"
done
# Faces to turn: front, back, booklet page 1, booklet page 2.
album1=$(ls -d "$work/music"/*/*" - Album 1" | head -1)
cp "$album1/back.jpg" "$album1/booklet-01.jpg" "$album1/booklet-02.jpg" "$set1/"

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

home="$work/home"
mkdir -p "$home/config/Quenlet" "$home/data/Quenlet" "$home/runtime"
chmod 700 "$home/runtime"
# A listener who said No to the radio after a record: the music stops at a record's end.
printf '[library]\nfolders=%s\n[ui]\nradioAfterEnd=false\nradioAfterAsked=true\ngenresAsList=1\nwinMax=0\nwinX=60\nwinY=40\nwinW=1400\nwinH=900\n' \
  "$work/music" > "$home/config/Quenlet/Quenlet.conf"
# The playlist: a track of another record first, then the set's first record's three tracks.
python3 - "$home/data/Quenlet/playlists.json" "$album1" "$set1" <<'PY'
import glob, json, os, sys
out, album1, set1 = sys.argv[1:4]
rows = []
first = sorted(glob.glob(os.path.join(album1, "*.flac")))[0]
rows.append({"path": first, "title": "Opening Tone", "artist": "Alder Quartet", "albumTitle": "Album 1"})
for n, f in enumerate(sorted(glob.glob(os.path.join(set1, "*.flac")))):
    rows.append({"path": f, "title": "Room Tone %d" % (n + 1), "artist": "Elm Street Band",
                 "albumTitle": "Two Rooms 1"})
json.dump([{"name": "Evening", "tracks": rows}], open(out, "w"))
PY

db="$home/data/Quenlet/library.db"
settings="$home/config/Quenlet/Quenlet.conf"
log="$home/data/Quenlet/logs/quenlet.log"
setting() { awk -v key="$1" '/^\[/ { inside = ($0 == "[ui]") } inside && index($0, key "=") == 1 { print substr($0, length(key) + 2); exit }' "$settings" 2>/dev/null | sed 's/^@@/@/'; }
setting_is() { [ "$(setting "$1")" = "$2" ]; }
sql() { sqlite3 -cmd ".timeout 8000" "$db" "$1" 2>/dev/null; }
albums_in() { [ "$(sql "SELECT count(*) FROM albums")" -ge "$1" ] 2>/dev/null; }
start() {
  env HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/runtime" \
      ALSA_CONFIG_PATH="$rig/asound.conf" QT_QPA_PLATFORM=xcb \
      "$program" >> "$home/stdout.txt" 2>&1 &
  app_pid=$!
}
ended() { ! kill -0 "$app_pid" 2>/dev/null; }
reap() { wait "$app_pid" 2>/dev/null || true; app_pid=""; }
quit_by_socket() {
  python3 - "$home/runtime/quenlet-single-instance" quit <<'PY' || kill "$app_pid" 2>/dev/null || true
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(sys.argv[1]); s.sendall(sys.argv[2].encode()); s.close()
PY
  until_true 20 ended || true
  reap
}
win_id() { xdotool search --onlyvisible --name '^Quenlet$' 2>/dev/null | head -1; }
X=0; Y=0; W=0; H=0
geometry() {
  local id; id=$(win_id); [ -n "$id" ] || return 1
  eval "$(xdotool getwindowgeometry --shell "$id" | sed 's/^/G_/')"
  X=$G_X; Y=$G_Y; W=$G_WIDTH; H=$G_HEIGHT
}
pixel() { import -window root -crop "1x1+$(( X + $1 ))+$(( Y + $2 ))" -depth 8 txt:- | tail -1 | grep -o '#[0-9A-Fa-f]\{6\}' | head -1 | tr 'A-F' 'a-f'; }
click() { xdotool mousemove $(( X + $1 )) $(( Y + $2 )) click 1; }
away() { xdotool mousemove $(( X + 30 )) $(( Y + H - 30 )); }
size() { stat -c %s "$1" 2>/dev/null || echo 0; }
# Bytes other than silence the capture gains in a second.
sound_in_a_second() {
  local a b; a=$(size "$1"); sleep 1; b=$(size "$1")
  [ "$b" -ge "$a" ] || a=0
  tail -c +$(( a + 1 )) "$1" | head -c $(( b - a )) | tr -d '\000' | wc -c
}
grows() { [ "$(sound_in_a_second "$capture")" -gt 0 ]; }
opens() { local n; n=$(grep -ac "\[audio\] open default" "$log" 2>/dev/null); echo "${n:-0}"; }
key_of() { sql "SELECT dir FROM albums WHERE title='$1' LIMIT 1"; }
opened() { setting_is albumPath "$(key_of "$1")"; }
open_by_search() {
  click $(( W - 200 )) 68
  xdotool key ctrl+a BackSpace
  xdotool type --delay 30 "$1"
  # Enter opens the first album on show: wait for the word to commit and its results to come.
  until_true 5 setting_is searchQuery "$(printf '%s' "$1" | tr 'A-Z' 'a-z')" || true
  sleep 1
  xdotool key Return
  until_true 10 setting_is screen nowplaying
}
# The rail at 1400 x 900: Playing, Genres, Artists and Playlists centred at y 80, 134, 188, 242.
rail_playing() { click 100 80; }
rail_playlists() { click 100 242; }
# The window's own close button, in the title bar's top right corner.
close_button() { click $(( W - 23 )) 17; }

set +e +o pipefail
say "the real program on a generated library with a set of two records and a playlist"
start
check "the window is mapped" until_true 30 test -n "\$(win_id)"
check "the scan filled the library" until_true 60 albums_in 6
sleep 1
quit_by_socket
for n in 1 2; do
  d=$(key_of "Two Rooms $n")
  sql "UPDATE albums SET family='rg:4242', face=$(( n == 1 )), family_n=1 WHERE dir='$d'"
  sql "INSERT OR REPLACE INTO enrich_album(dir,mbid,mb_status,work_id,mb_artist,derived_from,part_first,part_last,part_of,part_from) VALUES('$d','00000000-0000-4000-8000-00000000424$n','MB_OK','rg:4242','Elm Street Band','rel:4242|s',$n,$n,2,'rel:4242|s')"
done
check "the two records are told to be CD 1 and CD 2 of one set" test "$(sql "SELECT count(*) FROM enrich_album WHERE part_of=2")" = 2

start
check "the window is back" until_true 30 test -n "\$(win_id)"
sleep 2
geometry
say "  window at $X,$Y ${W}x$H"
open_by_search "Two Rooms 1"
check "the set's first record is open" until_true 10 opened "Two Rooms 1"
sleep 1.5
away
shot 01-set-record-open
# The sleeve at 1400 x 900: its right arrow at 697,402; its dots (8 px, 17 apart) at y 651 from
# x 447; the lit one is gold.
dot_lit() { [ "$(pixel $(( 447 + 17 * ($1 - 1) )) 651)" = "#e6c478" ]; }
check "five faces, the front lit" dot_lit 1
click 697 402
sleep 0.4
click 697 402
away
check "two turns of the arrow show the third face" until_true 5 setting_is pageIndex 2
check "its dot is lit" until_true 5 dot_lit 3
shot 02-set-third-face
rail_playlists
sleep 1
away
shot 03-playlists-place
check "the rail stands on Playlists" until_true 5 test "$(pixel 185 242)" = "#241d14"
# The pane's first playlist's name at 297,156.
click 297 156
check "a click opens the playlist" until_true 5 setting_is openPlaylist Evening
sleep 1
away
shot 04-playlist-open
# The playlist's rows are 52 px apart; the third (the set's "Room Tone 2") at y 347.
before=$(opens)
click 345 347
check "a click on its third row plays the playlist there" until_true 10 setting_is npIndex 2
check "the queue is the playlist's" setting_is npKey "pl:Evening"
check "the output opened" until_true 10 test "$(opens)" -gt "$before"
check "the capture grows" until_true 5 grows
away
shot 05-playlist-playing
# The close button while the music plays.
close_button
check "the close button ends the program" until_true 20 ended
reap
check "the quit was logged" grep -aqF "[quit] " "$log"
saved() { say "  saved: screen=$(setting screen) albumPath=$(setting albumPath) pageIndex=$(setting pageIndex) openPlaylist=$(setting openPlaylist) npKey=$(setting npKey) npIndex=$(setting npIndex)"; }
saved

# ---- nothing plays after a start: the capture stays as it is and the output is never opened -------
# still SECONDS: the capture does not grow for that long.
still() { local a; a=$(size "$capture"); sleep "$1"; [ "$(size "$capture")" = "$a" ]; }
# The row's title is drawn in gold (bright red, little blue), not in parchment.
title_gold() {
  local m; m=$(import -window root -crop "90x14+$(( X + 300 ))+$(( Y + $1 - 7 ))" +repage png:- 2>/dev/null \
    | convert - -format '%[fx:round(maxima.r*255)] %[fx:round(maxima.b*255)]' info:) || return 1
  [ "${m% *}" -gt 180 ] && [ "${m#* }" -lt 170 ]
}
not_gold() { ! title_gold "$1"; }
# A row's number is replaced by the playing mark only while the engine plays it.
row_y() { echo $(( 243 + 52 * ($1 - 1) )); }
# Each start writes a log of its own (the last one is kept aside).
restarted() {
  start
  check "the window is back" until_true 30 test -n "\$(win_id)"
  sleep 2
  geometry
  say "  window at $X,$Y ${W}x$H"
}
lit() { local got; got=$(pixel 185 "$1"); [ "$got" = "#241d14" ] || { say "  rail at y $1 is $got"; return 1; }; }
idle() {
  check "nothing plays: the capture does not grow in 3 s" still 3
  check "the engine stayed idle: this run's log has no output opened" test "$(opens)" = 0
}

say "first restart: the same place, queue, record and face; nothing plays"
restarted
check "the Playlists place is shown" until_true 10 lit 242
check "the screen is the wall" setting_is screen wall
check "the playlist is open" setting_is openPlaylist Evening
check "its third row is the cued one (gold)" until_true 10 title_gold "$(row_y 3)"
check "and its second is not" not_gold "$(row_y 2)"
check "the queue is still the playlist's, at that row" test "$(setting npKey) $(setting npIndex)" = "pl:Evening 2"
check "the record in view is still the set's first record" opened "Two Rooms 1"
check "on its third face" setting_is pageIndex 2
away
idle
shot 06-restart-playlist-cued
rail_playing
check "the rail's Playing shows the record page" until_true 10 setting_is screen nowplaying
check "of the same record" opened "Two Rooms 1"
check "on its third face" until_true 10 dot_lit 3
check "the face is still the third" setting_is pageIndex 2
away
idle
shot 07-restart-record-third-face
close_button
check "the close button ends the program" until_true 20 ended
reap
saved

say "second restart: the third face is still shown"
restarted
check "the record page is shown" until_true 10 lit 80
check "of the same record" opened "Two Rooms 1"
check "on its third face" until_true 10 dot_lit 3
check "the face is still the third" setting_is pageIndex 2
check "the playlist is still cued at that row" test "$(setting openPlaylist) $(setting npKey) $(setting npIndex)" = "Evening pl:Evening 2"
away
idle
shot 08-second-restart-third-face
# The play button is armed with the cued row: a press plays it from there.
click 803 854
check "play starts the cued row" until_true 10 test "$(opens)" -gt 0
check "the capture grows" until_true 5 grows
check "from the playlist's third row" test "$(setting npKey) $(setting npIndex)" = "pl:Evening 2"
away
shot 09-play-pressed
close_button
check "the close button ends the program" until_true 20 ended
reap
say "screenshots in $shots"
[ $failed -eq 0 ]
