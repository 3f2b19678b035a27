// Debugger: the debugger window's frame: caption, size, position and font.
#include "ui/Debugger.h"

#include <QApplication>
#include <QFont>
#include <QPalette>

TDebug* Debug = nullptr;

TDebug::TDebug(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("Debug"));
    setWindowTitle(QStringLiteral("Debugger"));
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPointSize(8);
    setFont(font);
    QPalette p = palette();
    p.setColor(QPalette::Window, QApplication::palette().color(QPalette::Button));
    setPalette(p);
    setAutoFillBackground(true);
    // 528 x 569 outside; without a frame yet the client area takes the whole size.
    resize(528, 569);
    move(201, 0);
}
