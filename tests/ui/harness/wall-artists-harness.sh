#!/bin/bash
# The Artists and Genres tabs of the real program on a real display, over a library of 2,000 albums
# by about 1,500 artists in about 200 genres (walllibrary.py). A first start scans it; with the
# program stopped, the harness sets what a scan alone cannot give without an album database:
# first-seen times (20 recent arrivals, the rest a year old), four artists' birth years, and the
# composers of the COMPOSER-tagged albums as the compositions step leaves them. Photographs and
# their resolved.json entries are placed for a few artists before the first start. Then xdotool
# drives the window: the crates, the small shelves, a crate's wall, a word's shelf, New arrivals;
# the Artists grid at two widths, its orders and the Composers tab, the list and back, a face's wall
# and the way back; both grids scrolled with the wheel; then, with --bench, bench_wallscroll prints
# the longest interval between frames while the wheel scrolls each grid from end to end.
# It takes a few minutes: it is run by hand, not by CTest.
#
# Usage: tests/ui/harness/wall-artists-harness.sh --program BUILD/app/quenlet
#            [--bench BUILD/bench/bench_wallscroll] [--shots DIR] [--keep]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=""; bench=""; shots=""; keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --program) program=$(readlink -f "$2"); shift 2 ;;
    --bench) bench=$(readlink -f "$2"); shift 2 ;;
    --shots) shots=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
[ -x "$program" ] || { echo "no program at $program (--program BUILD/app/quenlet)" >&2; exit 2; }
[ -z "$bench" ] || [ -x "$bench" ] || { echo "no benchmark at $bench" >&2; exit 2; }
for tool in xvfb-run openbox xdotool import convert compare sqlite3 ffmpeg python3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps.sh installs it)" >&2; exit 2; }
done
[ -n "$shots" ] || shots=$(mktemp -d /tmp/quenlet-wall-shots.XXXXXX)
mkdir -p "$shots"; shots=$(readlink -f "$shots")

if [ -z "${QUENLET_HARNESS_DISPLAY:-}" ]; then
  export QUENLET_HARNESS_DISPLAY=1
  args=(--program "$program" --shots "$shots")
  [ -n "$bench" ] && args+=(--bench "$bench")
  [ "$keep" = 1 ] && args+=(--keep)
  exec xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "${args[@]}"
fi

work=$(mktemp -d /tmp/quenlet-wallartists.XXXXXX)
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
say() { echo "[wall-artists] $*"; }
check() { local what=$1; shift; if "$@"; then say "ok: $what"; else say "FAILED: $what"; failed=$((failed + 1)); fi; }
until_true() { local limit=$(( $1 * 10 )); shift; for _ in $(seq 1 "$limit"); do "$@" && return 0; sleep 0.1; done; return 1; }
probe() { python3 "$here/wallprobe.py" "$@"; }

music="$work/music"; home="$work/home"
settings="$home/config/Quenlet/Quenlet.conf"
db="$home/data/Quenlet/library.db"
log="$home/data/Quenlet/logs/quenlet.log"
say "making the library"
python3 "$here/walllibrary.py" "$music" "$work/manifest.json"
eval "$(probe expect "$work/manifest.json")"

mkdir -p "$home/config/Quenlet" "$home/data" "$home/runtime"
chmod 700 "$home/runtime"
# Windowed at 1168 x 940: the wall beside the rail is 960 wide. The album database's catalogue is
# never asked for on the network.
cat > "$settings" <<EOF
[library]
folders=$music
[mb]
manifest=http://127.0.0.1:9/manifest
[ui]
winMax=0
winX=40
winY=30
winW=1168
winH=940
EOF

# Photographs as a finished faces job leaves them: the picture in the faces folder under the hash
# of its name, and the artist's name in resolved.json (read once, at the first face asked for).
faces="$home/data/Quenlet/faces"
mkdir -p "$faces"
python3 - "$faces" "${PHOTOS[@]}" <<'PY'
import hashlib, json, subprocess, sys
faces, names = sys.argv[1], sys.argv[2:]
resolved = {}
colours = ["0xd08040", "0x40a0d0", "0x60c060", "0xc060c0"]
for n, name in enumerate(names):
    photo = f"Portrait_{n + 1}.jpg"
    path = f"{faces}/f-{hashlib.sha1(photo.encode()).hexdigest()}.jpg"
    subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    f"color=c={colours[n % 4]}:s=600x800:d=1", "-vf",
                    "drawbox=x=200:y=470:w=200:h=240:color=0x503020:t=fill,"
                    "drawbox=x=120:y=700:w=360:h=100:color=0x503020:t=fill",
                    "-frames:v", "1", path], check=True)
    resolved[name] = photo
