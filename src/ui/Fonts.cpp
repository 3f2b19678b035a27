// Fonts: the stand-ins for the design's faces.
#include "ui/Fonts.h"

#include <cstring>

namespace fonts {
namespace {
struct StandIn {
    const char* design;
    const char* face;
    int pixelsLess;  // pixels taken off the design size so the captions fit their boxes
};
constexpr StandIn kStandIns[] = {
    {"Arial", "Liberation Sans", 0},
    {"Times New Roman", "Liberation Serif", 0},
    {"MS Sans Serif", "Liberation Sans Narrow", 0},
    {"Small Fonts", "Liberation Sans Narrow", 0},
};
}  // namespace

QFont designFont(const char* family, int designPixels, bool bold) {
    const char* face = family;
    int pixels = designPixels;
    for (const StandIn& s : kStandIns) {
        if (std::strcmp(s.design, family) == 0) {
            face = s.face;
            pixels -= s.pixelsLess;
            break;
        }
    }
    QFont font(QString::fromLatin1(face));
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}
}  // namespace fonts
