// Pelko64: the desktop program's main routine.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <QApplication>
#include <QIcon>
#include <QString>
#include <QTimer>
#include <QtGlobal>

#include "platform/Host.h"
#include "ui/Application.h"
#include "ui/Forms.h"
#include "ui/Pelko.h"
#include "ui/QtHost.h"

namespace {
// What Qt says while the application object is made: kept back until it is known whether a
// display was found. Without one Qt ends the program in its platform set-up with a fatal message
// (and an abort) that names the plugins; the program says in one line what is missing instead.
struct HeldMessage {
    QtMsgType type;
    std::string category;
    QString text;
};
std::vector<HeldMessage> heldMessages;

void holdMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg && text.contains(QStringLiteral("platform plugin"))) {
        std::fputs(app::kNoDisplayMessage, stderr);
        std::fflush(stderr);
        std::_Exit(1);
    }
    if (type == QtFatalMsg) {
        qInstallMessageHandler(nullptr);
        for (const HeldMessage& m : heldMessages) std::fprintf(stderr, "%s\n", qPrintable(m.text));
        std::fprintf(stderr, "%s\n", qPrintable(text));
        std::abort();
    }
    heldMessages.push_back({type, context.category != nullptr ? context.category : "", text});
}

// Passes the messages held back on to Qt's own handler.
void releaseMessages() {
    qInstallMessageHandler(nullptr);
    for (const HeldMessage& m : std::exchange(heldMessages, {})) {
        const QMessageLogContext context(nullptr, 0, nullptr, m.category.c_str());
        qt_message_output(m.type, context, m.text);
    }
}
}  // namespace

int main(int argc, char** argv) {
    std::string rom;
    if (const int code = app::parseCommandLine(argc, argv, rom); code >= 0) return code;

    // Every floating-point exception masked, 64-bit significand, round to nearest; the emulation
    // thread inherits it.
    host::initFloatEnvironment();
    qInstallMessageHandler(holdMessage);
    QApplication application(argc, argv);
    releaseMessages();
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