with open(f"{faces}/resolved.json", "w") as f:
    json.dump({"db": "|faces=3", "names": resolved}, f)
PY
# The colours of the photographs' upper part, in the order of PHOTOS.
photo_colours=("#d08040" "#40a0d0" "#60c060" "#c060c0")

start() {
  env HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/runtime" \
      QT_QPA_PLATFORM=xcb "$@" >> "$home/stdout.txt" 2>&1 &
  app_pid=$!
}
stop() {
  python3 - "$home/runtime/quenlet-single-instance" quit <<'PY' || kill "$app_pid" 2>/dev/null || true
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(sys.argv[1]); s.sendall(sys.argv[2].encode()); s.close()
PY
  for _ in $(seq 1 300); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
  kill "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  app_pid=""
}
logged() { grep -qF -- "$1" "$log" 2>/dev/null; }
setting() { awk -v key="$1" '/^\[/ { inside = ($0 == "[ui]") } inside && index($0, key "=") == 1 { print substr($0, length(key) + 2); exit }' "$settings" 2>/dev/null; }
setting_is() { [ "$(setting "$1")" = "$2" ]; }
setting_set() { [ -n "$(setting "$1")" ]; }
sql() { sqlite3 -cmd ".timeout 8000" "$db" "$1"; }
win_id() { xdotool search --onlyvisible --name '^Quenlet$' 2>/dev/null | head -1; }
X=0; Y=0; W=0; H=0
geometry() {
  local id; id=$(win_id); [ -n "$id" ] || return 1
  eval "$(xdotool getwindowgeometry --shell "$id" | sed 's/^/G_/')"
  X=$G_X; Y=$G_Y; W=$G_WIDTH; H=$G_HEIGHT
}
shown() { [ -n "$(win_id)" ]; }
width_is() { geometry && [ "$W" -eq "$1" ]; }
shot() { import -window root "$shots/$1.png"; say "screenshot $1.png"; }
# Places are given in the window's own coordinates.
click() { geometry; xdotool mousemove $(( X + $1 )) $(( Y + $2 )); sleep 0.2; xdotool click 1; }
wheel() { # wheel WX WY BUTTON COUNT
  geometry; xdotool mousemove $(( X + $1 )) $(( Y + $2 ))
  xdotool click --repeat "$4" --delay 30 "$3"
}
pixel() {
  geometry
  import -window root -crop "1x1+$(( X + $1 ))+$(( Y + $2 ))" -depth 8 txt:- | tail -1 | grep -o '#[0-9A-Fa-f]\{6\}' | head -1 | tr 'A-F' 'a-f'
}
pixel_near() { # pixel_near WX WY COLOUR TOLERANCE
  local got; got=$(pixel "$1" "$2")
  probe near "$got" "$3" "$4" || { say "  pixel $1,$2 is $got, not about $3"; return 1; }
}
# The centres of the names in a band of the window (window coordinates), left to right.
name_centres() { # name_centres WX0 WX1 WY0 WY1
  geometry
  import -window root -crop "${W}x${H}+$X+$Y" +repage -colorspace gray -depth 8 pgm:- | probe columns "$@"
}
crop_of() { geometry; import -window root -crop "$3x$4+$(( X + $1 ))+$(( Y + $2 ))" +repage "$5"; }
same_picture() { # same_picture A B: at most a handful of pixels differ
  local n; n=$(compare -metric AE -fuzz 6% "$1" "$2" null: 2>&1 || true)
  n=${n%% *}
  [ "${n%.*}" -le 200 ] 2>/dev/null || { say "  $n pixels differ"; return 1; }
}

say "first start: the scan"
start "$program"
check "the window shows" until_true 60 shown
check "the scan ends" until_true 120 logged "albums=2000"
sleep 2
stop

say "first-seen times, birth years and composers written into the library file"
now_ms=$(( $(date +%s) * 1000 ))
python3 - "$db" "$work/manifest.json" "$now_ms" "${BORN[@]}" <<'PY'
import json, sqlite3, sys
db = sqlite3.connect(sys.argv[1], timeout=10)
m = json.load(open(sys.argv[2]))
now = int(sys.argv[3])
born = [b.rsplit("|", 1) for b in sys.argv[4:]]
db.execute("UPDATE albums SET first_seen=?", (now - 400 * 86400 * 1000,))
# Twenty arrivals a minute apart, the last a minute ago: one run, so "JUST IN" lights.
recent = [a for a in m["albums"] if a["artist"] != "Various Artists"][::97][:20]
for k, a in enumerate(recent):
    db.execute("UPDATE albums SET first_seen=? WHERE artist=? AND title=?", (now - (k + 1) * 60000, a["artist"], a["title"]))
