// Debugger: the debugger window TDebug. Created hidden at start-up; the main window's Debugger
// command moves it to 0, 0 and shows it.
//
// It shows the processor as text: the general, COP0 and floating-point registers on their tabs,
// pc, HI and LO in three boxes, a disassembly listing of RDRAM on the "MemDump" tab and a dump of
// 401 words from a typed address. The views never change the processor or memory, and they are
// rewritten only when the user selects a tab, moves the listing with a key or asks for a dump.
// The step and break controls fill in the debug loop's settings in debugger mode (pelko64
// --debugger); without the mode nothing reads them. The window meets the emulation only through
// the controller (ui/Controller.h): it follows the controller's signals, its Step asks the
// controller, and its "Breakpoint at" is one entry of the break controller's breakpoints.
//
// The members are named for what they are; each widget's objectName is the design's component
// name (pcBox is "Edit34"), and the event handlers keep the design's names (Button1Click is
// "See").
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;

// The RDRAM word index (byte offset / 4) of the listing's first line; 0 at program start. It
// stays between 0 and kListLast, so the 15 listed words never leave RDRAM.
extern std::uint32_t listStart;

namespace debugwin {
inline constexpr std::uint32_t kListLines = 15;
inline constexpr std::uint32_t kListLast = 1048524;  // 0xFFFCC
// Page Up/Down steps of the listing, in words: alone, with Shift, with Ctrl.
inline constexpr std::uint32_t kPageStep = 42;
inline constexpr std::uint32_t kShiftPageStep = 4000;
inline constexpr std::uint32_t kCtrlPageStep = 50000;
inline constexpr int kDumpRows = 401;
inline constexpr const char* kAddressMessage = "Please type an adress of 8 digits";

// "( 7) : ", "(17) : ": the register number right-aligned in two characters.
std::string rowLabel(std::uint32_t n);

}  // namespace debugwin

class EmulationController;
namespace elf {
class SymbolTable;
}

class TDebug : public QWidget {
  public:
    explicit TDebug(EmulationController& controller, QWidget* parent = nullptr);

    // Rewrites the active tab (the register rows, or the listing; nothing on "Infos") and then
    // the Pc, Hi and Low boxes. Rows of the other tabs keep their texts. Reads the processor
    // only while no emulation thread runs or it holds; otherwise nothing is rewritten.
    void refreshViews();
    // The change event of tabs: the user has selected another tab.
    void MainregsTChange();
    // Rewrites listing: 15 words of RDRAM from listStart, each disassembled.
    void refreshListing();
    // The key-down event of listing: Page Up/Down, Up and Down move listStart and refresh the
    // views; every other key does nothing here. The key always goes on to the memo.
    void MemCodeKeyDown(int key, Qt::KeyboardModifiers modifiers);
    // "See": 401 words from the address in dumpAddressBox into dumpText.
    void Button1Click();
    // The key-press event of dumpAddressBox: the Enter character (13) runs Button1Click. The key
    // goes on unchanged.
    void Edit33KeyPress(char16_t key);
    // "Step": in the debug loop's hold, runs one step and holds again. Disabled otherwise.
    void Button2Click();

    // The debug loop's settings from the step and break controls; called before the run goes
    // on (Start, un-pause, Step). Addresses need their 8 digits and the count its decimal
    // digits; a control without them asks for nothing. The breakpoint is this window's entry in
    // the break controller's set of breakpoints, replaced each time.
    void applyControls();
    // The emulation has come to a hold: the views, the current opcode, the interrupt list and
    // the Step button show the processor as it stands.
    void showHold();
    // Enables what reads or moves the processor only while it is at rest (no emulation thread,
    // or it holds): the register and listing tabs, the Pc, Hi and Low boxes, the current opcode,
    // "See" with its address box, and Step (in the debug loop's hold only). While the emulation
    // runs they are disabled, and the values they keep from the last hold show greyed. The
    // break and step settings stay editable: they take effect when the run goes on.
    void followEmulation();

    // The program's symbols (pelko64 --symbols ELF), or none: the listing names the function
    // or label beside each address ("$00000418 <again>: ..."), and "Breakpoint at" takes a
    // symbol's name as well as 8 hexadecimal digits. The table must outlive the window.
    void setSymbols(const elf::SymbolTable* symbols);

    // Components, by their design names.
    QTabWidget* tabs;
    QWidget* gprTab;
    QWidget* cop0Tab;
    QWidget* fpuTab;
    QWidget* breakTab;
    QWidget* listingTab;
    QPlainTextEdit* gprBackground;
    QPlainTextEdit* cop0Background;
    QPlainTextEdit* fpuBackground;
    std::array<QLineEdit*, 32> gprRows;   // Edit1 .. Edit32
    std::array<QLineEdit*, 32> cop0Rows;  // Edit38 .. Edit69
    std::array<QLineEdit*, 32> fgrRows;   // Edit70 .. Edit101
    QPlainTextEdit* listing;

    QCheckBox* breakOnStoreCheck;
    QLineEdit* storeAddressBox;
    QCheckBox* breakAtCountCheck;
    QLineEdit* countBox;
    QCheckBox* breakOnSiCheck;
    QCheckBox* breakOnViCheck;
    QCheckBox* breakOnPiCheck;
    QLabel* interruptsLabel;
    QPlainTextEdit* interruptList;

    QCheckBox* stepByStepCheck;
    QPushButton* stepButton;
    QCheckBox* fastLoopCheck;
    QPlainTextEdit* currentOpcode;
    QLabel* currentOpcodeLabel;
    QCheckBox* breakpointCheck;
    QLineEdit* breakpointBox;
    QLabel* pcLabel;
    QLineEdit* pcBox;  // pc
    QLabel* hiLabel;
    QLineEdit* hiBox;  // HI
    QLabel* loLabel;
    QLineEdit* loBox;  // LO
    QLabel* dumpAddressLabel;
    QLineEdit* dumpAddressBox;  // dump address
    QPushButton* seeButton;
    QPlainTextEdit* dumpText;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // Longest name the breakpoint box takes; how far past a label without a size its name is
    // still shown.
    static constexpr int kNameLength = 64;
    static constexpr std::uint32_t kLabelReach = 0x1000;
    std::string symbolBeside(std::uint32_t rdramOffset) const;
    // The breakpoint box: 8 hexadecimal digits, or a symbol's name.
    std::optional<std::uint32_t> breakpointAddress() const;

    EmulationController& controller_;
    const elf::SymbolTable* symbols_ = nullptr;
    // The address this window put into the break controller's breakpoints, if any.
    std::optional<std::uint32_t> breakpointEntry_;
};
