// The debugger window on the offscreen platform, created with the program's other windows: its
// layout, the three register views, the RDRAM listing and its keys, the memory dump, and the step
// and break controls, which do nothing.
#include <QApplication>
#include <QCheckBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include "cpu/R4300i.h"
#include "debugger/DebugText.h"
#include "devices/PowerOn.h"
#include "devices/interrupts.h"
#include "emulation/CpuState.h"
#include "memory/RomImage.h"
#include "memory/memory.h"
#include "support/GuiTestSupport.h"
#include "ui/Debugger.h"

namespace {
// Looks the child up by object name through all levels, so pages of unselected tabs are searched
// too. The result is null when no child has that name or when it is not a W; text() relies on that
// to tell an edit from a memo.
template <typename W = QWidget>
W* widget(const char* name) {
    return Debug->findChild<W*>(QString::fromLatin1(name));
}
// Tries the name as a line edit first, then as a memo. A name that is neither gives a "<missing
// ...>" text, so a comparison fails with the name in its message instead of dereferencing null.
QString text(const char* name) {
    if (auto* e = widget<QLineEdit>(name)) return e->text();
    if (auto* m = widget<QPlainTextEdit>(name)) return m->toPlainText();
    return QStringLiteral("<missing %1>").arg(QString::fromLatin1(name));
}
// An empty memo gives an empty list. Splitting an empty string would give one empty line, and a
// cleared dump could not be told from a dump of one blank row by its size.
QStringList lines(const char* memo) {
    const QString t = text(memo);
    return t.isEmpty() ? QStringList() : t.split(QLatin1Char('\n'));
}

// Tab indices of MainregsT.
enum Tab { kMainRegs = 0, kCop0 = 1, kCop1 = 2, kInfos = 3, kMemDump = 4 };

// Selects a tab as the user does: a click on its tab.
void selectTab(int index) {
    // The click goes through the tab bar's own mouse handling rather than setCurrentIndex().
    // QTabBar reports a change only when the index differs, so clicking the tab that is already
    // selected is no new selection.
    QTabBar* bar = widget<QTabWidget>("MainregsT")->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
}

// The texts of every edit and memo of the window, by name: what "any view" shows.
QMap<QString, QString> allTexts() {
    // The snapshot is keyed by object name and covers the hidden pages as well. Two of these maps
    // compared with QCOMPARE therefore show whether any row, box or memo changed anywhere in the
    // window.
    QMap<QString, QString> texts;
    for (auto* e : Debug->findChildren<QLineEdit*>()) texts[e->objectName()] = e->text();
    for (auto* m : Debug->findChildren<QPlainTextEdit*>())
        texts[m->objectName()] = m->toPlainText();
    return texts;
}

// An RDRAM word as the emulated machine sees it.
void setRdramWord(std::uint32_t index, std::uint32_t word) { setHostWord(rdram + 4 * index, word); }

// The listing's text for the word 0x3C080000 | imm. The operand is eight upper-case digits
// although the instruction holds sixteen bits: lui(0xA430) is "LUI T0, $0000A430".
QString lui(std::uint32_t imm) {
    return QStringLiteral("LUI T0, $%1").arg(imm, 8, 16, QChar('0')).toUpper();
}
}  // namespace

// Qt Test calls init() before and cleanup() after each test function, and again for each data row,
// so no row sees the registers, memory or window contents left by the one before. The tests write
// the emulator's globals (gpr, cop0, fgr, pc, listStart, rdram) directly and then read back what
// the window shows.
class DebuggerWindowTest : public QObject {
    Q_OBJECT

  private:
    // One directory for the whole run, handed to each new ProgramWindows. Unlike the windows it is
    // not renewed between tests; it is deleted with the test object.
    QTemporaryDir dir;
    // Held by pointer so that cleanup() can destroy the windows at a chosen moment, before the
    // memory and image are reset.
    std::unique_ptr<ProgramWindows> windows;

  private slots:
    void init() {
        // The globals are reset before the windows are built, so these are created over a known
        // state. listStart is set separately because the key tests leave it elsewhere, as far as
        // 1048524.
        r4300i::resetForTest();
        intr::resetForTest();
        mem::resetForTest();
        rom::resetForTest();
        listStart = 0;
        windows = std::make_unique<ProgramWindows>(dir.path());
        // Clicks, focus and grabbed pictures need a window that is really on screen, so each test
        // starts only once it is exposed.
        Debug->show();
        QVERIFY(QTest::qWaitForWindowExposed(Debug));
    }
    // This also runs after a failed check, which leaves the test function early. The windows go
    // first, while the image and memory they were showing still exist.
    void cleanup() {
        windows.reset();
        rom::resetForTest();
        mem::resetForTest();
    }

