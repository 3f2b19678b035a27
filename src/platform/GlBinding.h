// GlBinding: the OpenGL 1.1 entry points the video code uses, taken from the system's libGL at
// run time. Nothing calls the platform's GL functions directly; a table of pointers stands between,
// which the tests replace by a recording one.
#pragma once

namespace gl {
using GLenum = unsigned int;
using GLbitfield = unsigned int;
using GLint = int;
using GLsizei = int;
using GLfloat = float;
using GLdouble = double;

// One pointer per GL entry point, named after the function without its "gl" prefix.
struct Binding {
    void (*MatrixMode)(GLenum mode);
    void (*LoadIdentity)();
    void (*Frustum)(GLdouble left, GLdouble right, GLdouble bottom, GLdouble top, GLdouble zNear,
                    GLdouble zFar);
    void (*Ortho)(GLdouble left, GLdouble right, GLdouble bottom, GLdouble top, GLdouble zNear,
                  GLdouble zFar);
    void (*Clear)(GLbitfield mask);
    void (*Enable)(GLenum cap);
    void (*Disable)(GLenum cap);
    void (*Hint)(GLenum target, GLenum mode);
    void (*Viewport)(GLint x, GLint y, GLsizei width, GLsizei height);
    void (*TexParameteri)(GLenum target, GLenum pname, GLint param);
    void (*TexEnvf)(GLenum target, GLenum pname, GLfloat param);
    void (*TexImage2D)(GLenum target, GLint level, GLint internalFormat, GLsizei width,
                       GLsizei height, GLint border, GLenum format, GLenum type,
                       const void* pixels);
    void (*Begin)(GLenum mode);
    void (*End)();
    void (*TexCoord2f)(GLfloat s, GLfloat t);
    void (*Vertex2f)(GLfloat x, GLfloat y);
};

// The current table. With nothing loaded every entry is a function that does nothing, so a stray
// call is harmless; callers that draw test loaded() first.
extern Binding binding;

// The table with nothing loaded: every entry does nothing.
Binding emptyBinding();

// Opens libGL.so.1 and libGLU.so.1 and resolves every entry from libGL. On any failure nothing
// stays open and the empty table stays current. Returns true at once if already loaded.
bool loadLibraries();
// The same with other library names (a test can name one that is missing or lacks the entries).
bool loadLibraries(const char* glLibrary, const char* gluLibrary);

// Closes both libraries and makes the empty table current; also drops a table from install().
void unloadLibraries();

// Whether the current table is a real one: loaded from the libraries or installed.
bool loaded();

// Makes `table` current and counts as loaded (for tests, which record the calls). Closes the
// libraries if they were open.
void install(const Binding& table);
}  // namespace gl
