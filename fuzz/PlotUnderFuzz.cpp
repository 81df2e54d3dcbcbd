#include "PlotUnderFuzz.h"

#include "acquisition/IntakeThreadFactory.h"
#include "common/Logger.h"
#include "guiIO/StdInThread.h"
#include "guiIO/StdOut.h"
#include "windows/MerovixPlot.h"
#include "windows/MerovixPlotStateMachine.h"
#include "acquisition/RunThread.h"

#include "velktest/FakeDispatcher.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QMutex>
#include <QPointer>
#include <QWaitCondition>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <unistd.h>

namespace velkfuzz {

namespace {

const QString kLoaded = QStringLiteral("Configuration loaded");
const QString kProject = QStringLiteral("project");
const QString kFolders = QStringLiteral("folders");

[[noreturn]] void giveUp(const char *why) {
    std::fprintf(stderr, "plot under fuzz: %s\n", why);
    std::exit(1);
}

// A run thread without data: the live reader ends its run when told (by the end of
// an input or a quit), the list threads at once.
class PromptRunThread : public RunThread {
public:
    PromptRunThread(QObject *parent, bool liveReader) : RunThread(parent), liveReader_(liveReader) {}

    void breakLoop() override {
        QMutexLocker hold(&mutex_);
        stop_ = true;
        told_.wakeAll();
    }

protected:
    void run() override {
        if (!liveReader_)
            return;
        {
            QMutexLocker hold(&mutex_);
            while (!stop_)
                told_.wait(&mutex_);
        }
        emit analysisEnd();
    }

private:
    const bool liveReader_;
    QMutex mutex_;
    QWaitCondition told_;
    bool stop_ = false;
};

// Removes every entry of the folder but the one named kept.
void removeAllBut(const QString &folder, const QString &kept) {
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo &entry : entries) {
        if (entry.fileName() == kept)
            continue;
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.absoluteFilePath()).removeRecursively();
        else
            QFile::remove(entry.absoluteFilePath());
    }
}

// A folder as a controller prepares it for a run's outputs: one folder for each
// level of filtering and one for the other outputs.
void makeRunFolder(const QString &folder) {
    for (const char *level : {"RAW", "UNFILTERED", "FILTERED", "OTHER"})
        QDir(folder).mkpath(QString::fromLatin1(level));
}

} // namespace

// The window's run threads: prompt ones, but the real reader of an imported list,
// which reads the file it is given.
class FuzzIntake : public RunThreadFactory {
public:
    RunThread *newLiveReader(QObject *parent, int) override { return keep(new PromptRunThread(parent, true)); }
    RunThread *newListReader(QObject *parent) override { return keep(new PromptRunThread(parent, false)); }
    RunThread *newListProcessor(QObject *parent) override {
        return keep(new PromptRunThread(parent, false));
    }
    RunThread *newImportedListReader(QObject *parent, ImportedListInfo &info) override {
        return keep(files_.newImportedListReader(parent, info));
    }

    void endRuns() {
        for (const QPointer<RunThread> &thread : made_)
            if (thread != nullptr)
                thread->breakLoop();
    }
    bool anyRunning() const {
        for (const QPointer<RunThread> &thread : made_)
            if (thread != nullptr && thread->isRunning())
                return true;
        return false;
    }

private:
    RunThread *keep(RunThread *thread) {
        made_.removeAll(nullptr); // the machine deletes its threads
        if (thread != nullptr)
            made_.append(thread);
        return thread;
    }

    IntakeThreadFactory files_;
    QList<QPointer<RunThread>> made_;
};

PlotUnderFuzz &PlotUnderFuzz::instance() {
    static PlotUnderFuzz plot;
    return plot;
}

PlotUnderFuzz::PlotUnderFuzz() {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = {name, nullptr};
    // Kept for the life of the process: the window outlives every input.
    static QApplication *application = new QApplication(argc, argv);
    static Logger *logger = new Logger(QStringLiteral("/dev/null"));
    static CommandSTDout *reporter = new CommandSTDout;
    (void)application, (void)logger, (void)reporter;
    QApplication::setQuitOnLastWindowClosed(false);
    CommandSTDout::setSink([](const QByteArray &) { return true; });

    scratch_ = QDir::current().absoluteFilePath(QStringLiteral("fuzz-plot-%1").arg(::getpid()));
    QDir(scratch_).removeRecursively();
    project_ = scratch_ + QLatin1Char('/') + kProject;
    // Its boards not connected yet, so that loading it picks no data source by itself.
    QFile demo(QStringLiteral(VELK_DEMO_PROJECT "/.merovix/settings.xml"));
    QFile copy(project_ + QStringLiteral("/.merovix/settings.xml"));
    if (!QDir().mkpath(project_ + QStringLiteral("/.merovix")) || !demo.open(QIODevice::ReadOnly) || !copy.open(QIODevice::WriteOnly) ||
        copy.write(demo.readAll().replace("<connected>true</connected>", "<connected>false</connected>")) < 0 ||
        !copy.flush())
        giveUp("cannot copy the demo project");
    copy.close();
    makeRunFolder(scratch_);
    beginInput();
    build();
    QDir::setCurrent(home_);
}