    // Tab goes through the window's controls forwards and Shift+Tab backwards: the listings
    // (the interrupt list, the RDRAM listing, the dump, the current opcode) pass it on instead
    // of taking it as a character, so Step is reached both ways.
    void tabFocusChain() {
        // QApplication::focusWidget() is null while no window is active, and the chain below would
        // then end with no names at all.
        QVERIFY(QTest::qWaitForWindowActive(Debug));
        // Step as in a hold of the debug loop (it is disabled without one).
        widget("Button2")->setEnabled(true);
        // Notes the focused control, presses Tab on it, and repeats up to 40 times from "Slow".
        // The focus order is a ring, so names may come round again. Shift with Key_Tab moves
        // backwards, as Backtab does.
        auto chain = [](Qt::KeyboardModifiers modifiers) {
            QStringList names;
            widget("Slow")->setFocus();
            for (int i = 0; i < 40; ++i) {
                QWidget* at = QApplication::focusWidget();
                if (at == nullptr) break;
                names << at->objectName();
                QTest::keyClick(at, Qt::Key_Tab, modifiers);
            }
            return names;
        };
        for (const Qt::KeyboardModifiers m :
             {Qt::KeyboardModifiers(Qt::NoModifier), Qt::KeyboardModifiers(Qt::ShiftModifier)}) {
            const QStringList names = chain(m);
            QVERIFY2(names.contains(QStringLiteral("Button2")), qPrintable(names.join(' ')));
            // A text edit by default inserts a Tab as a character. The check matters most for
            // Intlist and MemCode, which are editable; the other two are read-only.
            for (const char* listing : {"Intlist", "MemCode", "Memo1", "Memo2"}) {
                QVERIFY2(!text(listing).contains(u'\t'), listing);
            }
            // The listings are on the way and do not keep the focus: every Tab moves it.
            for (qsizetype i = 1; i < names.size(); ++i) {
                QVERIFY2(names[i] != names[i - 1], qPrintable(names.join(' ')));
            }
        }
        // Focus passes over controls on hidden pages. The passes above ran with MemDump selected,
        // so Intlist can be met only after its own page is brought up.
        selectTab(kInfos);
        const QStringList onInfos = chain(Qt::NoModifier);
        QVERIFY2(onInfos.contains(QStringLiteral("Intlist")), qPrintable(onInfos.join(' ')));
        for (qsizetype i = 1; i < onInfos.size(); ++i) {
            QVERIFY2(onInfos[i] != onInfos[i - 1], qPrintable(onInfos.join(' ')));
        }
    }

    // The selected tab looks unlike the others: its face is drawn in another colour.
    void selectedTabVisible() {
        QTabBar* bar = widget<QTabWidget>("MainregsT")->tabBar();
        // MemDump and MainRegs are the last and first tabs, so the selected look is checked at
        // both ends of the bar, each time against the four others.
        for (int selected : {int(kMemDump), int(kMainRegs)}) {
            selectTab(selected);
            // Leaves time for the repaint after the click before the bar's picture is taken.
            QTest::qWait(50);
            const QImage picture = bar->grab().toImage();
            auto face = [&](int index) {
                const QRect r = bar->tabRect(index);
                // Samples the middle of the tab two pixels above its last row, near the lower edge
                // and away from the centre where the caption stands: for top 0 and height 20 that
                // is y = 17. tabRect() is in widget coordinates and the picture in pixels, which
                // agree at a device pixel ratio of 1.
                return picture.pixelColor(r.center().x(), r.top() + r.height() - 3);
            };
            for (int other = 0; other < bar->count(); ++other) {
                if (other == selected) continue;
                QVERIFY2(face(other) != face(selected),
                         qPrintable(QStringLiteral("tab %1 and the selected %2 are both %3")
                                        .arg(other)
                                        .arg(selected)
                                        .arg(face(selected).name())));
            }
        }
    }

