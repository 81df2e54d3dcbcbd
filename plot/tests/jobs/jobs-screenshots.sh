#!/bin/sh
# Photographs the jobs panel for a person to look at:
#   plot/tests/jobs/jobs-screenshots.sh BUILD_DIR [N]
# writes BUILD_DIR/screenshots/N-jobs-running.png, N-jobs-failed.png and
# N-set-parameters.png (N defaults to "N"). Needs xvfb-run and ImageMagick.
set -eu
build=$1
n=${2:-N}
mkdir -p "$build/screenshots"
for mode in running failed set-parameters; do
    # The panel fills the screen; the editor, a window of its own, juts out.
    case $mode in
        set-parameters) name=set-parameters screen=560x520x24 ;;
        *) name=jobs-$mode screen=420x520x24 ;;
    esac
    # The X libraries leave their own allocations behind; not ours to judge.
    ASAN_OPTIONS=detect_leaks=0 QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 $screen" \
        "$build/bin/jobs_screenshots" "$mode" "$build/screenshots/$n-$name.png"
done
