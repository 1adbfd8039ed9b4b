#!/bin/bash
# Records playing in the real program on a virtual display with a window manager, on a generated
# library with an SACD image (stereo and 5.1 areas), a Blu-ray folder (one record, two ways) and a
# DVD-Audio image, playing to the test sound system's "default" device, whose every byte lands in
# a capture file. Worked with xdotool: the SACD's "5.1" while the stereo area plays, a Blu-ray way
# picked and found again after a restart, the format card against ffprobe, "Play all 2 CDs" and the
# two-disc set's tracklist (wheel, a row of the second disc, the next row, a fold head, the folder
# line through a stand-in xdg-open). Screenshots in --shots.
# Usage: scripts/record-play-harness.sh --program BUILD/app/quenlet --discs BUILD/tests/ui/make_record_discs
#                                       --clock BUILD/tests/audio/libasound_module_pcm_quenlet_clock.so --shots DIR [--keep]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=""; discs=""; clock=""; shots=""; keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --program) program=$(readlink -f "$2"); shift 2 ;;
    --discs) discs=$(readlink -f "$2"); shift 2 ;;
    --clock) clock=$(readlink -f "$2"); shift 2 ;;
    --shots) shots=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
[ -x "$program" ] || { echo "no program at $program (build quenlet first)" >&2; exit 2; }
[ -x "$discs" ] || { echo "no disc writer at $discs (build make_record_discs first)" >&2; exit 2; }
[ -f "$clock" ] || { echo "no test clock plugin at $clock (build quenlet_test_alsaclock first)" >&2; exit 2; }
[ -n "$shots" ] || { echo "--shots DIR is needed" >&2; exit 2; }
for tool in xvfb-run openbox xdotool import ffmpeg ffprobe metaflac sqlite3 python3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps.sh installs it)" >&2; exit 2; }
done
mkdir -p "$shots"; shots=$(readlink -f "$shots")

if [ -z "${QUENLET_HARNESS_DISPLAY:-}" ]; then
  export QUENLET_HARNESS_DISPLAY=1
  extra=(); [ "$keep" = 1 ] && extra=(--keep)
  exec xvfb-run -a -s "-screen 0 1600x1000x24" "$0" --program "$program" --discs "$discs" --clock "$clock" \
       --shots "$shots" "${extra[@]}"
fi

work=$(mktemp -d /tmp/quenlet-recplay.XXXXXX)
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
say() { echo "[recplay] $*"; }
check() { local what=$1; shift; if "$@"; then say "ok: $what"; else say "FAILED: $what"; failed=1; fi; }
until_true() { local limit=$(( $1 * 10 )); shift; for _ in $(seq 1 "$limit"); do "$@" && return 0; sleep 0.1; done; return 1; }
shot() { import -window root "$shots/$1.png"; say "screenshot $1.png"; }

# ---- the library, the discs and the test sound system ----------------------------------------
"$here/make-test-library.sh" "$work/music" 4 >/dev/null
"$discs" "$work/music"
# A set whose two discs are records of their own, in folders apart: the album database would say
# they are CD 1 and CD 2 of one release; this harness has none, so the library is told so below.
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
mkdir -p "$home/config/Quenlet" "$home/data" "$home/runtime" "$home/bin"
chmod 700 "$home/runtime"
# The stand-in for the desktop's opener: it writes down what it was asked to open.
cat > "$home/bin/xdg-open" <<EOF
#!/bin/sh
printf '%s\n' "\$1" >> "$home/opened.txt"
EOF
chmod +x "$home/bin/xdg-open"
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
  # Enter opens the first album on show, which is the earlier search's until this one's answer
  # is in: wait for the word to commit and its results to come.
  until_true 5 setting_is searchQuery "$(printf '%s' "$1" | tr 'A-Z' 'a-z')" || true
  sleep 1
  xdotool key Return
  until_true 10 setting_is screen nowplaying
}
key_of() { sql "SELECT dir FROM albums WHERE title='$1' LIMIT 1"; }
opened() { setting_is albumPath "$(key_of "$1")"; }
size() { stat -c %s "$1" 2>/dev/null || echo 0; }
sound_in_a_second() {
  local a b; a=$(size "$1"); sleep 1; b=$(size "$1")
  [ "$b" -ge "$a" ] || a=0
  tail -c +$(( a + 1 )) "$1" | head -c $(( b - a )) | tr -d '\000' | wc -c
}
grows() { [ "$(sound_in_a_second "$capture")" -gt 0 ]; }

