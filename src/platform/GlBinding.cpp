// GlBinding: loading the OpenGL library and resolving its entry points.
#include "platform/GlBinding.h"

#include <dlfcn.h>

namespace gl {
namespace {
// Drawing code reaches GL through one table of function pointers, which is swapped as a whole
// between these do-nothing stubs, the entries resolved from the opened libraries, and a table
// passed to install(). The library handles, the flag and the table change together, so loaded()
// can answer from the flag alone. Going back to the stubs rather than to nulls means a call after
// an unload lands in an empty body.
void noMatrixMode(GLenum) {}
void noLoadIdentity() {}
void noFrustum(GLdouble, GLdouble, GLdouble, GLdouble, GLdouble, GLdouble) {}
void noOrtho(GLdouble, GLdouble, GLdouble, GLdouble, GLdouble, GLdouble) {}
void noClear(GLbitfield) {}
void noEnable(GLenum) {}
void noDisable(GLenum) {}
void noHint(GLenum, GLenum) {}
void noViewport(GLint, GLint, GLsizei, GLsizei) {}
void noTexParameteri(GLenum, GLenum, GLint) {}
void noTexEnvf(GLenum, GLenum, GLfloat) {}
void noTexImage2D(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*) {}
void noBegin(GLenum) {}
void noEnd() {}
void noTexCoord2f(GLfloat, GLfloat) {}
void noVertex2f(GLfloat, GLfloat) {}

void* glHandle = nullptr;
void* gluHandle = nullptr;
bool tableLoaded = false;

void closeLibraries() {
    if (gluHandle) dlclose(gluHandle);
    if (glHandle) dlclose(glHandle);
    gluHandle = nullptr;
    glHandle = nullptr;
}

// Looks `name` up in libGL and stores it in `entry`; false when the library lacks it.
template <typename F>
bool resolve(F& entry, const char* name) {
    void* symbol = dlsym(glHandle, name);
    if (!symbol) return false;
    // POSIX guarantees that a dlsym result for a function converts to a function pointer.
    entry = reinterpret_cast<F>(symbol);
    return true;
}
}  // namespace

Binding emptyBinding() {
    return {noMatrixMode, noLoadIdentity, noFrustum,    noOrtho,         noClear,   noEnable,
            noDisable,    noHint,         noViewport,   noTexParameteri, noTexEnvf, noTexImage2D,
            noBegin,      noEnd,          noTexCoord2f, noVertex2f};
}

Binding binding = emptyBinding();

bool loadLibraries() { return loadLibraries("libGL.so.1", "libGLU.so.1"); }

bool loadLibraries(const char* glLibrary, const char* gluLibrary) {
    // A table from install() sets the flag but leaves glHandle null, so it does not count as
    // loaded here and the libraries replace it.
    if (tableLoaded && glHandle) return true;
    unloadLibraries();
    glHandle = dlopen(glLibrary, RTLD_NOW | RTLD_LOCAL);
    // No entry is resolved from GLU, yet the load fails without it because the chain below tests
    // gluHandle first.
    gluHandle = glHandle ? dlopen(gluLibrary, RTLD_NOW | RTLD_LOCAL) : nullptr;
    // Filled in a local, so a symbol missing halfway through leaves the stubs from
    // unloadLibraries() current instead of a half-filled table.
    Binding table{};
    const bool ok =
        gluHandle && resolve(table.MatrixMode, "glMatrixMode") &&
        resolve(table.LoadIdentity, "glLoadIdentity") && resolve(table.Frustum, "glFrustum") &&
        resolve(table.Ortho, "glOrtho") && resolve(table.Clear, "glClear") &&
        resolve(table.Enable, "glEnable") && resolve(table.Disable, "glDisable") &&
        resolve(table.Hint, "glHint") && resolve(table.Viewport, "glViewport") &&
        resolve(table.TexParameteri, "glTexParameteri") && resolve(table.TexEnvf, "glTexEnvf") &&
        resolve(table.TexImage2D, "glTexImage2D") && resolve(table.Begin, "glBegin") &&
        resolve(table.End, "glEnd") && resolve(table.TexCoord2f, "glTexCoord2f") &&
        resolve(table.Vertex2f, "glVertex2f");
    if (!ok) {
        closeLibraries();
        return false;
    }
    binding = table;
    tableLoaded = true;
    return true;
}

void unloadLibraries() {
    // The stubs go in before the libraries close, since the old pointers lead into code that
    // dlclose may unmap.
    binding = emptyBinding();
    tableLoaded = false;
    closeLibraries();
}

bool loaded() { return tableLoaded; }

void install(const Binding& table) {
    closeLibraries();
    binding = table;
    tableLoaded = true;
}
}  // namespace gl
