// Config: the configuration dialog.
#include "ui/Config.h"

#include <QCheckBox>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStyle>

#include "ui/Fonts.h"

// Builds a dialog of fixed size at hand-placed coordinates and keeps its accepted settings in
// three globals. On OK the values go from the controls into the globals; on Cancel they go from
// the globals back into the controls. Both only hide the dialog, so without that way back the
// controls would carry unconfirmed changes into the next opening. Only the Dynarec radio buttons
// and the two sliders take part.
std::string dynarecState = "f";
// This and priorityPosition start at the positions the constructor gives the sliders.
std::int32_t dynarecPosition = 2;
std::uint8_t priorityPosition = 5;

namespace {
// Sizes the widget to its contents, so its caption and font must be set before the call.
template <typename W>
W* place(W* widget, const char* name, int left, int top) {
    widget->setObjectName(QString::fromLatin1(name));
    widget->move(left, top);
    widget->adjustSize();
    return widget;
}

template <typename W>
W* place(W* widget, const char* name, int left, int top, int width, int height) {
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(left, top, width, height);
    return widget;
}

// The range is set before the value because QSlider clamps a value to the range in force. With a
// page step of 1, paging moves one tick, just as an arrow key does.
QSlider* trackBar(QWidget* parent, int minimum, int maximum, int position) {
    auto* bar = new QSlider(Qt::Horizontal, parent);
    bar->setRange(minimum, maximum);
    bar->setTickInterval(1);
    bar->setSingleStep(1);
    bar->setPageStep(1);
    bar->setTickPosition(QSlider::TicksBelow);
    bar->setValue(position);
    return bar;
}

// Radio buttons with the same parent exclude each other, so the group box passed as `parent` is
// what forms a group. Checking one button clears its neighbours.
QRadioButton* radio(QWidget* parent, const char* caption, bool bold) {
    auto* button = new QRadioButton(QString::fromLatin1(caption), parent);
    if (bold) {
        QFont f = button->font();
        f.setBold(true);
        button->setFont(f);
    }
    return button;
}
}  // namespace