# ---- finding things on the page --------------------------------------------------------------
# The record page at 1400 x 900: the rail is 208 wide, the title bar 34 high; the right column
# starts at 46 % of the page and ends 56 px before the window's edge.
rcx=$(( 208 + (1400 - 208) * 46 / 100 )); rcw=$(( 1400 - 56 - rcx ))
# column X Y0 Y1: "y colour" for each pixel of a window column.
column() {
  import -window root -crop "1x$(( $3 - $2 ))+$(( X + $1 ))+$(( Y + $2 ))" -depth 8 txt:- \
    | awk -v y0="$2" 'NR > 1 { split($1, a, /[,:]/); if (match($0, /#[0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f]/)) print a[2] + y0, tolower(substr($0, RSTART, 7)) }'
}
# first_of COLOUR X Y0 Y1: the first y of the column with that colour.
first_of() { column "$2" "$3" "$4" | awk -v c="$1" '$2 == c { print $1; exit }'; }
# runs_of COLOUR X Y0 Y1: the first y of each run of that colour.
runs_of() { column "$2" "$3" "$4" | awk -v c="$1" '$2 == c { if ($1 != last + 1) print $1; last = $1 }'; }
# first_ink X Y0 Y1 / last_ink X Y0 Y1: the first (last) y of the column whose colour stands out
# from the page's ground, as the same column shows it just under the title bar.
ink_rows() {
  local ground; ground=$(pixel "$1" 40)
  column "$1" "$2" "$3" | awk -v g="$ground" -v t="${INK_STEP:-24}" '
    function v(h, i) { return index("0123456789abcdef", substr(h, i, 1)) - 1 }
    function c(h, k) { return 16 * v(h, 2 * k) + v(h, 2 * k + 1) }
    { d = 0; for (k = 1; k <= 3; ++k) { e = c($2, k) - c(g, k); if (e < 0) e = -e; if (e > d) d = e } if (d > t) print $1 }'
}
first_ink() { ink_rows "$@" | head -1; }
last_ink() { ink_rows "$@" | tail -1; }
# brightest X Y W H: the largest red value in a box, 0-255.
brightest() { import -window root -crop "$3x$4+$(( X + $1 ))+$(( Y + $2 ))" -format '%[fx:round(255*maxima.r)]' info:; }
# The disc rules of the tracklist: their lines cross this column.
rule_x=$(( rcx + rcw - 100 ))
rules() { runs_of "#2e2820" "$rule_x" 250 800; }
# A track row is lit when its number is drawn in gold, not in the quiet gold of the others.
row_lit() { [ "$(brightest $(( rcx + 14 )) $(( $1 - 8 )) 30 16)" -ge 200 ]; }
# The y of the chosen way's dot: a gold run in the column that is also gold 2 px to either side
# (a letter's stroke is not).
lit_way() {
  local y yc
  for y in $(runs_of "#e6c478" $(( rcx + 10 )) 200 700); do
    yc=$(( y + 2 ))
    [ "$(pixel $(( rcx + 8 )) "$yc")" = "#e6c478" ] && [ "$(pixel $(( rcx + 12 )) "$yc")" = "#e6c478" ] && { echo "$yc"; return 0; }
  done
  return 1
}
not_lit() { ! row_lit "$1"; }
away() { xdotool mousemove $(( X + 30 )) $(( Y + H - 30 )); }
np_index() { setting npIndex; }
np_index_is() { [ "$(np_index)" = "$1" ]; }
# The output the engine opened last, as its log says.
last_open() { grep -a "\[audio\] open default" "$log" 2>/dev/null | tail -1; }
opened_with() { last_open | grep -q "$1"; }
opens() { local n; n=$(grep -ac "\[audio\] open default" "$log" 2>/dev/null); echo "${n:-0}"; }
opened_since() { [ "$(opens)" -gt "$1" ]; }
# Bytes the capture gains in two seconds.
rate2() { local a b; a=$(size "$capture"); sleep 2; b=$(size "$capture"); echo $(( b - a )); }

# From here on a failed step is a failed check, not the end of the run; the scans stop reading
# their column early.
set +e +o pipefail
say "the real program on a generated library with three discs"
start
check "the window is mapped" until_true 30 test -n "\$(win_id)"
check "the scan filled the library" until_true 60 albums_in 9
sleep 1
geometry
say "  window at $X,$Y ${W}x$H"

