#!/usr/bin/env bash
# Runs the real program on a virtual X display with a window manager (openbox), on a generated
# music library, with a home, data folder and settings of its own; drives the window with xdotool,
# takes screenshots and checks what it sees. Exits 0 when every check passed.
#
#   scripts/window-harness.sh [--program PATH] [--shots DIR] [--albums N] [--keep]
#
# --program  the quenlet binary (default build/app/quenlet)
# --shots    where the screenshots go (default a new folder under /tmp, printed at the end)
# --albums   size of the generated library (default 12)
# --keep     leave the home folder (library, settings, logs) behind and print where it is
#
# Without a display of its own it starts itself again under xvfb-run, on one 1600x1000 screen.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
program="$here/../build/app/quenlet"
shots=""
albums=12
keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --program) program=$2; shift 2 ;;
    --shots) shots=$2; shift 2 ;;
    --albums) albums=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
program=$(readlink -f "$program")
[ -x "$program" ] || { echo "no program at $program (build first)" >&2; exit 2; }
for tool in xvfb-run openbox xdotool import convert ffmpeg metaflac python3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps.sh installs it)" >&2; exit 2; }
done

if [ -z "${QUENLET_HARNESS_DISPLAY:-}" ]; then
  export QUENLET_HARNESS_DISPLAY=1
  args=(--program "$program" --albums "$albums")
  [ -n "$shots" ] && args+=(--shots "$shots")
  [ "$keep" = 1 ] && args+=(--keep)
  exec xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "${args[@]}"
fi

screen_w=1600
screen_h=1000
work=$(mktemp -d /tmp/quenlet-harness.XXXXXX)
[ -n "$shots" ] || shots="$work/shots"
mkdir -p "$shots"
failures=0
pids=()

cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [ "$keep" = 1 ]; then echo "kept: $work"; elif [[ "$shots" != "$work"* ]]; then rm -rf "$work"; fi
}
trap cleanup EXIT

say() { echo "[harness] $*"; }
check() { # check DESCRIPTION COMMAND...
  local what=$1; shift
  if "$@"; then say "ok: $what"; else say "FAILED: $what"; failures=$((failures + 1)); fi
}

openbox >/dev/null 2>&1 &
pids+=($!)

say "making a library of $albums albums"
"$here/make-test-library.sh" "$work/music" "$albums" >/dev/null

# A fresh home: settings with the generated folder as the music folder, empty data folder.
home=""
fresh_home() {
  home="$work/home-$1"
  mkdir -p "$home/config/Quenlet" "$home/data" "$home/runtime"
  chmod 700 "$home/runtime"
  # A listener who said No to the radio after a record: the music stops at a record's end, so the
  # radio never takes over the page between two checks.
  printf '[library]\nfolders=%s\n[ui]\nradioAfterEnd=false\nradioAfterAsked=true\n' "$work/music" > "$home/config/Quenlet/Quenlet.conf"
}
run_env() {
  env HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
      XDG_RUNTIME_DIR="$home/runtime" QT_QPA_PLATFORM=xcb "$@"
}
log_file() { echo "$home/data/Quenlet/logs/quenlet.log"; }
settings_file() { echo "$home/config/Quenlet/Quenlet.conf"; }

start_program() { # start_program [ARGS...]: the first instance, in the background
  run_env "$program" "$@" > "$home/stdout.txt" 2>&1 &
  app_pid=$!
  pids+=($app_pid)
}
second_launch() { # a second launch: hands over and ends with 0
  local code=0
  run_env timeout 30 "$program" > "$home/second.txt" 2>&1 || code=$?
  return $code
}

# until SECONDS COMMAND...: polls COMMAND every 100 ms until it succeeds or the time is up.
until_true() {
  local limit=$(( $1 * 10 )); shift
  for _ in $(seq 1 "$limit"); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  return 1
}
window_id() { xdotool search --onlyvisible --name '^Quenlet$' 2>/dev/null | head -1; }
window_shown() { [ -n "$(window_id)" ]; }
window_gone() { [ -z "$(window_id)" ]; }
loaded() { grep -q "\[ui\] Qt's file selector" "$(log_file)" 2>/dev/null; }
logged() { grep -qF -- "$1" "$(log_file)" 2>/dev/null; }

