// About: the about box TAboutBox, shown without being modal.
#pragma once

#include <QDialog>

class QFrame;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace about {
// The address for comments and questions: Label9's text and the target of its mail link.
inline constexpr const char* kContactAddress = "pelko64@example.org";
}  // namespace about

class TAboutBox : public QDialog {
  public:
    explicit TAboutBox(QWidget* parent = nullptr);

    void Label9Click();   // the mail link
    void Button1Click();  // OK: hides the box
    // Escape and the window's close box close it as OK does.
    void reject() override;

    QFrame* Panel1;
    QLabel* Label1;
    QLabel* ProductName;
    QLabel* Notice;
    QLabel* Label2;
    QLabel* Label5;
    QLabel* Label6;
    QLabel* Label7;
    QLabel* Label4;
    QLabel* Label8;
    QLabel* Label10;
    QLabel* Label11;
    QLabel* Label3;
    QLabel* Label9;
    QPlainTextEdit* Memo1;
    QPushButton* Button1;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
