// FrameBuffer: the 16-bit frame conversion.
#include "emulation/FrameBuffer.h"

#include <array>
#include <cstring>
#include <memory>

#include "cpu/interrupts.h"
#include "memory/DeviceRegisters.h"
#include "memory/memory.h"

std::uint8_t textureBuffer[kTextureSize * kTextureSize * 4];
VisibleFrame lastFrame;

namespace {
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
            // The whole line lies inside rdram: no test per pixel, one table read and one store
            // per texel.
            for (std::uint64_t x = 0; x < kTextureSize; ++x, texel += 4) {
                std::uint16_t p;
                std::memcpy(&p, rdram + 2 * (line + halfwordLane(x)), 2);
                std::memcpy(texel, texelTable()[p].data(), 4);
            }
            continue;
        }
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
    return true;
}

void convertFrameOnly() {
    raiseVideoInterrupt();
    convertFrame();
}

void framebuffer::resetForTest() {
    std::memset(textureBuffer, 0, sizeof textureBuffer);
    lastFrame = {};
}
