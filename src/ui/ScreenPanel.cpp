// ScreenPanel: the drawing surface and the video setup sequence.
#include "ui/ScreenPanel.h"

#include <QOpenGLContext>
#include <QPalette>
#include <QPlatformSurfaceEvent>
#include <QResizeEvent>
#include <QSurfaceFormat>
#include <QWindow>

#include "emulation/Video.h"
#include "engine/ThreadControl.h"
#include "platform/GlBinding.h"
#include "ui/QtHost.h"

namespace {
TScreenPanel* drawingPanel = nullptr;  // the panel whose context drawFrame presents

// The surface format pixelFormatDescriptor asks for: RGBA, double-buffered, 16 colour bits
// (5-6-5), a 16-bit depth buffer, a legacy context for the immediate-mode drawing.
QSurfaceFormat formatFromDescriptor() {
    const SurfaceRequest request = surfaceRequest(pixelFormatDescriptor);
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setProfile(QSurfaceFormat::NoProfile);
    format.setVersion(1, 1);
    format.setSwapBehavior(request.doubleBuffer ? QSurfaceFormat::DoubleBuffer
                                                : QSurfaceFormat::SingleBuffer);
    if (request.colorBits == 16) {
        format.setRedBufferSize(5);
        format.setGreenBufferSize(6);
        format.setBlueBufferSize(5);
    } else if (request.colorBits > 0) {
        const int each = request.colorBits / 3;
        format.setRedBufferSize(each);
        format.setGreenBufferSize(each);
        format.setBlueBufferSize(each);
    }
    format.setAlphaBufferSize(0);
    format.setDepthBufferSize(request.depthBits);
    format.setStencilBufferSize(request.stencilBits);
    return format;
}
}  // namespace

TScreenPanel::TScreenPanel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ScreenPanel"));
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::black);
    setPalette(p);
}

TScreenPanel::~TScreenPanel() { releaseVideo(); }

void TScreenPanel::createSurface() {
    surface_ = new QWindow();
    surface_->setObjectName(QStringLiteral("ScreenSurface"));
    surface_->setSurfaceType(QSurface::OpenGLSurface);
    surface_->setFormat(formatFromDescriptor());
    surface_->installEventFilter(this);
    container_ = QWidget::createWindowContainer(surface_, this);
    container_->setObjectName(QStringLiteral("ScreenContainer"));
    container_->setGeometry(rect());
}

void TScreenPanel::setupVideo() {
    if (surface_ == nullptr) createSurface();
    container_->setGeometry(rect());
    container_->show();
    container_->raise();
    if (surface_->handle() == nullptr) surface_->create();

    // A new context each time; the previous one is released.
    auto* next = new QOpenGLContext(this);
    next->setFormat(surface_->requestedFormat());
    if (!next->create()) {
        delete next;
        qthost::showErrorBox(window(), QStringLiteral("ChoosePixelFormat failed."));
        return;
    }
    if (context_ != nullptr) {
        context_->doneCurrent();
        delete context_;
    }
    context_ = next;
    drawingPanel = this;
    swapBuffers = swapCurrent;
    if (!context_->makeCurrent(surface_)) {
        qthost::showErrorBox(window(), QStringLiteral("SetPixelFormat failed."));
        return;
    }
    initViewportAndState(width(), height());
}

bool TScreenPanel::surfaceShown() const {
    return container_ != nullptr && container_->isVisible() && context_ != nullptr;
}

void TScreenPanel::releaseVideo() {
    if (context_ != nullptr) {
        context_->doneCurrent();
        delete context_;
        context_ = nullptr;
    }
    if (drawingPanel == this) {
        drawingPanel = nullptr;
        swapBuffers = [] {};
    }
}

bool TScreenPanel::eventFilter(QObject* watched, QEvent* event) {
    // A native window that is exposed (a menu or window that lay over it went away) shows
    // whatever was there until it is drawn again. The emulation draws it at every frame; while
    // nothing runs or the run holds, the last picture is drawn again here.
    if (watched == surface_ && event->type() == QEvent::Expose) redrawIfAtRest();
    // The native surface goes when the window is recreated (the fullscreen switch changes its
    // flags): no context may stay current on it. The next video setup makes a new one.
    if (watched == surface_ && event->type() == QEvent::PlatformSurface &&
        static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType() ==
            QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed) {
        releaseVideo();
    }
    return QWidget::eventFilter(watched, event);
}

void TScreenPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (container_ != nullptr) container_->setGeometry(rect());
    // The video setup sets the viewport to the panel's size at that moment; the layout may size
    // the panel later (entering fullscreen removes the menu and status bars after the setup).
    if (makeCurrent()) {
        setViewport(width(), height());
        redrawIfAtRest();
    }
}

bool TScreenPanel::makeCurrent() {
    return context_ != nullptr && surface_ != nullptr && surface_->handle() != nullptr &&
           context_->makeCurrent(surface_);
}

void TScreenPanel::redrawIfAtRest() {
    // The running thread draws its own frames; the picture is read only while it stands still.
    if (threadctl::exists() && !threadctl::held()) return;
    if (!surface_->isExposed() || !makeCurrent()) return;
    redrawFrame();
}

void TScreenPanel::swapCurrent() {
    TScreenPanel* panel = drawingPanel;
    if (panel == nullptr || panel->context_ == nullptr || !panel->surface_->isExposed()) return;
    panel->context_->swapBuffers(panel->surface_);
}
