// Fonts: the design's fonts as this system draws them.
//
// The design names Windows faces. Where the distribution has a metric-compatible face it is used
// at the design's size: Liberation Sans for Arial, Liberation Serif for Times New Roman (both
// fonts-liberation). The two bitmap faces have none; the closest at their design heights keep
// every caption inside the box the design gives it: MS Sans Serif (8 point, 11 pixels) and Small
// Fonts (9 pixels) are drawn in Liberation Sans Narrow, whose letters are about as wide as MS Sans
// Serif's at that height (Liberation Sans is wider and cuts "Breakpoint at : $").
#pragma once

#include <QFont>

namespace fonts {
// The face standing in for a design family at a design pixel size (the font height without its
// sign); an unknown family is asked for as it is.
QFont designFont(const char* family, int designPixels, bool bold = false);
}  // namespace fonts
