// Debugger: the debugger window, its register views, the RDRAM listing and the memory dump.
#include "ui/Debugger.h"

#include <optional>
#include <string_view>

#include <QApplication>
#include <QCheckBox>
#include <QFont>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include "cpu/R4300i.h"
#include "debugger/BreakControl.h"
#include "debugger/DebugText.h"
#include "debugger/Disassembler.h"
#include "debugger/ElfSymbols.h"
#include "memory/memory.h"
#include "ui/Controller.h"
#include "ui/Fonts.h"
#include "ui/QtHost.h"

std::uint32_t listStart = 0;

namespace debugwin {
std::string rowLabel(std::uint32_t n) {
    std::string s = "(";
    s += n < 10 ? ' ' : static_cast<char>('0' + n / 10 % 10);
    s += static_cast<char>('0' + n % 10);
    s += ") : ";
    return s;
}
}  // namespace debugwin

namespace {
const QColor kLime(0x00, 0xFF, 0x00);
const QColor kYellow(0xFF, 0xFF, 0x00);
const QColor kBlue(0x00, 0x00, 0xFF);
const QColor kBlack(0x00, 0x00, 0x00);

// Font heights of the design are negative: pixel sizes.
using fonts::designFont;

template <typename W>
W* place(W* widget, const char* name, int left, int top, int width, int height) {
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(left, top, width, height);
    return widget;
}

// A label sizes itself to its caption.
QLabel* label(QWidget* parent, const char* name, const char* caption, int left, int top) {
    auto* l = new QLabel(QString::fromUtf8(caption), parent);
    l->setObjectName(QString::fromLatin1(name));
    l->move(left, top);
    l->adjustSize();
    return l;
}

QCheckBox* checkBox(QWidget* parent, const char* name, const char* caption, int left, int top,
                    int width, int height) {
    return place(new QCheckBox(QString::fromUtf8(caption), parent), name, left, top, width, height);
}

QLineEdit* edit(QWidget* parent, const char* name, int left, int top, int width, int height,
                int maxLength) {
    auto* e = place(new QLineEdit(parent), name, left, top, width, height);
    if (maxLength > 0) e->setMaxLength(maxLength);
    return e;
}

void setColours(QWidget* w, const QColor& base, const QColor& text) {
    QPalette p = w->palette();
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::Text, text);
    w->setPalette(p);
}

QPlainTextEdit* memo(QWidget* parent, const char* name, bool readOnly) {
    auto* m = new QPlainTextEdit(parent);
    m->setObjectName(QString::fromLatin1(name));
    m->setReadOnly(readOnly);
    // The memos are listings: Tab moves on to the next control (forwards to Step as well as
    // backwards) instead of typing a tab character.
    m->setTabChangesFocus(true);
    return m;
}

// A tab sheet whose memo fills it.
QPlainTextEdit* fillingMemo(QWidget* sheet, const char* name, bool readOnly) {
    auto* m = memo(sheet, name, readOnly);
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m);
    return m;
}

// One register tab: the black background memo and 32 row edits on it, from top to bottom, each
// about 15.67 pixels below the one before (tops 4, 20, 35, 51, 67, ...).
void registerTab(QWidget* sheet, const char* memoName, int firstEdit, const QColor& text,
                 QPlainTextEdit*& background, std::array<QLineEdit*, 32>& rows) {
    background = fillingMemo(sheet, memoName, true);
    setColours(background, kBlack, text);
    const QFont rowFont = designFont("Arial", 11);
    for (int i = 0; i < 32; ++i) {
        const QByteArray name = "Edit" + QByteArray::number(firstEdit + i);
        QLineEdit* row = edit(sheet, name.constData(), 2, 4 + (i * 47 + 1) / 3, 161, 17, 0);
        row->setFrame(false);
        row->setReadOnly(true);
        row->setFont(rowFont);
        setColours(row, kBlack, text);
        row->raise();
        rows[static_cast<std::size_t>(i)] = row;
    }
}