void PlotUnderFuzz::beginInput() {
    home_ = QDir::currentPath();
    if (!QDir::setCurrent(scratch_))
        giveUp("cannot enter the scratch folder");
}

void PlotUnderFuzz::build() {
    static velktest::FakeDispatcher dispatcher;
    // The controller never writes: every line comes through line().
    if (::pipe(commandFds_) != 0)
        giveUp("no pipe for the command reader");
    window_ = new MerovixPlot(nullptr, QStringLiteral("127.0.0.1"), dispatcher.port(), commandFds_[0]);
    auto intake = std::make_unique<FuzzIntake>();
    intake_ = intake.get();
    window_->getStateMachine().setRunThreadFactory(std::move(intake));
    waitUntil([this] { return window_->statusText() == QLatin1String("Idle"); });
    restoreDemoProject();
    if (!demoLoaded()) {
        std::fprintf(stderr, "plot under fuzz: status \"%s\"\n", qPrintable(window_->statusText()));
        giveUp("the demo project does not load");
    }
}

QString PlotUnderFuzz::scratchFolder(const QString &value) const {
    if (value.trimmed().isEmpty())
        return project_;
    if (value == QLatin1String("NULL"))
        return value; // clears the project
    // One name, of the characters that keep it one: no separator, no "..".
    QString name = value.left(64);
    for (QChar &c : name)
        if (!c.isLetterOrNumber() && c != QLatin1Char('_') && c != QLatin1Char('-'))
            c = QLatin1Char('_');
    const QString folder = scratch_ + QLatin1Char('/') + kFolders + QLatin1Char('/') + name;
    if (!name.startsWith(QLatin1Char('-')))
        makeRunFolder(folder);
    return folder;
}

bool PlotUnderFuzz::demoLoaded() const { return window_->statusText() == kLoaded; }

void PlotUnderFuzz::line(const QString &text) {
    window_->getCommandReader().handleLine(text, false);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

void PlotUnderFuzz::endRun() {
    intake_->endRuns();
    waitUntil([this] { return !intake_->anyRunning(); });
    // The run closes on the thread's last signals.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

void PlotUnderFuzz::settle() {
    MerovixPlotStateMachine &machine = window_->getStateMachine();
    if (machine.isRunning())
        endRun();
    // A quit closes the window once the dispatcher has let it go.
    if (window_->getCommandReader().isQuitRequested()) {
        waitUntil([&machine] { return !machine.isRunning(); });
        if (machine.isRunning()) {
            std::fprintf(stderr, "plot under fuzz: a quit line did not close the window\n");
            std::abort();
        }
    }
    if (!machine.isRunning()) {
        delete window_;
        ::close(commandFds_[0]);
        ::close(commandFds_[1]);
        removeOutputs();
        build();
    } else {
        removeOutputs();
        restoreDemoProject();
    }
    QDir::setCurrent(home_);
}

void PlotUnderFuzz::removeOutputs() {
    removeAllBut(scratch_, kProject);
    removeAllBut(project_, QStringLiteral(".merovix"));
    makeRunFolder(scratch_);
}

void PlotUnderFuzz::restoreDemoProject() {
    if (demoLoaded())
        return;
    // A project stays until it is cleared: a new one is ignored before.
    line(QStringLiteral("SET:::PROJECTFOLDER:NULL"));
    waitUntil([this] { return window_->statusText() == QLatin1String("Idle"); });
    line(QStringLiteral("SET:::PROJECTFOLDER:") + project_);
    waitUntil([this] { return demoLoaded(); });
}

template <typename Done> void PlotUnderFuzz::waitUntil(Done done) {
    // The run-state machine moves on posted events and on the threads' signals.
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
}

} // namespace velkfuzz
