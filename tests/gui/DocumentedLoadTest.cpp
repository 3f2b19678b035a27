// What README.md and the manual page (packaging/pelko64.1) say Load ROM does with a file that is
// not an image and with a file it refuses, held against the real program: each statement the
// documents make is a claim with the observation that proves it, so that a change of either the
// documents or the program's behaviour fails here. The lists of refused kinds in the documents
// must name exactly the files the test makes and loads.
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <set>
#include <vector>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <QTest>

#include "emulation/CpuState.h"
#include "memory/RomImage.h"
#include "support/GuiTestSupport.h"

namespace {

QString readFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll());
}

// README.md with its lines joined: a sentence reads as one line, its wrapping aside.
QString readmeText() {
    return readFile(QStringLiteral(PELKO_SOURCE_DIR "/README.md")).replace(u'\n', u' ');
}

// The manual page's source as the reader sees its text: the words of the font requests (.B, .I,
// .BR, .IR) in their place (the alternating ones without a space between), every other request
// a break, the lines joined.
QString manualText() {
    QString text;
    for (const QString& line :
         readFile(QStringLiteral(PELKO_SOURCE_DIR "/packaging/pelko64.1")).split(u'\n')) {
        if (!line.startsWith(u'.')) {
            text += line + u' ';
            continue;
        }
        const qsizetype space = line.indexOf(u' ');
        const QString request = line.mid(1, space < 0 ? -1 : space - 1);
        const QString rest = space < 0 ? QString() : line.mid(space + 1);
        if (request == u"B" || request == u"I") {
            text += rest + u' ';
        } else if (request == u"BR" || request == u"IR" || request == u"RB" || request == u"RI") {
            text += rest.split(u' ', Qt::SkipEmptyParts).join(QString()) + u' ';
        } else {
            text += u"\n";
        }
    }
    return text;
}

// The text from `from` up to the end of `to`, both found in that order; empty when one is not.
QString between(const QString& text, const QString& from, const QString& to) {
    const qsizetype start = text.indexOf(from);
    if (start < 0) return {};
    const qsizetype end = text.indexOf(to, start + from.size());
    if (end < 0) return {};
    return text.mid(start, end + to.size() - start);
}

// The texts in double quotes, in order.
QStringList quoted(const QString& sentence) {
    QStringList found;
    static const QRegularExpression quote(QStringLiteral("\"([^\"]+)\""));
    for (const auto& m : quote.globalMatch(sentence)) found << m.captured(1);
    return found;
}

// The items of the list in parentheses after `lead`, split at ", ".
QStringList listAfter(const QString& sentence, const QString& lead) {
    const QString list = between(sentence, lead + QStringLiteral(" ("), QStringLiteral(")"));
    if (list.isEmpty()) return {};
    return list.mid(lead.size() + 2, list.size() - lead.size() - 3).split(QStringLiteral(", "));
}

// Every menu item's enabled and checked state, in the order the window holds them.
QString menuStates() {
    QString s;
    for (QAction* a : Form1->findChildren<QAction*>()) {
        s += a->objectName() + (a->isEnabled() ? u'1' : u'0') + (a->isChecked() ? u'x' : u'-');
    }
    return s;
}

// For its life the calling thread reads and searches files by their permissions only, as any
// user's program does: root's overriding of them (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH) is off
// in its effective set (capabilities belong to each thread), and back on afterwards.
class FilePermissionsApply {
  public:
    FilePermissionsApply() {
        if (::geteuid() != 0) return;
        if (::syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        restore_ = ::syscall(SYS_capset, &header_, reduced) == 0;
    }
    ~FilePermissionsApply() {
        if (restore_) ::syscall(SYS_capset, &header_, saved_);
    }
    FilePermissionsApply(const FilePermissionsApply&) = delete;
    FilePermissionsApply& operator=(const FilePermissionsApply&) = delete;

  private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2] = {};
    bool restore_ = false;
};

// A file the program refuses, as the two documents name its kind.
struct RefusedFile {
    QString readmeKind;  // an item of README's list
    QString manualKind;  // an item of the manual page's list
    // Makes the file (or what stands at its path) in `dir`; returns the path.
    std::function<QString(const QDir& dir)> make;
    bool unreadable = false;  // loaded with the file permissions applying
};