TConfigF::TConfigF(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("ConfigF"));
    setWindowTitle(QStringLiteral("Configuration"));
    setModal(true);
    // Set before any child exists: the children inherit this font, and place() without a size
    // measures their captions with it.
    setFont(fonts::designFont("Arial", 13));
    setFixedSize(674, 167);
    move(136, 151);

    Label1 = place(new QLabel(QStringLiteral("Sound Emulation"), this), "Label1", 16, 8);
    CheckBox1 = place(new QCheckBox(this), "CheckBox1", 152, 8, 18, 17);
    CheckBox1->setChecked(false);
    CheckBox1->setEnabled(false);
    Label2 = place(new QLabel(QStringLiteral("Graphics Emulation"), this), "Label2", 240, 8);
    CheckBox2 = place(new QCheckBox(this), "CheckBox2", 376, 8, 18, 17);
    CheckBox2->setChecked(true);
    CheckBox2->setEnabled(false);

    GroupBox1 =
        place(new QGroupBox(QStringLiteral("Thread Priority"), this), "GroupBox1", 8, 32, 185, 81);
    TrackBar1 = place(trackBar(GroupBox1, 0, 6, 5), "TrackBar1", 19, 20, 150, 37);
    Label3 = place(new QLabel(QStringLiteral("Lowest"), GroupBox1), "Label3", 8, 56);
    Label4 = place(new QLabel(QStringLiteral("Highest"), GroupBox1), "Label4", 128, 56);

    GroupBox2 =
        place(new QGroupBox(QStringLiteral("Graphics"), this), "GroupBox2", 232, 32, 193, 81);
    RadioButton1 = place(radio(GroupBox2, "OpenGL", true), "RadioButton1", 8, 16);
    RadioButton1->setChecked(true);
    RadioButton2 = place(radio(GroupBox2, "Direct3d", true), "RadioButton2", 8, 32);
    RadioButton2->setEnabled(false);
    RadioButton3 = place(radio(GroupBox2, "Glide", true), "RadioButton3", 8, 48);
    RadioButton3->setEnabled(false);

    GroupBox3 = place(new QGroupBox(QStringLiteral("Dynarec"), this), "GroupBox3", 432, 8, 97, 153);
    RadioButton4 = place(radio(GroupBox3, "Enabled", false), "RadioButton4", 8, 24);
    RadioButton5 = place(radio(GroupBox3, "Disabled", false), "RadioButton5", 8, 48);
    RadioButton5->setChecked(true);
    TrackBar2 = place(trackBar(GroupBox3, 2, 25, 2), "TrackBar2", 8, 96, 81, 33);

    GroupBox4 =
        place(new QGroupBox(QStringLiteral("Debugger"), this), "GroupBox4", 552, 8, 103, 105);
    RadioButton6 = place(radio(GroupBox4, "Enabled", false), "RadioButton6", 8, 24);
    RadioButton6->setChecked(true);
    RadioButton7 = place(radio(GroupBox4, "Disabled", false), "RadioButton7", 8, 50);

    BitBtn1 = place(new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton),
                                    QStringLiteral("OK"), this),
                    "BitBtn1", 16, 128, 80, 33);
    BitBtn2 = place(new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton),
                                    QStringLiteral("Cancel"), this),
                    "BitBtn2", 104, 128, 81, 33);
    Button1 = place(new QPushButton(QStringLiteral("Key Configuration"), this), "Button1", 232, 128,
                    193, 33);
    // Enter presses OK unless another push button has the focus.
    BitBtn1->setDefault(true);

    connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
    connect(BitBtn2, &QPushButton::clicked, this, [this] { BitBtn2Click(); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    // clicked, unlike toggled, is not emitted by setChecked(), so these handlers can change their
    // box without being called again.
    connect(CheckBox1, &QCheckBox::clicked, this, [this] { CheckBox1Click(); });
    connect(CheckBox2, &QCheckBox::clicked, this, [this] { CheckBox2Click(); });
    // Last, because it reads both sliders.
    FormCreate();
}

// Overwrites the globals, so a newly built dialog drops the values of an earlier OK. With the
// constructor's settings they become "f", 5 and 2.
void TConfigF::FormCreate() {
    dynarecState.assign(1, 'f');
    priorityPosition = static_cast<std::uint8_t>(TrackBar1->value());
    dynarecPosition = TrackBar2->value();
}

// Selects the Dynarec button of the last OK; exclusivity clears the other one. The sliders are
// left alone here, and only restoreValues sets them back.
void TConfigF::FormActivate() {
    if (dynarecState == "t") RadioButton4->setChecked(true);
    if (dynarecState == "f") RadioButton5->setChecked(true);
}

void TConfigF::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormActivate();
}

void TConfigF::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // ActivationChange arrives both on gaining and on losing activation; isActiveWindow() keeps
    // only the gain. Running again after showEvent changes nothing, as the same button is
    // selected.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) FormActivate();
}

// Stores the three values before done() hides the dialog and reports its result.
void TConfigF::BitBtn1Click() {
    dynarecState.assign(1, RadioButton4->isChecked() ? 't' : 'f');
    dynarecPosition = TrackBar2->value();
    priorityPosition = static_cast<std::uint8_t>(TrackBar1->value());
    done(QDialog::Accepted);
}

// Needs globals that lie within the slider ranges, which holds because they were read from the
// same sliders.
void TConfigF::restoreValues() {
    if (dynarecState == "t") RadioButton4->setChecked(true);
    if (dynarecState == "f") RadioButton5->setChecked(true);
    TrackBar1->setValue(priorityPosition);
    TrackBar2->setValue(dynarecPosition);
}

// Uses done() and not reject(): the override below calls this method, so the two would call each
// other without end.
void TConfigF::BitBtn2Click() {
    restoreValues();
    done(QDialog::Rejected);
}

void TConfigF::reject() { BitBtn2Click(); }

// The box has already switched when clicked arrives, so clearing it here undoes a tick.
void TConfigF::CheckBox1Click() { CheckBox1->setChecked(false); }
void TConfigF::CheckBox2Click() { CheckBox2->setChecked(false); }

// The dialog is already visible while its button can be pressed.
void TConfigF::Button1Click() { show(); }
