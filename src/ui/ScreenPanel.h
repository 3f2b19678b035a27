// ScreenPanel: the black panel of the main window and its OpenGL drawing surface, a native child
// window (a QWindow with an OpenGL surface inside a container widget). Each video setup makes a
// new context for it and releases the previous one.
#pragma once

#include <QWidget>

class QOpenGLContext;
class QWindow;

class TScreenPanel : public QWidget {
  public:
    explicit TScreenPanel(QWidget* parent);
    ~TScreenPanel() override;

    // The video setup: the surface with the pixel format of pixelFormatDescriptor, a new
    // rendering context made current on this thread, the viewport set to the panel's size and
    // the initial OpenGL state. A context that cannot be made is reported in an error box
    // ("ChoosePixelFormat failed.", "SetPixelFormat failed.") and the sequence goes on.
    void setupVideo();
    // Releases the context and hides the surface (before the GL libraries are unloaded).
    void releaseVideo();

    // The drawing surface is shown over the panel (after a video setup with OpenGL).
    bool surfaceShown() const;

    // The native surface and the current context, null before the first setup.
    QWindow* surface() const { return surface_; }
    QOpenGLContext* context() const { return context_; }

  protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void createSurface();
    // Makes the context current on the surface; false before the first setup.
    bool makeCurrent();
    // Draws the last converted frame again when no emulation thread runs or it holds.
    void redrawIfAtRest();
    static void swapCurrent();

    QWindow* surface_ = nullptr;
    QWidget* container_ = nullptr;
    QOpenGLContext* context_ = nullptr;
};