QByteArray demoBytes() {
    QFile demo(demoRom());
    return demo.open(QIODevice::ReadOnly) ? demo.readAll() : QByteArray();
}

QString writeBytes(const QDir& dir, const QString& name, const QByteArray& bytes) {
    QFile f(dir.filePath(name));
    if (f.open(QIODevice::WriteOnly)) f.write(bytes);
    return f.fileName();
}

std::vector<RefusedFile> refusedFiles() {
    // The largest image is a whole number of MiB: the README gives it so.
    static_assert(rom::kMaxImageSize % (1u << 20) == 0);
    const QString largest = QString::number(rom::kMaxImageSize >> 20);
    const QString emptyOrShort = QStringLiteral("empty or shorter than its 64-byte header");
    const QString emptyOrShortMan =
        QStringLiteral("an empty file or one shorter than its 64-byte header");
    return {
        {QStringLiteral("missing"), QStringLiteral("a missing or unreadable file"),
         [](const QDir& dir) { return dir.filePath(QStringLiteral("none.z64")); }},
        {QStringLiteral("unreadable"), QStringLiteral("a missing or unreadable file"),
         [](const QDir& dir) {
             const QString path = writeBytes(dir, QStringLiteral("locked.z64"), demoBytes());
             ::chmod(QFile::encodeName(path).constData(), 0);
             return path;
         },
         true},
        {QStringLiteral("not a regular file"), QStringLiteral("a path that is not a regular file"),
         [](const QDir& dir) {
             dir.mkdir(QStringLiteral("folder.z64"));
             return dir.filePath(QStringLiteral("folder.z64"));
         }},
        {emptyOrShort, emptyOrShortMan,
         [](const QDir& dir) { return writeBytes(dir, QStringLiteral("empty.z64"), {}); }},
        {emptyOrShort, emptyOrShortMan,
         [](const QDir& dir) {
             return writeBytes(dir, QStringLiteral("short.z64"), demoBytes().left(63));
         }},
        {QStringLiteral("larger than ") + largest + QStringLiteral(" MiB"),
         QStringLiteral("an image too large for the cartridge window"),
         [](const QDir& dir) {
             // Sparse: its size is all the program looks at before refusing it.
             QFile f(dir.filePath(QStringLiteral("large.z64")));
             if (f.open(QIODevice::WriteOnly)) f.resize(qint64{rom::kMaxImageSize} + 1);
             return f.fileName();
         }},
    };
}

// What a refused load did, while the demo ran.
struct RefusedLoad {
    QString fileDir;  // the refused file's directory, with a separator
    bool refused = false;
    int errorBoxes = 0;
    bool errorText = false;  // each box had a text
    bool imageKept = false;  // the loaded image and the caption
    bool runGoesOn = false;  // not held, and more frames of the same image came
    bool menusKept = false;
    bool statusKept = false;
    QString romDir;
};

// A statement of a document and the observation that proves it.
template <typename Observed>
struct Claim {
    const QString* sentence;  // where the document makes it
    QString words;
    std::function<bool(const Observed&)> holds;
};

}  // namespace

class DocumentedLoadTest : public QObject {
    Q_OBJECT

  private:
    QTemporaryDir dir;
    QString iniPath() const { return dir.filePath(QStringLiteral("Pelko64.ini")); }

  private slots:
    void init() { QFile::remove(iniPath()); }

