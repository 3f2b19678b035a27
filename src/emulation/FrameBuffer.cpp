// FrameBuffer: the 16-bit frame conversion.
#include "emulation/FrameBuffer.h"

#include <array>
#include <bitset>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "devices/DeviceRegisters.h"
#include "devices/interrupts.h"
#include "memory/memory.h"

std::uint8_t textureBuffer[kTextureSize * kTextureSize * 4];
VisibleFrame lastFrame;

namespace {
// The halfword index every texture line converted whole last started at. Such a line, converted
// from the same start again with no written block under its pixels, already shows them: below a
// picture and in the still parts of one most lines are left alone.
std::array<std::uint64_t, kTextureSize> lineStart{};
std::bitset<kTextureSize> lineRecorded;

bool blocksWritten(std::uint64_t firstByte, std::uint64_t endByte) {
    for (std::uint64_t b = firstByte >> kWrittenBlockShift;
         b <= (endByte - 1) >> kWrittenBlockShift; ++b) {
        if (writtenBlocks[b] != 0) return true;
    }
    return false;
}

// One line of kTextureSize texels from the halfwords at `line` (host layout): texel x shows the
// halfword at host index halfwordLane(x), and the line may start at any halfword.
#if defined(__SSE2__)
// Eight texels at a time. Turning each host word by 16 bits swaps its two halfwords, which is
// halfwordLane for every pair; then red (bits 15-11) and green (10-6) form the low halfword of
// each texel and blue (5-1) with alpha 255 the high one.
void convertLineSse2(const std::uint8_t* line, std::uint8_t* texel) {
    const __m128i lowFive = _mm_set1_epi16(0x00F8);
    const __m128i highFive = _mm_set1_epi16(static_cast<short>(0xF800));
    const __m128i alpha = _mm_set1_epi16(static_cast<short>(0xFF00));
    static_assert(kTextureSize % 8 == 0);
    for (int x = 0; x < kTextureSize; x += 8, line += 16, texel += 32) {
        __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line));
        p = _mm_shufflehi_epi16(_mm_shufflelo_epi16(p, 0xB1), 0xB1);
        const __m128i red = _mm_and_si128(_mm_srli_epi16(p, 8), lowFive);
        const __m128i green = _mm_and_si128(_mm_slli_epi16(p, 5), highFive);
        const __m128i blue = _mm_and_si128(_mm_slli_epi16(p, 2), lowFive);
        const __m128i redGreen = _mm_or_si128(red, green);
        const __m128i blueAlpha = _mm_or_si128(blue, alpha);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(texel),
                         _mm_unpacklo_epi16(redGreen, blueAlpha));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(texel + 16),
                         _mm_unpackhi_epi16(redGreen, blueAlpha));
    }
}

// The same sixteen texels at a time on hosts with AVX2. The quadwords are reordered to 0, 2, 1, 3
// first so that the in-lane interleave yields texels 0-7 and then 8-15.
__attribute__((target("avx2"))) void convertLineAvx2(const std::uint8_t* line,
                                                     std::uint8_t* texel) {
    const __m256i swap = _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2,
                                          3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
    const __m256i lowFive = _mm256_set1_epi16(0x00F8);
    const __m256i highFive = _mm256_set1_epi16(static_cast<short>(0xF800));
    const __m256i alpha = _mm256_set1_epi16(static_cast<short>(0xFF00));
    static_assert(kTextureSize % 16 == 0);
    for (int x = 0; x < kTextureSize; x += 16, line += 32, texel += 64) {
        __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line));
        p = _mm256_shuffle_epi8(_mm256_permute4x64_epi64(p, 0xD8), swap);
        const __m256i red = _mm256_and_si256(_mm256_srli_epi16(p, 8), lowFive);
        const __m256i green = _mm256_and_si256(_mm256_slli_epi16(p, 5), highFive);
        const __m256i blue = _mm256_and_si256(_mm256_slli_epi16(p, 2), lowFive);
        const __m256i redGreen = _mm256_or_si256(red, green);
        const __m256i blueAlpha = _mm256_or_si256(blue, alpha);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(texel),
                            _mm256_unpacklo_epi16(redGreen, blueAlpha));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(texel + 32),
                            _mm256_unpackhi_epi16(redGreen, blueAlpha));
    }
}

