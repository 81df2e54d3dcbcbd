#include "main/PlotProgram.h"

#include "common/LocalizedException.h"
#include "common/Logger.h"
#include "guiIO/StdOut.h"
#include "canvas/RootApplication.h"
#include "windows/MerovixPlot.h"

#include <QApplication>
#include <QFileInfo>
#include <QPointer>
#include <QThreadPool>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

void logInfo(int line, const QString &message) {
    Logger::LogString(LoggerSeverity::INFO, line, QStringLiteral(__FILE__), message);
}

// A wrong start-up argument, said where a person starting the program by
// hand looks: in the log when there is one, else on standard error.
void reportArgument(bool logged, int line, const QString &message) {
    if (logged) {
        Logger::LogString(LoggerSeverity::ERROR, line, QStringLiteral(__FILE__), message);
        return;
    }
    std::fprintf(stderr, "MerovixPlot: %s\n", message.toLocal8Bit().constData());
    std::fflush(stderr);
}

void reportArguments(const QString &logPath, const QString &port, bool isPort) {
    // The log was opened for writing, so it exists exactly when it is there.
    const QFileInfo log(logPath);
    const bool logged = log.isFile() && log.isWritable();
    if (!logged) {
        const QString folder = log.path();
        const QString problem = QFileInfo(folder).isDir() ? QStringLiteral("is not writable")
                                                          : QStringLiteral("does not exist");
        reportArgument(logged, __LINE__,
                       QStringLiteral("Log folder \"%1\" %2: running without a log")
                           .arg(folder, problem));
    }
    if (!isPort)
        reportArgument(logged, __LINE__,
                       QStringLiteral("Dispatcher port \"%1\" is not a number from 0 to 65535: "
                                      "subscribing to port 0")
                           .arg(port));
}

#if defined(__SANITIZE_ADDRESS__)
// The names of this process's threads, the main thread's first among them.
std::vector<std::string> threadNames() {
    std::vector<std::string> names;
    std::error_code error;
    std::filesystem::directory_iterator task("/proc/self/task", error), end;
    for (; !error && task != end; task.increment(error)) {
        std::ifstream comm(task->path() / "comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name.empty() ? task->path().filename().string() : name);
    }
    return names;
}

bool otherThreadsAlive() {
    return threadNames().size() > 1;
}

// Qt's threads are detached: wait() returns while the thread still runs its own
// teardown, and the leak check at exit stops every thread still in it (its
// tracer crashes now and then on one half torn down). Let them be gone first;
// the wait ends as soon as they are, its bound only for a machine under load.
void awaitDetachedThreadsEnd() {
    using namespace std::chrono_literals;
    for (int tries = 0; tries < 1000 && otherThreadsAlive(); ++tries)
        std::this_thread::sleep_for(10ms);
    const std::vector<std::string> names = threadNames();
    if (names.size() <= 1)
        return;
    // Which thread outlives the program, for whoever meets the leak check's crash.
    std::string list;
    for (const std::string &name : names)
        list += " " + name;
    std::fprintf(stderr, "MerovixPlot: threads still running at exit:%s\n", list.c_str());
    std::fflush(stderr);
}
#endif

int runPlotProgram(int argc, char **argv, const AfterWindowBuilt &afterWindowBuilt) {
    const QString logPath = QString::fromLatin1(argv[1]) + QStringLiteral("/MerovixPlotLog.txt");
    const QString serverAddress = QString::fromLatin1(argv[2]);
    const QString portText = QString::fromLatin1(argv[3]);
    bool isPort = false;
    const unsigned short dispatcherPort = portText.toUShort(&isPort);

    Logger logger(logPath);
    logInfo(__LINE__, QStringLiteral("Merovix Plot Logger initialized"));
    reportArguments(logPath, portText, isPort);
    CommandSTDout reporter;

    int result = -2;
    {
        // Made before the Qt application; the main window's close road deletes it.
        QPointer<RootApplication> rootApplication = new RootApplication;
        QApplication application(argc, argv);
        QApplication::setApplicationName(QStringLiteral("Merovix Plot"));
        QApplication::setQuitOnLastWindowClosed(false);
        logInfo(__LINE__, QStringLiteral("Qt app created"));
        std::unique_ptr<MerovixPlot> window;
        try {
            window = std::make_unique<MerovixPlot>(rootApplication.data(), serverAddress,
                                                   isPort ? dispatcherPort : 0);
            QObject::connect(window.get(), &MerovixPlot::gSystemTick, rootApplication.data(),
                             &RootApplication::processEvents);
            QObject::connect(window.get(), &MerovixPlot::quitQApplication, &application, [] {
                logInfo(__LINE__, QStringLiteral("Closing Qt app"));
                QApplication::quit();
            });
            if (afterWindowBuilt)
                afterWindowBuilt(*window);
            result = QApplication::exec();
        } catch (const LocalizedException &error) {
            CommandSTDout::forwardPopup(QMessageBox::Critical, error.getLocalizationKey(),
                                        error.getMessage());
            result = -2;
        }
        window.reset();
        delete rootApplication.data(); // still there when the window never closed in order
        // Qt's own image work runs on the global pool, whose idle threads the
        // application joins only as its last step: joined here, they end
        // while the application is torn down, not at the leak check.
        QThreadPool::globalInstance()->waitForDone();
    }
#if defined(__SANITIZE_ADDRESS__)
    awaitDetachedThreadsEnd();
#endif
    return result;
}

} // namespace

int plotProgramMain(int argc, char **argv, const AfterWindowBuilt &afterWindowBuilt) {
    if (argc != 4) {
        std::fputs("Usage: MerovixPlot.exe LOGPATH\n", stdout);
        std::fflush(stdout);
        return -1;
    }
    // A vanished peer is a failed send, not the end of the program.
    std::signal(SIGPIPE, SIG_IGN);
    return runPlotProgram(argc, argv, afterWindowBuilt);
}
