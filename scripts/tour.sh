#!/usr/bin/env bash
# The system's main job: install what it needs, build, start the bundled
# stack-server emulator in a temporary BT_SYSROOT, and run a tour of the tools
# and libraries against it (scripts/tour-steps.sh). A first build here leaves
# the tests out; scripts/test.sh builds them into the same tree.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh main
config=()
if [ ! -f build/CMakeCache.txt ]; then config=(-DBT_BUILD_TESTS=OFF); fi
bash scripts/build.sh build "${config[@]}"
exec bash scripts/tour-steps.sh build
