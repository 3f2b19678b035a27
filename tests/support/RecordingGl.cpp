// RecordingGl: the recording OpenGL table.
#include "support/RecordingGl.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "emulation/FrameBuffer.h"

// Stands in for OpenGL by turning each call into a line of text. The table's functions format
// their arguments with hex, num and pointer, and record joins them and appends the line to the
// shared glRecord, where swaps land too. Nothing here empties the call list, so a test clears it
// before the calls it wants to compare.
GlRecord glRecord;

namespace {
using namespace gl;

std::string hex(unsigned v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", v);
    return text;
}
template <typename T>
std::string num(T v) {
    char text[64];
    // to_chars writes no terminating zero, so the string is cut at the returned end; 1.0 gives "1"
    // and 0.5 gives "0.5".
    const auto end = std::to_chars(text, text + sizeof text, v).ptr;
    return std::string(text, end);
}
std::string pointer(const void* p) {
    // Names instead of addresses keep the expected lines the same from run to run.
    if (p == textureBuffer) return "textureBuffer";
    return p ? "other" : "null";
}
template <typename... T>
void record(const char* name, const T&... args) {
    // The separator is added only once the line holds text, so "0xB71" and "0x1" become "0xB71,
    // 0x1", and no arguments leave "()".
    std::string line;
    ((line += line.empty() ? "" : ", ", line += args), ...);
    glRecord.calls.push_back(std::string(name) + "(" + line + ")");
}

void matrixMode(GLenum m) { record("MatrixMode", hex(m)); }
void loadIdentity() { record("LoadIdentity"); }
void frustum(GLdouble l, GLdouble r, GLdouble b, GLdouble t, GLdouble n, GLdouble f) {
    record("Frustum", num(l), num(r), num(b), num(t), num(n), num(f));
}
void ortho(GLdouble l, GLdouble r, GLdouble b, GLdouble t, GLdouble n, GLdouble f) {
    record("Ortho", num(l), num(r), num(b), num(t), num(n), num(f));
}
void clear(GLbitfield m) { record("Clear", hex(m)); }
void enable(GLenum c) { record("Enable", hex(c)); }
void disable(GLenum c) { record("Disable", hex(c)); }
void hint(GLenum t, GLenum m) { record("Hint", hex(t), hex(m)); }
void viewport(GLint x, GLint y, GLsizei w, GLsizei h) {
    record("Viewport", num(x), num(y), num(w), num(h));
}
void texParameteri(GLenum t, GLenum n, GLint p) {
    record("TexParameteri", hex(t), hex(n), hex(static_cast<unsigned>(p)));
}
void texEnvf(GLenum t, GLenum n, GLfloat p) { record("TexEnvf", hex(t), hex(n), num(p)); }
void texImage2D(GLenum target, GLint level, GLint internal, GLsizei w, GLsizei h, GLint border,
                GLenum format, GLenum type, const void* pixels) {
    record("TexImage2D", hex(target), num(level), hex(static_cast<unsigned>(internal)), num(w),
           num(h), num(border), hex(format), hex(type), pointer(pixels));
    // Cleared on every upload, so a null pointer or another size leaves it empty rather than
    // holding an earlier picture.
    glRecord.uploadedPixels.clear();
    if (pixels && w == kTextureSize && h == kTextureSize) {
        const auto* bytes = static_cast<const std::uint8_t*>(pixels);
        glRecord.uploadedPixels.assign(bytes, bytes + kTextureSize * kTextureSize * 4);
    }
}
void begin(GLenum m) { record("Begin", hex(m)); }
void end() { record("End"); }
void texCoord2f(GLfloat s, GLfloat t) { record("TexCoord2f", num(s), num(t)); }
void vertex2f(GLfloat x, GLfloat y) { record("Vertex2f", num(x), num(y)); }
}  // namespace

gl::Binding recordingBinding() {
    // Filled by position, so the order must follow the fields of gl::Binding; enable and disable
    // share a signature, and swapping them would still compile.
    return {matrixMode, loadIdentity,  frustum, ortho,      clear, enable, disable,    hint,
            viewport,   texParameteri, texEnvf, texImage2D, begin, end,    texCoord2f, vertex2f};
}

void recordSwap() { glRecord.calls.push_back("swap"); }
