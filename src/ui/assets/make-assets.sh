#!/usr/bin/env bash
# Draws the program's logo (logo.jpg, 375 x 132) and window icon (pelko64.png, 128 x 128) with
# ImageMagick and the Liberation fonts. The results are committed; run this only to change them.
set -euo pipefail
cd "$(dirname "$0")"
bold=/usr/share/fonts/truetype/liberation/LiberationSans-BoldItalic.ttf
sans=/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf

# The logo: a dark blue band with three coloured stripes, the name and a line below it.
convert -size 375x132 gradient:'#0b1a4a'-'#000010' \
  -fill '#e8262d' -draw 'polygon 0,96 375,76 375,84 0,104' \
  -fill '#f5c400' -draw 'polygon 0,106 375,86 375,94 0,114' \
  -fill '#1fa64a' -draw 'polygon 0,116 375,96 375,104 0,124' \
  -font "$bold" -pointsize 58 -fill '#000000' -annotate +26+70 'Pelko64' \
  -fill '#f2f2f2' -annotate +22+66 'Pelko64' \
  -font "$sans" -pointsize 15 -fill '#9fc3ff' -annotate +288+22 'version 0.1' \
  -strip -quality 90 logo.jpg

# The icon: a rounded dark square with the name's initial and the number.
convert -size 128x128 xc:none \
  -fill '#0b1a4a' -draw 'roundrectangle 4,4 123,123 22,22' \
  -fill '#e8262d' -draw 'rectangle 14,92 113,98' \
  -fill '#f5c400' -draw 'rectangle 14,102 113,108' \
  -font "$bold" -pointsize 76 -fill '#f2f2f2' -annotate +22+78 'P' \
  -font "$bold" -pointsize 34 -fill '#9fc3ff' -annotate +68+80 '64' \
  -strip pelko64.png
