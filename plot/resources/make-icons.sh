#!/bin/bash
# Draws the plot program's tool-bar icons (32 x 32 PNG) with ImageMagick.
# Run from this folder; the PNGs are committed, so a build does not need it.
set -e
cd "$(dirname "$0")/images"
B='#2a6fb0' # blue
R='#c8322a' # red
G='#2f8f3a' # green
K='#303030' # dark grey
icon() { # name, then ImageMagick drawing arguments
    name=$1
    shift
    convert -size 32x32 xc:none "$@" "$name"
}
# A small histogram of four bars, the base of the "new window" icons.
bars=(-fill "$B" -draw 'rectangle 3,20 7,29' -draw 'rectangle 9,10 13,29' -draw 'rectangle 15,4 19,29' -draw 'rectangle 21,14 25,29')
plus=(-stroke "$G" -strokewidth 3 -draw 'line 24,2 24,12' -draw 'line 19,7 29,7')
map=(-fill '#1b3d8f' -draw 'rectangle 3,16 13,29' -fill '#3fa0d0' -draw 'rectangle 9,20 19,29' -fill '#f0c020' -draw 'rectangle 13,22 17,26' -stroke "$K" -strokewidth 1 -fill none -draw 'rectangle 2,2 29,29')
letter() { letterArgs=(-fill "$K" -stroke none -font /usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf -pointsize 11 -draw "text 2,12 '$1'"); }
icon icon32x32.png "${bars[@]}" -fill "$R" -draw 'circle 26,6 29,6'
for pair in addEhisto:E addPSDhisto:P addThisto:T addTof:F; do
    letter "${pair#*:}"
    icon "${pair%%:*}.png" "${bars[@]}" "${plus[@]}" "${letterArgs[@]}"
done
for pair in addPSDvsEhisto:P addEvsEhisto:E addTOFvsEhisto:F; do
    letter "${pair#*:}"
    icon "${pair%%:*}.png" "${map[@]}" "${plus[@]}" "${letterArgs[@]}"
done
icon waves.png -fill none -stroke $B -strokewidth 2 -draw "path 'M 2,22 L 8,22 L 11,6 L 15,26 L 19,16 L 23,22 L 30,22'"
icon addMCSgraph.png -fill none -stroke $B -strokewidth 2 -draw "polyline 2,26 8,18 14,21 20,10 26,13 30,6" -stroke $G -strokewidth 3 -draw "line 24,20 24,30" -draw "line 19,25 29,25"
icon statistics.png -fill none -stroke $K -strokewidth 2 -draw "rectangle 3,3 28,28" -draw "line 3,12 28,12" -draw "line 3,20 28,20" -draw "line 14,3 14,28"
icon clear.png -fill none -stroke $R -strokewidth 3 -draw "line 6,6 26,26" -draw "line 26,6 6,26"
icon tile.png -fill none -stroke $K -strokewidth 2 -draw "rectangle 3,3 14,14" -draw "rectangle 17,3 28,14" -draw "rectangle 3,17 14,28" -draw "rectangle 17,17 28,28"
icon cascade.png -fill white -stroke $K -strokewidth 2 -draw "rectangle 3,3 19,17" -draw "rectangle 8,8 24,22" -draw "rectangle 13,13 29,27"
icon start.png -fill $G -stroke none -draw "polygon 8,4 8,28 28,16"
icon stop.png -fill $R -stroke none -draw "rectangle 6,6 26,26"
icon freeze.png -fill none -stroke $B -strokewidth 2 -draw "line 16,2 16,30" -draw "line 4,9 28,23" -draw "line 4,23 28,9"
icon unzoom.png -fill none -stroke $K -strokewidth 2 -draw "circle 13,13 13,4" -draw "line 20,20 29,29" -draw "line 9,13 17,13"
icon cut.png -fill none -stroke $R -strokewidth 2 -draw "line 9,2 9,30" -draw "line 23,2 23,30" -stroke $B -draw "line 2,22 30,22"
icon cutApply.png -fill '#f2c0bd' -stroke none -draw "rectangle 9,2 23,30" -stroke $R -strokewidth 2 -draw "line 9,2 9,30" -draw "line 23,2 23,30" -stroke $G -strokewidth 3 -draw "line 11,17 15,22" -draw "line 15,22 22,10"
icon screenshot.png -fill $K -stroke none -draw "roundrectangle 2,9 29,27 3,3" -draw "rectangle 10,5 20,9" -fill white -draw "circle 16,18 16,12" -fill $K -draw "circle 16,18 16,15"
icon logscale.png -fill none -stroke $B -strokewidth 2 -draw "path 'M 3,29 C 6,6 14,4 29,3'" -fill $K -stroke none -font /usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf -pointsize 10 -draw "text 12,29 'log'"
icon fit.png -fill $B -stroke none -draw "rectangle 5,20 8,29" -draw "rectangle 10,12 13,29" -draw "rectangle 15,8 18,29" -draw "rectangle 20,14 23,29" -draw "rectangle 25,22 28,29" -fill none -stroke $R -strokewidth 2 -draw "path 'M 2,28 C 10,2 22,2 30,28'"
icon analysis.png -fill none -stroke $K -strokewidth 2 -draw "circle 12,12 12,4" -draw "line 18,18 29,29" -stroke $B -draw "polyline 7,14 10,10 13,13 17,8"
icon savehistogram.png -fill $B -stroke none -draw "rectangle 4,3 28,29" -fill white -draw "rectangle 9,3 23,12" -draw "rectangle 8,18 24,29" -fill $B -draw "rectangle 18,5 21,10"
# The energy window's calibration and subtraction, the graph settings.
icon cal_setup.png -fill none -stroke $B -strokewidth 2 -draw "line 4,28 28,4" -fill $R -stroke none -draw "circle 9,23 9,20" -draw "circle 16,16 16,13" -draw "circle 23,9 23,6"
icon calibrate.png -fill none -stroke $K -strokewidth 2 -draw "line 3,28 29,28" -stroke $B -draw "polyline 3,24 10,24 12,8 14,24 29,24" -fill $R -stroke none -font /usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf -pointsize 10 -draw "text 15,15 'keV'"
icon subEhisto.png "${bars[@]}" -stroke $R -strokewidth 3 -draw "line 19,7 29,7"
icon settings.png -fill none -stroke $K -strokewidth 4 -draw "circle 16,16 16,8" -strokewidth 3 -draw "line 16,1 16,6" -draw "line 16,26 16,31" -draw "line 1,16 6,16" -draw "line 26,16 31,16" -draw "line 5,5 9,9" -draw "line 23,23 27,27" -draw "line 5,27 9,23" -draw "line 23,9 27,5"
