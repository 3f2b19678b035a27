// Video: the console's picture on screen. The frame buffer is converted into a 512 x 512 texture
// and drawn as one quad through the OpenGL binding (platform/GlBinding.h).
#pragma once

#include <cstdint>

// The pixel format the drawing surface asks for, in the platform's 40-byte descriptor layout.
struct PixelFormatDescriptor {
    std::uint16_t nSize;
    std::uint16_t nVersion;
    std::uint32_t dwFlags;
    std::uint8_t iPixelType;
    std::uint8_t cColorBits;
    std::uint8_t cRedBits;
    std::uint8_t cRedShift;
    std::uint8_t cGreenBits;
    std::uint8_t cGreenShift;
    std::uint8_t cBlueBits;
    std::uint8_t cBlueShift;
    std::uint8_t cAlphaBits;
    std::uint8_t cAlphaShift;
    std::uint8_t cAccumBits;
    std::uint8_t cAccumRedBits;
    std::uint8_t cAccumGreenBits;
    std::uint8_t cAccumBlueBits;
    std::uint8_t cAccumAlphaBits;
    std::uint8_t cDepthBits;
    std::uint8_t cStencilBits;
    std::uint8_t cAuxBuffers;
    std::uint8_t iLayerType;
    std::uint8_t bReserved;
    std::uint32_t dwLayerMask;
    std::uint32_t dwVisibleMask;
    std::uint32_t dwDamageMask;
};
static_assert(sizeof(PixelFormatDescriptor) == 40);

inline constexpr std::uint32_t kPfdDoubleBuffer = 0x01;
inline constexpr std::uint32_t kPfdDrawToWindow = 0x04;
inline constexpr std::uint32_t kPfdSupportOpenGl = 0x20;

// The one pixel format: a double-buffered RGBA window surface for OpenGL, 16 colour bits and a
// 16-bit depth buffer, everything else left to the system.
inline constexpr PixelFormatDescriptor pixelFormatDescriptor{
    .nSize = sizeof(PixelFormatDescriptor),
    .nVersion = 1,
    .dwFlags = kPfdDrawToWindow | kPfdSupportOpenGl | kPfdDoubleBuffer,
    .iPixelType = 0,  // RGBA
    .cColorBits = 16,
    .cRedBits = 0,
    .cRedShift = 0,
    .cGreenBits = 0,
    .cGreenShift = 0,
    .cBlueBits = 0,
    .cBlueShift = 0,
    .cAlphaBits = 0,
    .cAlphaShift = 0,
    .cAccumBits = 0,
    .cAccumRedBits = 0,
    .cAccumGreenBits = 0,
    .cAccumBlueBits = 0,
    .cAccumAlphaBits = 0,
    .cDepthBits = 16,
    .cStencilBits = 0,
    .cAuxBuffers = 0,
    .iLayerType = 0,  // main plane
    .bReserved = 0,
    .dwLayerMask = 0,
    .dwVisibleMask = 0,
    .dwDamageMask = 0,
};

// What a descriptor asks of a drawing surface, in the terms a toolkit's surface format takes.
struct SurfaceRequest {
    bool doubleBuffer;
    int colorBits;
    int depthBits;
    int stencilBits;
};

// The surface request a descriptor describes: double buffering from dwFlags bit 0x01.
constexpr SurfaceRequest surfaceRequest(const PixelFormatDescriptor& pfd) {
    return {(pfd.dwFlags & kPfdDoubleBuffer) != 0, pfd.cColorBits, pfd.cDepthBits,
            pfd.cStencilBits};
}

// Presents the back buffer of the current context; the desktop program installs its own. The
// default does nothing.
extern void (*swapBuffers)();

// The initial OpenGL state on the current context: a perspective projection (replaced by the
// first drawFrame), depth buffer cleared, texturing on, nicest perspective correction, no depth
// test.
void initGlState();

// glViewport(0, 0, w, h) on the current context.
void setViewport(int width, int height);

// The last two steps of setting up a new context: setViewport, then initGlState.
void initViewportAndState(int width, int height);

// One frame: raises the video interrupt, converts the 16-bit frame buffer, uploads it as the
// texture and draws it stretched over the viewport, then swapBuffers. With the GL libraries not
// loaded only the interrupt and the conversion happen. Runs on the thread whose context is current.
void drawFrame();

// The last converted frame (black before the first) drawn again as drawFrame draws it, without
// the interrupt and without converting: for a surface that was exposed while no emulation thread
// runs or it holds. Nothing without the GL libraries.
void redrawFrame();

namespace video {
// swapBuffers back to the default.
void resetForTest();
}  // namespace video