for name, year in born:
    key = db.execute("SELECT artist_search FROM albums WHERE artist=? LIMIT 1", (name,)).fetchone()[0]
    db.execute("INSERT OR REPLACE INTO artist_born(akey, born, src) VALUES(?,?,'albums')", (key, int(year)))
# The compositions step's rows for the COMPOSER-tagged albums: each album performs one work by
# its composer, and the composer is shown.
works = {}
for n, a in enumerate(m["albums"]):
    if not a["composer"]:
        continue
    album_id, perf = db.execute("SELECT id, artist_search FROM albums WHERE artist=? AND title=?",
                                (a["artist"], a["title"])).fetchone()
    key = a["composer"].lower()
    db.execute("INSERT OR REPLACE INTO album_composition(album, composition, canon, perf, title, composer, "
               "composer_name, nparts_here, nparts_all, first_idx, last_idx, own, classical) "
               "VALUES(?,?,?,?,?,?,?,1,1,0,0,0,1)",
               (album_id, 90000 + n, 90000 + n, perf, f"Sonata {n}", key, a["composer"]))
    works.setdefault(key, [a["composer"], 0])[1] += 1
for key, (name, perfs) in works.items():
    db.execute("INSERT OR REPLACE INTO composer(akey, name, perfs, classical, shown, shelf) VALUES(?,?,?,1,1,0)",
               (key, name, perfs))
db.commit()
PY
check "twenty recent arrivals" test "$(sql "SELECT count(*) FROM albums WHERE first_seen > $now_ms - 3600000")" = 20
check "eight composers" test "$(sql "SELECT count(*) FROM composer WHERE shown=1")" = 8