QWidget* sheet(const char* name) {
    auto* w = new QWidget();
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

// The parts one after another, as one text (all of them Latin-1).
template <typename... Parts>
QString joined(const Parts&... parts) {
    std::string s;
    (s.append(std::string_view(parts)), ...);
    return QString::fromLatin1(s.data(), std::ssize(s));
}
}  // namespace

TDebug::TDebug(EmulationController& controller, QWidget* parent)
    : QWidget(parent, Qt::Window), controller_(controller) {
    setObjectName(QStringLiteral("Debug"));
    setWindowTitle(QStringLiteral("Debugger"));
    setFont(designFont("MS Sans Serif", 11));
    QPalette p = palette();
    p.setColor(QPalette::Window, QApplication::palette().color(QPalette::Button));
    setPalette(p);
    setAutoFillBackground(true);
    // 528 x 569 outside; without a frame yet the client area takes the whole size.
    resize(528, 569);
    move(201, 0);

    tabs = place(new QTabWidget(this), "MainregsT", 0, 0, 197, 539);
    gprTab = sheet("MainRegs");
    cop0Tab = sheet("COP0reg");
    fpuTab = sheet("COP1reg");
    breakTab = sheet("Info");
    listingTab = sheet("MemDump");
    registerTab(gprTab, "decora", 1, kLime, gprBackground, gprRows);
    registerTab(cop0Tab, "decora2", 38, kYellow, cop0Background, cop0Rows);
    registerTab(fpuTab, "decora3", 70, kBlue, fpuBackground, fgrRows);

    // "Infos": the break conditions and the interrupt list.
    const QFont infoFont = designFont("Times New Roman", 11, true);
    const QFont infoEditFont = designFont("Times New Roman", 13, true);
    breakOnStoreCheck = checkBox(breakTab, "BrkSwName", "Break if SW to:", 12, 4, 103, 17);
    storeAddressBox = edit(breakTab, "Brksw", 12, 27, 101, 23, 8);
    breakAtCountCheck = checkBox(breakTab, "Brkistr", "Break if instr n°:", 12, 51, 117, 17);
    countBox = edit(breakTab, "Brkistre", 12, 74, 101, 23, 8);
    breakOnSiCheck = checkBox(breakTab, "BrkSi", "Break if SI Int", 24, 130, 103, 17);
    breakOnViCheck = checkBox(breakTab, "BrkVI", "Break if VI Int", 24, 152, 103, 17);
    breakOnPiCheck = checkBox(breakTab, "BrkPI", "Break if PI Int", 24, 174, 103, 17);
    for (QCheckBox* c :
         {breakOnStoreCheck, breakAtCountCheck, breakOnSiCheck, breakOnViCheck, breakOnPiCheck})
        c->setFont(infoFont);
    storeAddressBox->setFont(infoEditFont);
    countBox->setFont(infoEditFont);
    interruptsLabel = label(breakTab, "Label2", "Interrupts :", 14, 274);
    interruptsLabel->setFont(infoFont);
    interruptsLabel->adjustSize();
    interruptList = place(memo(breakTab, "Intlist", false), "Intlist", 2, 298, 161, 203);

    // "MemDump": the listing, blue with black text, which the user may type into.
    listing = fillingMemo(listingTab, "MemCode", false);
    setColours(listing, kBlue, kBlack);
    listing->setFont(designFont("Small Fonts", 9));
    listing->installEventFilter(this);

    tabs->addTab(gprTab, QStringLiteral("MainRegs"));
    tabs->addTab(cop0Tab, QStringLiteral("COP0"));
    tabs->addTab(fpuTab, QStringLiteral("COP1"));
    tabs->addTab(breakTab, QStringLiteral("Infos"));
    tabs->addTab(listingTab, QStringLiteral("MemDump"));
    tabs->setCurrentWidget(listingTab);
    // The five tabs side by side in the control's 197 pixels: narrow padding, as the design's
    // platform draws them. The window is painted in the button colour, so the selected tab is
    // drawn in the light colour and raised by the others' top margin, to be told apart.
    tabs->tabBar()->setStyleSheet(
        QStringLiteral("QTabBar::tab { padding: 2px 3px; border: 1px solid palette(mid);"
                       " border-bottom: none; background: palette(button); margin-top: 2px; }"
                       "QTabBar::tab:selected { background: palette(light);"
                       " border-color: palette(dark); margin-top: 0px; }"));

    // Beside the tabs: the step controls, the current instruction, the breakpoint.
    stepByStepCheck = checkBox(this, "Slow", "Step by step", 200, 8, 81, 17);
    stepButton = place(new QPushButton(QStringLiteral("Step"), this), "Button2", 206, 34, 75, 25);
    stepButton->setEnabled(false);
    fastLoopCheck = checkBox(this, "Floop", "Fast loop", 200, 70, 81, 17);
    currentOpcode = place(memo(this, "Memo2", true), "Memo2", 288, 6, 225, 219);
    currentOpcodeLabel = label(this, "Label37", "Current Opcode--->", 198, 200);
    currentOpcodeLabel->setBuddy(currentOpcode);
    breakpointCheck = checkBox(this, "NameC", "Breakpoint at : $", 220, 232, 97, 17);
    breakpointBox = edit(this, "Edit37", 338, 230, 77, 21, 8);

    // The single-value boxes.
    pcLabel = label(this, "Label34", "Pc:", 282, 260);
    pcBox = edit(this, "Edit34", 338, 256, 77, 21, 0);
    pcBox->setReadOnly(true);
    hiLabel = label(this, "Label35", "Hi:", 210, 284);
    hiBox = edit(this, "Edit36", 254, 280, 95, 21, 0);
    hiBox->setReadOnly(true);
    loLabel = label(this, "Label36", "Low:", 362, 284);
    loBox = edit(this, "Edit35", 400, 280, 95, 21, 0);
    loBox->setReadOnly(true);

    // The memory dump.
    dumpAddressLabel = label(this, "Label33", "Memory at address (8 digits): $ ", 212, 334);
    dumpAddressBox = edit(this, "Edit33", 380, 330, 83, 21, 8);
    dumpAddressBox->installEventFilter(this);
    seeButton = place(new QPushButton(QStringLiteral("See"), this), "Button1", 316, 362, 75, 21);
    dumpText = place(memo(this, "Memo1", true), "Memo1", 286, 392, 225, 141);

    connect(tabs, &QTabWidget::currentChanged, this, [this] { MainregsTChange(); });
    connect(seeButton, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(stepButton, &QPushButton::clicked, this, [this] { Button2Click(); });

    // The controller's run: the settings before it goes on, the views at every change.
    connect(fastLoopCheck, &QCheckBox::toggled, this,
            [this](bool fast) { controller_.setFastLoop(fast); });
    connect(&controller_, &EmulationController::aboutToRun, this, [this] { applyControls(); });
    connect(&controller_, &EmulationController::held, this, [this] {
        followEmulation();
        if (controller_.debuggerMode()) showHold();
    });
    for (auto signal : {&EmulationController::resumed, &EmulationController::stopped,
                        &EmulationController::imageChanged}) {
        connect(&controller_, signal, this, [this] { followEmulation(); });
    }
}

void TDebug::MainregsTChange() { refreshViews(); }

void TDebug::refreshViews() {
    if (!controller_.atRest()) return;
    QWidget* active = tabs->currentWidget();
    if (active == gprTab) {
        for (std::uint32_t i = 0; i < 32; ++i) {
            gprRows[i]->setText(
                joined(gprName(i), debugwin::rowLabel(i), hex64(gpr[i].hi, gpr[i].lo)));
        }
    } else if (active == cop0Tab) {
        for (std::uint32_t i = 0; i < 32; ++i) {
            cop0Rows[i]->setText(joined(cop0Name(i), debugwin::rowLabel(i), hex8(cop0[i])));
        }
    } else if (active == fpuTab) {
        for (std::uint32_t i = 0; i < 32; ++i) {
            fgrRows[i]->setText(joined("FGR", debugwin::rowLabel(i), hex64(fgr[i].hi, fgr[i].lo)));
        }
    } else if (active == listingTab) {
        refreshListing();
    }
    pcBox->setText(joined(hex8(pc)));
    loBox->setText(joined(hex8(regLo)));
    hiBox->setText(joined(hex8(regHi)));
}

void TDebug::refreshListing() {
    listing->clear();
    QStringList lines;
    for (std::uint32_t k = 0; k < debugwin::kListLines; ++k) {
        const std::uint32_t index = listStart + k;
        const Disassembly d = disassemble(hostWord(rdram + 4 * index));
        // With a program's symbols, the function or label the word lies in beside its address.
        const std::string name = symbolBeside(4 * index);
        lines << joined("$", hex8(4 * index), name.empty() ? "" : " <", name,
                        name.empty() ? "" : ">", ": ", d.mnemonicText, d.operandText);
    }
    listing->setPlainText(lines.join(QLatin1Char('\n')));
}

void TDebug::MemCodeKeyDown(int key, Qt::KeyboardModifiers modifiers) {
    using debugwin::kListLast;
    const std::uint32_t page = modifiers.testFlag(Qt::ControlModifier) ? debugwin::kCtrlPageStep
                               : modifiers.testFlag(Qt::ShiftModifier) ? debugwin::kShiftPageStep
                                                                       : debugwin::kPageStep;
    // Moves back by `step`, or forward, inside 0 .. kListLast.
    auto back = [](std::uint32_t step) { listStart = listStart > step ? listStart - step : 0; };
    auto forward = [](std::uint32_t step) {
        listStart = kListLast - listStart > step ? listStart + step : kListLast;
    };
    switch (key) {
        case Qt::Key_PageUp:
            back(page);
            break;
        case Qt::Key_PageDown:
            forward(page);
            break;
        case Qt::Key_Up:
            back(1);
            break;
        case Qt::Key_Down:
            forward(1);
            break;
        default:
            return;
    }
    refreshViews();
}

void TDebug::Button1Click() {
    if (qthost::waitingForThread()) return;
    dumpText->clear();
    const QString text = dumpAddressBox->text();
    if (text.size() != 8) {
        qthost::showInformation(this, QString::fromLatin1(debugwin::kAddressMessage));
        return;
    }
    if (!controller_.atRest()) return;
    // One byte per character: anything outside Latin-1 becomes '?', which is not a digit.
    const QByteArray digits = text.toLatin1();
    const std::uint32_t a = parseHex8(std::string_view(digits.constData(), 8));
    QStringList rows;
    for (int i = 0; i < debugwin::kDumpRows; ++i) {
        const std::uint32_t x = a + 4 * static_cast<std::uint32_t>(i);  // wraps at 2^32
        // The physical page; a row at an unaligned address shows the aligned word containing it,
        // which keeps the read inside the page's buffer.
        const std::uint8_t* page = pageTable[(x >> 16) & 0x1FFF];
        const std::uint32_t word = page == nullptr ? 0 : hostWord(page + (x & 0xFFFC));
        rows << joined("$", hex8(x), ": ", hex8(word));
    }
    dumpText->setPlainText(rows.join(QLatin1Char('\n')));
}

void TDebug::Edit33KeyPress(char16_t key) {
    if (key == 13) Button1Click();
}

namespace {
// An address box's value when it holds exactly 8 hexadecimal digits.
std::optional<std::uint32_t> eightDigits(const QLineEdit* box) {
    const QString text = box->text().trimmed();
    if (text.size() != 8) return std::nullopt;
    bool ok = false;
    const std::uint32_t value = text.toUInt(&ok, 16);
    return ok ? std::optional(value) : std::nullopt;
}
std::optional<std::uint64_t> decimalCount(const QLineEdit* box) {
    const QString text = box->text().trimmed();
    if (text.isEmpty() || text.size() > 19) return std::nullopt;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9') return std::nullopt;
    }
    return text.toULongLong();
}
}  // namespace

