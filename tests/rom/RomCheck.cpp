// RomCheck: the parts of the ROM tests that a CMake script cannot do on its own.
//
//   pelko64-rom-check bars PNG FRAME   the screenshot shows the colour bars of demo.S for FRAME
//   pelko64-rom-check bench SUM        SUM (hex) is the per-pass sum of bench.S
//
// Both recompute what the ROM should have produced from a model of their own and exit 0 on a
// match, 1 with a description otherwise, 2 on a usage error. The PNG reader handles what our
// writer produces: 8-bit RGB, no interlace, zlib with stored deflate blocks, filter type 0.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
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

std::uint32_t be32(const Bytes& b, std::size_t at) {
    if (at + 4 > b.size()) fail("PNG truncated");
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 |
           std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

std::uint32_t crc32(const std::uint8_t* p, std::size_t n) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return ~c;
}

struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Bytes rgb;  // width * height * 3
};

// Inflates a zlib stream made only of stored blocks, checking its Adler-32.
Bytes inflateStored(const Bytes& z) {
    if (z.size() < 6 || (z[0] & 0x0F) != 8 || ((z[0] << 8) | z[1]) % 31 != 0)
        fail("IDAT is not a zlib stream");
    Bytes out;
    std::size_t at = 2;
    for (bool last = false; !last;) {
        if (at + 5 > z.size()) fail("deflate stream truncated");
        const std::uint8_t header = z[at];
        last = (header & 1) != 0;
        if (((header >> 1) & 3) != 0) fail("deflate block is compressed; only stored blocks");
        const std::size_t len = z[at + 1] | z[at + 2] << 8;
        const std::size_t nlen = z[at + 3] | z[at + 4] << 8;
        if ((len ^ 0xFFFF) != nlen) fail("stored block length check failed");
        at += 5;
        if (at + len > z.size()) fail("stored block truncated");
        out.insert(out.end(), z.begin() + static_cast<std::ptrdiff_t>(at),
                   z.begin() + static_cast<std::ptrdiff_t>(at + len));
        at += len;
    }
    std::uint32_t a = 1, b = 0;
    for (std::uint8_t c : out) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    if (be32(z, at) != ((b << 16) | a)) fail("zlib Adler-32 mismatch");
    return out;
}

Image readPng(const std::string& fileName) {
    std::ifstream in(fileName, std::ios::binary);
    if (!in) fail("cannot read " + fileName);
    const Bytes file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    static constexpr std::array<std::uint8_t, 8> kSignature{0x89, 'P',  'N',  'G',
                                                            '\r', '\n', 0x1A, '\n'};
    if (file.size() < 8 || !std::equal(kSignature.begin(), kSignature.end(), file.begin()))
        fail(fileName + " is not a PNG file");

    Image image;
    Bytes idat;
    bool end = false;
    for (std::size_t at = 8; !end;) {
        const std::uint32_t length = be32(file, at);
        if (at + 12 + std::size_t{length} > file.size()) fail("PNG chunk truncated");
        const std::string type(file.begin() + static_cast<std::ptrdiff_t>(at + 4),
                               file.begin() + static_cast<std::ptrdiff_t>(at + 8));
        const std::uint8_t* data = file.data() + at + 8;
        if (crc32(file.data() + at + 4, length + 4) != be32(file, at + 8 + length))
            fail("CRC mismatch in chunk " + type);
        if (type == "IHDR") {
            if (length != 13) fail("bad IHDR");
            image.width = be32(file, at + 8);
            image.height = be32(file, at + 12);
            if (data[8] != 8 || data[9] != 2 || data[12] != 0)
                fail("only 8-bit RGB without interlace is read");
        } else if (type == "IDAT") {
            idat.insert(idat.end(), data, data + length);
        } else if (type == "IEND") {
            end = true;
        }
        at += 12 + std::size_t{length};
    }

    const Bytes raw = inflateStored(idat);
    const std::size_t stride = std::size_t{image.width} * 3;
    if (raw.size() != std::size_t{image.height} * (stride + 1))
        fail("image data does not match " + std::to_string(image.width) + " x " +
             std::to_string(image.height));
    image.rgb.reserve(std::size_t{image.height} * stride);
    for (std::size_t y = 0; y < image.height; ++y) {
        const std::size_t row = y * (stride + 1);
        if (raw[row] != 0) fail("only filter type 0 is read");
        image.rgb.insert(image.rgb.end(), raw.begin() + static_cast<std::ptrdiff_t>(row + 1),
                         raw.begin() + static_cast<std::ptrdiff_t>(row + 1 + stride));
    }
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
