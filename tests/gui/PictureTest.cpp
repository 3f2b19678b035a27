// The picture through the real OpenGL library on an X server (Xvfb in the test script): the demo
// cartridge loaded and started, frames drawn into ScreenPanel's native surface, the frame rate
// in the status bar. Without DISPLAY the test counts as skipped.
#include <cstdlib>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QOpenGLContext>
#include <QPixmap>
#include <QScreen>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "platform/GlBinding.h"
#include "support/GuiTestSupport.h"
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

// The colour index of each of the eight 40-pixel bars, sampled across row y of a picture that
// shows the 320-pixel frame stretched to its width.
QList<int> barsInRow(const QImage& picture, int y) {
    QList<int> bars;
    for (int b = 0; b < 8; ++b) {
        const int x = (40 * b + 20) * picture.width() / 320;
        bars << barColourIndex(picture.pixelColor(x, y));
    }
    return bars;
}

// The bars across the middle row of the panel.
QList<int> barsShown(TScreenPanel* panel) {
    const QImage picture = onScreen(panel);
    return barsInRow(picture, picture.height() / 2);
}

// How many pixels of two pictures of the same size differ by more than a rounding.
int differingPixels(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return a.width() * a.height();
    int n = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QColor p = a.pixelColor(x, y);
            const QColor q = b.pixelColor(x, y);
            if (std::abs(p.red() - q.red()) > 8 || std::abs(p.green() - q.green()) > 8 ||
                std::abs(p.blue() - q.blue()) > 8) {
                ++n;
            }
        }
    }
    return n;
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

    // Shows the main window and runs the demo in it: its panel once the bars are on it, else
    // null (the window not exposed, or no bars within 20 s).
    TScreenPanel* showDemo() {
        Form1->show();
        if (!QTest::qWaitForWindowExposed(Form1)) return nullptr;
        auto* panel = Form1->findChild<TScreenPanel*>(QStringLiteral("ScreenPanel"));
        app::openFromCommandLine(demoRom());
        const bool bars = QTest::qWaitFor([&] { return isBarPattern(barsShown(panel)); }, 20000);
        return bars ? panel : nullptr;
    }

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

        // Each switch to and from fullscreen makes a new context; the picture comes back, and in
        // fullscreen it fills the whole screen, its top rows included.
        Form1->FullscrClick();
        QVERIFY(QTest::qWaitFor([&] { return isBarPattern(barsShown(panel)); }, 10000));
        QScreen* screen = Form1->screen();
        QImage top;
        QVERIFY(QTest::qWaitFor(
            [&] {
                top = screen->grabWindow(0, 0, 0, screen->geometry().width(), 40).toImage();
                return isBarPattern(barsInRow(top, 0)) && isBarPattern(barsInRow(top, 10));
            },
            10000));
        top.save(QStringLiteral("fullscreen-top-rows.png"));
        Form1->FullscrClick();
        QVERIFY(
            QTest::qWaitFor([] { return Form1->frameGeometry() == QRect(400, 100, 320, 303); }));
        QVERIFY(QTest::qWaitFor([&] { return isBarPattern(barsShown(panel)); }, 10000));
    }

    // Fullscreen shows the picture's own edges: its outer rows and columns have the colours of
    // the rows and columns just inside them (with the texture repeating under linear filtering
    // they were blended with the opposite edge and dimmed). Leaving fullscreen gives back the
    // window where and as it was.
    void fullscreenEdgesAndReturn() {
        ProgramWindows windows(dir.path(), ProgramWindows::OpenGl::kLoaded);
        DialogAnswers answers;
        TScreenPanel* panel = showDemo();
        QVERIFY(panel != nullptr);
        Form1->Pause1Click();  // a still picture
        QVERIFY(threadctl::held());
        QTest::qWait(200);
        const QRect frameBefore = Form1->frameGeometry();
        const QRect clientBefore = Form1->geometry();

        Form1->FullscrClick();
        QScreen* screen = Form1->screen();
        const QRect all = screen->geometry();
        QImage shown;
        QVERIFY(QTest::qWaitFor(
            [&] {
                shown = screen->grabWindow(0).toImage();
                return isBarPattern(barsInRow(shown, all.height() / 2));
            },
            10000));
        QTest::qWait(300);
        shown = screen->grabWindow(0).toImage();
        shown.save(QStringLiteral("fullscreen-edges.png"));
        const int w = shown.width();
        const int h = shown.height();
        auto same = [](QColor a, QColor b) {
            return std::abs(a.red() - b.red()) <= 8 && std::abs(a.green() - b.green()) <= 8 &&
                   std::abs(a.blue() - b.blue()) <= 8;
        };
        int dimmed = 0;
        QString first;
        auto expectLike = [&](int x, int y, int insideX, int insideY) {
            const QColor edge = shown.pixelColor(x, y);
            const QColor inside = shown.pixelColor(insideX, insideY);
            if (!same(edge, inside) && dimmed++ == 0) {
                first = QStringLiteral("(%1,%2) %3 beside (%4,%5) %6")
                            .arg(x)
                            .arg(y)
                            .arg(edge.name())
                            .arg(insideX)
                            .arg(insideY)
                            .arg(inside.name());
            }
        };
        // Rows: the top two and the bottom two against rows 12 inside, across the middle of each
        // bar (each bar is one colour from top to bottom).
        for (int b = 0; b < 8; ++b) {
            const int x = (40 * b + 20) * w / 320;
            for (int y : {0, 1}) expectLike(x, y, x, 12);
            for (int y : {h - 1, h - 2}) expectLike(x, y, x, h - 13);
        }
        // Columns: the right two against columns 12 inside, down the picture (the left one is
        // the demo's black line, as is the column inside it).
        for (int y = h / 8; y < h; y += h / 8) {
            for (int x : {w - 1, w - 2}) expectLike(x, y, w - 13, y);
        }
        QVERIFY2(dimmed == 0, qPrintable(QString::number(dimmed) + " dimmed, first " + first));

        Form1->FullscrClick();
        QVERIFY(QTest::qWaitFor([&] { return Form1->frameGeometry() == frameBefore; }, 5000));
        QCOMPARE(Form1->geometry(), clientBefore);
        QVERIFY(QTest::qWaitFor([&] { return isBarPattern(barsShown(panel)); }, 10000));
    }

    // Save Snapshot writes the client area as the screen shows it without the dialog: the
    // picture the panel shows and the status bar, not the file dialog that lay over it when the
    // file was chosen.
    void snapshotIsThePictureNotTheDialog() {
        ProgramWindows windows(dir.path(), ProgramWindows::OpenGl::kLoaded);
        DialogAnswers answers;
        TScreenPanel* panel = showDemo();
        QVERIFY(panel != nullptr);
        Form1->Pause1Click();
        QVERIFY(threadctl::held());
        QTest::qWait(300);
        // What the screen shows of the client area, below the menu bar.
        const int top = Form1->menuBar()->height();
        const QPoint at = Form1->mapToGlobal(QPoint(0, top));
        const QImage shown =
            Form1->screen()
                ->grabWindow(0, at.x(), at.y(), Form1->width(), Form1->height() - top)
                .toImage()
                .convertToFormat(QImage::Format_RGB32);
        shown.save(QStringLiteral("snapshot-screen.png"));

        // The dialog over the window, the file typed into it, Enter.
        const QString file = dir.filePath(QStringLiteral("snapshot.bmp"));
        answers.plan([file](QDialog& d) {
            d.move(Form1->mapToGlobal(QPoint(0, 0)));
            QTimer::singleShot(300, &d, [&d, file] { choose(file)(d); });
        });
        Form1->SaveSnapshot1Click();
        QCOMPARE(Form1->statusText(),
                 QStringLiteral("Snapshot ") + file + QStringLiteral(" saved"));
        const QImage saved = QImage(file, "BMP").convertToFormat(QImage::Format_RGB32);
        QCOMPARE(saved.size(), shown.size());
        // The status text changed after the picture was taken; the rest is the screen's, up to
        // the filtering along the bars' edges.
        const int statusTop = Form1->StatusBar1->mapTo(Form1, QPoint(0, 0)).y() - top;
        const QImage savedPanel = saved.copy(0, 0, saved.width(), statusTop);
        const QImage shownPanel = shown.copy(0, 0, shown.width(), statusTop);
        const int differing = differingPixels(savedPanel, shownPanel);
        QVERIFY2(differing * 50 < savedPanel.width() * savedPanel.height(),
                 qPrintable(QString::number(differing) + " pixels differ"));
        QVERIFY(isBarPattern(barsInRow(savedPanel, savedPanel.height() / 2)));
    }

    // While the run holds, a menu opened and closed over the picture, and the Load ROM dialog
    // cancelled over it, leave the picture as it was; the status text stays.
    void pausedPictureSurvivesWhatLayOverIt() {
        ProgramWindows windows(dir.path(), ProgramWindows::OpenGl::kLoaded);
        DialogAnswers answers;
        TScreenPanel* panel = showDemo();
        QVERIFY(panel != nullptr);
        Form1->Pause1Click();
        QVERIFY(threadctl::held());
        QTest::qWait(300);
        const QImage paused = onScreen(panel);
        QVERIFY(isBarPattern(barsInRow(paused, paused.height() / 2)));
        QCOMPARE(Form1->StatusBar1->currentMessage(), QStringLiteral("Emulation Paused"));

        // Alt+F opens the File menu over the picture; Escape closes it.
        QVERIFY(QTest::qWaitFor([] { return QApplication::activeWindow() == Form1; }));
        QTest::keyClick(Form1, Qt::Key_F, Qt::AltModifier);
        QVERIFY(QTest::qWaitFor([] { return Form1->File1->isVisible(); }));
        QTest::qWait(300);
        onScreen(Form1).save(QStringLiteral("menu-open-over-paused-picture.png"));
        QVERIFY(differingPixels(onScreen(panel), paused) > 0);  // the menu covers part of it
        QTest::keyClick(Form1->File1, Qt::Key_Escape);
        QVERIFY(QTest::qWaitFor([] { return !Form1->File1->isVisible(); }));
        QTest::qWait(300);
        onScreen(Form1).save(QStringLiteral("menu-closed-over-paused-picture.png"));
        QCOMPARE(differingPixels(onScreen(panel), paused), 0);
        QCOMPARE(Form1->StatusBar1->currentMessage(), QStringLiteral("Emulation Paused"));

        // The Load ROM dialog over the picture, cancelled after it has been drawn.
        answers.plan([](QDialog& d) {
            d.move(Form1->mapToGlobal(QPoint(20, 40)));
            QTimer::singleShot(400, &d, [&d] { d.reject(); });
        });
        Form1->OpenROM1Click();
        QTest::qWait(300);
        QCOMPARE(differingPixels(onScreen(panel), paused), 0);
        QVERIFY(threadctl::held());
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
