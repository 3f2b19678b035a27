// About: the about box.
#include "ui/About.h"

#include <QDesktopServices>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QUrl>

#include "ui/Fonts.h"
#include "ui/QtHost.h"

namespace {
// Builds a fixed-size, non-modal about box by hand: a black panel of coloured text lines, a
// read-only credits box and an OK button. The constructor creates the widgets once, and their Qt
// parents own and delete them. A left click on the contact line reaches the event filter, which
// opens a mail link. OK and Qt's own dismissal path, reject(), both end in one handler, which
// hides the box or, during a thread wait, leaves it open.
const QColor kAqua(0x00, 0xFF, 0xFF);
const QColor kBlue(0x00, 0x00, 0xFF);
const QColor kNavy(0x00, 0x00, 0x80);

// Only weight and slant are changed on the font the label takes from its parent, so family and
// size come from the dialog. The returned label belongs to the parent.
QLabel* label(QWidget* parent, const char* name, int left, int top, const QString& text,
              const QColor& colour, bool bold = false, bool italic = false) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, colour);
    p.setColor(QPalette::Window, Qt::black);
    l->setPalette(p);
    QFont f = l->font();
    f.setBold(bold);
    f.setItalic(italic);
    l->setFont(f);
    l->move(left, top);
    // Has to follow setFont(), since the size is measured from the text in the current font; bold
    // text measured earlier could be cut off.
    l->adjustSize();
    return l;
}
}  // namespace

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("AboutBox"));
    setWindowTitle(QStringLiteral("About Pelko64"));
    setModal(false);
    // Set before any child exists, because label() sizes each line with the font inherited at that
    // moment.
    setFont(fonts::designFont("Arial", 13));
    setFixedSize(441, 419);

    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(8, 2, 425, 373);
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel1->setLineWidth(2);
    // A plain child frame does not paint its Window colour unless this is on; the black background
    // depends on it.
    Panel1->setAutoFillBackground(true);
    QPalette pp = Panel1->palette();
    pp.setColor(QPalette::Window, Qt::black);
    Panel1->setPalette(pp);

    Label1 =
        label(Panel1, "Label1", 24, 15, QStringLiteral("By the Pelko64 team"), kAqua, true, true);
    ProductName = label(Panel1, "ProductName", 192, 14, QStringLiteral("Pelko 0.1"), kAqua, true);
    Notice = label(Panel1, "Notice", 192, 33, QStringLiteral("Free software, made from scratch"),
                   kAqua, true);
    Label2 = label(Panel1, "Label2", 14, 70,
                   QStringLiteral("The purpose of this emulator is to test the possibilities of "
                                  "emulation."),
                   kBlue);
    // Label5, Label6 and Label7 carry one sentence split by hand over three lines, so a change of
    // wording has to be fitted across all three.
    Label5 =
        label(Panel1, "Label5", 9, 89,
              QStringLiteral("Pelko64 comes without any ROM image. Use only images you"), kBlue);
    Label6 =
        label(Panel1, "Label6", 38, 109,
              QStringLiteral("may copy: freely distributable demos from their authors,"), kBlue);
    Label7 = label(Panel1, "Label7", 61, 128,
                   QStringLiteral("or the test programs built with Pelko64 itself."), kBlue);
    Label4 = label(Panel1, "Label4", 22, 114, QString(), kBlue);
    Label8 = label(Panel1, "Label8", 51, 162,
                   QStringLiteral("!!!  I AM NOT RESPONSABLE OF ANY DAMAGE !!!"), kBlue);
    Label10 = label(Panel1, "Label10", 47, 181,
                    QStringLiteral("!!!  THIS EMU CAN CAUSE TO YOUR COMPUTER !!!"), kBlue);
    Label11 = label(Panel1, "Label11", 101, 200, QStringLiteral("!!!  USE IT AT YOUR OWN RISK !!!"),
                    kBlue);
    Label3 = label(Panel1, "Label3", 16, 228, QStringLiteral("Any comments, questions:"), kNavy);
    Label9 = label(Panel1, "Label9", 184, 228, QString::fromLatin1(about::kContactAddress), kBlue);
    Label9->setCursor(Qt::PointingHandCursor);
    // QLabel has no clicked signal, so eventFilter() watches its mouse events instead.
    Label9->installEventFilter(this);

    Memo1 = new QPlainTextEdit(Panel1);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setGeometry(8, 254, 409, 109);
    Memo1->setReadOnly(true);
    Memo1->setPlainText(
        QStringLiteral("Thanks to:\n"
                       "the authors of the public VR4300 and MIPS III manuals,\n"
                       "everyone who documented the console's registers in the open,\n"
                       "the GNU binutils, which assemble our test cartridges,\n"
                       "the Qt, Mesa and CMake projects,\n"
                       "and everyone who tries Pelko64 and reports what goes wrong."));
    QPalette mp = Memo1->palette();
    // A text edit paints its background from Base, not from Window as the panel does.
    mp.setColor(QPalette::Base, kBlue);
    mp.setColor(QPalette::Text, Qt::white);
    Memo1->setPalette(mp);

    Button1 = new QPushButton(QStringLiteral("OK"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    // Centred by hand: 183 + 75 / 2 is about 220, half of the 441 width.
    Button1->setGeometry(183, 386, 75, 25);
    QFont bf = Button1->font();
    bf.setBold(true);
    Button1->setFont(bf);
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });

    if (const QScreen* s = screen()) {
        // With an available area of 1920 x 1040 at the origin, the centre is (959, 519) and the
        // box lands at (739, 310).
        move(s->availableGeometry().center() - QPoint(width() / 2, height() / 2));
    }
}

bool TAboutBox::eventFilter(QObject* watched, QEvent* event) {
    // The type test must come before the cast, as only mouse events may be read as QMouseEvent.
    if (watched == Label9 && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        Label9Click();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TAboutBox::Label9Click() {
    QDesktopServices::openUrl(
        QUrl(QStringLiteral("mailto:") + QString::fromLatin1(about::kContactAddress)));
}

void TAboutBox::Button1Click() {
    // Nothing of the main window may run while it waits for the emulation thread, and its
    // activation would (it moves the window).
    if (qthost::waitingForThread()) return;
    // Hiding keeps the object and its widgets for another show, and emits neither finished() nor
    // rejected().
    hide();
    // As the owner of a closed box, the main window becomes active again.
    if (QWidget* owner = parentWidget()) owner->activateWindow();
}

// Escape and the title bar's close button arrive here through QDialog. Without the override they
// would bypass the thread check; when that check returns early, the box stays visible and QDialog
// ignores the close.
void TAboutBox::reject() { Button1Click(); }
