// Fuzz target: controller lines through the main window's slots, with the demo
// project loaded: every SET key's slot (rebinning, cuts, ranges, labels, outputs),
// the import commands and the application events. The lines that start or stop a
// run, load another project, move the outputs or end the program are left out:
// they would start threads, or leave the next input nothing to act on. An input is
// its first 16 lines: one line can rebuild every plot of every channel. Each input
// ends with the demo project loaded again if its lines left another state.
#include "PlotUnderFuzz.h"

#include <QString>
#include <QStringList>

namespace {

bool leftOut(const QString &line) {
    static const QStringList commands{
        QStringLiteral("QUIT"),          QStringLiteral("START_ACQUISITION"),
        QStringLiteral("STOP_ACQUISITION"), QStringLiteral("PAUSE_ACQUISITION"),
        QStringLiteral("RESTART_ACQUISITION"), QStringLiteral("CONNECTED"),
        QStringLiteral("COMMIT_COMPLETE"), QStringLiteral("START_ABORT")};
    static const QStringList keys{QStringLiteral("PROJECTFOLDER"), QStringLiteral("OUTPUTDATAFOLDER"),
                                  QStringLiteral("GLOBALDATAFOLDER"), QStringLiteral("RUNNINGMODE")};
    const QStringList fields = line.split(QLatin1Char(':'));
    return commands.contains(fields.value(0).trimmed()) ||
           (fields.value(0) == QLatin1String("SET") && keys.contains(fields.value(3).trimmed()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    velkfuzz::PlotUnderFuzz &plot = velkfuzz::PlotUnderFuzz::instance();
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<int>(size));
    constexpr int kLines = 16;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size() && i < kLines; ++i) {
        if (!leftOut(lines[i]))
            plot.line(lines[i]);
    }
    plot.restoreDemoProject();
    return 0;
}
