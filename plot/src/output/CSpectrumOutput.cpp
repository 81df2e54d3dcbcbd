/*
 * Saves histograms and count-rate graphs, either as one file per channel in a text-like format or
 * together in ROOT files. AutomaticWrite and ButtonWrite follow the same path: take the local
 * time, let getFileName find a free name, then hand it to dispatch, which calls the writer of the
 * format configured for that plot type. A writer reports failure by throwing or by leaving a
 * message in writeFailure, which dispatch turns into an exception; the two callers catch it, one
 * to log, the other to return the text. WriteRootHistos goes its own way: it decides from cuts,
 * rejections and run mode which plots each filter level has, and reports failures without
 * throwing.
 */
#include "output/CSpectrumOutput.h"

#include "analysis/DataProcess.h"
#include "analysis/CTGraph.h"
#include "root/CTHisto.h"
#include "common/Logger.h"
#include "common/SafeFileName.h"
#include "dpp/Configuration.h"
#include "guiIO/StdOut.h"
#include "output/Cn42Spectrum.h"
#include "output/RunOutputFailures.h"
#include "output/SpectrumFileSupport.h"
#include "root/RootObjectWriting.h"

#include <algorithm>

#include <QFile>

namespace {

// Searches the table backwards, from value to key, by walking it entry by entry. If two keys share
// a value, the one met first in the hash's unspecified order is returned.
template <typename Enum> QString nameOf(const QHash<QString, Enum> &table, Enum value) {
    for (auto it = table.cbegin(); it != table.cend(); ++it)
        if (it.value() == value)
            return it.key();
    // A value missing from the table gives an empty string, which leaves a gap in the file name
    // rather than an error.
    return QString();
}

// Pads with a leading zero, so 7 becomes "07"; a longer number is not cut.
QString twoDigits(int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

// Fixed-width month and day make the names sort by date: 7 March 2024 gives "20240307".
QString datePart(const SYSTEMTIME_t &time) {
    return QString::number(time.year) + twoDigits(time.month) + twoDigits(time.day);
}

QString clockPart(const SYSTEMTIME_t &time) {
    return twoDigits(time.hour) + twoDigits(time.minute) + twoDigits(time.second);
}

// The extension is the format's configured name, in upper case for TKA and IEC and in lower case
// otherwise.
QString extensionOf(spectrumOutputType_t type) {
    const QString name = nameOf(Configuration::i()->spectrumOutputTypeNames, type);
    return type == SPECTRUM_TKA || type == SPECTRUM_IEC ? name.toUpper() : name.toLower();
}

// Plots kept at the FILTERED level only.
bool filteredOnly(plotType_t plot) { return plot == DELTA_T || plot == ENERGY_ENERGY || plot == TOF_ENERGY; }

} // namespace

// The run id and labels come from outside: they cannot lead out of the folders.
CSpectrumOutput::CSpectrumOutput(const QString &path, const QString &runName)
    : path(path), runName(safeFileNamePart(runName)) {}

CSpectrumOutput::~CSpectrumOutput() = default;

// Although const, this can rename a file on disk. The name found is not reserved: until the caller
// writes the file, asking again with the same arguments gives the same name.
QString CSpectrumOutput::getFileName(SYSTEMTIME_t time, plotType_t plot, filterLevel_t level, int channel,
                                     spectrumOutputType_t type) const {
    const Configuration &configuration = *Configuration::i();
    const Channel *ch = configuration.GetChannel(unsigned(channel));
    const bool graph = plot == MCS;
    // Yields path/level/channel_plot, then "spectrum" and the level letter, the run name, date and
    // time. MCS does not depend on the filter level, so it goes to the OTHER folder as "MCSgraph"
    // without a letter. The first arg call fills %1 to %9 and the second the four markers left,
    // %10 to %13.
    auto baseFor = [&](const QString &channelName) {
        return QStringLiteral("%1/%2/%3_%4%5%6_%7_%8%9%10_%11%12%13")
            .arg(path, graph ? QStringLiteral("OTHER") : nameOf(configuration.filterLevelNames, level),
                 channelName, graph ? QStringLiteral("MCS") : nameOf(configuration.plotTypeShortNames, plot),
                 graph ? QStringLiteral("graph") : QStringLiteral("spectrum"),
                 graph ? QString() : nameOf(configuration.filterLevelLetters, level), runName,
                 QString::number(time.year), twoDigits(time.month))
            .arg(twoDigits(time.day), twoDigits(time.hour), twoDigits(time.minute), twoDigits(time.second));
    };
    // Built twice: the first pass, with an empty channel name, shows fileNameLabel the rest of the
    // name that the label has to fit into. An unknown channel leaves the label empty.
    const QString base = baseFor(ch ? fileNameLabel(ch->GetName(), baseFor(QString())) : QString());
    const QString extension = extensionOf(type);
    const QString full = base + QLatin1Char('.') + extension;
    const QString first = QStringLiteral("%1_0.%2").arg(base, extension);
    // Second save within the same second: the plain file becomes _0 and the new one _1. From the
    // third save on, the plain name is gone but _0 exists, so the search below runs and finds _2.
    if (QFile::exists(full)) {
        QFile::rename(full, first); // a failed move leaves the file; the new one is _1 all the same
        return QStringLiteral("%1_1.%2").arg(base, extension);
    }
    // Neither the plain name nor _0 is taken, so no numbering is needed.
    if (!QFile::exists(first))
        return full;
    // Takes the lowest free number from 1 up, so a number freed by deleting a file is used again.
    for (int n = 1;; ++n) {
        const QString candidate = QStringLiteral("%1_%2.%3").arg(base).arg(n).arg(extension);
        if (!QFile::exists(candidate))
            return candidate;
    }
}

// Unlike getFileName, this does not look at the disk; the time, to the second, is what tells one
// save from the next.
QString CSpectrumOutput::getRootFileName(SYSTEMTIME_t time, filterLevel_t level) const {
    const Configuration &configuration = *Configuration::i();
    return QStringLiteral("%1/%2/Hmerovix%3_%4_%5_%6.root")
        .arg(path, nameOf(configuration.filterLevelNames, level), nameOf(configuration.filterLevelLetters, level),
             runName, datePart(time), clockPart(time));
}

QString CSpectrumOutput::getRootFileNameOther(SYSTEMTIME_t time) const {
    return QStringLiteral("%1/OTHER/Gmerovix_%2_%3_%4.root").arg(path, runName, datePart(time), clockPart(time));
}

// Writers have two ways to fail, and both leave here as an exception. writeFailure is cleared
// first so that a message from an earlier file is not blamed on this one.
void CSpectrumOutput::dispatch(const QString &fileName, unsigned int channel, plotType_t plot,
                               filterLevel_t level, spectrumOutputType_t type) {
    writeFailure.clear();
    switch (type) {
    case SPECTRUM_TXT: write_txt(fileName, channel, plot, level); break;
    case SPECTRUM_N42: {
        spectrum::requireChannel(channel);
        // The document receives just the channel and level, so the plot type has no influence on
        // what an N42 file holds.
        Cn42Spectrum document(channel, level);
        document.WriteXMLN42File(fileName);
        break;
    }
    case SPECTRUM_TXT3: write_txt3(fileName, channel, plot, level); break;
    case SPECTRUM_TKA: write_tka(fileName, channel, plot, level); break;
    case SPECTRUM_IEC: write_iec(fileName, channel, plot, level); break;
    case SPECTRUM_SPE: write_spe(fileName, channel, plot, level); break;
    case SPECTRUM_CSV: write_csv(fileName, channel, plot, level); break;
    case SPECTRUM_JSON: write_json(fileName, channel, plot, level); break;
    default:
        throw SpectrumWriteError(QStringLiteral("Unknown spectrum format %1").arg(int(type)).toStdString());
    }
    // Reached when the writer returned normally; a message left behind still means that the file
    // is not complete.
    if (!writeFailure.isEmpty())
        throw SpectrumWriteError(writeFailure.toStdString());
}

void CSpectrumOutput::AutomaticWrite(plotType_t plot, filterLevel_t level, int channel) {
    const Configuration &configuration = *Configuration::i();
    // The range test must come first, since plot indexes the configuration arrays here and below.
    if (plot < 0 || plot >= PLOT_TYPE_COUNT || !configuration.spectrumTypeSavingEnabled[plot])
        return;
    if (level != FILTERED && filteredOnly(plot))
        return;
    // Taken once before the loop, so the files of one call share a time stamp even when writing
    // them takes several seconds.
    SYSTEMTIME_t time{};
    GetLocalTime_t(&time);
    const bool coincidence = configuration.coincidenceMode != SINGLES;
    const unsigned total = configuration.GetTotalNumberOfChannels();
    for (unsigned j = 0; j < total; ++j) {
        if (channel != -1 && unsigned(channel) != j)
            continue;
        const Channel *ch = configuration.GetChannel(j);
        if (!ch || !ch->isActive() || !ch->enabled)
            continue;
        // PSD plots are saved just for channels that have PSD data.
        if ((plot == PSD || plot == ENERGY_PSD) && !ch->hasPSD())
            continue;
        // These two plots need a coincidence mode and a channel other than the time reference.
        if ((plot == DELTA_T || plot == TOF_ENERGY) && (ch->isDTimeReference() || !coincidence))
            continue;
        const spectrumOutputType_t type = configuration.spectrumFileFormat[plot];
        const QString name = getFileName(time, plot, level, int(j), type);
        try {
            dispatch(name, j, plot, level, type);
        } catch (const SpectrumFormatRefused &refused) {
            // This handler must stand before the std::exception one, which would otherwise catch
            // the refusal too. The remaining channels would be refused for the same reason, so the
            // loop ends here and the user sees one popup instead of one per channel.
            RunOutputFailures::refused();
            Logger::LogString(LoggerSeverity::ERROR, __LINE__, __FILE__, QString::fromUtf8(refused.what()));
            CommandSTDout::forwardPopup(QMessageBox::Critical,
                                        QStringLiteral("services.handlers.popupoutputhandler.error.spectrum.format"),
                                        QString::fromUtf8(refused.what()));
            return;
        } catch (const std::exception &failure) {
            // Other failures concern a single file: it is logged and the next channel is still
            // tried.
            Logger::LogString(LoggerSeverity::ERROR, __LINE__, __FILE__, QString::fromUtf8(failure.what()));
        }
    }
}

// Saves what was asked for without the checks of AutomaticWrite on saving switches, channel state
// or coincidence mode. Failures come back as text, so the caller gets a message to show in either
// case.
QString CSpectrumOutput::ButtonWrite(plotType_t plot, filterLevel_t level, unsigned int channel) {
    const Configuration &configuration = *Configuration::i();
    if (plot < 0 || plot >= PLOT_TYPE_COUNT)
        return QStringLiteral("Cannot save plot type %1").arg(int(plot));
    SYSTEMTIME_t time{};
    GetLocalTime_t(&time);
    const spectrumOutputType_t type = configuration.spectrumFileFormat[plot];
    const QString name = getFileName(time, plot, level, int(channel), type);
    try {
        dispatch(name, channel, plot, level, type);
    } catch (const std::exception &failure) {
        return QString::fromUtf8(failure.what());
    }
    return QStringLiteral("Spectrum saved on file: ") + name;
}

void CSpectrumOutput::WriteRootHistos() {
    const Configuration &configuration = *Configuration::i();
    DataProcess &store = *DataProcess::i();
    SYSTEMTIME_t time{};
    GetLocalTime_t(&time);

    // One channel with a rejection or cut is enough to give the level its plots, which are then
    // written for each active, enabled channel, including those without a cut.
    bool rej = false, cutE = false, cutPSD = false, cutT = false;
    for (const DataProcessCh &record : store.channelRecords) {
        rej = rej || record.rejections[0] || record.rejections[1];
        cutE = cutE || record.cuts[CUT_ENERGY].apply;
        cutPSD = cutPSD || record.cuts[CUT_PSD].apply;
        cutT = cutT || record.cuts[CUT_TIME].apply;
    }
    const bool psd = configuration.isPSDpresent();
    const bool coinc = configuration.coincidenceMode != SINGLES;
    using Row = std::array<bool, 7>;
    // Rows are filter levels and columns plot types, both indexed directly by their enum values,
    // so a change in either enum's order must be made here too. Without PSD, coincidence,
    // rejections and cuts, the first row keeps two plots and the others none, so just the RAW file
    // is made. Switching coincidence on gives the FILTERED row five plots.
    const std::array<Row, 3> written{{
        {true, psd, true, false, psd, false, false},
        {rej, psd && rej, rej, false, psd && rej, false, false},
        {cutE || coinc, psd && (coinc || cutPSD), cutT || coinc, coinc, psd && (coinc || cutPSD || cutE), coinc,
         coinc},
    }};

    const unsigned total = configuration.GetTotalNumberOfChannels();
    auto shown = [&](unsigned j) {
        const Channel *ch = configuration.GetChannel(j);
        return ch && ch->isActive() && ch->enabled;
    };
    // A spectrum file that fails is reported and leaves the run's other
    // outputs alone. The writer keeps its first failure: closing tells it.
    auto open = [](const QString &name) {
        std::unique_ptr<rootfile::RootFileWriter> file;
        rootfile::RootWriterOptions options;
        options.compression = 101;
        const rootfile::RootStatus status = rootfile::RootFileWriter::create(name.toStdString(), "", options, file);
        if (!status.ok()) {
            Logger::LogString(LoggerSeverity::ERROR, __LINE__, __FILE__,
                              QStringLiteral("Error opening file %1").arg(name));
            RunOutputFailures::report(name, QString::fromStdString(status.message));
        }
        return file;
    };
    auto close = [](rootfile::RootFileWriter &file) {
        const rootfile::RootStatus status = file.close();
        if (!status.ok())
            RunOutputFailures::report(QString::fromStdString(file.path()),
                                      QString::fromStdString(status.message));
    };
    for (int level = RAW; level <= FILTERED; ++level) {
        const Row &plots = written[level];
        // A level without plots gets no file at all, rather than an empty one.
        if (std::none_of(plots.begin(), plots.end(), [](bool on) { return on; }))
            continue;
        std::unique_ptr<rootfile::RootFileWriter> file = open(getRootFileName(time, filterLevel_t(level)));
        // The failure was already reported by open; the other levels are still tried.
        if (!file)
            continue;
        for (int plot = ENERGY; plot <= TOF_ENERGY; ++plot) {
            if (!plots[plot])
                continue;
            // Started afresh for each plot type and created under the top, so the plot directories
            // lie side by side and are not nested.
            RootDirectory where{file.get(), rootfile::RootFileWriter::kTop};
            file->makeDirectory(rootfile::RootFileWriter::kTop,
                                nameOf(configuration.plotTypeNames, plotType_t(plot)).toStdString(), "", where.dir);
            for (unsigned j = 0; j < total; ++j)
                if (shown(j))
                    store.WritePlot(j, plotType_t(plot), filterLevel_t(level), where);
        }
        close(*file);
    }

    std::unique_ptr<rootfile::RootFileWriter> file = open(getRootFileNameOther(time));
    if (!file)
        return;
    RootDirectory where{file.get(), rootfile::RootFileWriter::kTop};
    file->makeDirectory(rootfile::RootFileWriter::kTop, "MCS", "", where.dir);
    // Before the graphs are written, each one's x axis is set to span its data. The plot lock is
    // held for one channel at a time and released at the end of each pass, before the writing loop
    // below starts.
    for (unsigned j = 0; j < store.channelRecords.size(); ++j) {
        auto locker = store.LockerPlot(j, MCS);
        CTGraph *graph = store.channelRecords[j].mcsGraph.get();
        if (!graph)
            continue;
        // The axis ends at 100 or at the latest time, whichever is larger: data up to 42 gives
        // 100, data up to 350 gives 350. An empty graph also gets 100.
        double last = 100.0;
        for (double t : graph->time)
            last = std::max(last, t);
        graph->getAxisProperties()->x1 = last;
        graph->SetXRangeUser();
    }
    for (unsigned j = 0; j < total; ++j)
        if (shown(j))
            for (int trace = 0; trace < MCS_TRACE_COUNT; ++trace)
                store.WriteGraph(j, trace, where);
    close(*file);
}
