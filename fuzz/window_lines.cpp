// Fuzz target: controller lines through the main window's slots, with the demo
// project loaded: every SET key's slot (rebinning, cuts, ranges, labels, outputs,
// folders), the import commands, the application events, the run commands and
// quit. A run's live reader ends at a stop line or at the end of the input, as the
// server's end of data ends it, and the run writes its files. Folder values name
// folders inside the scratch folder; a quit closes the window, which is then built
// again; the lines after a quit are not read. An input is its first 16 lines: one
// line can rebuild every plot of every channel. Each input ends with the demo
// project loaded again if its lines left another state.
#include "PlotUnderFuzz.h"

#include <QString>
#include <QStringList>

namespace {

bool isFolderLine(const QStringList &fields) {
    static const QStringList keys{QStringLiteral("PROJECTFOLDER"), QStringLiteral("OUTPUTDATAFOLDER"),
                                  QStringLiteral("GLOBALDATAFOLDER")};
    return fields.size() > 4 && fields[0] == QLatin1String("SET") && keys.contains(fields[3].trimmed());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    velkfuzz::PlotUnderFuzz &plot = velkfuzz::PlotUnderFuzz::instance();
    plot.beginInput();
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<int>(size));
    constexpr int kLines = 16;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size() && i < kLines; ++i) {
        const QStringList fields = lines[i].split(QLatin1Char(':'));
        const QString command = fields.value(0).trimmed();
        if (isFolderLine(fields))
            plot.line(QStringList(fields.mid(0, 4)).join(QLatin1Char(':')) + QLatin1Char(':') +
                      plot.scratchFolder(QStringList(fields.mid(4)).join(QLatin1Char(':'))));
        else
            plot.line(lines[i]);
        if (command == QLatin1String("STOP_ACQUISITION"))
            plot.endRun();
        else if (command == QLatin1String("QUIT"))
            break;
    }
    plot.settle();
    return 0;
}
