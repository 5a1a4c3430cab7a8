#!/usr/bin/env bash
# Renders every view a player meets into one folder of PNG files, for a
# person to look through before and after a change to what is drawn:
#
#   ./scripts/gallery.sh [OUTDIR]        (default build/gallery)
#
# Builds the game and its packed data as scripts/run.sh does, then starts
# the game several times under a private X server (SIZE, default 1280x720)
# with a fresh home folder, no sound, and drives it with keys and the
# pointer: each menu screen, a race with robots, the results board, a demo
# played back and the editor. Every wait is on the game's log, a file or a
# change of pixels, with a bound; a view that is not reached is reported and
# the run goes on. OUTDIR/logs keeps the game's log of each run.
set -u
cd "$(dirname "$0")/.."
root=$PWD

out=${1:-build/gallery}
size=${SIZE:-1280x720}
width=${size%x*}
height=${size#*x}

# ---- build ------------------------------------------------------------------------------

scripts/setup.sh
need=""
command -v xdotool >/dev/null || need="$need xdotool"
command -v import >/dev/null || need="$need imagemagick"
if [ -n "$need" ]; then
  echo "Installing:$need"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends $need
fi

JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DRUTLINE_SANITIZE=OFF -DRUTLINE_TESTS=OFF -DRUTLINE_BENCH=OFF >/dev/null || exit 1
cmake --build build/release -j "$JOBS" --target rutline gamedata || exit 1

game=$root/build/release/main/rutline
data=$root/build/release/gamedata/packed
mkdir -p "$out/logs" || exit 1
out=$(cd "$out" && pwd)
rm -f "$out"/*.png "$out"/logs/*

# A new player's home folder, kept across the runs below (the race's demo
# is played back later).
home=$(mktemp -d)
gamehome=$home/Rutline
log=$gamehome/lastlog.txt

# ---- the X server ------------------------------------------------------------------------

n=$((70 + RANDOM % 20))
while [ -e /tmp/.X$n-lock ] || [ -e /tmp/.X11-unix/X$n ]; do n=$((n + 1)); done
export DISPLAY=:$n
Xvfb "$DISPLAY" -screen 0 "${size}x24" -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
game_pid=""

grabber_pid=""
cleanup() {
  [ -n "$game_pid" ] && kill -KILL "$game_pid" 2>/dev/null
  [ -n "$grabber_pid" ] && kill "$grabber_pid" 2>/dev/null
  kill "$xvfb_pid" 2>/dev/null
  wait "$xvfb_pid" 2>/dev/null
  rm -rf "$home"
}
trap cleanup EXIT

for _ in $(seq 100); do
  xdpyinfo >/dev/null 2>&1 && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.1
done
xdpyinfo >/dev/null 2>&1 || { echo "gallery: Xvfb did not start on $DISPLAY"; exit 1; }

# The screen's checksums come from one grabber that stays running (fd 7 in,
# fd 8 out): an image tool started for each look takes up to a second on a
# busy machine, and the menus alone take some two hundred looks.
ask_grabber() {
  trap '' PIPE
  local line
  echo sum >&7 2>/dev/null && read -r -t 10 line <&8 && [ ${#line} -eq 32 ] && echo "$line"
}
if command -v python3 >/dev/null; then
  grab_dir=$(mktemp -d)
  mkfifo "$grab_dir/in" "$grab_dir/out"
  python3 "$root/scripts/frame_sum.py" <"$grab_dir/in" >"$grab_dir/out" 2>/dev/null &
  grabber_pid=$!
  exec 7>"$grab_dir/in" 8<"$grab_dir/out"
  rm -rf "$grab_dir"
  if [ -z "$(ask_grabber)" ]; then
    echo "gallery: the frame grabber did not answer; looking with import instead"
    kill "$grabber_pid" 2>/dev/null
    grabber_pid=""
  fi
fi

# ---- helpers ----------------------------------------------------------------------------

taken=()
missed=()

# The screen's pixels as one checksum: from the grabber, or from an image
# tool when it is not running (no python3 or no libX11 for it).
frame_sum() {
  [ -n "$grabber_pid" ] && ask_grabber && return
  import -window root -depth 8 rgb:- 2>/dev/null | md5sum | cut -c1-32
}

shot() {
  if import -window root "$out/$1.png" 2>/dev/null; then
    taken+=("$1")
  else
    missed+=("$1 (no screenshot)")
  fi
}

miss() {
  missed+=("$1 ($2)")
  echo "gallery: could not reach $1: $2"
}

running() {
  [ -n "$game_pid" ] && kill -0 "$game_pid" 2>/dev/null
}

# Polls a condition (a command) every 0.05 s for at most the seconds.
wait_for() {
  local seconds=$1
  shift
  local end=$((SECONDS + seconds))
  while [ $SECONDS -lt $end ]; do
    "$@" && return 0
    running || return 1
    sleep 0.05
  done
  return 1
}

log_has() {
  grep -qF -- "$1" "$log" 2>/dev/null
}

# Waits until the screen differs from the checksum, then until two looks
# 0.2 s apart agree (a menu over a still picture has settled), at most 2 s.
changed_from() {
  [ "$(frame_sum)" != "$1" ]
}
still() {
  local a b
  a=$(frame_sum)
  sleep 0.2
  b=$(frame_sum)
  [ "$a" = "$b" ]
}

# Sends keys one by one, each given time to reach a tic of its own.
keys() {
  local k
  for k in "$@"; do
    xdotool key "$k"
    sleep 0.15
  done
}

# Keys that change a still screen: 0 once the new screen has settled.
step() {
  local before
  before=$(frame_sum)
  keys "$@"
  wait_for 10 changed_from "$before" || return 1
  wait_for 2 still
  return 0
}

# Keys, then a shot of the screen they lead to, or a note that it did not
# change.
step_shot() {
  local name=$1
  shift
  if step "$@"; then shot "$name"; else miss "$name" "keys $* changed nothing"; fi
}

# Starts the game with the arguments; 0 once its window is there.
start_game() {
  local name=$1
  shift
  session=$name
  rm -f "$log"
  XDG_DATA_HOME=$home KZ_HOME=$data SDL_AUDIODRIVER=dummy ALSOFT_DRIVERS=null \
    "$game" --width "$width" --height "$height" "$@" >"$out/logs/$name-output.txt" 2>&1 &
  game_pid=$!
  # The pointer rests in the corner, where no menu item lies.
  xdotool mousemove "$((width - 1))" "$((height - 1))"
  if ! wait_for 60 eval 'xdotool search --name "^Rutline$" >/dev/null 2>&1'; then
    echo "gallery: the game's window did not open ($name)"
    return 1
  fi
  wait_for 60 log_has "GL_VERSION"
}

# Ends the game as a signal ends it (it shuts down in order) and keeps its log.
stop_game() {
  xdotool keyup x 2>/dev/null
  xdotool mouseup 1 2>/dev/null
  if running; then
    kill -TERM "$game_pid"
    wait_for 30 eval '! kill -0 "$game_pid" 2>/dev/null'
    running && kill -KILL "$game_pid"
  fi
  wait "$game_pid" 2>/dev/null
  game_pid=""
  cp "$log" "$out/logs/$session-lastlog.txt" 2>/dev/null
}

# Back to the main menu from any screen: Escape closes the menu, Escape
# again opens the main menu on its first item.
to_main_menu() {
  step Escape
  step Escape
}

set_config() {
  local key=$1 value=$2 file=$gamehome/config
  if grep -q "^$key=" "$file" 2>/dev/null; then
    sed -i "s|^$key=.*|$key=$value|" "$file"
  else
    echo "$key=$value" >>"$file"
  fi
}

# ---- the menus, as a new player first sees them ----------------------------------------

menus() {
  start_game menus || { miss "01-main-menu" "the game did not start"; return; }
  if wait_for 30 still; then shot 01-main-menu; else miss 01-main-menu "the title never settled"; fi

  step_shot 02-new-race Return
  step_shot 02a-choose-track Down Down Return
  step Return                                   # Cancel
  to_main_menu
  step_shot 03-playback-race Down Return
  to_main_menu
  step_shot 04-points-series Down Down Return
  step_shot 04a-series-standings Down Return
  to_main_menu
  step_shot 05-time-trial Down Down Down Return
  to_main_menu
  step_shot 06-multiplayer Down Down Down Down Return
  to_main_menu

  # Bike Setup and what opens from it: each chooser's Cancel comes back to
  # the screen on its first item.
  step_shot 07-bike-setup Down Down Down Down Down Return
  step_shot 07a-suspension-gearing Down Return
  step Return
  step_shot 07b-advanced-stability Down Down Return
  step Return
  step_shot 07c-choose-bike Down Down Down Return
  step Return
  local item name
  for item in 6:07d-choose-riding-gear 7:07e-choose-helmet 8:07f-choose-bike-graphics 9:07g-choose-wheel-graphics; do
    name=${item#*:}
    local downs=()
    for _ in $(seq "${item%%:*}"); do downs+=(Down); done
    step_shot "$name" "${downs[@]}" Return
    step Return
  done
  to_main_menu

  step_shot 08-graphics-sound Down Down Down Down Down Down Return
  step_shot 08a-advanced-graphics Down Return
  to_main_menu
  step_shot 09-customize-controls Down Down Down Down Down Down Down Return
  to_main_menu

  # The console over the title: T opens it, a command typed but not sent.
  step Escape
  if step t; then
    xdotool type --delay 60 "/togglefps"
    wait_for 5 still
    shot 09a-console
  else
    miss 09a-console "T did not open it"
  fi
  step Escape
  step Escape

  step_shot 09b-quit Down Down Down Down Down Down Down Down Return
  # Any key leaves from the question.
  keys x
  wait_for 30 eval '! kill -0 "$game_pid" 2>/dev/null'
  stop_game
}

# ---- a race the player rides, and the loading screen before it -------------------------

# Screenshots while the race loads: the last one taken wholly between the
# reset and the end of loading shows the loading screen.
catch_loading_screen() {
  local name=$1 i=0 kept=""
  wait_for 10 log_has "Resetting" || { miss "$name" "the race did not start loading"; return 1; }
  while running && ! log_has "Max loading delay" && [ $i -lt 600 ]; do
    import -window root "$out/.loading-$i.png" 2>/dev/null
    if ! log_has "Max loading delay"; then
      kept=$out/.loading-$i.png
    fi
    i=$((i + 1))
  done
  if [ -n "$kept" ]; then
    mv "$kept" "$out/$name.png"
    taken+=("$name")
  else
    miss "$name" "the race loaded before a screenshot was taken"
  fi
  rm -f "$out"/.loading-*.png
  wait_for 120 log_has "Max loading delay"
}

ride() {
  # The player's gate with robots beside it, as New Race first offers.
  start_game ride || { miss "10-rider" "the game did not start"; return; }
  wait_for 30 still
  keys Return
  wait_for 10 still
  keys Down Return
  catch_loading_screen 00-loading || { stop_game; return; }
  # The gate drops 13 to 15 s into the race; nothing tells the moment, so
  # wait past it, then ride on the throttle.
  sleep 16
  xdotool keydown x
  sleep 2
  shot 10-rider
  keys Tab
  sleep 1
  shot 11-chase
  xdotool keyup x
  stop_game
}

# ---- a race of robots watched to the finish, recorded ----------------------------------

watch() {
  # One lap, the robots alone (the player's gate emptied), recorded.
  set_config record Yes
  set_config laps 1.000000
  set_config minutes 0.000000
  set_config slot19 Robot
  rm -f "$gamehome/results.txt"
  start_game watch || { miss "12-free" "the game did not start"; return; }
  wait_for 30 still
  keys Return
  wait_for 10 still
  keys Down Return
  if ! wait_for 120 log_has "Max loading delay"; then
    miss "12-free" "the race did not load"
    stop_game
    return
  fi
  sleep 16
  # Watching: Tab goes from the rider's view to the chase camera, then to
  # the free camera; Ctrl+M to Ctrl+U pick the track cameras there.
  keys Tab Tab
  sleep 1
  shot 12-free
  # As many as the track lists (a key past them picks its last camera).
  local cameras c i=1
  cameras=$(grep -c '^addcamera' "$root/build/release/gamedata/data/tracks/cinder_hollow/cameras" 2>/dev/null)
  for c in m n o p q r s t u; do
    [ "$i" -le "${cameras:-0}" ] || break
    keys "ctrl+$c"
    sleep 1.5
    shot "20-trackcam-$i"
    i=$((i + 1))
  done
  [ "${cameras:-0}" -gt 0 ] || miss 20-trackcam-1 "the track lists no cameras"
  # Sit/Dab makes the track cameras follow the watched rider from gate to
  # gate.
  keys Control_R
  sleep 3
  shot 21-trackcam-follow
  keys Control_R ctrl+l
  # The board shows once the leader is in; the results file is written
  # when every robot is.
  keys Tab Tab
  if wait_for 400 test -s "$gamehome/results.txt"; then
    sleep 1
    shot 13-results-board
  else
    miss 13-results-board "no rider finished within 400 s"
  fi
  stop_game
  set_config record No
  set_config slot19 Human
}

# ---- the recorded race played back -----------------------------------------------------

replay() {
  if [ ! -s "$gamehome/demos/default.kzdemo" ]; then
    miss 30-demo "no demo was recorded"
    return
  fi
  start_game replay @demos/default.kzdemo || { miss 30-demo "the game did not start"; return; }
  wait_for 120 log_has "Max loading delay" || { miss 30-demo "the demo did not load"; stop_game; return; }
  sleep 3
  shot 30-demo-behind-menu
  keys Down Return
  sleep 1
  shot 03b-playback-race-listed
  keys Escape
  sleep 2
  shot 30-demo
  keys Tab
  sleep 2
  shot 31-demo-chase
  keys Tab
  sleep 2
  shot 32-demo-free
  keys Tab
  # Skipping a second at a time to past the finish.
  local k
  for k in $(seq 60); do xdotool key slash; sleep 0.05; done
  sleep 2
  shot 33-demo-skipped
  stop_game
}

# ---- the editor ------------------------------------------------------------------------

edit() {
  start_game editor --editor --track tracks/cinder_hollow || { miss 40-editor "the game did not start"; return; }
  wait_for 120 log_has "Max loading delay" || { miss 40-editor "the track did not load"; stop_game; return; }
  sleep 2
  keys Escape
  sleep 1
  keys Tab
  sleep 2
  shot 40-editor
  # The smoothing brush dragged over the ground, the shot taken while the
  # button is held.
  keys 1
  local x0=$((width * 6 / 10)) y0=$((height / 2))
  xdotool mousemove "$x0" "$y0"
  sleep 0.5
  xdotool mousedown 1
  local s
  for s in $(seq 0 10 100); do
    xdotool mousemove "$((x0 + s))" "$((y0 + s / 2))"
    sleep 0.05
  done
  sleep 0.5
  shot 41-editor-smooth-brush
  xdotool mouseup 1
  # The Gradient Placement tool chosen, its part of the panel shown.
  keys 7
  sleep 1
  shot 42-editor-gradient-tool
  xdotool mousemove "$((width - 1))" "$((height - 1))"
  stop_game
}

menus
ride
watch
replay
edit

echo
echo "gallery: ${#taken[@]} views in $out"
for name in "${taken[@]}"; do echo "  $name.png"; done
if [ ${#missed[@]} -gt 0 ]; then
  echo "gallery: not reached:"
  for name in "${missed[@]}"; do echo "  $name"; done
  exit 1
fi
