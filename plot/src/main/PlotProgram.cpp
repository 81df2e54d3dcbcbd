#include "main/PlotProgram.h"

#include "common/LocalizedException.h"
#include "common/Logger.h"
#include "guiIO/StdOut.h"
#include "root/RootApplication.h"
#include "windows/MerovixPlot.h"

#include <QApplication>
#include <QPointer>

#include <csignal>
#include <cstdio>
#include <memory>

namespace {

void logInfo(int line, const QString &message) {
    Logger::LogString(LoggerSeverity::INFO, line, QStringLiteral(__FILE__), message);
}

int runPlotProgram(int argc, char **argv, const AfterWindowBuilt &afterWindowBuilt) {
    const QString logPath = QString::fromLatin1(argv[1]) + QStringLiteral("/MerovixPlotLog.txt");
    const QString serverAddress = QString::fromLatin1(argv[2]);
    bool isPort = false;
    const unsigned short dispatcherPort = QString::fromLatin1(argv[3]).toUShort(&isPort);

    Logger logger(logPath);
    logInfo(__LINE__, QStringLiteral("Merovix Plot Logger initialized"));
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
    }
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
