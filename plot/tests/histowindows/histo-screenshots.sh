#!/bin/sh
# Photographs the plot windows over seeded simulated data for a person to
# look at:
#   plot/tests/histowindows/histo-screenshots.sh BUILD_DIR
# writes into BUILD_DIR/screenshots/ the histogram windows as
# K-spectrum-cut-roi.png, K-spectrum-fit.png, K-psd-map.png and
# K-main-window.png, and the other windows as L-energy-calibration.png,
# L-waveform.png, L-mcs-graph.png and L-statistics.png. Needs xvfb-run and
# ImageMagick.
set -eu
build=$1
mkdir -p "$build/screenshots"
for mode in spectrum-cut spectrum-fit psd-map main-window energy-calibration waveform mcs-graph \
    statistics; do
    case $mode in
        spectrum-cut) name=K-spectrum-cut-roi ;;
        spectrum-fit | psd-map | main-window) name=K-$mode ;;
        *) name=L-$mode ;;
    esac
    # The X libraries leave their own allocations behind; not ours to judge.
    ASAN_OPTIONS=detect_leaks=0 QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1800x1000x24" \
        "$build/bin/histo_screenshots" "$mode" "$build/screenshots/$name.png"
done
