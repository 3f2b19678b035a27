// Video: the OpenGL state and the per-frame draw.
#include "emulation/Video.h"

#include <algorithm>
#include <cstring>

#include "devices/DeviceRegisters.h"
#include "emulation/FrameBuffer.h"
#include "memory/memory.h"
#include "platform/GlBinding.h"

namespace {
// The enumerants of OpenGL 1.1 used here.
constexpr gl::GLenum kModelview = 0x1700;
constexpr gl::GLenum kProjection = 0x1701;
constexpr gl::GLbitfield kDepthBufferBit = 0x100;
constexpr gl::GLbitfield kColorBufferBit = 0x4000;
constexpr gl::GLenum kTexture2d = 0xDE1;
constexpr gl::GLenum kPerspectiveCorrectionHint = 0xC50;
constexpr gl::GLenum kNicest = 0x1101;
constexpr gl::GLenum kDepthTest = 0xB71;
constexpr gl::GLenum kTextureMagFilter = 0x2800;
constexpr gl::GLenum kTextureMinFilter = 0x2801;
constexpr gl::GLenum kTextureWrapS = 0x2802;
constexpr gl::GLenum kTextureWrapT = 0x2803;
constexpr gl::GLint kRepeat = 0x2901;
constexpr gl::GLint kLinear = 0x2601;
constexpr gl::GLenum kTextureEnv = 0x2300;
constexpr gl::GLenum kTextureEnvMode = 0x2200;
constexpr gl::GLfloat kDecal = 8449.0f;  // GL_DECAL (0x2101), passed as a float
constexpr gl::GLint kRgb = 0x1907;
constexpr gl::GLenum kRgba = 0x1908;
constexpr gl::GLenum kUnsignedByte = 0x1401;
constexpr gl::GLenum kQuads = 0x7;

void noSwap() {}

// What is uploaded: the converted texture, with the texels around the picture that linear
// filtering blends into its edges made copies of those edges. The texture holds rdram's 512
// pixels of every line (beyond the picture's width the next line's first pixels, below its height
// the memory after it), and it repeats: the top row and the left column would be blended with
// row and column 511, the bottom row and the right column with what lies beyond them, and all
// four edges would show dimmed or tinted. The converted texture itself (the machine's state) is
// left as it is.
std::uint8_t uploadBuffer[sizeof textureBuffer];

void copyTexel(int fromX, int fromY, int toX, int toY) {
    std::memcpy(uploadBuffer + 4 * (toY * kTextureSize + toX),
                uploadBuffer + 4 * (fromY * kTextureSize + fromX), 4);
}

const std::uint8_t* textureToUpload(std::uint32_t width, std::uint32_t height) {
    std::memcpy(uploadBuffer, textureBuffer, sizeof uploadBuffer);
    const int w = static_cast<int>(std::min<std::uint32_t>(width, kTextureSize));
    const int h = static_cast<int>(std::min<std::uint32_t>(height, kTextureSize));
    if (w == 0 || h == 0) return uploadBuffer;
    constexpr int kLast = kTextureSize - 1;
    // Right of the picture and, through the repeat, left of it.
    for (int y = 0; y < h; ++y) {
        if (w < kTextureSize) copyTexel(w - 1, y, w, y);
        if (w < kLast) copyTexel(0, y, kLast, y);
    }
    // Below the picture and, through the repeat, above it; the corners with the rows.
    const int rowEnd = w < kTextureSize ? w + 1 : w;
    for (int x = 0; x < rowEnd; ++x) {
        if (h < kTextureSize) copyTexel(x, h - 1, x, h);
        if (h < kLast) copyTexel(x, 0, x, kLast);
    }
    if (w < kLast && h < kLast) {
        copyTexel(0, 0, kLast, kLast);
        copyTexel(w - 1, 0, w, kLast);
        copyTexel(0, h - 1, kLast, h);
    }
    return uploadBuffer;
}
}  // namespace

void (*swapBuffers)() = noSwap;

void initGlState() {
    const gl::Binding& g = gl::binding;
    g.MatrixMode(kProjection);
    g.LoadIdentity();
    g.Frustum(-4.0, 4.0, -2.704225, 2.704225, 4.0, 4096.0);
    g.MatrixMode(kModelview);
    g.Clear(kDepthBufferBit);
    g.Enable(kTexture2d);
    g.Hint(kPerspectiveCorrectionHint, kNicest);
    g.Disable(kDepthTest);
}

void setViewport(int width, int height) { gl::binding.Viewport(0, 0, width, height); }

void initViewportAndState(int width, int height) {
    setViewport(width, height);
    initGlState();
}

namespace {
// A frame's drawing on the current context: the texture, replaced by the converted frame buffer
// when `convert` is set, drawn stretched over the viewport, then swapBuffers.
void present(bool convert) {
    const std::uint32_t width = regWord(viRegs, vi::kWidth);
    const std::uint32_t height = static_cast<std::uint32_t>((std::uint64_t{width} * 3) >> 2);

    const gl::Binding& g = gl::binding;
    g.Clear(kColorBufferBit | kDepthBufferBit);
    // One unit is one frame pixel, y grows downwards.
    g.MatrixMode(kProjection);
    g.LoadIdentity();
    g.Ortho(0.0, width, height, 0.0, -1.0, 1.0);
    g.MatrixMode(kModelview);
    g.LoadIdentity();
    g.TexParameteri(kTexture2d, kTextureWrapS, kRepeat);
    g.TexParameteri(kTexture2d, kTextureWrapT, kRepeat);
    g.TexParameteri(kTexture2d, kTextureMagFilter, kLinear);
    g.TexParameteri(kTexture2d, kTextureMinFilter, kLinear);
    g.TexEnvf(kTextureEnv, kTextureEnvMode, kDecal);
    g.Enable(kTexture2d);
    // Only a 16-bit frame replaces the texture; otherwise the previous picture is shown again.
    if (convert) convertFrame();
    // The whole texture is specified anew on the default texture object every frame.
    g.TexImage2D(kTexture2d, 0, kRgb, kTextureSize, kTextureSize, 0, kRgba, kUnsignedByte,
                 textureToUpload(width, height));
    // Texel (x, y) lands on frame pixel (x, y).
    constexpr gl::GLfloat kSize = kTextureSize;
    g.Begin(kQuads);
    g.TexCoord2f(0, 0);
    g.Vertex2f(0, 0);
    g.TexCoord2f(0, 1);
    g.Vertex2f(0, kSize);
    g.TexCoord2f(1, 1);
    g.Vertex2f(kSize, kSize);
    g.TexCoord2f(1, 0);
    g.Vertex2f(kSize, 0);
    g.End();
    swapBuffers();
}
}  // namespace

void drawFrame() {
    raiseVideoInterrupt();
    if (!gl::loaded()) {
        // No library, no picture; the program still sees its frame converted.
        convertFrame();
        return;
    }
    present(true);
}

void redrawFrame() {
    if (gl::loaded()) present(false);
}

void video::resetForTest() { swapBuffers = noSwap; }