# ---- the SACD: the stereo area plays, "5.1" switches to the other area ---------------------------
open_by_search "Surround Hymns" || true
check "the SACD is open" until_true 10 opened "Surround Hymns"
sleep 1
shot 01-sacd-record
# The area chips: the lit one is filled with gold; Stereo comes first.
chip_y=$(first_of "#e6c478" $(( rcx + 10 )) 200 600)
check "the area chips are shown, Stereo lit" test -n "$chip_y"
chip_y=$(( ${chip_y:-0} + 15 ))
first_number=$(first_ink $(( rcx + 20 )) $(( chip_y + 30 )) 780)
say "  area chips at y $chip_y, first track number at y ${first_number:-?}"
before=$(opens)
click $(( rcx + 120 )) $(( ${first_number:-400} + 6 ))
check "a click on the first track plays the stereo area" until_true 10 opened_since "$before"
check "the output opened with two channels" opened_with " 2 ch"
check "the capture grows" until_true 5 grows
stereo_rate=$(rate2)
away
sleep 0.5
shot 02-sacd-stereo-playing
before=$(opens)
click $(( rcx + 72 + 8 + 20 )) "$chip_y"
check "\"5.1\" opens the output again" until_true 10 opened_since "$before"
check "with six channels" opened_with " 6 ch"
check "the capture grows" until_true 5 grows
multi_rate=$(rate2)
say "  capture: $stereo_rate bytes in 2 s in stereo, $multi_rate in 5.1"
check "the capture follows: three times the bytes" test $(( multi_rate * 10 )) -ge $(( stereo_rate * 25 ))
check "the 5.1 chip is lit" test "$(pixel $(( rcx + 72 + 8 + 6 )) "$chip_y")" = "#e6c478"
away
sleep 0.5
shot 03-sacd-5.1-playing

# ---- the Blu-ray: two ways; the stereo one is picked and remembered -----------------------------
open_by_search "Live in Blue" || true
check "the Blu-ray record is open" until_true 10 opened "Live in Blue"
sleep 1.5
shot 04-bluray-record
# The ways: rows of 34 px; the chosen one's dot (6 px, gold) sits 10 px into the column.
way1=""
for _ in $(seq 1 30); do way1=$(lit_way) && break; sleep 0.2; done
check "the ways are listed, the first (surround) lit" test -n "$way1"
way1=${way1:-300}; way2=$(( way1 + 34 ))
say "  first way at y $way1"
click $(( rcx + 200 )) "$way2"
away
way_lit_at() { local y; y=$(lit_way); [ -n "$y" ] && [ $(( y - $1 )) -ge -3 ] && [ $(( y - $1 )) -le 3 ]; }
check "a click lights the stereo way" until_true 5 way_lit_at "$way2"
shot 05-bluray-stereo-way-picked

# ---- the DVD-Audio image --------------------------------------------------------------------
open_by_search "Deep Water" || true
check "the DVD-Audio record is open" until_true 10 opened "Deep Water"
sleep 1.5
shot 06-dvd-audio-record

