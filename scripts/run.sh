#!/bin/sh
# Builds the game (Release), its default data and the race server, then
# starts the game from the packed data ("rutline.saf"). Arguments go to the
# game, e.g.
#   ./scripts/run.sh --width 1280 --height 720
# Safe to start twice at once (two players on one machine): the builds take
# turns on a lock in the build folder, and the data generator puts its
# output in place whole, so a game never starts on half-made data.
#
# RUTLINE_BUILD_DIR names another tree, already configured, to build and
# run from (it is not configured here).
set -eu
cd "$(dirname "$0")/.."

BUILD="${RUTLINE_BUILD_DIR:-build/release}"
mkdir -p "$BUILD"
# One build of the tree at a time: a second run waits here until the first
# one's build is done (not its game).
exec 9>"$BUILD/build.lock"
flock 9

scripts/setup.sh

JOBS=$(nproc 2>/dev/null || echo 2)

if [ -z "${RUTLINE_BUILD_DIR:-}" ]; then
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DRUTLINE_SANITIZE=OFF -DRUTLINE_TESTS=OFF -DRUTLINE_BENCH=OFF
fi
cmake --build "$BUILD" -j "$JOBS" --target rutline gamedata rut_race_server

exec 9>&-
KZ_HOME="$PWD/$BUILD/gamedata/packed"
case "$BUILD" in /*) KZ_HOME="$BUILD/gamedata/packed" ;; esac
export KZ_HOME
exec "$BUILD/main/rutline" "$@"