    // Every component by its design name, kind, caption and place. A caption is drawn whole in
    // its font: a check box's or button's fits its design width, a label's ends before the
    // control it stands beside.
    void layout_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QRect>("geometry");
        // The width in pixels the caption may take; 0 means that no width is checked.
        QTest::addColumn<int>("room");
        auto row = [](const char* name, const char* kind, const char* caption, QRect g,
                      int room = 0) {
            // A caption without a room of its own gets the control's design width, so "Slow" has
            // 81 pixels. Edits and memos have no caption and keep 0. A label must pass its room,
            // since its rectangle has no width to take it from.
            if (room == 0 && !QByteArray(caption).isEmpty()) room = g.width();
            QTest::newRow(name) << QString::fromLatin1(kind) << QString::fromUtf8(caption) << g
                                << room;
        };
        row("MainregsT", "QTabWidget", "", {0, 0, 197, 539});
        row("Slow", "QCheckBox", "Step by step", {200, 8, 81, 17});
        row("Button2", "QPushButton", "Step", {206, 34, 75, 25});
        row("Floop", "QCheckBox", "Fast loop", {200, 70, 81, 17});
        row("Memo2", "QPlainTextEdit", "", {288, 6, 225, 219});
        row("NameC", "QCheckBox", "Breakpoint at : $", {220, 232, 97, 17});
        row("Edit37", "QLineEdit", "", {338, 230, 77, 21});
        row("Edit34", "QLineEdit", "", {338, 256, 77, 21});
        row("Edit36", "QLineEdit", "", {254, 280, 95, 21});
        row("Edit35", "QLineEdit", "", {400, 280, 95, 21});
        row("Edit33", "QLineEdit", "", {380, 330, 83, 21});
        row("Button1", "QPushButton", "See", {316, 362, 75, 21});
        row("Memo1", "QPlainTextEdit", "", {286, 392, 225, 141});
        // Positions are relative to the parent. From here to Intlist the small coordinates are
        // those of a tab page, not of the window, where they would lie on top of MainregsT.
        row("BrkSwName", "QCheckBox", "Break if SW to:", {12, 4, 103, 17});
        row("Brksw", "QLineEdit", "", {12, 27, 101, 23});
        row("Brkistr", "QCheckBox", "Break if instr n°:", {12, 51, 117, 17});
        row("Brkistre", "QLineEdit", "", {12, 74, 101, 23});
        row("BrkSi", "QCheckBox", "Break if SI Int", {24, 130, 103, 17});
        row("BrkVI", "QCheckBox", "Break if VI Int", {24, 152, 103, 17});
        row("BrkPI", "QCheckBox", "Break if PI Int", {24, 174, 103, 17});
        row("Intlist", "QPlainTextEdit", "", {2, 298, 161, 203});
        // Labels size themselves: only their top-left corner is fixed.
        row("Label37", "QLabel", "Current Opcode--->", {198, 200, 0, 0}, 288 - 198);
        row("Label34", "QLabel", "Pc:", {282, 260, 0, 0}, 338 - 282);
        row("Label35", "QLabel", "Hi:", {210, 284, 0, 0}, 254 - 210);
        row("Label36", "QLabel", "Low:", {362, 284, 0, 0}, 400 - 362);
        row("Label33", "QLabel", "Memory at address (8 digits): $ ", {212, 334, 0, 0}, 380 - 212);
        // No control stands to the right of this label, so the limit is the right edge of Intlist:
        // 2 + 161 - 14 = 149 pixels.
        row("Label2", "QLabel", "Interrupts :", {14, 274, 0, 0}, 2 + 161 - 14);
    }
    void layout() {
        QFETCH(QString, kind);
        QFETCH(QString, caption);
        QFETCH(QRect, geometry);
        QFETCH(int, room);
        // The row's tag is the object name, so a row added to the table must be named after its
        // control.
        QWidget* w = widget(QTest::currentDataTag());
        QVERIFY(w != nullptr);
        // inherits() accepts derived classes, so a control may be a subclass of the kind named in
        // the table.
        QVERIFY(w->inherits(kind.toLatin1().constData()));
        // A rectangle of zero width and height counts as empty. That is how the label rows ask for
        // a comparison of position only.
        if (geometry.isEmpty()) {
            QCOMPARE(w->pos(), geometry.topLeft());
        } else {
            QCOMPARE(w->geometry(), geometry);
        }
        // Each cast picks the checks that fit the control. A check box is also an abstract button,
        // so both its caption and its unchecked state are tested; for a line edit the empty
        // caption means that it starts with no text.
        if (auto* b = qobject_cast<QAbstractButton*>(w)) QCOMPARE(b->text(), caption);
        if (auto* l = qobject_cast<QLabel*>(w)) QCOMPARE(l->text(), caption);
        if (auto* e = qobject_cast<QLineEdit*>(w)) QCOMPARE(e->text(), caption);
        if (auto* c = qobject_cast<QCheckBox*>(w)) QVERIFY(!c->isChecked());
        // A push button's own minimum size is not its caption's: the text and its margins.
        const int needed = qobject_cast<QPushButton*>(w) != nullptr
                               ? QFontMetrics(w->font()).horizontalAdvance(caption) + 8
                               : w->sizeHint().width();
        if (room > 0) {
            QVERIFY2(needed <= room,
                     qPrintable(
                         QStringLiteral("%1 pixels for %2").arg(w->sizeHint().width()).arg(room)));
        }
    }

    // The five tabs side by side in the page control's width, none cut; the frame-rate text whole
    // in the 320-pixel window's status bar; the faces standing in for the design's.
    void captionsFit() {
        auto* tabs = widget<QTabWidget>("MainregsT");
        QTabBar* bar = tabs->tabBar();
        // The size hint is the width the bar would need with every caption in full. The check
        // after it looks at where the last tab really ends; right() is the last pixel inside,
        // hence the strict comparison.
        QVERIFY2(bar->sizeHint().width() <= tabs->width(),
                 qPrintable(QString::number(bar->sizeHint().width())));
        QVERIFY(bar->tabRect(bar->count() - 1).right() < tabs->width());
        const QString rate = QStringLiteral("~ 30,30 FPS (This is only the fps of Pelko64 screen)");
        const QFontMetrics status(Form1->StatusBar1->font());
        // Twelve of the 320 pixels are kept back, so the text has 308.
        QVERIFY2(status.horizontalAdvance(rate) <= 320 - 12,
                 qPrintable(QString::number(status.horizontalAdvance(rate))));
        // QFontInfo names the family that was actually matched, while QFont would only repeat the
        // one asked for. A machine without these fonts fails here, which also helps to explain
        // width failures in the layout rows.
        QCOMPARE(QFontInfo(Debug->font()).family(), QStringLiteral("Liberation Sans Narrow"));
        QCOMPARE(QFontInfo(widget("BrkSi")->font()).family(), QStringLiteral("Liberation Serif"));
        QCOMPARE(QFontInfo(widget("MemCode")->font()).family(),
                 QStringLiteral("Liberation Sans Narrow"));
        QCOMPARE(QFontInfo(widget("Edit1")->font()).family(), QStringLiteral("Liberation Sans"));
    }

    void windowAtCreation() {
        QCOMPARE(Debug->windowTitle(), QStringLiteral("Debugger"));
        QCOMPARE(Debug->font().pixelSize(), 11);
        auto* tabs = widget<QTabWidget>("MainregsT");
        // Object names and captions differ for some sheets, such as COP0reg and COP0. The order
        // has to agree with the Tab enum, because selectTab() goes by index.
        QStringList sheets, captions;
        for (int i = 0; i < tabs->count(); ++i) {
            sheets << tabs->widget(i)->objectName();
            captions << tabs->tabText(i);
        }
        QCOMPARE(sheets, QStringList({"MainRegs", "COP0reg", "COP1reg", "Info", "MemDump"}));
        QCOMPARE(captions, QStringList({"MainRegs", "COP0", "COP1", "Infos", "MemDump"}));
        // The window opens on MemDump. Each register tab is therefore a real change of tab when a
        // test first selects it.
        QCOMPARE(tabs->currentWidget()->objectName(), QStringLiteral("MemDump"));
        // Showing the window filled nothing.
        for (auto [name, t] : allTexts().asKeyValueRange()) {
            QVERIFY2(t.isEmpty(), qPrintable(name));
        }
        QVERIFY(!widget("Button2")->isEnabled());
        // Eight characters hold a full 32-bit address in hex.
        for (const char* name : {"Edit33", "Edit37", "Brksw", "Brkistre"})
            QCOMPARE(widget<QLineEdit>(name)->maxLength(), 8);
        for (const char* name : {"Edit34", "Edit35", "Edit36"})
            QVERIFY(widget<QLineEdit>(name)->isReadOnly());
        for (const char* name : {"Memo1", "Memo2", "decora", "decora2", "decora3"})
            QVERIFY(widget<QPlainTextEdit>(name)->isReadOnly());
        // These two accept typing; later tests type into both and expect the text to stay.
        for (const char* name : {"MemCode", "Intlist"})
            QVERIFY(!widget<QPlainTextEdit>(name)->isReadOnly());
        auto* code = widget<QPlainTextEdit>("MemCode");
        QCOMPARE(code->palette().color(QPalette::Base), QColor(Qt::blue));
        QCOMPARE(code->palette().color(QPalette::Text), QColor(Qt::black));
        QCOMPARE(code->font().pixelSize(), 9);
        QVERIFY(widget("BrkSi")->font().bold());
        QCOMPARE(widget("Brksw")->font().pixelSize(), 13);
        QCOMPARE(widget("Label2")->font().pixelSize(), 11);
    }

    // The 32 rows of each register tab on their black memo, in the tab's colour.
    void registerRowsLayout_data() {
        QTest::addColumn<QString>("sheet");
        QTest::addColumn<QString>("memo");
        QTest::addColumn<int>("firstEdit");
        QTest::addColumn<QColor>("colour");
        // The register rows take Edit1 to Edit32, Edit38 to Edit69 and Edit70 to Edit101. The
        // numbers 33 to 37 between the first two groups belong to the address box, the Pc, Low and
        // Hi boxes and the breakpoint box.
        QTest::newRow("MainRegs") << "MainRegs"
                                  << "decora" << 1 << QColor(0, 255, 0);
        QTest::newRow("COP0") << "COP0reg"
                              << "decora2" << 38 << QColor(255, 255, 0);
        QTest::newRow("COP1") << "COP1reg"
                              << "decora3" << 70 << QColor(0, 0, 255);
    }
    void registerRowsLayout() {
        QFETCH(QString, sheet);
        QFETCH(QString, memo);
        QFETCH(int, firstEdit);
        QFETCH(QColor, colour);
        // The memo and the rows are searched for below this page rather than the window, so a row
        // placed on the wrong sheet counts as not found.
        auto* page = Debug->findChild<QWidget*>(sheet);
        auto* background = page->findChild<QPlainTextEdit*>(memo);
        QVERIFY(background != nullptr);
        QCOMPARE(background->palette().color(QPalette::Base), QColor(Qt::black));
        // A stacked page takes its size when it becomes the current one, so the tab is selected
        // before the memo is compared with the page's rectangle.
        selectTab(widget<QTabWidget>("MainregsT")->indexOf(page));
        QCOMPARE(background->geometry(), page->rect());
        // The rows are 15 or 16 pixels apart because 32 of them are spread from 4 to 490: row i is
        // at 4 + 486 * i / 31, rounded. Row 2 gives 35.35, so 35, and row 4 gives 66.7, so 67. At
        // 17 pixels high, neighbours overlap slightly.
        const int tops[] = {4, 20, 35, 51, 67, 82, 98, 114};
        for (int i = 0; i < 32; ++i) {
            const QString name = QStringLiteral("Edit%1").arg(firstEdit + i);
            auto* row = page->findChild<QLineEdit*>(name);
            QVERIFY2(row != nullptr, qPrintable(name));
            if (i < 8) QCOMPARE(row->geometry(), QRect(2, tops[i], 161, 17));
            if (i == 31) QCOMPARE(row->y(), 490);
            QVERIFY(!row->hasFrame());
            QVERIFY(row->isReadOnly());
            QCOMPARE(row->palette().color(QPalette::Base), QColor(Qt::black));
            QCOMPARE(row->palette().color(QPalette::Text), colour);
            QCOMPARE(row->font().pixelSize(), 11);
        }
    }

    // Row texts of the three register tabs and the three value boxes.
    void registerTexts_data() {
        QTest::addColumn<int>("tab");
        QTest::addColumn<int>("reg");
        QTest::addColumn<quint32>("high");
        QTest::addColumn<quint32>("low");
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QString>("expected");
        auto row = [](const char* tag, int tab, int reg, quint32 high, quint32 low, int edit,
                      const char* expected) {
            // For COP0 only `low` is used, since those rows show a single word.
            QTest::newRow(tag) << tab << reg << high << low << QStringLiteral("Edit%1").arg(edit)
                               << QString::fromLatin1(expected);
        };
        // R0 is shown as it is stored; the view does not force it to zero.
        row("gpr 0", kMainRegs, 0, 0, 0x12345678, 1, "R0( 0) : 00000000 12345678");
        row("gpr 7", kMainRegs, 7, 0xFFFFFFFF, 0x80000000, 8, "A3( 7) : FFFFFFFF 80000000");
        row("gpr 9", kMainRegs, 9, 0, 0xABCDEF01, 10, "T1( 9) : 00000000 ABCDEF01");
        row("gpr 10", kMainRegs, 10, 1, 2, 11, "T2(10) : 00000001 00000002");
        row("gpr 29", kMainRegs, 29, 0, 0x801FFFF0, 30, "SP(29) : 00000000 801FFFF0");
        row("gpr 30", kMainRegs, 30, 0, 0xA, 31, "S8(30) : 00000000 0000000A");
        row("gpr 31", kMainRegs, 31, 0, 0x80000180, 32, "RA(31) : 00000000 80000180");
        row("cop0 0", kCop0, 0, 0, 0x3F, 38, "INDEX( 0) : 0000003F");
        row("cop0 12", kCop0, 12, 0, 0x34000000, 50, "STATUS(12) : 34000000");
        row("cop0 14", kCop0, 14, 0, 0xA4000040, 52, "EPC(14) : A4000040");
        row("cop0 31", kCop0, 31, 0, 0xFFFFFFFF, 69, "RESERVED6(31) : FFFFFFFF");
        row("fgr 0", kCop1, 0, 0xDEADBEEF, 0x01234567, 70, "FGR( 0) : DEADBEEF 01234567");
        row("fgr 2", kCop1, 2, 0x3FF00000, 0, 72, "FGR( 2) : 3FF00000 00000000");
        row("fgr 31", kCop1, 31, 0xC0000000, 0x00000001, 101, "FGR(31) : C0000000 00000001");
    }
    void registerTexts() {
        QFETCH(int, tab);
        QFETCH(int, reg);
        QFETCH(quint32, high);
        QFETCH(quint32, low);
        QFETCH(QString, edit);
        QFETCH(QString, expected);
        // The register pairs are initialised low word first but displayed high word first. With
        // high = 1 and low = 2 the row reads "00000001 00000002", so swapped halves would show.
        if (tab == kMainRegs) gpr[reg] = {low, high};
        if (tab == kCop0) cop0[reg] = low;
        if (tab == kCop1) fgr[reg] = {low, high};
        pc = 0xA4000040;
        regHi = 0x00000001;
        regLo = 0x00000002;
        // The values are copied into the edits at the moment the tab is selected, so all registers
        // must be set before this click.
        selectTab(tab);
        QCOMPARE(text(edit.toLatin1().constData()), expected);
        QCOMPARE(text("Edit34"), QStringLiteral("A4000040"));
        QCOMPARE(text("Edit36"), QStringLiteral("00000001"));  // "Hi:"
        QCOMPARE(text("Edit35"), QStringLiteral("00000002"));  // "Low:"
    }

    // Every row of a tab shows its own register, with the name and label of its number.
    void everyRowFilled() {
        const char* const cop0Names[32] = {
            "INDEX",     "RANDOM",    "ENTRYLO0",  "ENTRYLO1",  "CONTEXT",   "PAGEMASK", "WIRED",
            "RESERVED0", "BADVADDR",  "COUNT",     "ENTRYHI",   "COMPARE",   "STATUS",   "CAUSE",
            "EPC",       "PREVID",    "CONFIG",    "LLADDR",    "WATCHLO",   "WATCHHI",  "XCONTEXT",
            "RESERVED1", "RESERVED2", "RESERVED3", "RESERVED4", "RESERVED5", "PERR",     "CACHEERR",
            "TAGLO",     "TAGHI",     "ERROREPC",  "RESERVED6"};
        // The upper half of each word marks the bank and the half of the register, and the lower
        // half is the register's number. A row reading the wrong source is then visible: COP0
        // register 17 must read "LLADDR(17) : 33330011".
        for (std::uint32_t i = 0; i < 32; ++i) {
            gpr[i] = {0x11110000 + i, 0x22220000 + i};
            cop0[i] = 0x33330000 + i;
            fgr[i] = {0x44440000 + i, 0x55550000 + i};
        }
        // A selection fills its own page alone, and the page keeps its texts afterwards. All three
        // can thus be visited first and compared together.
        selectTab(kMainRegs);
        selectTab(kCop0);
        selectTab(kCop1);
        for (std::uint32_t i = 0; i < 32; ++i) {
            // The number is padded with a space to two places, as in "( 5) : ".
            const QString label = QStringLiteral("(%1) : ").arg(i, 2);
            const QString n = QStringLiteral("%1").arg(i, 4, 16, QChar('0')).toUpper();
            QCOMPARE(text(QByteArray("Edit" + QByteArray::number(1 + i)).constData()),
                     QString::fromLatin1(gprName(i)) + label + "2222" + n + " 1111" + n);
            QCOMPARE(text(QByteArray("Edit" + QByteArray::number(38 + i)).constData()),
                     QString::fromLatin1(cop0Names[i]) + label + "3333" + n);
            QCOMPARE(text(QByteArray("Edit" + QByteArray::number(70 + i)).constData()),
                     "FGR" + label + "5555" + n + " 4444" + n);
        }
    }

    // Only the active tab and the three value boxes are rewritten.
    void onlyActiveTabRewritten() {
        gpr[5] = {0x5, 0};
        cop0[12] = 0x34000000;
        fgr[1] = {1, 0};
        selectTab(kMainRegs);
        QCOMPARE(text("Edit6"), QStringLiteral("A1( 5) : 00000000 00000005"));
        QCOMPARE(text("Edit50"), QString());  // COP0 not yet
        QCOMPARE(text("Edit71"), QString());  // COP1 not yet
        QCOMPARE(text("MemCode"), QString());
        // The register changes while its tab is left. Edit6 must go on showing 5, while the Pc
        // box, which belongs to no tab, must already show the new pc.
        gpr[5] = {0x6, 0};
        pc = 0x80000400;
        selectTab(kInfos);
        QCOMPARE(text("Edit6"), QStringLiteral("A1( 5) : 00000000 00000005"));
        QCOMPARE(text("Edit34"), QStringLiteral("80000400"));
        QCOMPARE(text("MemCode"), QString());
        selectTab(kCop0);
        QCOMPARE(text("Edit50"), QStringLiteral("STATUS(12) : 34000000"));
        QCOMPARE(text("Edit6"), QStringLiteral("A1( 5) : 00000000 00000005"));
        QCOMPARE(text("Edit71"), QString());
        // Hiding and showing again refreshes nothing.
        cop0[12] = 0;
        // The status register is 0 by now, so any refresh from hiding or showing would replace
        // 34000000 with zeros.
        Debug->hide();
        Debug->show();
        QCOMPARE(text("Edit50"), QStringLiteral("STATUS(12) : 34000000"));
        selectTab(kMemDump);
        // Fifteen lines from word 0 end at word 14, which is address 0x38. RDRAM is zero after the
        // reset, and a zero word reads as SLL R0, R0, the usual MIPS no-operation.
        QCOMPARE(lines("MemCode").size(), 15);
        QCOMPARE(text("Edit50"), QStringLiteral("STATUS(12) : 34000000"));
        QCOMPARE(lines("MemCode").first(), QStringLiteral("$00000000: SLL R0, R0, $00000000"));
        QCOMPARE(lines("MemCode").last(), QStringLiteral("$00000038: SLL R0, R0, $00000000"));
    }

    // The listing after each key: listStart, the 15 lines from it, and the refreshed boxes.
    void listingKeys_data() {
        // Positions are word indices, not byte addresses. `refreshes` tells whether the key
        // redraws the listing and the boxes, even where the position cannot move.
        QTest::addColumn<quint32>("start");
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("mods");
        QTest::addColumn<quint32>("expected");
        QTest::addColumn<bool>("refreshes");
        const Qt::KeyboardModifiers none, shift = Qt::ShiftModifier, ctrl = Qt::ControlModifier,
                                          alt = Qt::AltModifier;
        auto row = [](const char* tag, quint32 start, int key, Qt::KeyboardModifiers m,
                      quint32 expected, bool refreshes = true) {
            QTest::newRow(tag) << start << key << m << expected << refreshes;
        };
        // A page is 42 words, although only 15 are displayed. Shift makes it 4000 and Ctrl 50000;
        // Ctrl wins when both are held, and Alt changes nothing.
        row("PgDn", 0, Qt::Key_PageDown, none, 42);
        row("Shift+PgDn", 0, Qt::Key_PageDown, shift, 4000);
        row("Ctrl+PgDn", 0, Qt::Key_PageDown, ctrl, 50000);
        row("Ctrl+Shift+PgDn", 0, Qt::Key_PageDown, ctrl | shift, 50000);
        row("Alt+PgDn", 100, Qt::Key_PageDown, alt, 142);
        row("PgUp", 100, Qt::Key_PageUp, none, 58);
        row("Shift+PgUp", 5000, Qt::Key_PageUp, shift, 1000);
        row("Ctrl+PgUp", 60000, Qt::Key_PageUp, ctrl, 10000);
        row("Ctrl+Shift+PgUp", 60000, Qt::Key_PageUp, ctrl | shift, 10000);
        // Paging up stops at 0 rather than wrapping the unsigned index: 10 - 42 would be negative.
        // The next row falls short by a single word, 49999 - 50000.
        row("PgUp below 0", 10, Qt::Key_PageUp, none, 0);
        row("Ctrl+PgUp below 0", 49999, Qt::Key_PageUp, ctrl, 0);
        // 1048500 + 42 is 1048542, past the last start of 1048524, and is cut back to it. The row
        // two below lands on the bound exactly: 1048482 + 42 = 1048524.
        row("PgDn above bound", 1048500, Qt::Key_PageDown, none, 1048524);
        row("Ctrl+PgDn above bound", 1000000, Qt::Key_PageDown, ctrl, 1048524);
        row("PgDn onto bound", 1048482, Qt::Key_PageDown, none, 1048524);
        row("Up", 5, Qt::Key_Up, none, 4);
        row("Shift+Up", 5, Qt::Key_Up, shift, 4);
        row("Ctrl+Up", 5, Qt::Key_Up, ctrl, 4);
        row("Down", 5, Qt::Key_Down, none, 6);
        row("Ctrl+Shift+Down", 5, Qt::Key_Down, ctrl | shift, 6);
        row("Up at 0", 0, Qt::Key_Up, none, 0);
        row("Down at bound", 1048524, Qt::Key_Down, none, 1048524);
        // Keys that only move the caret leave the position alone and refresh nothing.
        row("Home", 100, Qt::Key_Home, none, 100, false);
        row("End", 100, Qt::Key_End, none, 100, false);
        row("Left", 100, Qt::Key_Left, none, 100, false);
        row("Right", 100, Qt::Key_Right, none, 100, false);
        row("Ctrl+Home", 100, Qt::Key_Home, ctrl, 100, false);
    }
    void listingKeys() {
        QFETCH(quint32, start);
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, mods);
        QFETCH(quint32, expected);
        QFETCH(bool, refreshes);
        auto* code = widget<QPlainTextEdit>("MemCode");
        // A first listing at `start`, so the key starts from a known view.
        listStart = start == 0 ? 1 : start - 1;
        pc = 0x11111111;
        QTest::keyClick(code, start == 0 ? Qt::Key_Up : Qt::Key_Down);
        QCOMPARE(listStart, start);
        const QString before = text("MemCode");
        // Distinct words where the listing may land, and new values for the boxes.
        setRdramWord(expected, 0x3C080000 | (expected & 0xFFFF));
        // Different from the 0x11111111 seen by the first key press, so the Pc box tells which of
        // the two presses filled it last.
        pc = 0x22222222;
        regHi = 0x33333333;
        regLo = 0x44444444;
        QTest::keyClick(code, static_cast<Qt::Key>(key), mods);
        QCOMPARE(listStart, expected);
        // The word at `expected`, here the first listed line, has changed in memory as well. An
        // unwanted refresh would therefore alter the listing too, not just the Pc box.
        if (!refreshes) {
            QCOMPARE(text("MemCode"), before);
            QCOMPARE(text("Edit34"), QStringLiteral("11111111"));
            return;
        }
        const QStringList l = lines("MemCode");
        QCOMPARE(l.size(), 15);
        for (int k = 0; k < 15; ++k) {
            QVERIFY(l[k].startsWith(QLatin1Char('$') +
                                    QString::fromStdString(hex8(4 * (expected + k))) + ": "));
        }
        // Eleven characters precede the instruction: the dollar sign, eight digits, the colon and
        // a space. At the bound, 1048524 is 0xFFFCC, so the text is "LUI T0, $0000FFCC".
        QCOMPARE(l[0].mid(11), lui(expected & 0xFFFF));
        QCOMPARE(text("Edit34"), QStringLiteral("22222222"));
        QCOMPARE(text("Edit36"), QStringLiteral("33333333"));
        QCOMPARE(text("Edit35"), QStringLiteral("44444444"));
    }

    void listingAtBoundAndKeyPassedOn() {
        auto* code = widget<QPlainTextEdit>("MemCode");
        // Word index 4 is byte address 0x10, the fifth line of a listing that starts at 0.
        setRdramWord(4, 0x3C08A430);
        QTest::keyClick(code, Qt::Key_Up);  // at 0: stays, but the listing is filled
        QCOMPARE(lines("MemCode")[4], QStringLiteral("$00000010: LUI T0, $0000A430"));
        // The memo moved its caret as well: the key was not consumed.
        QTest::keyClick(code, Qt::Key_Down);
        // The same Down also moved the listing one word on; both effects come from one key press.
        QCOMPARE(code->textCursor().blockNumber(), 1);
        QTest::keyClick(code, Qt::Key_Right);
        QCOMPARE(code->textCursor().positionInBlock(), 1);
        // The last word of the listing at the bound is the 38th from the end of RDRAM.
        listStart = 1048524;
        // At the bound Down keeps the position but still redraws. The last line is word 1048524 +
        // 14 = 1048538, and four times that is 0x3FFF68.
        QTest::keyClick(code, Qt::Key_Down);
        QCOMPARE(lines("MemCode").last().left(10), QStringLiteral("$003FFF68:"));
        // Typing into the listing changes its text only, until the next refresh.
        QTest::keyClicks(code, QStringLiteral("x"));
        QVERIFY(text("MemCode").contains(QLatin1Char('x')));
        QCOMPARE(listStart, 1048524u);
    }

    // The dump: the 8-digit rule, 401 rows, the wrap-around and empty pages.
    void dump_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QStringList>("firstRows");
        // The last of the 401 rows lies 400 words after the first, so its address is the start
        // plus 0x640.
        QTest::addColumn<QString>("lastRow");
        QTest::addColumn<bool>("message");
        auto row = [](const char* tag, const char* address, QStringList first, const char* last,
                      bool message = false) {
            QTest::newRow(tag) << QString::fromLatin1(address) << first << QString::fromLatin1(last)
                               << message;
        };
        row("7 digits", "8000000", {}, "", true);
        row("empty", "", {}, "", true);
        row("no image", "80000000", {"$80000000: 00000000", "$80000004: 00000000"},
            "$80000640: 00000000");
        // Addresses wrap at 32 bits: the third row is 0, and FFFFFFF8 + 0x640 ends at 00000638.
        row("wrap", "FFFFFFF8",
            {"$FFFFFFF8: 00000000", "$FFFFFFFC: 00000000", "$00000000: 00000000",
             "$00000004: 00000000"},
            "$00000638: 00000000");
        row("lower case", "a4000040", {"$A4000040: 00000000"}, "$A4000680: 00000000");
        // The refusal goes by length alone, so eight characters with a G among them are accepted.
        // The G drops what was read before it, and the remaining 0000400 gives 0x400.
        row("non-hex restarts", "G0000400", {"$00000400: 00000000"}, "$00000A40: 00000000");
    }
    void dump() {
        QFETCH(QString, address);
        QFETCH(QStringList, firstRows);
        QFETCH(QString, lastRow);
        QFETCH(bool, message);
        // Created before the first click, so that it is in place when a message appears.
        DialogAnswers answers;
        auto* box = widget<QLineEdit>("Edit33");
        // A dump to start from, which a refused address clears.
        box->setText(QStringLiteral("00000000"));
        QTest::mouseClick(widget("Button1"), Qt::LeftButton);
        QCOMPARE(lines("Memo1").size(), 401);
        box->setText(address);
        QTest::mouseClick(widget("Button1"), Qt::LeftButton);
        // A refused address shows the message and also empties the memo, leaving none of the
        // previous 401 rows.
        if (message) {
            QCOMPARE(answers.messageTexts(),
                     QStringList{QStringLiteral("Please type an adress of 8 digits")});
            QCOMPARE(text("Memo1"), QString());
            return;
        }
        QVERIFY(answers.seen.empty());
        const QStringList rows = lines("Memo1");
        QCOMPARE(rows.size(), 401);
        QCOMPARE(rows.mid(0, firstRows.size()), firstRows);
        QCOMPARE(rows.last(), lastRow);
    }

    // Once an image is loaded, the dump reads through the page table.
    void dumpWithImage() {
        DialogAnswers answers;
        QVERIFY(Form1->loadChosenFile(demoRom()));
        powerOnReset();  // the boot code into the signal processor's memory
        auto dumpOf = [](const char* address) {
            widget<QLineEdit>("Edit33")->setText(QString::fromLatin1(address));
            QTest::mouseClick(widget("Button1"), Qt::LeftButton);
            return lines("Memo1");
        };
        // Drops the eleven characters of the address column, so dumps taken at different addresses
        // can be compared by content.
        auto words = [](const QStringList& rows) {
            QStringList w;
            for (const QString& r : rows) w << r.mid(11);
            return w;
        };
        // Both addresses lead to the same memory, from offset 0x40 of spMem: KSEG1 addresses
        // differ from physical ones in the top three bits only.
        const QStringList kseg1 = dumpOf("A4000040");
        const QStringList physical = dumpOf("04000040");
        QCOMPARE(kseg1.size(), 401);
        QCOMPARE(words(kseg1), words(physical));
        QCOMPARE(physical[1].left(10), QStringLiteral("$04000044:"));
        for (int i = 0; i < 401; ++i) {
            const std::uint32_t word = hostWord(spMem + 0x40 + 4 * i);
            QCOMPARE(words(kseg1)[i], QString::fromStdString(hex8(word)));
        }
        // Without this, a dump reading nothing but zeros would match a memory that had stayed
        // empty.
        QVERIFY(words(kseg1)[0] != QStringLiteral("00000000"));
        // An unaligned row shows the aligned word that contains it, also at a page's end.
        setRdramWord(0x100, 0x3C08A430);
        setRdramWord(0x3FFF, 0x01020304);  // the last word of page 0
        setRdramWord(0x4000, 0x05060708);  // the first of page 1
        // Word index 0x100 is byte address 0x400. For 80000402 the row keeps the address as typed
        // but shows the word at 80000400.
        QCOMPARE(dumpOf("80000400").first(), QStringLiteral("$80000400: 3C08A430"));
        QCOMPARE(dumpOf("80000402").first(), QStringLiteral("$80000402: 3C08A430"));
        // The pages are 64 KB, so word 0x3FFF is at 0xFFFC and word 0x4000 at 0x10000. The row for
        // 8000FFFE reads the former, and the next, at 80010002, the latter from the following
        // page.
        QCOMPARE(dumpOf("8000FFFE").mid(0, 2),
                 QStringList({"$8000FFFE: 01020304", "$80010002: 05060708"}));
        QVERIFY(answers.messageTexts().isEmpty());
    }

    // Enter in the address box does what "See" does; other keys only type.
    void enterInAddressBox() {
        DialogAnswers answers;
        auto* box = widget<QLineEdit>("Edit33");
        // Eight valid digits alone start no dump; the memo stays empty until Enter.
        QTest::keyClicks(box, QStringLiteral("FFFFFFF8"));
        QCOMPARE(text("Memo1"), QString());
        QTest::keyClick(box, Qt::Key_Return);
        QCOMPARE(lines("Memo1").size(), 401);
        QCOMPARE(lines("Memo1")[2], QStringLiteral("$00000000: 00000000"));
        QCOMPARE(box->text(), QStringLiteral("FFFFFFF8"));  // the key went on unchanged
        // Backspace leaves seven digits, which are refused. The first Enter was the Return key and
        // this one is the keypad's, so both are covered, and the list below holds exactly one
        // message.
        QTest::keyClick(box, Qt::Key_Backspace);
        QTest::keyClick(box, Qt::Key_Enter);
        QCOMPARE(answers.messageTexts(),
                 QStringList{QStringLiteral("Please type an adress of 8 digits")});
        QCOMPARE(text("Memo1"), QString());
        // The box takes at most 8 characters.
        box->clear();
        // Nine characters are typed and the last is dropped.
        QTest::keyClicks(box, QStringLiteral("800004001"));
        QCOMPARE(box->text(), QStringLiteral("80000400"));
    }

    // The step and break controls: checked, typed into and clicked, while the emulation holds
    // and while it runs, they change neither the emulation nor any view.
    void stepAndBreakControlsDoNothing() {
        DialogAnswers answers;
        QVERIFY(Form1->loadChosenFile(demoRom()));
        Form1->Start1Click();
        // The run gets up to 20 seconds to reach its first frame, so the state held below comes
        // from a program that has really started.
        QVERIFY(QTest::qWaitFor([] { return frameTicks() >= 1; }, 20000));
        Form1->Pause1Click();
        QVERIFY(threadctl::held());
        // Selected while the run holds, so the views taken below contain the registers of that
        // very state.
        selectTab(kMainRegs);
        const CpuState heldState = captureCpuState();
        const LoopCounters heldCounts = loopCounters();
        const std::uint64_t heldCount = countedInstructions();
        QMap<QString, QString> views = allTexts();
        QCOMPARE(views.value("Edit34"), QString::fromStdString(hex8(heldState.pc)));

        // A breakpoint at the instruction the run holds before, a count it will reach, every
        // interrupt, step by step.
        auto typeInto = [&views](const char* name, const QString& t) {
            // Types into the control and records the same text in the expected views. The later
            // comparisons thus allow exactly these edits and no other change. The boxes are empty
            // beforehand, so the typed text is the whole text.
            QTest::keyClicks(widget(name), t);
            views[QString::fromLatin1(name)] = t;
        };
        typeInto("Edit37", QString::fromStdString(hex8(heldState.pc)));
        typeInto("Brksw", QString::fromStdString(hex8(gpr[29].lo)));
        typeInto("Brkistre", QStringLiteral("10"));
        typeInto("Intlist", QStringLiteral("typed"));
        for (const char* name :
             {"Slow", "Floop", "NameC", "BrkSwName", "Brkistr", "BrkSi", "BrkVI", "BrkPI"}) {
            auto* box = widget<QCheckBox>(name);
            QTest::mouseClick(box, Qt::LeftButton);
            QVERIFY2(box->isChecked(), name);
        }
        // Debugger mode is not asked for in this test, so no debug loop runs for Step to act on.
        // The click must leave registers, counters and views as they were.
        QTest::mouseClick(widget("Button2"), Qt::LeftButton);
        QCOMPARE(captureCpuState(), heldState);
        QVERIFY(loopCounters() == heldCounts);
        QCOMPARE(allTexts(), views);
        QVERIFY(threadctl::held());

        // Resumed, the run is neither held nor slowed by any of them.
        const std::uint64_t ticks = frameTicks();
        Form1->Pause1Click();
        // Two more frames must pass with a breakpoint, a count and all the break boxes set. A
        // break taken from any of them would stop the ticks and run into the time limit.
        QVERIFY(QTest::qWaitFor([ticks] { return frameTicks() >= ticks + 2; }, 20000));
        QVERIFY(!threadctl::held());
        QCOMPARE(allTexts(), views);
        // While it runs, selecting a tab does not read the processor: the views stay as they are.
        selectTab(kCop0);
        // The COP0 rows, not filled in this test so far, must stay empty although their tab is now
        // in front.
        QCOMPARE(allTexts(), views);
        Form1->Pause1Click();
        QVERIFY(threadctl::held());
        // Two further ticks enclose at least one whole frame, so the count must have grown by more
        // than one frame's length.
        QVERIFY(countedInstructions() > heldCount + kFrameLength);
        // Pausing by itself refreshes nothing either; the views still show the earlier hold.
        QCOMPARE(allTexts(), views);
        // Ends the emulation before cleanup() destroys the windows.
        Form1->CloseROM1Click();
    }
};

// Supplies a main() that creates the QApplication and runs the private slots as tests. The moc
// file is included after it because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_MAIN(DebuggerWindowTest)
#include "DebuggerWindowTest.moc"
