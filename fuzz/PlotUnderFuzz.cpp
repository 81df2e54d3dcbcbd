#include "PlotUnderFuzz.h"

#include "common/Logger.h"
#include "guiIO/StdInThread.h"
#include "guiIO/StdOut.h"
#include "windows/MerovixPlot.h"

#include "velktest/FakeDispatcher.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

namespace velkfuzz {

namespace {

const QString kLoaded = QStringLiteral("Configuration loaded");

[[noreturn]] void giveUp(const char *why) {
    std::fprintf(stderr, "plot under fuzz: %s\n", why);
    std::exit(1);
}

} // namespace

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
    static velktest::FakeDispatcher dispatcher;

    project_ = QDir::current().absoluteFilePath(QStringLiteral("fuzz-project-%1").arg(::getpid()));
    QDir(project_).removeRecursively();
    // Its boards not connected yet, so that loading it picks no data source by itself.
    QFile demo(QStringLiteral(VELK_DEMO_PROJECT "/.merovix/settings.xml"));
    QFile copy(project_ + QStringLiteral("/.merovix/settings.xml"));
    if (!QDir().mkpath(project_ + QStringLiteral("/.merovix")) || !demo.open(QIODevice::ReadOnly) ||
        !copy.open(QIODevice::WriteOnly) ||
        copy.write(demo.readAll().replace("<connected>true</connected>", "<connected>false</connected>")) < 0 ||
        !copy.flush())
        giveUp("cannot copy the demo project");
    copy.close();
    // The controller never writes: every line comes through line().
    int fds[2];
    if (::pipe(fds) != 0)
        giveUp("no pipe for the command reader");
    window_ = new MerovixPlot(nullptr, QStringLiteral("127.0.0.1"), dispatcher.port(), fds[0]);
    waitFor(QStringLiteral("Idle"));
    restoreDemoProject();
    if (!demoLoaded()) {
        std::fprintf(stderr, "plot under fuzz: status \"%s\"\n", qPrintable(window_->statusText()));
        giveUp("the demo project does not load");
    }
}

bool PlotUnderFuzz::demoLoaded() const { return window_->statusText() == kLoaded; }

void PlotUnderFuzz::line(const QString &text) {
    window_->getCommandReader().handleLine(text, false);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

void PlotUnderFuzz::restoreDemoProject() {
    if (demoLoaded())
        return;
    line(QStringLiteral("SET:::PROJECTFOLDER:") + project_);
    waitFor(kLoaded);
}

void PlotUnderFuzz::waitFor(const QString &status) {
    // The run-state machine moves on posted events.
    QElapsedTimer waited;
    waited.start();
    while (window_->statusText() != status && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

} // namespace velkfuzz
