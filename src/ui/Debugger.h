// Debugger: the debugger window TDebug. Created hidden at start-up; the main window's Debugger
// command moves it to 0, 0 and shows it.
#pragma once

#include <QWidget>

class TDebug : public QWidget {
  public:
    explicit TDebug(QWidget* parent = nullptr);
};

extern TDebug* Debug;