say "second start: the Genres crates"
start "$program"
check "the window shows" until_true 60 shown
check "at 1168 wide" until_true 20 width_is 1168
geometry; say "  window at $X,$Y ${W}x$H"
# Window coordinates, measured on the screenshots at 1168 x 940: the rail's Genres and Artists;
# the crates' fronts (three columns 293 apart, rows 246 apart) and the New arrivals badge; the
# line's back step; the artist words; the view switch; the faces (four columns 220 apart, rows
# 236 apart, the disc's upper part 50 px above its centre) and the names' band under them.
rail_genres=(100 134); rail_artists=(100 188)
crate_x=(382 674 968); crate_y=235
badge=(380 131); line_back=(279 123); wall_back=(254 142)
word_all=(482 123); word_composers=(559 123)
order_most=(677 123); order_az=(735 123); order_newest=(801 123); order_oldest=(879 123)
view_switch=(776 68)
face_x=(357 577 797 1017); face_y=243; face_dy=236; name_band=(330 360)
ground_colour="#1a1208"
picture_at() { local got; got=$(pixel "$1" "$2"); ! probe near "$got" "$ground_colour" 12 && ! probe near "$got" "#241d14" 12; }
mean_colour() { geometry; import -window root -crop "$3x$4+$(( X + $1 ))+$(( Y + $2 ))" +repage -resize 1x1\! -depth 8 txt:- | tail -1 | grep -o '#[0-9A-Fa-f]\{6\}' | tr 'A-F' 'a-f'; }
face_is() { # face_is INDEX NAME: the face at that place has the name's colour (no photograph)
  local i=$1 col=$(( $1 % 4 )) row=$(( $1 / 4 ))
  pixel_near "${face_x[$col]}" $(( face_y + row * face_dy - 50 )) "$(probe ground "$2")" 3
}
faces_are() { local i=0 n; for n in "$@"; do face_is "$i" "$n" || return 1; i=$(( i + 1 )); done; }
photo_at() { # photo_at INDEX COLOUR
  local col=$(( $1 % 4 )) row=$(( $1 / 4 ))
  pixel_near "${face_x[$col]}" $(( face_y + row * face_dy - 50 )) "$2" 24
}
fan_at() { # fan_at INDEX: sleeves in bright colours fill the disc's middle
  local col=$(( $1 % 4 )) row=$(( $1 / 4 )) got
  got=$(pixel "${face_x[$col]}" $(( face_y + row * face_dy + 10 )))
  local r=$(( 16#${got:1:2} )) g=$(( 16#${got:3:2} )) b=$(( 16#${got:5:2} ))
  local hi=$(( r > g ? (r > b ? r : b) : (g > b ? g : b) )) lo=$(( r < g ? (r < b ? r : b) : (g < b ? g : b) ))
  [ $(( hi - lo )) -gt 60 ] || { say "  the fan's middle is $got"; return 1; }
}
columns_are() { # columns_are CENTRE...: the names of the first row are centred there (±3)
  local got; got=($(name_centres 208 "$W" "${name_band[@]}"))
  [ "${#got[@]}" -eq $# ] || { say "  names centred at ${got[*]}"; return 1; }
  local i=0 c
  for c in "$@"; do
    [ $(( got[i] - c )) -le 3 ] && [ $(( c - got[i] )) -le 3 ] || { say "  names centred at ${got[*]}"; return 1; }
    i=$(( i + 1 ))
  done
}
held_lines() { grep -c "held the window" "$log" || true; }

check "the crates show their sleeves" until_true 60 picture_at "${crate_x[1]}" "$crate_y"
check "and the New arrivals crate" until_true 30 picture_at "${crate_x[0]}" "$crate_y"
check "the New arrivals badge is lit" pixel_near "${badge[@]}" "#e6c478" 12
xdotool mousemove 1500 990
shot 01-genres-crates

say "a crate opens its genre's wall, led by the sleeve its stack showed in front"
front=$(mean_colour $(( crate_x[1] - 84 )) $(( crate_y - 20 )) 85 76)
click "${crate_x[1]}" "$crate_y"
check "the crate's genre is the wall's shelf" until_true 10 setting_set shelfFilter
say "  shelf: $(setting shelfFilter)"
led_by_front() { probe near "$(mean_colour 337 235 98 87)" "$front" 14; }
check "the wall's first sleeve is the crate's front" until_true 20 led_by_front
xdotool mousemove 1500 990
shot 02-crate-wall
click "${line_back[@]}"
check "the line's back step returns to the crates" until_true 10 setting_is shelfFilter ""

say "the small shelves as words at the end of the crates"
until_true 20 picture_at "${crate_x[1]}" "$crate_y" || true
wheel 700 570 5 400
sleep 1
xdotool mousemove 1500 990
shot 03-small-shelves
click 310 657
check "a word opens its shelf" until_true 10 setting_set shelfFilter
word=$(setting shelfFilter)
albums_on=$(sql "SELECT count(*) FROM album_shelf WHERE genre='${word//\'/\'\'}'")
check "a small shelf ('$word', $albums_on albums)" test "$albums_on" -ge 1 -a "$albums_on" -le 3
xdotool mousemove 1500 990
shot 04-word-shelf
click "${line_back[@]}"
check "back to the crates" until_true 10 setting_is shelfFilter ""

say "New arrivals: its wall, then the badge is out"
wheel 700 570 4 400
check "the New arrivals crate at the top again" until_true 20 picture_at "${crate_x[0]}" "$crate_y"
click "${crate_x[0]}" "$crate_y"
check "newArrivalsSeen is written" until_true 10 setting_set newArrivalsSeen
xdotool mousemove 1500 990
shot 05-new-arrivals
click "${line_back[@]}"
check "back to the crates" until_true 20 picture_at "${crate_x[0]}" "$crate_y"
badge_out() { ! probe near "$(pixel "${badge[@]}")" "#e6c478" 12; }
check "the badge is out" until_true 10 badge_out
xdotool mousemove 1500 990
shot 06-badge-out

say "Artists: the faces grid"
click "${rail_artists[@]}"
xdotool mousemove 1500 990
check "most: the three with most albums lead (${MOST[*]})" until_true 30 faces_are "${MOST[@]}"
check "the fourth and fifth show their photographs" until_true 30 photo_at 3 "${photo_colours[0]}"
check "  (the fifth)" until_true 10 photo_at 4 "${photo_colours[1]}"
check "the compilations' fan, seventh" until_true 30 fan_at 6
check "four columns at 1168 wide" columns_are 358 578 797 1017
shot 07-artists-most

say "the window at 880 wide: two columns of 296"
xdotool windowsize "$(win_id)" 880 940
check "880 wide" until_true 10 width_is 880
check "two columns" until_true 10 columns_are 396 692
shot 08-artists-880
xdotool windowsize "$(win_id)" 1168 940
check "1168 wide" until_true 10 width_is 1168
check "four columns again" until_true 10 columns_are 358 578 797 1017

click "${order_az[@]}"
xdotool mousemove 1500 990
check "a-z: ${AZ[*]} lead" until_true 20 faces_are "${AZ[@]}"
check "the order is saved" until_true 5 setting_is artistSort name
shot 09-artists-az
click "${order_newest[@]}"
xdotool mousemove 1500 990
check "newest: ${NEWEST[*]}" until_true 20 faces_are "${NEWEST[@]}"
shot 10-artists-newest
click "${order_oldest[@]}"
xdotool mousemove 1500 990
check "oldest: ${OLDEST[*]}" until_true 20 faces_are "${OLDEST[@]}"
shot 11-artists-oldest
click "${word_composers[@]}"
xdotool mousemove 1500 990
check "composers: the eight composers by name" until_true 20 faces_are "${COMPOSERS[@]}"
check "and nobody else" pixel_near "${face_x[0]}" $(( face_y + 2 * face_dy - 50 )) "$ground_colour" 3
shot 12-composers
click "${word_all[@]}"
click "${order_most[@]}"
xdotool mousemove 1500 990
check "all, most" until_true 20 faces_are "${MOST[@]}"

say "the list and back at the same scroll; a face's wall and back to the same place"
wheel 700 600 5 12
sleep 1.5
xdotool mousemove 1500 990
sleep 0.5
crop_of 208 180 960 700 "$work/grid-before.png"
shot 13-grid-scrolled
click "${view_switch[@]}"
check "the list: artistsAsList=1" until_true 10 setting_is artistsAsList 1
xdotool mousemove 1500 990
sleep 1
shot 14-list
click "${view_switch[@]}"
check "the grid again: artistsAsList=0" until_true 10 setting_is artistsAsList 0
xdotool mousemove 1500 990
sleep 1
crop_of 208 180 960 700 "$work/grid-after.png"
check "the grid kept its scroll" same_picture "$work/grid-before.png" "$work/grid-after.png"
click "${face_x[1]}" "$face_y"
check "a face opens its artist's wall" until_true 10 setting_set artistFilter
say "  artist: $(setting artistFilter)"
xdotool mousemove 1500 990
sleep 1
shot 15-artist-wall
click "${wall_back[@]}"
check "the back step leaves the artist" until_true 10 setting_is artistFilter ""
xdotool mousemove 1500 990
sleep 1.5
crop_of 208 180 960 700 "$work/grid-back.png"
check "the same tab and place" same_picture "$work/grid-before.png" "$work/grid-back.png"
shot 16-back-on-the-grid

say "both grids scrolled with the wheel: no 'held the window' line"
held_before=$(held_lines)
wheel 700 600 5 600
shot 17-artists-scrolled
wheel 700 600 4 600
click "${rail_genres[@]}"
wheel 700 570 5 400
wheel 700 570 4 400
sleep 1
check "no 'held the window' line while both grids scrolled" test "$(held_lines)" = "$held_before"
grep -F "held the window" "$log" | tail -5 | sed 's/^/    /' || true
shot 18-genres-after-scrolling
stop

if [ -n "$bench" ]; then
  say "the figure: the wheel scrolls each grid from end to end"
  start "$bench"
  for _ in $(seq 1 3000); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.2; done
  wait "$app_pid" || true
  app_pid=""
  grep -E "^(Artists grid|Genres crates):" "$home/stdout.txt" | sed 's/^/  /'
  check "both grids were scrolled to their ends" test "$(grep -c 'at the end: yes' "$home/stdout.txt")" = 2
  # The log's lines stamped while a grid scrolled.
  held_while_scrolling() {
    python3 - "$home/stdout.txt" "$log" <<'PY'
import re, sys
spans = re.findall(r"scrolled from (\S+ \S+) to (\S+ \S+)", open(sys.argv[1]).read())
held = [l.rstrip() for l in open(sys.argv[2], errors="replace") if "held the window" in l
        and any(a <= l[:23] <= b for a, b in spans)]
print("\n".join(held))
sys.exit(1 if held or len(spans) != 2 else 0)
PY
  }
  check "no 'held the window' line while the benchmark scrolled" held_while_scrolling
fi

say "screenshots in $shots"
if [ "$failed" -gt 0 ]; then say "$failed check(s) failed"; exit 1; fi
say "all checks passed"