X=0; Y=0; W=0; H=0
geometry() {
  local id; id=$(window_id)
  [ -n "$id" ] || return 1
  eval "$(xdotool getwindowgeometry --shell "$id" | sed 's/^/G_/')"
  X=$G_X; Y=$G_Y; W=$G_WIDTH; H=$G_HEIGHT
}
is_maximised() { geometry && [ "$W" -eq "$screen_w" ] && [ "$H" -eq "$screen_h" ]; }
is_windowed() { geometry && [ "$W" -lt "$screen_w" ]; }
moved_from() { geometry && { [ "$X" != "$1" ] || [ "$Y" != "$2" ]; }; }
settled() { # the window has not moved for half a second
  geometry || return 1
  local before="$X $Y $W $H"; sleep 0.5; geometry || return 1
  [ "$before" = "$X $Y $W $H" ]
}

lit_under_pointer() { # lit_under_pointer PX PY X Y COLOUR: moves the pointer a pixel about PX,PY, then reads X,Y
  wiggle=$(( 1 - ${wiggle:-0} ))
  xdotool mousemove $(( $1 + wiggle )) "$2"
  sleep 0.1
  pixel_is "$3" "$4" "$5" 2>/dev/null
}

shot() { import -window root "$shots/$1.png"; say "screenshot $1.png"; }
pixel() { # pixel X Y: the screen's colour there as #rrggbb
  import -window root -crop "1x1+$1+$2" -depth 8 txt:- | tail -1 | grep -o '#[0-9A-Fa-f]\{6\}' | head -1 | tr 'A-F' 'a-f'
}
pixel_is() { local got; got=$(pixel "$1" "$2"); [ "$got" = "$3" ] || { say "  pixel $1,$2 is $got, not $3"; return 1; }; }
brighter_than_bar() { # some pixel of the brand differs from the bar's colour
  local x
  for x in $(seq "$1" 2 "$2"); do
    [ "$(pixel "$x" "$3")" != "#0b0805" ] && return 0
  done
  return 1
}
setting() { # setting GROUP KEY: a value of the settings file
  awk -v group="[$1]" -v key="$2" '/^\[/ { inside = ($0 == group) } inside && index($0, key "=") == 1 { print substr($0, length(key) + 2); exit }' "$(settings_file)" 2>/dev/null
}
setting_is() { [ "$(setting ui "$1")" = "$2" ]; }

send_local() { # send_local TEXT: writes TEXT to the running instance's socket
  python3 - "$home/runtime/quenlet-single-instance" "$1" <<'PY'
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(sys.argv[1]); s.sendall(sys.argv[2].encode()); s.close()
PY
}
exited_with() { # exited_with CODE: the first instance ended with CODE within 20 s
  local code=0
  for _ in $(seq 1 200); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$app_pid" 2>/dev/null && return 1
  wait "$app_pid" || code=$?
  [ "$code" = "$1" ]
}

say "started hidden: nothing shows until a second launch, which shows the window maximised"
fresh_home hidden
start_program --hidden
check "the hidden program loaded its window" until_true 30 loaded
check "no window is mapped" window_gone
shot 01-started-hidden
check "a second launch ends with 0" second_launch
check "the second launch brought the window" until_true 10 window_shown
check "it came back maximised" until_true 10 is_maximised
shot 02-hidden-then-second-launch
check "the window logged its return" logged "window asked back — was maximized"
say "\"quit\" on the single-instance socket"
send_local quit
check "the program ended with 0" exited_with 0
check "the quit was logged" logged "[quit] ζητήθηκε έξοδος από το κουμπί"
check "the library stopped its background work" logged "[librarian] stopped until the next launch"

say "first start: maximised, in the palette's colours"
fresh_home first
start_program
check "the window is mapped" until_true 30 window_shown
check "it opened maximised" until_true 10 is_maximised
until_true 5 settled || true
shot 03-first-start-maximised
check "title bar in ink01" pixel_is 800 8 "#0b0805"
check "title bar's bottom line in ink40" pixel_is 800 33 "#241d14"
check "backdrop in ink17" pixel_is 800 600 "#1a1208"
check "the brand is drawn on the bar" brighter_than_bar 40 120 17
xdotool mousemove $(( screen_w - 23 )) 17
check "the close button turns red08 under the pointer" until_true 5 pixel_is $(( screen_w - 4 )) 4 "#b8463a"
shot 04-close-button-hovered
xdotool mousemove $(( screen_w - 46 * 3 + 23 )) 17
check "the minimise button turns ink40 under the pointer" until_true 5 pixel_is $(( screen_w - 46 * 3 + 3 )) 4 "#241d14"
xdotool mousemove 800 500