# ---- the format card of a playing FLAC album, against ffprobe ------------------------------------
open_by_search "Album 1" || true
check "Album 1 is open" until_true 10 opened "Album 1"
sleep 1
first_number=$(first_ink $(( rcx + 20 )) 260 780)
click $(( rcx + 120 )) $(( ${first_number:-300} + 6 ))
check "the first track plays" until_true 10 grows
click 1269 240
away
sleep 1
shot 07-format-card-playing
file=$(ls "$work/music"/*/*" - Album 1"/01*.flac | head -1)
probe=$(ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate,channels,bits_per_raw_sample -of default=nw=1 "$file")
say "  ffprobe: $(echo $probe)"
rate_khz=$(echo "$probe" | awk -F= '$1 == "sample_rate" { r = $2 / 1000; printf (r == int(r) ? "%d" : "%.1f"), r }')
codec=$(echo "$probe" | awk -F= '$1 == "codec_name" { print toupper($2) }')
bits=$(echo "$probe" | awk -F= '$1 == "bits_per_raw_sample" { print $2 }')
chans=$(echo "$probe" | awk -F= '$1 == "channels" { print ($2 == 2 ? "Stereo" : $2 == 1 ? "Mono" : $2 " ch") }')
if command -v tesseract >/dev/null; then
  import -window root -crop "${rcw}x240+$(( X + rcx ))+$(( Y + 262 ))" -resize 300% -negate "$work/card.png"
  card=$(tesseract "$work/card.png" - 2>/dev/null | tr '\n' ' ')
  say "  the card reads: $card"
  check "the card's rate is ffprobe's ($rate_khz kHz)" grep -q "$rate_khz kHz" <<< "$card"
  check "its encoding is ffprobe's ($codec, $bits-bit)" grep -q "$codec . $bits-bit" <<< "$card"
  check "its channels are ffprobe's ($chans)" grep -q "$chans" <<< "$card"
else
  say "tesseract is missing: the card's words are not read (scripts/install-deps.sh installs it)"
  failed=1
fi
click 1269 240

# ---- the two-disc set: its tracklist ----------------------------------------------------------
open_by_search "The Long Set" || true
check "The Long Set is open" until_true 10 opened "The Long Set"
sleep 1
away
shot 08-two-disc-set
mapfile -t rule_ys < <(rules)
say "  disc rules at ${rule_ys[*]:-none}"
check "two disc rules, CD 1 and CD 2" test "${#rule_ys[@]}" -eq 2
second=${rule_ys[1]:-500}
# A rule's line is 13 px above the bottom of its 30 px place; rows are 44 px.
row_y() { echo $(( second + 13 + 44 * ($1 - 1) + 22 )); }
dir=$(key_of "The Long Set")
third=$(ls "$work/music/Cedar Trio/1999 - The Long Set/CD2/"03*.flac)
before=$(opens)
click_size=$(size "$capture")
click $(( rcx + 200 )) "$(row_y 3)"
check "a click on the second disc's third track plays it" until_true 10 np_index_is 5
away
check "its row is lit" until_true 5 row_lit "$(row_y 3)"
check "and the row above is not" not_lit "$(row_y 2)"
shot 09-second-disc-track-playing
sleep 1
# The track's own first samples, as the output takes them (16 or 32 bits a sample), must be in
# the capture from where this play began: at its start if the output was opened again for it.
if [ "$(opens)" -gt "$before" ]; then click_size=0; fi
bits=$(last_open | grep -o 'device [0-9]*-bit' | grep -o '[0-9]*')
ffmpeg -nostdin -v error -i "$third" -f "s${bits:-16}le" -ac 2 -t 0.25 - > "$work/third.raw"
begins_with_track() {
  python3 - "$capture" "$work/third.raw" "$1" <<'PY'
import sys
got = open(sys.argv[1], 'rb').read()
head = open(sys.argv[2], 'rb').read()[:8192]
start = int(sys.argv[3])
if len(got) < start:
    start = 0
at = got.find(head, start)
print(f"[recplay]   the track's first samples at byte {at} of {len(got)} (looked from {start})")
sys.exit(0 if at >= 0 and (at == start or at - start < 1024 * 1024) else 1)
PY
}
check "the capture begins with the track's first samples" begins_with_track "$click_size"
check "the next track follows" until_true 10 np_index_is 6
check "and its row lights" until_true 5 row_lit "$(row_y 4)"
shot 10-next-track-lit

# The wheel over the column: in a window 700 high the set's column is longer than its place.
id=$(win_id)
xdotool windowsize "$id" 1400 700
until_true 5 sh -c "xdotool getwindowgeometry '$id' | grep -q 'Geometry: 1400x700'"
sleep 1.5
geometry
mapfile -t rule_ys < <(runs_of "#2e2820" "$rule_x" 100 $(( H - 110 )))
xdotool mousemove $(( X + rcx + 200 )) $(( Y + ${rule_ys[0]:-300} + 20 ))
for _ in 1 2 3 4 5 6 7 8; do xdotool click 5; sleep 0.05; done
sleep 0.8
mapfile -t moved < <(runs_of "#2e2820" "$rule_x" 100 $(( H - 110 )))
say "  rules at ${rule_ys[*]:-none}; after the wheel at ${moved[*]:-none}"
check "the wheel scrolls the column" test "${moved[*]:-none}" != "${rule_ys[*]:-none}"
shot 11-two-disc-set-scrolled
# The folder line: the last words in the column, now at its end.
for _ in $(seq 1 12); do xdotool click 5; sleep 0.05; done
sleep 0.6
away
# The folder's words are quiet (ink64): a small step from the ground is enough.
folder_y=$(INK_STEP=6 last_ink $(( rcx + 200 )) 150 $(( H - 100 )))
say "  the folder line at y ${folder_y:-?}"
shot 12-folder-line
rm -f "$home/opened.txt"
# At its end the column's last line sits just over the bar (100 high, 6 apart): the folder's.
[ "${folder_y:-0}" -gt $(( H - 140 )) ] || folder_y=$(( H - 110 ))
click $(( rcx + 200 )) $(( folder_y - 3 ))
want_url=$(python3 -c 'import sys, urllib.parse; print("file://" + urllib.parse.quote(sys.argv[1]))' "$work/music/Cedar Trio/1999 - The Long Set")
check "the folder line opens the record's folder" until_true 10 grep -sqxF "$want_url" "$home/opened.txt"
say "  opened: $(cat "$home/opened.txt" 2>/dev/null)"
xdotool windowsize "$id" 1400 900
sleep 1
geometry

# ---- the cue+FLAC album ------------------------------------------------------------------------
open_by_search "Live at the Hall" || true
check "the CD image is open" until_true 10 opened "Live at the Hall"
sleep 1
shot 13-cue-flac-album

# ---- a restart: the Blu-ray way is remembered; the set of two records ------------------------------
stop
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
open_by_search "Live in Blue" || true
check "the Blu-ray record is open again" until_true 10 opened "Live in Blue"
sleep 1.5
away
check "the stereo way is still the chosen one" until_true 5 way_lit_at "$way2"
shot 14-bluray-after-restart
first_number=$(first_ink $(( rcx + 20 )) $(( way2 + 30 )) 780)
before=$(opens)
click $(( rcx + 120 )) $(( ${first_number:-500} + 6 ))
check "its first track plays" until_true 10 opened_since "$before"
check "from the stereo stream" opened_with " 2 ch"

open_by_search "Two Rooms 1" || true
check "the set's first record is open" until_true 10 opened "Two Rooms 1"
sleep 1.5
away
shot 15-set-of-two-records
# The fold heads' labels start 4 px into the column, left of the track numbers: the first words
# met down that line under the tracks are the versions head ("2 CDS").
fold_label() { first_ink $(( rcx + 6 )) 250 790; }
fold_gold() { local y; y=$(fold_label); [ -n "$y" ] && [ "$(brightest $(( rcx + 4 )) $(( y - 4 )) 80 14)" -ge 200 ]; }
fold_y=$(fold_label)
check "a fold head is shown under the tracks" test -n "$fold_y"
fold_ink() { local y; y=$(fold_label); [ -n "$y" ] && brightest $(( rcx + 4 )) $(( y - 4 )) 80 14; }
closed_ink=$(fold_ink)
click $(( rcx + 60 )) $(( ${fold_y:-400} + 4 ))
away
brighter() { [ "$(fold_ink)" -gt "${closed_ink:-255}" ] 2>/dev/null; }
check "a click opens its fold (the label turns gold)" until_true 5 brighter
sleep 0.8
shot 15b-fold-open
fold_y=$(fold_label)
click $(( rcx + 60 )) $(( ${fold_y:-400} + 4 ))
away
as_closed() { [ "$(fold_ink)" = "$closed_ink" ]; }
check "a second click closes it (the label is quiet again)" until_true 5 as_closed
sleep 0.5
shot 15c-fold-closed
# The button row: Radio's pill first, its top border in ink56; "Play all 2 CDs" is the next pill.
pill_top=$(first_of "#2e2820" $(( rcx + 47 )) 150 420)
check "the button row is found" test -n "$pill_top"
click $(( rcx + 104 + 60 )) $(( ${pill_top:-230} + 17 ))
seen=""
note_index() { local i; [ "$(setting npKey | cut -c1-4)" = "box:" ] || return 1; i=$(np_index); case " $seen " in *" $i "*) ;; *) seen="$seen $i" ;; esac; [ "$i" = 3 ]; }
check "\"Play all 2 CDs\" plays on into the second disc" until_true 25 note_index
say "  tracks played in turn:$seen; queue $(setting npKey)"
ends_in_order() { [ "${seen% 1 2 3}" != "$seen" ]; }
check "in order: the first disc's second and third tracks, then the second disc's first" ends_in_order
check "the queue is the set's own" test "$(setting npKey | cut -c1-4)" = "box:"
check "the capture grows" grows
away
shot 16-play-all-second-disc
stop
[ $failed -eq 0 ]
