#!/usr/bin/env bash
# Runs every fuzz target for longer than CI does (default 600 s each):
#   bash scripts/fuzz.sh [seconds]
# Builds build/ with the tests; each target grows its corpus in the build tree
# and leaves any failing input beside it (crash-*, leak-*, timeout-*). Keep a
# mended fault's input in the target's regressions/ folder.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
bash scripts/setup.sh main test
bash scripts/build.sh build -DBT_BUILD_TESTS=ON
cmake -DBUILD="$PWD/build" -DSECONDS="$seconds" -P cmake/RunFuzzersLonger.cmake
