// FrameBuffer: the conversion of the console's 16-bit frame buffer into the 512 x 512 texture,
// shared by the OpenGL draw and the headless runner.
#pragma once

#include <cstdint>

inline constexpr int kTextureSize = 512;
// 512 x 512 texels, row 0 first, each red, green, blue, alpha.
extern std::uint8_t textureBuffer[kTextureSize * kTextureSize * 4];

// The frame the video registers describe, as the last conversion saw it.
struct VisibleFrame {
    std::uint32_t width = 0;   // VI width
    std::uint32_t height = 0;  // (width x 3) >> 2
    bool operator==(const VisibleFrame&) const = default;
};
extern VisibleFrame lastFrame;

// MI_INTR |= VI, Cause |= IP2.
void raiseVideoInterrupt();

// With VI status bits 1-0 = 2, converts 512 x 512 pixels from rdram at the VI origin into
// textureBuffer; any other status leaves the texture as it is. Pixels that would lie outside
// rdram are shown black. Returns whether the texture was replaced. Lines whose pixels nothing
// wrote since they were last converted are left as they are (see writtenBlocks): whatever else
// writes textureBuffer calls framebuffer::forgetConvertedLines first.
bool convertFrame();

// The frame tick's draw without OpenGL: the video interrupt, then the conversion.
void convertFrameOnly();

namespace framebuffer {
void forgetConvertedLines();
void resetForTest();
// Lines are converted with the widest vector instructions the host has; false selects the
// baseline ones of the architecture instead, so that tests check both on one host.
void useWidestLines(bool widest);
}  // namespace framebuffer