say "double-click on the title bar: windowed, centred at its default size"
xdotool mousemove 700 15 click --repeat 2 --delay 60 1
check "windowed after a double-click" until_true 10 is_windowed
until_true 5 settled || true
geometry
say "  windowed at $X,$Y ${W}x$H"
check "the default size" test "$W" -eq 1200 -a "$H" -eq 860
shot 05-windowed
check "winMax is 0" until_true 5 setting_is "winMax" 0

say "dragging the title bar moves the window, and the place is saved once it rests"
x0=$X; y0=$Y
xdotool mousemove $(( X + 400 )) $(( Y + 15 )) mousedown 1
for step in 1 2 3 4 5 6 7 8 9 10; do xdotool mousemove $(( X + 400 + 12 * step )) $(( Y + 15 + 6 * step )); sleep 0.03; done
xdotool mouseup 1
check "the window moved" until_true 5 moved_from "$x0" "$y0"
until_true 5 settled || true
geometry
say "  moved from $x0,$y0 to $X,$Y"
check "the resting place is saved" until_true 5 setting_is "winX" "$X"
check "with its size" setting_is "winW" "$W"
moved_x=$X
shot 06-moved

say "double-click again: maximised"
xdotool mousemove $(( X + 500 )) $(( Y + 15 )) click --repeat 2 --delay 60 1
check "maximised after a second double-click" until_true 10 is_maximised
check "winMax is 1" until_true 5 setting_is "winMax" 1
check "the windowed place is kept" setting_is "winX" "$moved_x"

say "minimise with the title-bar button, then a second launch"
until_true 5 settled || true
# The click only counts once the window has laid itself out at its new size: the button lit under
# the pointer shows that (a busy machine can lag behind the window manager's geometry).
check "the minimise button is lit under the pointer" until_true 10 lit_under_pointer $(( screen_w - 46 * 3 + 23 )) 17 $(( screen_w - 46 * 3 + 3 )) 4 "#241d14"
xdotool click 1
if ! until_true 10 window_gone; then
  # Seen once on a slow two-core machine and never reproduced: the states say what the window
  # went through; a second click tells a lost click from a window that will not minimise.
  say "  still on the screen after a click; the window's last states:"
  grep -F "window " "$(log_file)" | tail -8 | sed 's/^/    /'
  lit_under_pointer $(( screen_w - 46 * 3 + 23 )) 17 $(( screen_w - 46 * 3 + 3 )) 4 "#241d14" || true
  xdotool click 1
fi
check "the window is gone from the screen" until_true 10 window_gone
shot 07-minimised
check "a second launch ends with 0" second_launch
check "the window is back" until_true 10 window_shown
check "and maximised" until_true 10 is_maximised
until_true 5 settled || true
shot 08-back-maximised
check "winMax stayed 1" setting_is "winMax" 1

say "the close button quits"
xdotool mousemove $(( screen_w - 23 )) 17 click 1
check "the program ended with 0" exited_with 0
check "the event loop's end was logged" logged "[quit] ο βρόχος τελείωσε — κλείνω"

say "restart: the window opens maximised again (winMax 1)"
start_program
check "the window is mapped" until_true 30 window_shown
check "maximised" until_true 10 is_maximised
send_local quit
exited_with 0 || true

say "the rail: its colours, the places it opens, and the library place kept over a restart"
fresh_home rail
# The listener asked for the library to reopen where it was left.
printf '[ui]\nlibraryResume=1\n' >> "$(settings_file)"
start_program
check "the window is mapped" until_true 30 window_shown
check "maximised" until_true 10 is_maximised
until_true 5 settled || true
# Rail entries (the window is maximised at 0,0): a column from x 14 to 192; Playing, Genres,
# Artists and Playlists centred at y 80, 134, 188 and 242; Settings at y 965. Probes sit at
# x 185, inside an entry and clear of its word.
lit_at() { pixel_is 185 "$1" "#241d14"; }
unlit_at() { pixel_is 185 "$1" "#0b0805"; }
only_lit() { # only_lit Y: that entry alone carries the active mark
  local y
  for y in 80 134 188 242 965; do
    if [ "$y" = "$1" ]; then lit_at "$y" || return 1; else unlit_at "$y" || return 1; fi
  done
}
artists_loaded() { logged "[ui] artists: the directory is loaded"; }
check "rail fill in ink01 just below the title bar" until_true 10 pixel_is 100 34 "#0b0805"
check "rail fill in ink01 lower down" until_true 10 pixel_is 100 600 "#0b0805"
check "rail edge line in ink40 below the title bar" until_true 10 pixel_is 207 40 "#241d14"
check "rail edge line in ink40 lower down" until_true 10 pixel_is 207 600 "#241d14"
check "the wall's ground right of the edge" pixel_is 208 600 "#1a1208"
check "the title bar's line runs over the rail" pixel_is 100 33 "#241d14"
check "Genres lit at start" until_true 10 only_lit 134
check "the lit entry's border in gold10" pixel_is 192 134 "#7d6f54"
shot 09-rail-genres-at-start
check "no artist query before the Artists tab" bash -c "! grep -qF '[ui] artists: the directory' '$(log_file)'"