using LineConverter = void (*)(const std::uint8_t*, std::uint8_t*);
LineConverter widestLineConverter() {
    __builtin_cpu_init();  // this runs among the static constructors
    return __builtin_cpu_supports("avx2") ? convertLineAvx2 : convertLineSse2;
}
LineConverter convertLine = widestLineConverter();
#else
// The texel of every 16-bit pixel: red, green and blue from bits 15-11, 10-6 and 5-1, each times
// 8, and alpha 255.
using Texel = std::array<std::uint8_t, 4>;
const std::array<Texel, 65536>& texelTable() {
    static const auto table = [] {
        auto t = std::make_unique<std::array<Texel, 65536>>();
        for (std::uint32_t p = 0; p < 65536; ++p) {
            (*t)[p] = {static_cast<std::uint8_t>(((p >> 11) & 31) << 3),
                       static_cast<std::uint8_t>(((p >> 6) & 31) << 3),
                       static_cast<std::uint8_t>(((p >> 1) & 31) << 3), 255};
        }
        return t;
    }();
    return *table;
}

void convertLine(const std::uint8_t* line, std::uint8_t* texel) {
    // One table read and one store per texel.
    for (std::uint64_t x = 0; x < kTextureSize; ++x, texel += 4) {
        std::uint16_t p;
        std::memcpy(&p, line + 2 * halfwordLane(x), 2);
        std::memcpy(texel, texelTable()[p].data(), 4);
    }
}
#endif
}  // namespace

void raiseVideoInterrupt() { raiseInterrupt(intr::kVi); }

bool convertFrame() {
    const std::uint32_t status = regWord(viRegs, vi::kStatus) & 3;
    const std::uint32_t origin = regWord(viRegs, vi::kOrigin) & mem::kPhysicalMask;
    const std::uint32_t width = regWord(viRegs, vi::kWidth);
    lastFrame.width = width;
    lastFrame.height = static_cast<std::uint32_t>((std::uint64_t{width} * 3) >> 2);
    if (status != 2) return false;

    constexpr std::uint64_t kPixels = mem::kRdramSize / 2;
    std::uint8_t* texel = textureBuffer;
    for (std::uint64_t y = 0; y < kTextureSize; ++y) {
        const std::uint64_t line = (origin >> 1) + y * width;
        if (line + kTextureSize + 1 <= kPixels) {
            // The whole line lies inside rdram: no test per pixel.
            if (!lineRecorded[y] || lineStart[y] != line ||
                blocksWritten(2 * line, 2 * (line + kTextureSize + 1))) {
                convertLine(rdram + 2 * line, texel);
                lineStart[y] = line;
                lineRecorded[y] = true;
            }
            texel += 4 * kTextureSize;
            continue;
        }
        lineRecorded[y] = false;
        for (std::uint64_t x = 0; x < kTextureSize; ++x, texel += 4) {
            const std::uint64_t index = line + halfwordLane(x);
            std::uint16_t p = 0;
            if (index < kPixels) std::memcpy(&p, rdram + 2 * index, 2);
            texel[0] = static_cast<std::uint8_t>(((p >> 11) & 31) << 3);
            texel[1] = static_cast<std::uint8_t>(((p >> 6) & 31) << 3);
            texel[2] = static_cast<std::uint8_t>(((p >> 1) & 31) << 3);
            texel[3] = 255;
        }
    }
    // Every recorded line shows rdram as it is now.
    std::memset(writtenBlocks, 0, mem::kRdramSize >> kWrittenBlockShift);
    return true;
}

void convertFrameOnly() {
    raiseVideoInterrupt();
    convertFrame();
}

void framebuffer::forgetConvertedLines() { lineRecorded.reset(); }

void framebuffer::resetForTest() {
    std::memset(textureBuffer, 0, sizeof textureBuffer);
    forgetConvertedLines();
    lastFrame = {};
    useWidestLines(true);
}

void framebuffer::useWidestLines(bool widest) {
    forgetConvertedLines();
#if defined(__SSE2__)
    convertLine = widest ? widestLineConverter() : convertLineSse2;
#else
    (void)widest;
#endif
}
