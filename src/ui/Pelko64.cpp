// Pelko64: the desktop program's main routine.
#include <string>

#include <QApplication>
#include <QIcon>
#include <QString>
#include <QTimer>

#include "platform/Host.h"
#include "ui/Application.h"
#include "ui/Pelko.h"
#include "ui/QtHost.h"

int main(int argc, char** argv) {
    std::string rom;
    if (const int code = app::parseCommandLine(argc, argv, rom); code >= 0) return code;

    // Every floating-point exception masked, 64-bit significand, round to nearest; the emulation
    // thread inherits it.
    host::initFloatEnvironment();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(qthost::kApplicationTitle));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/pelko64/pelko64.png")));

    app::createForms();
    Form1->show();
    Form1->activateWindow();
    if (!rom.empty()) {
        const QString fileName = QString::fromLocal8Bit(rom.c_str());
        QTimer::singleShot(0, Form1, [fileName] { app::openFromCommandLine(fileName); });
    }
    const int status = QApplication::exec();
    app::destroyForms();
    return status;
}
