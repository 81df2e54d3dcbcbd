// Fuzz target: a project's settings file through the main window's whole load
// road: the reader, the boards, channels and run settings of the model, the
// histograms, the cuts, rejections and calibrations, the saved regions of interest.
// The window is cleared before each input, as the run-state machine clears it
// before a load.
#include "PlotUnderFuzz.h"

#include "windows/MerovixPlot.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    velkfuzz::PlotUnderFuzz &plot = velkfuzz::PlotUnderFuzz::instance();
    MerovixPlot &window = plot.window();
    window.ClearConfiguration();
    QFile settings(plot.projectFolder() + QStringLiteral("/.merovix/settings.xml"));
    if (!settings.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        settings.write(reinterpret_cast<const char *>(data), static_cast<qint64>(size)) !=
            static_cast<qint64>(size) ||
        !settings.flush()) {
        std::perror("settings.xml");
        std::exit(1);
    }
    settings.close();
    window.LoadConfiguration();
    QCoreApplication::sendPostedEvents();
    return 0;
}