xdotool mousemove 100 188 click 1
check "Artists: the mark moves" until_true 10 only_lit 188
check "the artist directory loads once its tab is open" until_true 20 artists_loaded
shot 10-rail-artists

xdotool mousemove 100 242 click 1
check "Playlists: the mark moves" until_true 10 only_lit 242
shot 11-rail-playlists

xdotool mousemove 100 80 click 1
sleep 0.5
check "Playing with nothing to show does nothing" only_lit 242
not_on_the_record_page() { [ "$(setting ui screen)" != "nowplaying" ]; }
check "the screen stayed on the wall" not_on_the_record_page

xdotool mousemove 100 965 click 1
check "Settings: the mark moves" until_true 10 only_lit 965
check "the screen is the settings screen" until_true 5 setting_is screen settings
# The window answers at once: the close button lights under the pointer.
xdotool mousemove $(( screen_w - 23 )) 17
check "the window still answers on the settings screen" until_true 3 pixel_is $(( screen_w - 4 )) 4 "#b8463a"
shot 12-rail-settings

xdotool mousemove 100 134 click 1
check "Genres: back on the wall" until_true 10 only_lit 134
check "the screen is the wall again" until_true 5 setting_is screen wall
xdotool mousemove 100 188 click 1
check "Artists again" until_true 10 only_lit 188
place_saved() { grep -q 'lastLibrary=.*tab.*artists' "$(settings_file)"; }
check "the library place is saved" until_true 10 place_saved
shot 13-rail-before-quit

say "quit through the close button and start again: the library place comes back"
xdotool mousemove $(( screen_w - 23 )) 17 click 1
check "the program ended with 0" exited_with 0
start_program
check "the window is mapped" until_true 30 window_shown
check "maximised" until_true 10 is_maximised
until_true 5 settled || true
check "Artists is lit again after the restart" until_true 10 only_lit 188
check "the restored place loads the artists" until_true 20 artists_loaded
shot 14-rail-place-restored
send_local quit
exited_with 0 || true

say "the wall: the Genres list, a grid of sleeves with their pictures, the search box"
fresh_home wall
# The Genres place as a list, so that its rows can be clicked.
# A listener who said No to the radio after a record: the music stops at a record's end, so the
# radio never takes over the page between two checks.
printf '[ui]\nradioAfterEnd=false\nradioAfterAsked=true\ngenresAsList=1\n' >> "$(settings_file)"
start_program
check "the window is mapped" until_true 30 window_shown
check "maximised" until_true 10 is_maximised
until_true 5 settled || true
# The wall starts right of the rail (x 208) and below the title bar (y 34). The list's first row,
# New arrivals, spans y 132 to 184; its name is gold.
gold_in_row() { # gold_in_row Y: the row's name is drawn bright with little blue (gold, not parchment)
  local m; m=$(import -window root -crop 120x24+258+$(( $1 - 12 )) +repage png:- 2>/dev/null \
    | convert - -format '%[fx:round(maxima.r*255)] %[fx:round(maxima.b*255)]' info:) || return 1
  [ "${m% *}" -gt 180 ] && [ "${m#* }" -lt 170 ]
}
check "the Genres list shows New arrivals in gold" until_true 20 gold_in_row 158
shot 15-wall-genres-list
xdotool mousemove 600 158 click 1
# The grid: 5 columns from x 286, the first sleeve's square at 292..511 x 164..383 on screen.
picture_at() { # picture_at X Y: the sleeve square there is neither the wall's ground nor empty
  local got; got=$(pixel "$1" "$2"); [ "$got" != "#1a1208" ] && [ "$got" != "#000000" ]
}
check "the first sleeve shows its picture" until_true 20 picture_at 401 273
check "the third sleeve shows its picture" until_true 20 picture_at 903 273
shot 16-wall-new-arrivals
xdotool mousemove 700 500 click 5 click 5 click 5
sleep 0.5
shot 17-wall-scrolled
# The search box spans x 1240 to 1560 and y 48 to 88.
xdotool mousemove 1400 68 click 1
xdotool type --delay 40 "album"
check "the search commits after the pause" until_true 5 setting_is searchQuery album
shot 18-wall-search
xdotool key Escape
check "Escape empties the search" until_true 5 setting_is searchQuery ""
shot 19-wall-search-cleared
send_local quit
exited_with 0 || true

