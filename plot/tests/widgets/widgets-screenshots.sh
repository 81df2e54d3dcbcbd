#!/bin/sh
# Photographs the panels and dialogs of the plot windows for a person:
#   plot/tests/widgets/widgets-screenshots.sh BUILD_DIR
# writes BUILD_DIR/screenshots/M-calibration-fit.png, M-calibration-one-point.png,
# M-roi-panel.png, M-data-source.png and M-statistics-panel.png. Needs xvfb-run
# and ImageMagick.
set -eu
build=$1
mkdir -p "$build/screenshots"
for mode in calibration-fit calibration-one-point roi-panel data-source statistics-panel; do
    # The X libraries leave their own allocations behind; not ours to judge.
    ASAN_OPTIONS=detect_leaks=0 QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1600x720x24" \
        "$build/bin/widgets_screenshots" "$mode" "$build/screenshots/M-$mode.png"
done
