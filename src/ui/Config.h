// Config: the configuration dialog TConfigF. Its values live in memory only; nothing else reads
// them.
#pragma once

#include <cstdint>
#include <string>

#include <QDialog>

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QSlider;

// The values of the last OK.
extern std::string dynarecState;  // "t" when "Enabled" was selected under Dynarec, else "f"
extern std::int32_t dynarecPosition;
extern std::uint8_t priorityPosition;

class TConfigF : public QDialog {
  public:
    explicit TConfigF(QWidget* parent = nullptr);

    void FormCreate();
    void FormActivate();
    void BitBtn1Click();  // OK
    void BitBtn2Click();  // Cancel
    void CheckBox1Click();
    void CheckBox2Click();
    void Button1Click();  // Key Configuration

    // Closing by Escape or the close box counts as Cancel.
    void reject() override;

    QLabel* Label1;
    QCheckBox* CheckBox1;
    QLabel* Label2;
    QCheckBox* CheckBox2;
    QGroupBox* GroupBox1;
    QSlider* TrackBar1;
    QLabel* Label3;
    QLabel* Label4;
    QGroupBox* GroupBox2;
    QRadioButton* RadioButton1;
    QRadioButton* RadioButton2;
    QRadioButton* RadioButton3;
    QGroupBox* GroupBox3;
    QRadioButton* RadioButton4;
    QRadioButton* RadioButton5;
    QSlider* TrackBar2;
    QGroupBox* GroupBox4;
    QRadioButton* RadioButton6;
    QRadioButton* RadioButton7;
    QPushButton* BitBtn1;
    QPushButton* BitBtn2;
    QPushButton* Button1;

  protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void restoreValues();
};