    // A file that is not an image: loaded with "Unsupported Rom Format!", a warning at Start,
    // and run as it is.
    void aFileThatIsNoImageIsLoadedWarnedAboutAndRun() {
        const QString readme = between(readmeText(), QStringLiteral("One whose first byte is"),
                                       QStringLiteral("whatever its bytes do."));
        const QString manual =
            between(manualText(), QStringLiteral("any other first byte is reported as"),
                    QStringLiteral("with a warning at Start."));
        QVERIFY2(!readme.isEmpty(), "README.md: no sentence on a file that is not an image");
        QVERIFY2(!manual.isEmpty(), "pelko64.1: no sentence on a file that is not an image");
        // The texts README quotes: the status, the status after it, Start's warning.
        const QStringList texts = quoted(readme);
        QCOMPARE(texts.size(), 3);

        // A text file, no image at all; its spaces run as harmless instructions.
        const QString sentence = QStringLiteral("This is a text file, not a cartridge image.");
        const QString text = writeBytes(QDir(dir.path()), QStringLiteral("notes.txt"),
                                        (sentence + QString(8000, u' ') + u'\n').toLatin1());
        QStringList statuses;  // outlives the windows
        ProgramWindows windows(dir.path());
        recordStatusTexts(statuses);
        DialogAnswers answers;
        const bool loaded = Form1->loadChosenFile(text);
        const QStringList loadStatuses = statuses;
        const auto seenBeforeStart = answers.seen.size();
        item("Start1")->trigger();  // as the user starts it: nothing while it is greyed
        const QStringList startMessages = answers.messageTexts();
        const bool ran = QTest::qWaitFor(
            [] { return threadctl::exists() && !threadctl::held() && frameTicks() >= 2; }, 20000);

        struct Observed {
            bool loaded;
            QStringList loadStatuses, startMessages;
            std::size_t boxesAtLoad;
            bool ran;
        } const seen{loaded, loadStatuses, startMessages, seenBeforeStart, ran};
        const QString manualStatus =
            between(manual, QStringLiteral("reported as "), QStringLiteral("!"))
                .mid(QStringLiteral("reported as ").size());
        const Claim<Observed> claims[] = {
            {&readme, QStringLiteral("is still loaded"),
             [](const Observed& o) { return o.loaded && o.boxesAtLoad == 0; }},
            {&readme, QStringLiteral("the status bar shows \"") + texts[0] + u'"',
             [&](const Observed& o) { return o.loadStatuses.contains(texts[0]); }},
            {&readme, QStringLiteral("(then \"") + texts[1] + QStringLiteral("\")"),
             [&](const Observed& o) {
                 return !o.loadStatuses.isEmpty() && o.loadStatuses.last() == texts[1] &&
                        o.loadStatuses.indexOf(texts[0]) < o.loadStatuses.size() - 1;
             }},
            {&readme, QStringLiteral("Start warns \"") + texts[2] + u'"',
             [&](const Observed& o) {
                 return !o.startMessages.isEmpty() && o.startMessages.first() == texts[2];
             }},
            {&readme, QStringLiteral("and then runs it as it is"),
             [](const Observed& o) { return o.ran; }},
            {&manual, QStringLiteral("reported as ") + manualStatus,
             [&](const Observed& o) { return o.loadStatuses.contains(manualStatus); }},
            {&manual, QStringLiteral("the image is still loaded"),
             [](const Observed& o) { return o.loaded && o.boxesAtLoad == 0; }},
            {&manual, QStringLiteral("with a warning at Start"),
             [&](const Observed& o) {
                 return !o.startMessages.isEmpty() &&
                        o.startMessages.first() == QString::fromLatin1(pelko::kUnsupportedWarning);
             }},
        };
        for (const auto& c : claims) {
            QVERIFY2(c.sentence->contains(c.words),
                     qPrintable(QStringLiteral("not said: ") + c.words));
            QVERIFY2(c.holds(seen), qPrintable(QStringLiteral("said but not so: ") + c.words));
        }
    }

