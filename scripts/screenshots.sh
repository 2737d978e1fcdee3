#!/usr/bin/env bash
# Takes the screenshots of docs/screenshots: the desktop program on a sample
# database, in a real X server (Xvfb) with the system's fonts.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build build/release --target kestro-screenshots >/dev/null
shots=build/release/tests/kestro-screenshots
xvfb-run -a -s "-screen 0 1400x900x24" $shots docs/screenshots
xvfb-run -a -s "-screen 0 1400x900x24" $shots docs/screenshots --dark --suffix dark
# A 1600x1000 screen at a scale of 2: 800x500 points.
QT_SCALE_FACTOR=2 xvfb-run -a -s "-screen 0 1600x1000x24" $shots docs/screenshots --suffix scale2
