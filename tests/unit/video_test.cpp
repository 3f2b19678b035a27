// The video routines through a recording OpenGL table: the initial state, the per-frame draw for
// each VI status and width, the video interrupt, the draw without a GL library, the pixel format,
// and loading the real libraries.
#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cpu/R4300i.h"
#include "devices/DeviceRegisters.h"
#include "emulation/FrameBuffer.h"
#include "emulation/Loop.h"
#include "emulation/Video.h"
#include "memory/memory.h"
#include "platform/GlBinding.h"
#include "support/RecordingGl.h"
#include "support/TestMachine.h"

namespace {
using Calls = std::vector<std::string>;
using Texel = std::array<std::uint8_t, 4>;
constexpr std::uint8_t kStale = 0x5A;
// Fills the texture with kStale, as nothing the conversion writes: every line converts anew.
void staleTexture() {
    std::memset(textureBuffer, kStale, sizeof textureBuffer);
    framebuffer::forgetConvertedLines();
}
constexpr Texel kStaleTexel{kStale, kStale, kStale, kStale};
constexpr Texel kWhite{248, 248, 248, 255};

const Calls kInitGlState = {
    "MatrixMode(0x1701)",  "LoadIdentity()", "Frustum(-4, 4, -2.704225, 2.704225, 4, 4096)",
    "MatrixMode(0x1700)",  "Clear(0x100)",   "Enable(0xDE1)",
    "Hint(0xC50, 0x1101)", "Disable(0xB71)",
};

// One frame's calls; only the projection depends on the frame.
Calls drawCalls(const std::string& ortho) {
    return {
        "Clear(0x4100)",
        "MatrixMode(0x1701)",
        "LoadIdentity()",
        ortho,
        "MatrixMode(0x1700)",
        "LoadIdentity()",
        "TexParameteri(0xDE1, 0x2802, 0x2901)",
        "TexParameteri(0xDE1, 0x2803, 0x2901)",
        "TexParameteri(0xDE1, 0x2800, 0x2601)",
        "TexParameteri(0xDE1, 0x2801, 0x2601)",
        "TexEnvf(0x2300, 0x2200, 8449)",
        "Enable(0xDE1)",
        "TexImage2D(0xDE1, 0, 0x1907, 512, 512, 0, 0x1908, 0x1401, other)",
        "Begin(0x7)",
        "TexCoord2f(0, 0)",
        "Vertex2f(0, 0)",
        "TexCoord2f(0, 1)",
        "Vertex2f(0, 512)",
        "TexCoord2f(1, 1)",
        "Vertex2f(512, 512)",
        "TexCoord2f(1, 0)",
        "Vertex2f(512, 0)",
        "End()",
        "swap",
    };
}

Texel texelOf(const std::uint8_t* pixels, int x, int y) {
    const std::uint8_t* t = pixels + 4 * (y * kTextureSize + x);
    return {t[0], t[1], t[2], t[3]};
}

class VideoTest : public MachineTest {
  protected:
    void SetUp() override {
        MachineTest::SetUp();
        glRecord = {};
        gl::install(recordingBinding());
        swapBuffers = recordSwap;
        staleTexture();
    }
    void TearDown() override {
        gl::unloadLibraries();
        video::resetForTest();
    }
    // A frame whose first pixel is white, with no interrupt pending.
    static void setFrame(std::uint32_t status, std::uint32_t origin, std::uint32_t width) {
        setRegWord(viRegs, vi::kStatus, status);
        setRegWord(viRegs, vi::kOrigin, origin);
        setRegWord(viRegs, vi::kWidth, width);
        storeHalf(0x80000000 | (origin & 0x1FFFFFFF), 0xFFFF);
        setRegWord(miRegs, mi::kIntr, 0);
        cop0[cop0reg::kCause] = 0;
    }
    static void expectVideoInterrupt() {
        EXPECT_EQ(regWord(miRegs, mi::kIntr), 0x08u);
        EXPECT_EQ(cop0[cop0reg::kCause], 0x400u);
    }
};

TEST_F(VideoTest, InitialStateCallsInOrder) {
    initGlState();
    EXPECT_EQ(glRecord.calls, kInitGlState);

    glRecord = {};
    initViewportAndState(320, 240);
    Calls expected = {"Viewport(0, 0, 320, 240)"};
    expected.insert(expected.end(), kInitGlState.begin(), kInitGlState.end());
    EXPECT_EQ(glRecord.calls, expected);
}

TEST_F(VideoTest, DrawFrameForEachStatusAndWidth) {
    const struct {
        std::uint32_t status, origin, width;
        const char* ortho;
        bool converts;
    } rows[] = {
        {2, 0x00100000, 320, "Ortho(0, 320, 240, 0, -1, 1)", true},
        {2, 0xA0100000, 640, "Ortho(0, 640, 480, 0, -1, 1)", true},
        {0x3012, 0x00200000, 320, "Ortho(0, 320, 240, 0, -1, 1)", true},  // bits 1-0 count
        {3, 0x00100000, 320, "Ortho(0, 320, 240, 0, -1, 1)", false},
        {0, 0x00100000, 320, "Ortho(0, 320, 240, 0, -1, 1)", false},
        {1, 0x00100000, 2, "Ortho(0, 2, 1, 0, -1, 1)", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.ortho);
        SCOPED_TRACE(row.status);
        glRecord = {};
        staleTexture();
        setFrame(row.status, row.origin, row.width);

        drawFrame();

        EXPECT_EQ(glRecord.calls, drawCalls(row.ortho));
        expectVideoInterrupt();
        // What was uploaded is the frame of this draw, or the previous texture unchanged.
        ASSERT_EQ(glRecord.uploadedPixels.size(), sizeof textureBuffer);
        const Texel first = row.converts ? kWhite : kStaleTexel;
        EXPECT_EQ(texelOf(glRecord.uploadedPixels.data(), 0, 0), first);
        EXPECT_EQ(texelOf(textureBuffer, 0, 0), first);
        EXPECT_EQ(texelOf(textureBuffer, 511, 511),
                  row.converts ? (Texel{0, 0, 0, 255}) : kStaleTexel);
    }
}

// Linear filtering blends each edge texel of the picture with its neighbour outside it (the
// texture repeats): the uploaded texture has copies of the picture's own edges there, and the
// picture itself and the converted texture are unchanged.
TEST_F(VideoTest, UploadedTextureRepeatsThePicturesOwnEdges) {
    const struct {
        std::uint32_t width;  // the picture is width x (width * 3 / 4)
    } rows[] = {{320}, {2}, {64}, {510}, {511}, {512}, {640}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.width);
        glRecord = {};
        // A texture in which every texel differs from its neighbours.
        for (int i = 0; i < kTextureSize * kTextureSize; ++i) {
            const std::uint32_t v = 0x9E3779B9u * static_cast<std::uint32_t>(i + 1);
            std::memcpy(textureBuffer + 4 * i, &v, 4);
        }
        const std::vector<std::uint8_t> converted(textureBuffer,
                                                  textureBuffer + sizeof textureBuffer);
        setRegWord(viRegs, vi::kStatus, 0);  // no conversion: the texture above is drawn
        setRegWord(viRegs, vi::kWidth, row.width);
        redrawFrame();
        ASSERT_EQ(glRecord.uploadedPixels.size(), sizeof textureBuffer);
        EXPECT_TRUE(std::equal(converted.begin(), converted.end(), textureBuffer));
        const std::uint8_t* up = glRecord.uploadedPixels.data();
        const int w = static_cast<int>(std::min<std::uint32_t>(row.width, kTextureSize));
        const int h = static_cast<int>(std::min<std::uint32_t>(row.width * 3 / 4, kTextureSize));
        auto picture = [&](int x, int y) {  // the picture's texel nearest to (x, y)
            return texelOf(converted.data(), std::clamp(x, 0, w - 1), std::clamp(y, 0, h - 1));
        };
        int wrong = 0;
        // Every texel a filter can reach from inside the picture: one around it, the repeat
        // taking -1 to 511.
        for (int y = -1; y <= h; ++y) {
            for (int x = -1; x <= w; ++x) {
                const int tx = (x + kTextureSize) % kTextureSize;
                const int ty = (y + kTextureSize) % kTextureSize;
                // A picture as wide as the texture has its own column in the repeat.
                const bool inside = x >= 0 && x < w && y >= 0 && y < h;
                const bool wrapsIntoPicture =
                    (x == w && w == kTextureSize) || (y == h && h == kTextureSize) ||
                    (x == -1 && w >= kTextureSize - 1) || (y == -1 && h >= kTextureSize - 1);
                if (wrapsIntoPicture) continue;
                const Texel want = inside ? texelOf(converted.data(), x, y) : picture(x, y);
                if (texelOf(up, tx, ty) != want && ++wrong <= 3) {
                    ADD_FAILURE() << "texel " << tx << ", " << ty << " for " << x << ", " << y;
                }
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(VideoTest, RedrawShowsTheLastTextureAgainWithoutInterruptOrConversion) {
    setFrame(2, 0x00100000, 320);
    redrawFrame();
    EXPECT_EQ(glRecord.calls, drawCalls("Ortho(0, 320, 240, 0, -1, 1)"));
    EXPECT_EQ(regWord(miRegs, mi::kIntr), 0u);
    EXPECT_EQ(cop0[cop0reg::kCause], 0u);
    ASSERT_EQ(glRecord.uploadedPixels.size(), sizeof textureBuffer);
    EXPECT_EQ(texelOf(glRecord.uploadedPixels.data(), 0, 0), kStaleTexel);
    EXPECT_EQ(texelOf(textureBuffer, 0, 0), kStaleTexel);

    glRecord = {};
    gl::unloadLibraries();
    redrawFrame();
    EXPECT_EQ(glRecord.calls, Calls{});
}

TEST_F(VideoTest, DrawFrameWithNothingLoadedOnlyRaisesAndConverts) {
    gl::unloadLibraries();
    EXPECT_FALSE(gl::loaded());
    setFrame(2, 0x00100000, 320);

    drawFrame();

    EXPECT_EQ(glRecord.calls, Calls{});  // neither GL calls nor a buffer swap
    expectVideoInterrupt();
    EXPECT_EQ(texelOf(textureBuffer, 0, 0), kWhite);
    // The empty table stays harmless for callers that do not ask loaded() first.
    setViewport(320, 240);
    initGlState();
    EXPECT_EQ(glRecord.calls, Calls{});
}

TEST_F(VideoTest, FrameTickRunsTheInstalledDrawOnTheUserInterfaceThread) {
    const FrameDrawScope draw(drawFrame);
    setFrame(2, 0x00100000, 320);

    frameTick();

    EXPECT_EQ(hostRecord.synchronizeCalls, 1);
    EXPECT_EQ(glRecord.calls, drawCalls("Ortho(0, 320, 240, 0, -1, 1)"));
    expectVideoInterrupt();
}

TEST(PixelFormat, DescriptorBytesInThePlatformLayout) {
    // Little-endian words: size 40, version 1, flags 0x25, 16 colour bits at offset 9, 16 depth
    // bits at offset 23, everything else zero.
    std::array<std::uint8_t, 40> expected{};
    expected[0] = 40;
    expected[2] = 1;
    expected[4] = 0x25;
    expected[9] = 16;
    expected[23] = 16;
    std::array<std::uint8_t, 40> bytes{};
    std::memcpy(bytes.data(), &pixelFormatDescriptor, sizeof bytes);
    EXPECT_EQ(bytes, expected);
}

TEST(PixelFormat, SurfaceRequestDecodesTheDescriptor) {
    const SurfaceRequest ours = surfaceRequest(pixelFormatDescriptor);
    EXPECT_TRUE(ours.doubleBuffer);
    EXPECT_EQ(ours.colorBits, 16);
    EXPECT_EQ(ours.depthBits, 16);
    EXPECT_EQ(ours.stencilBits, 0);

    PixelFormatDescriptor single = pixelFormatDescriptor;
    single.dwFlags = kPfdDrawToWindow | kPfdSupportOpenGl;
    single.cColorBits = 24;
    single.cDepthBits = 24;
    single.cStencilBits = 8;
    const SurfaceRequest other = surfaceRequest(single);
    EXPECT_FALSE(other.doubleBuffer);
    EXPECT_EQ(other.colorBits, 24);
    EXPECT_EQ(other.depthBits, 24);
    EXPECT_EQ(other.stencilBits, 8);
}

// Whether the system has the library (the machine may lack it; CI installs it).
bool systemHas(const char* library) {
    void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (handle) dlclose(handle);
    return handle != nullptr;
}

TEST_F(VideoTest, LoadsTheSystemLibrariesAndUnloadsThem) {
    if (!systemHas("libGL.so.1") || !systemHas("libGLU.so.1")) {
        GTEST_SKIP() << "libGL.so.1 or libGLU.so.1 is not installed";
    }
    gl::unloadLibraries();
    ASSERT_TRUE(gl::loadLibraries());
    EXPECT_TRUE(gl::loaded());

    // Every entry is the library's function of that name.
    void* lib = dlopen("libGL.so.1", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr);
    const gl::Binding& b = gl::binding;
    const struct {
        const char* name;
        void* entry;
    } entries[] = {
        {"glMatrixMode", reinterpret_cast<void*>(b.MatrixMode)},
        {"glLoadIdentity", reinterpret_cast<void*>(b.LoadIdentity)},
        {"glFrustum", reinterpret_cast<void*>(b.Frustum)},
        {"glOrtho", reinterpret_cast<void*>(b.Ortho)},
        {"glClear", reinterpret_cast<void*>(b.Clear)},
        {"glEnable", reinterpret_cast<void*>(b.Enable)},
        {"glDisable", reinterpret_cast<void*>(b.Disable)},
        {"glHint", reinterpret_cast<void*>(b.Hint)},
        {"glViewport", reinterpret_cast<void*>(b.Viewport)},
        {"glTexParameteri", reinterpret_cast<void*>(b.TexParameteri)},
        {"glTexEnvf", reinterpret_cast<void*>(b.TexEnvf)},
        {"glTexImage2D", reinterpret_cast<void*>(b.TexImage2D)},
        {"glBegin", reinterpret_cast<void*>(b.Begin)},
        {"glEnd", reinterpret_cast<void*>(b.End)},
        {"glTexCoord2f", reinterpret_cast<void*>(b.TexCoord2f)},
        {"glVertex2f", reinterpret_cast<void*>(b.Vertex2f)},
    };
    static_assert(std::size(entries) * sizeof(void*) == sizeof(gl::Binding));
    for (const auto& e : entries) {
        SCOPED_TRACE(e.name);
        EXPECT_NE(e.entry, nullptr);
        EXPECT_EQ(e.entry, dlsym(lib, e.name));
    }
    dlclose(lib);

    EXPECT_TRUE(gl::loadLibraries());  // a second load keeps the loaded table
    EXPECT_EQ(reinterpret_cast<void*>(gl::binding.Begin), entries[12].entry);

    gl::unloadLibraries();
    EXPECT_FALSE(gl::loaded());
    EXPECT_EQ(gl::binding.Begin, gl::emptyBinding().Begin);
}

TEST_F(VideoTest, FailedLoadLeavesNothingLoaded) {
    const bool haveGl = systemHas("libGL.so.1");
    const struct {
        const char* gl;
        const char* glu;
        bool needsGl;
    } rows[] = {
        {"libpelko64-missing.so.1", "libGLU.so.1", false},
        {"libGL.so.1", "libpelko64-missing.so.1", true},
        {"libm.so.6", "libm.so.6", false},  // opens, but has no GL entry points
    };
    for (const auto& row : rows) {
        if (row.needsGl && !haveGl) continue;
        SCOPED_TRACE(row.gl);
        SCOPED_TRACE(row.glu);
        // The recording table was current; a failed load replaces it by the empty one.
        gl::install(recordingBinding());
        glRecord = {};
        EXPECT_FALSE(gl::loadLibraries(row.gl, row.glu));
        EXPECT_FALSE(gl::loaded());
        EXPECT_EQ(gl::binding.Begin, gl::emptyBinding().Begin);
        drawFrame();
        EXPECT_EQ(glRecord.calls, Calls{});
    }
}
}  // namespace
