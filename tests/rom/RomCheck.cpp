// RomCheck: the parts of the ROM tests that a CMake script cannot do on its own.
//
//   pelko64-rom-check bars PNG FRAME   the screenshot shows the colour bars of demo.S for FRAME
//   pelko64-rom-check bench SUM        SUM (hex) is the per-pass sum of bench.S
//
// Both recompute what the ROM should have produced from a model of their own and exit 0 on a
// match, 1 with a description otherwise, 2 on a usage error. The screenshot is read through
// libpng, independently of how the runner wrote it.
#include <png.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {
using Bytes = std::vector<std::uint8_t>;

[[noreturn]] void fail(const std::string& text) {
    std::fprintf(stderr, "pelko64-rom-check: %s\n", text.c_str());
    std::exit(1);
}

struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Bytes rgb;  // width * height * 3
};

// Reads the file through libpng, which checks the signature, the chunk CRCs and the zlib
// stream. Only what the runner promises is accepted: 8-bit RGB without alpha or palette, read
// as it is stored (no conversion).
Image readPng(const std::string& fileName) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&png, fileName.c_str()) == 0)
        fail(fileName + ": " + png.message);
    if (png.format != PNG_FORMAT_RGB) {
        png_image_free(&png);
        fail(fileName + " is not an 8-bit RGB PNG (libpng format " + std::to_string(png.format) +
             ")");
    }
    Image image;
    image.width = png.width;
    image.height = png.height;
    image.rgb.resize(PNG_IMAGE_SIZE(png));
    if (png_image_finish_read(&png, nullptr, image.rgb.data(), 0, nullptr) == 0)
        fail(fileName + ": " + png.message);
    return image;
}

std::optional<std::uint32_t> parseNumber(std::string_view text, int base) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const std::string s(text);
    const unsigned long v = std::strtoul(s.c_str(), &end, base);
    if (*end != '\0' || v > 0xFFFFFFFFul) return std::nullopt;
    return static_cast<std::uint32_t>(v);
}

// demo.S: eight bars of 40 pixels over 320 x 240; bar b shows colour (b + frame) AND 7 of
// white, yellow, cyan, green, magenta, red, blue, black, except in its first pixel column,
// which is black. A full 5-bit channel converts to 248.
int checkBars(const std::string& fileName, std::uint32_t frame) {
    struct Rgb {
        std::uint8_t r, g, b;
    };
    static constexpr std::array<Rgb, 8> kBars{{{248, 248, 248},
                                               {248, 248, 0},
                                               {0, 248, 248},
                                               {0, 248, 0},
                                               {248, 0, 248},
                                               {248, 0, 0},
                                               {0, 0, 248},
                                               {0, 0, 0}}};
    const Image image = readPng(fileName);
    if (image.width != 320 || image.height != 240)
        fail("screenshot is " + std::to_string(image.width) + " x " + std::to_string(image.height) +
             ", expected 320 x 240");
    std::size_t wrong = 0;
    std::string first;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        for (std::uint32_t x = 0; x < image.width; ++x) {
            const Rgb want = x % 40 == 0 ? kBars[7] : kBars[(x / 40 + frame) & 7];
            const std::uint8_t* p = &image.rgb[(std::size_t{y} * image.width + x) * 3];
            if (p[0] == want.r && p[1] == want.g && p[2] == want.b) continue;
            if (wrong++ == 0) {
                char text[128];
                std::snprintf(text, sizeof text, "(%u, %u) is %u,%u,%u, expected %u,%u,%u", x, y,
                              p[0], p[1], p[2], want.r, want.g, want.b);
                first = text;
            }
        }
    }
    if (wrong != 0)
        fail(std::to_string(wrong) + " pixels differ from the bars of frame " +
             std::to_string(frame) + ", first " + first);
    return 0;
}

std::uint32_t rotateLeft(std::uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

// bench.S: the table from the generator, then one pass of the sum.
std::uint32_t benchSum() {
    constexpr int kWords = 1024;
    std::array<std::uint32_t, kWords> table{};
    std::uint32_t x = 0x12345678;
    for (auto& w : table) w = x = x * 1664525u + 1013904223u;
    std::uint32_t sum = 0x811C9DC5;
    for (std::uint32_t w : table) {
        const std::uint32_t byte1 = (w >> 16) & 0xFF;
        const auto half1 = static_cast<std::uint32_t>(static_cast<std::int16_t>(w & 0xFFFF));
        sum = rotateLeft((sum + w) ^ byte1, 5);
        if (w & 1) sum -= half1;
    }
    return sum;
}

int usage() {
    std::fputs(
        "Usage: pelko64-rom-check bars PNG FRAME\n"
        "       pelko64-rom-check bench SUM\n",
        stderr);
    return 2;
}
}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "bars") {
        const auto frame = parseNumber(args[2], 10);
        if (!frame) return usage();
        return checkBars(std::string(args[1]), *frame);
    }
    if (args.size() == 2 && args[0] == "bench") {
        const auto sum = parseNumber(args[1], 16);
        if (!sum) return usage();
        const std::uint32_t want = benchSum();
        if (*sum != want) {
            char text[96];
            std::snprintf(text, sizeof text, "pass sum is %08X, the model gives %08X", *sum, want);
            fail(text);
        }
        return 0;
    }
    return usage();
}
