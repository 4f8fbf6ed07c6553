#!/bin/bash
# How much of one core the game takes in its window: a race paused on its menu and a race
# driven by the autopilot, each measured as the process's processor time (all its threads) over
# ten seconds of wall time, on an X server of its own (Xvfb). The card refreshes at 70 Hz; the
# frames follow it with --vsync, and the frame cap of 120 a second paces them without it.
#   bash bench/cpu_idle.sh [BUILD_DIR]      (default build; needs Xvfb and xdotool)
set -euo pipefail
BUILD="$(cd "${1:-build}" && pwd)"
SECONDS_MEASURED=10
for tool in Xvfb xdotool; do
  if ! command -v "$tool" >/dev/null; then
    echo "cpu_idle: $tool is not installed (apt-get install xvfb xdotool)" >&2
    exit 2
  fi
done
[ -x "$BUILD/quorvex" ] || { echo "cpu_idle: no $BUILD/quorvex: build it first" >&2; exit 2; }

WORK=$(mktemp -d)
XPID=""
GAME=""
cleanup() {
  [ -n "$GAME" ] && kill "$GAME" 2>/dev/null || true
  [ -n "$XPID" ] && kill "$XPID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

exec 3>"$WORK/display"
Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
XPID=$!
for _ in $(seq 100); do [ -s "$WORK/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$WORK/display")"
unset QUORVEX_HOST QUORVEX_CLOCK QUORVEX_KEYS QUORVEX_SHOTS WAYLAND_DISPLAY
ln -s "$BUILD/res" "$WORK/res"
TICKS=$(getconf CLK_TCK)

# Processor time of a process in clock ticks: user and system time of all its threads.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

measure() {
  local what="$1" pause="$2"
  shift 2
  (cd "$WORK" && exec "$BUILD/quorvex" --race=track11 --nosound "$@" >/dev/null 2>"$WORK/err") &
  GAME=$!
  local window=""
  for _ in $(seq 300); do
    window=$(xdotool search --onlyvisible --name '^Quorvex$' 2>/dev/null | head -n1 || true)
    [ -n "$window" ] && break
    sleep 0.1
  done
  [ -n "$window" ] || { echo "cpu_idle: no window came for $what" >&2; cat "$WORK/err" >&2; exit 1; }
  sleep 2
  if [ "$pause" = pause ]; then
    xdotool key --window "$window" Escape
    sleep 1
  fi
  local before after
  before=$(cpu_ticks "$GAME")
  sleep "$SECONDS_MEASURED"
  after=$(cpu_ticks "$GAME")
  kill "$GAME" 2>/dev/null || true
  wait "$GAME" 2>/dev/null || true
  GAME=""
  awk -v w="$what" -v t=$((after - before)) -v hz="$TICKS" -v s="$SECONDS_MEASURED" \
    'BEGIN { printf "%-44s %5.1f %% of one core\n", w, 100 * t / hz / s }'
}

measure "paused race, frames at the retrace (--vsync)" pause --vsync --fpscap=0
measure "running race, frames at the retrace (--vsync)" run --vsync --fpscap=0 --autopilot
measure "paused race, frame cap 120" pause
measure "running race, frame cap 120" run --autopilot
