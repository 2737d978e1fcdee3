#!/usr/bin/env bash
# Takes the screenshots of docs/screenshots: the desktop program on a sample
# database, in a real X server (Xvfb) with the system's fonts.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build build/release --target kestro-screenshots >/dev/null
xvfb-run -a -s "-screen 0 1400x900x24" build/release/tests/kestro-screenshots docs/screenshots
