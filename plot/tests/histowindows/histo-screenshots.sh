#!/bin/sh
# Photographs the histogram windows over seeded simulated spectra for a
# person to look at:
#   plot/tests/histowindows/histo-screenshots.sh BUILD_DIR [K]
# writes BUILD_DIR/screenshots/K-spectrum-cut-roi.png, K-spectrum-fit.png,
# K-psd-map.png, K-main-window.png, K-energy-calibration.png, K-waveform.png,
# K-mcs-graph.png and K-statistics.png (K defaults to 1). Needs xvfb-run and
# ImageMagick.
set -eu
build=$1
k=${2:-1}
mkdir -p "$build/screenshots"
for mode in spectrum-cut spectrum-fit psd-map main-window energy-calibration waveform mcs-graph \
    statistics; do
    case $mode in
        spectrum-cut) name=spectrum-cut-roi ;;
        *) name=$mode ;;
    esac
    # The X libraries leave their own allocations behind; not ours to judge.
    ASAN_OPTIONS=detect_leaks=0 QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1400x960x24" \
        "$build/bin/histo_screenshots" "$mode" "$build/screenshots/$k-$name.png"
done
