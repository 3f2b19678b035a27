// The picture through the real OpenGL library on an X server (Xvfb in the test script): the demo
// cartridge loaded and started, frames drawn into ScreenPanel's native surface, the frame rate
// in the status bar. Without DISPLAY the test counts as skipped.
#include <cstdlib>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QOpenGLContext>
#include <QPixmap>
#include <QScreen>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include "GuiTestSupport.h"
#include "platform/GlBinding.h"
#include "ui/ScreenPanel.h"

namespace {
// The demo's bar colours as the conversion gives them (5 bits per channel, shifted by 3), in
// the order the bars move through them: white, yellow, cyan, green, magenta, red, blue, black.
const QColor kBarColours[8] = {{248, 248, 248}, {248, 248, 0}, {0, 248, 248}, {0, 248, 0},
                               {248, 0, 248},   {248, 0, 0},   {0, 0, 248},   {0, 0, 0}};

int barColourIndex(QColor c) {
    for (int i = 0; i < 8; ++i) {
        const QColor& k = kBarColours[i];
        if (std::abs(c.red() - k.red()) <= 8 && std::abs(c.green() - k.green()) <= 8 &&
            std::abs(c.blue() - k.blue()) <= 8) {
            return i;
        }
    }
    return -1;
}

// What the X server shows of a widget, native child windows included.
QImage onScreen(QWidget* w) {
    const QPoint at = w->mapToGlobal(QPoint(0, 0));
    return w->screen()->grabWindow(0, at.x(), at.y(), w->width(), w->height()).toImage();
}

// The colour index of each of the eight 40-pixel bars, sampled across the middle row of the
// panel, which shows the 320-pixel frame stretched to its width.
QList<int> barsShown(TScreenPanel* panel) {
    const QImage picture = onScreen(panel);
    QList<int> bars;
    for (int b = 0; b < 8; ++b) {
        const int x = (40 * b + 20) * picture.width() / 320;
        bars << barColourIndex(picture.pixelColor(x, picture.height() / 2));
    }
    return bars;
}

// Bar b shows colour (b + f) AND 7 for the frame count f: consecutive colours left to right.
bool isBarPattern(const QList<int>& bars) {
    if (bars.size() != 8 || bars[0] < 0) return false;
    for (int b = 1; b < 8; ++b) {
        if (bars[b] != (bars[0] + b) % 8) return false;
    }
    return true;
}
}  // namespace

class PictureTest : public QObject {
    Q_OBJECT

  private:
    QTemporaryDir dir;

  private slots:
    void demoDrawsItsBars() {
        ProgramWindows windows(dir.path(), ProgramWindows::OpenGl::kLoaded);
        QVERIFY(gl::loaded());
        DialogAnswers answers;
        Form1->show();
        QVERIFY(QTest::qWaitForWindowExposed(Form1));
        auto* panel = Form1->findChild<TScreenPanel*>(QStringLiteral("ScreenPanel"));
        QVERIFY(panel != nullptr);
        QTest::qWait(200);
        // Before Start: the logo on the black panel.
        const QImage before = onScreen(Form1);
        before.save(QStringLiteral("main-window-before-start.png"));
        const QImage panelBefore = onScreen(panel);
        QCOMPARE(panelBefore.pixelColor(1, 1), QColor(Qt::black));
        QVERIFY(barColourIndex(panelBefore.pixelColor(100, 80)) != 7);

        app::openFromCommandLine(demoRom());
        QVERIFY(answers.messageTexts().contains(QString::fromLatin1(pelko::kStartMessage)));
        QVERIFY(panel->context() != nullptr && panel->context()->isValid());
        QVERIFY(QTest::qWaitFor([] { return frameTicks() >= 5; }, 30000));
        const QString rate = Form1->StatusBar1->currentMessage();
        QVERIFY2(rate.startsWith(QStringLiteral("~ ")), qPrintable(rate));
        QVERIFY(rate.endsWith(QStringLiteral(" FPS (This is only the fps of Pelko64 screen)")));

        QList<int> bars;
        QVERIFY(QTest::qWaitFor(
            [&] {
                bars = barsShown(panel);
                return isBarPattern(bars);
            },
            10000));
        onScreen(Form1).save(QStringLiteral("main-window-after-start.png"));
        // The bars move on: another frame count shows another first colour.
        const int first = bars[0];
        QVERIFY(QTest::qWaitFor(
            [&] {
                bars = barsShown(panel);
                return isBarPattern(bars) && bars[0] != first;
            },
            10000));

        // Each switch to and from fullscreen makes a new context; the picture comes back.
        Form1->FullscrClick();
        QVERIFY(QTest::qWaitFor([&] { return isBarPattern(barsShown(panel)); }, 10000));
        Form1->FullscrClick();
        QVERIFY(
            QTest::qWaitFor([] { return Form1->frameGeometry() == QRect(400, 100, 320, 303); }));
        QVERIFY(QTest::qWaitFor([&] { return isBarPattern(barsShown(panel)); }, 10000));
    }
};

int main(int argc, char** argv) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') return 77;  // no X server: skipped
    QApplication app(argc, argv);
    PictureTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "PictureTest.moc"