    // A file the program refuses, loaded while the demo runs: the error box, everything the user
    // sees as it was, and the file's directory as RomDir.
    void aRefusedFileChangesNothingButRomDir() {
        const QString readme =
            between(readmeText(), QStringLiteral("A file that cannot be read as an image"),
                    QStringLiteral("opens there."));
        const QString manual = between(manualText(), QStringLiteral("A file that cannot be loaded"),
                                       QStringLiteral("when the file is chosen."));
        QVERIFY2(!readme.isEmpty(), "README.md: no sentence on a refused file");
        QVERIFY2(!manual.isEmpty(), "pelko64.1: no sentence on a refused file");

        // The documents list exactly the kinds of file made here.
        const std::vector<RefusedFile> files = refusedFiles();
        std::set<QString> readmeKinds, manualKinds;
        for (const RefusedFile& f : files) {
            readmeKinds.insert(f.readmeKind);
            manualKinds.insert(f.manualKind);
        }
        const QStringList readmeList =
            listAfter(readme, QStringLiteral("A file that cannot be read as an image"));
        const QStringList manualList =
            listAfter(manual, QStringLiteral("A file that cannot be loaded"));
        QCOMPARE(std::set<QString>(readmeList.begin(), readmeList.end()), readmeKinds);
        QCOMPARE(std::set<QString>(manualList.begin(), manualList.end()), manualKinds);

        const Claim<RefusedLoad> claims[] = {
            {&readme, QStringLiteral("is reported in an error box"),
             [](const RefusedLoad& o) { return o.refused && o.errorBoxes == 1 && o.errorText; }},
            {&readme,
             QStringLiteral("leaves the loaded image, its run, the picture, the menus and the "
                            "status text as they were"),
             [](const RefusedLoad& o) {
                 return o.imageKept && o.runGoesOn && o.menusKept && o.statusKept;
             }},
            {&readme, QStringLiteral("its directory is written as `RomDir` all the same"),
             [](const RefusedLoad& o) { return o.romDir == o.fileDir; }},
            {&manual, QStringLiteral("is reported in an error box"),
             [](const RefusedLoad& o) { return o.refused && o.errorBoxes == 1 && o.errorText; }},
            {&manual, QStringLiteral("leaves the loaded image and its run as they were"),
             [](const RefusedLoad& o) { return o.imageKept && o.runGoesOn; }},
            {&manual, QStringLiteral("only its directory is kept as the RomDir setting"),
             [](const RefusedLoad& o) { return o.romDir == o.fileDir; }},
        };

        ProgramWindows windows(dir.path());
        DialogAnswers answers;
        app::openFromCommandLine(demoRom());
        QVERIFY(waitForFrames(2));
        int n = 0;
        for (const RefusedFile& f : files) {
            const QString name = f.readmeKind + QStringLiteral(" / ") + f.manualKind;
            // Each file in a folder of its own, so that RomDir shows which one it names.
            const QString folder = dir.filePath(QStringLiteral("refused%1").arg(n++));
            QVERIFY(QDir().mkpath(folder));
            const QString path = f.make(QDir(folder));

            RefusedLoad o;
            o.fileDir = folder + u'/';
            const rom::ImageIdentity image = rom::loadedIdentity();
            const QString caption = Form1->windowTitle();
            const QString menus = menuStates();
            const QString status = Form1->statusText();
            const std::size_t boxes = answers.seen.size();
            {
                const FilePermissionsApply permissions;
                if (f.unreadable) {
                    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
                    if (fd >= 0) ::close(fd);
                    QVERIFY2(fd < 0, "the file could not be made unreadable");
                }
                o.refused = !Form1->loadChosenFile(path);
            }
            o.statusKept = Form1->statusText() == status;
            o.menusKept = menuStates() == menus;
            o.imageKept = rom::loadedIdentity() == image && Form1->windowTitle() == caption;
            o.errorText = true;
            for (std::size_t i = boxes; i < answers.seen.size(); ++i) {
                if (answers.seen[i].title == QStringLiteral("Error")) ++o.errorBoxes;
                o.errorText = o.errorText && !answers.seen[i].text.isEmpty();
            }
            o.romDir = readRomDir(iniPath());
            const std::uint64_t ticks = frameTicks();
            o.runGoesOn = threadctl::exists() && !threadctl::held() && waitForFrames(ticks + 2) &&
                          rom::loadedIdentity() == image;
            for (const auto& c : claims) {
                QVERIFY2(c.sentence->contains(c.words),
                         qPrintable(QStringLiteral("not said: ") + c.words));
                QVERIFY2(c.holds(o),
                         qPrintable(name + QStringLiteral(": said but not so: ") + c.words));
            }
        }
    }
};

QTEST_MAIN(DocumentedLoadTest)
#include "DocumentedLoadTest.moc"