void TDebug::applyControls() {
    breakctl::Settings& s = breakctl::settings;
    s.stepByStep = stepByStepCheck->isChecked();
    // The window's breakpoint: its one entry in the controller's set, whatever else is there.
    if (breakpointEntry_) breakctl::removeBreakpoint(*breakpointEntry_);
    breakpointEntry_.reset();
    if (const auto address = breakpointAddress(); breakpointCheck->isChecked() && address) {
        breakctl::addBreakpoint(*address);
        breakpointEntry_ = address;
    }
    const auto storeAddress = eightDigits(storeAddressBox);
    s.breakOnStore = breakOnStoreCheck->isChecked() && storeAddress.has_value();
    s.storeAddress = storeAddress.value_or(0);
    const auto count = decimalCount(countBox);
    s.breakAtCount = breakAtCountCheck->isChecked() && count.has_value();
    s.count = count.value_or(0);
    s.breakOnSi = breakOnSiCheck->isChecked();
    s.breakOnVi = breakOnViCheck->isChecked();
    s.breakOnPi = breakOnPiCheck->isChecked();
}

void TDebug::setSymbols(const elf::SymbolTable* symbols) {
    symbols_ = symbols;
    // A name may be longer than the 8 digits of an address.
    breakpointBox->setMaxLength(symbols_ != nullptr ? kNameLength : 8);
    refreshViews();
}