say "the wall on a few hundred albums, one not all here: pictures while scrolling, the torn corner, the whole wall restored, a record opened and left"
# Places on the screen with the window maximised (measured on the screenshots): the first sleeve
# of the wall (its square 253..472 x 211..430), the torn corner's gap at its bottom right, and the
# record page's back mark.
shelf_y=330
torn_x=468; torn_y=426
back_x=266; back_y=86
# A library of its own, of a few hundred albums.
"$here/make-test-library.sh" --not-all-here "$work/music-wall" 240 >/dev/null
fresh_home wall-big
# A listener who said No to the radio after a record: the music stops at a record's end, so the
# radio never takes over the page between two checks.
printf '[library]\nfolders=%s\n[ui]\nradioAfterEnd=false\nradioAfterAsked=true\ngenresAsList=1\n' "$work/music-wall" > "$(settings_file)"
start_program
check "the window is mapped" until_true 30 window_shown
check "maximised" until_true 10 is_maximised
until_true 5 settled || true
check "the Genres list shows New arrivals in gold" until_true 60 gold_in_row 158
xdotool mousemove 600 158 click 1
check "the first sleeve shows its picture" until_true 30 picture_at 401 273
shot 20-wall-many-new-arrivals
# Six notches down: the grid's fourth row (1079 into the grid) comes to 359 on the screen.
xdotool mousemove 700 600
for _ in 1 2 3 4 5 6; do xdotool click 5; sleep 0.05; done
check "a sleeve scrolled into view gets its picture" until_true 20 picture_at 401 468
check "so does the last column's" until_true 20 picture_at 1405 468
shot 21-wall-many-scrolled
send_local quit
exited_with 0 || true
# A first scan does not probe folders it has never seen that are older than a week, so the mark
# that a later check would make is written into the library file for this run.
python3 - "$home/data/Quenlet/library.db" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("INSERT INTO enrich_album(dir, not_all_here, nah_why) SELECT dir, 1, 'the file ends in zeros' "
           "FROM albums WHERE title='Half a Record' ON CONFLICT(dir) DO UPDATE SET not_all_here=1")
db.commit()
PY
# The listener reopens the library where it was left: on the whole wall.
sed -i -e '/^lastLibrary=/d' -e '/^libraryResume=/d' \
    -e '/^\[ui\]$/a libraryResume=1\nlastLibrary="{\\"tab\\":\\"albums\\"}"' "$(settings_file)"
start_program
check "the window is back" until_true 30 window_shown
until_true 5 settled || true
# The whole wall, kept as the last library place, comes back at start with its sleeves (a search
# shows its grouped results instead, so this wall is reached as the listener left it).
check "the first sleeve of the whole wall shows its picture" until_true 20 picture_at 401 "$shelf_y"
shot 23-wall-whole-restored
# A click on a sleeve opens its record; the record page's back mark returns to the same wall.
xdotool mousemove 600 "$shelf_y" click 1
check "the sleeve opened its record" until_true 10 setting_is screen nowplaying
shot 25-wall-record-opened
if [ -f "$here/../ui/RecordPage.qml" ]; then
  xdotool mousemove "$back_x" "$back_y"
  sleep 0.3
  xdotool click 1
  check "the back step returns to the wall" until_true 10 setting_is screen wall
  check "with no search" setting_is searchQuery ""
  check "its first sleeve shows again" until_true 20 picture_at 401 "$shelf_y"
  shot 26-wall-back-again
fi
# The album that is not all here, found by a search: its sleeve carries the torn corner.
xdotool mousemove 1400 68 click 1
xdotool type --delay 40 "half a record"
check "the search commits after the pause" until_true 5 setting_is searchQuery "half a record"
check "the not-all-here sleeve shows its picture" until_true 20 picture_at 300 250
check "its corner is torn away (the ground shows where the picture's corner was)" until_true 10 pixel_is "$torn_x" "$torn_y" "#1a1208"
shot 22-wall-not-all-here
xdotool key Escape
check "Escape empties the search" until_true 5 setting_is searchQuery ""
send_local quit
exited_with 0 || true

say "screenshots in $shots"
if [ "$failures" -gt 0 ]; then
  say "$failures check(s) failed"
  exit 1
fi
say "all checks passed"