std::string TDebug::symbolBeside(std::uint32_t rdramOffset) const {
    if (symbols_ == nullptr) return {};
    // RDRAM as the program sees it: through KSEG0, where our programs are linked.
    const std::uint32_t address = 0x80000000u | rdramOffset;
    const std::optional<elf::Location> at = symbols_->locate(address);
    if (!at || at->symbol == nullptr) return {};
    // Inside the symbol's extent, or within a short distance of a label without one: the
    // words far past the program's last symbol are not named after it.
    const std::uint32_t reach = at->symbol->size != 0 ? at->symbol->size : kLabelReach;
    if (at->offset >= reach) return {};
    return symbols_->describe(address);
}

std::optional<std::uint32_t> TDebug::breakpointAddress() const {
    if (const auto address = eightDigits(breakpointBox)) return address;
    if (symbols_ == nullptr) return std::nullopt;
    const QByteArray name = breakpointBox->text().trimmed().toLatin1();
    const elf::Symbol* symbol = symbols_->find(std::string_view(name.constData(), name.size()));
    return symbol != nullptr ? std::optional(symbol->address) : std::nullopt;
}

void TDebug::showHold() {
    if (!controller_.atRest()) return;
    refreshViews();
    if (!controller_.debugLoopRunning()) return;
    currentOpcode->setPlainText(QString::fromLatin1(breakctl::currentOpcodeText().c_str()));
    QStringList lines;
    for (const std::string& line : breakctl::interruptLines())
        lines << QString::fromLatin1(line.c_str());
    interruptList->setPlainText(lines.join(u'\n'));
}

void TDebug::followEmulation() {
    const bool atRest = controller_.atRest();
    tabs->tabBar()->setEnabled(atRest);
    for (QWidget* w :
         std::initializer_list<QWidget*>{gprTab, cop0Tab, fpuTab, listingTab, pcBox, loBox, hiBox,
                                         currentOpcode, dumpAddressBox, seeButton}) {
        w->setEnabled(atRest);
    }
    stepButton->setEnabled(atRest && controller_.canStep());
}

// Step: one step of the loop from the hold, then the loop holds again by itself.
void TDebug::Button2Click() {
    if (qthost::waitingForThread()) return;
    controller_.step();
}

bool TDebug::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (watched == listing) {
            MemCodeKeyDown(key->key(), key->modifiers());
        } else if (watched == dumpAddressBox) {
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                Edit33KeyPress(13);
            } else if (!key->text().isEmpty()) {
                Edit33KeyPress(key->text().at(0).unicode());
            }
        }
    }
    // The key is never consumed: the memo and the edit handle it as well.
    return QWidget::eventFilter(watched, event);
}
