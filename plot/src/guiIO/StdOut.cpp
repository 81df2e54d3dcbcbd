/*
 * Sends the controller its reports as single text lines on standard output, with fields joined by
 * colons. The public calls look up board identifiers and value names in the current Configuration,
 * build the line and hand it to sendAndLog(), which writes it through write() and then logs it.
 * write() takes stdoutMtx, created by the CommandSTDout constructor and removed by its destructor;
 * outside that span the bytes go out without a lock. A report that needs a configuration or board
 * that is not there is dropped with a warning instead of being sent half filled.
 */
#include "guiIO/StdOut.h"

#include "common/CalibrationCoefficient.h"
#include "dpp/Channel.h"
#include "dpp/DPPBoard.h"
#include "dpp/Configuration.h"

#include <QRecursiveMutex>
#include <QStringList>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <optional>

// Null until the constructor runs and again after the destructor, so write() tests it before
// locking.
QRecursiveMutex *CommandSTDout::stdoutMtx = nullptr;

namespace {

// Takes the place of standard output when set; while it is empty, write() uses the real stream.
CommandSTDout::Sink sink;

// The caller passes its own __LINE__, since the macro used in here would give the same line for
// every message.
void log(LoggerSeverity severity, int line, const QString &message) {
    Logger::LogString(severity, line, QStringLiteral(__FILE__), message);
}

// Flushes after each write, because a piped stdout is buffered in blocks and the controller would
// otherwise see a report only once the buffer fills. The flush also brings a broken pipe to light
// here, where the failure can still be tied to this report. A short fwrite counts as failure and
// skips the flush.
bool writeToStandardOutput(const QByteArray &bytes) {
    const bool written = std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()),
                                     stdout) == static_cast<size_t>(bytes.size()) &&
                         std::fflush(stdout) == 0;
    // The next line tries again: a failed write leaves no sticky error behind.
    std::clearerr(stdout);
    return written;
}

// Writes under the output lock; logs a failure (a controller that went away).
void write(const QByteArray &bytes) {
    bool written;
    int error;
    {
        // Optional, as there may be no mutex to lock. The inner block ends before the error is
        // logged, so the logger is not called with the output lock held by this function.
        std::optional<QMutexLocker> lock;
        if (CommandSTDout::stdoutMtx != nullptr)
            lock.emplace(CommandSTDout::stdoutMtx);
        // Cleared first so that an old errno from unrelated code is not reported as the cause of
        // this failure.
        errno = 0;
        written = sink ? sink(bytes) : writeToStandardOutput(bytes);
        // Read before the unlocking and the logging can change errno. EIO stands in when a sink
        // reports failure without setting errno.
        error = errno != 0 ? errno : EIO;
    }
    if (!written)
        log(LoggerSeverity::ERROR, __LINE__,
            QStringLiteral("Unable to write to standard output: ") +
                QString::fromLocal8Bit(std::strerror(error)));
}

// Fields joined with ":". Fields are concatenated, never substituted into a
// pattern, so a "%2" inside a label cannot pull in another field.
QString line(std::initializer_list<QString> fields) {
    // Empty fields keep their place: "SET", "", "", "K", "5" gives "SET:::K:5". A colon inside a
    // field goes out unchanged, so free text such as a popup's belongs in the last field.
    return QStringList(fields).join(QLatin1Char(':'));
}

// Six significant digits, exponent form outside 1e-4 .. 1e6, "." always.
QString real(double value) {
    // Digits after the sixth are rounded away: 1234567 goes out as 1.23457e+06.
    return QString::number(value, 'g', 6);
}

template <typename T> QString number(T value) {
    return QString::number(value);
}

// Joins the values with "-" inside one colon field: 16 and 8 give "16-8". An empty vector gives an
// empty field, so the fields after it keep their positions.
template <typename T, typename Form> QString list(const QVector<T> &values, Form form) {
    QStringList parts;
    parts.reserve(values.size());
    for (const T &value : values)
        parts << form(value);
    return parts.join(QLatin1Char('-'));
}

QString capital(bool value) {
    return CBool(value).toQStringCapital();
}

// Names the report in the warning, so callers just return on null and need not log again.
const Configuration *configuration(const char *report) {
    const Configuration *instance = Configuration::i();
    if (instance == nullptr)
        log(LoggerSeverity::WARN, __LINE__,
            QStringLiteral("No configuration: report ") + QLatin1String(report) +
                QStringLiteral(" not sent"));
    return instance;
}

// The configured board with that index; null, and a warning, when there is none.
const DPPBoard *findBoard(int boardIndex, const char *report) {
    const Configuration *config = configuration(report);
    if (config == nullptr)
        return nullptr;
    // The sign is tested before the cast; otherwise -1 would turn into a huge unsigned index.
    const DPPBoard *board =
        boardIndex >= 0 ? config->GetBoard(static_cast<unsigned>(boardIndex)) : nullptr;
    if (board == nullptr)
        log(LoggerSeverity::WARN, __LINE__,
            QStringLiteral("No board with index ") + number(boardIndex) +
                QStringLiteral(": report ") + QLatin1String(report) + QStringLiteral(" not sent"));
    return board;
}

// The univocal identifier of a configured board, or the pseudo board for a
// negative index (the virtual channel).
std::optional<QString> boardField(int boardIndex, const char *report) {
    // Needs no configuration: the pseudo board's identifier is a constant, so virtual channel
    // settings go out even when none exists.
    if (boardIndex < 0)
        return DPPBoard::PSEUDO_BOARD_ID;
    if (const DPPBoard *board = findBoard(boardIndex, report))
        return board->univocalId;
    // Empty means that findBoard() has already logged the reason; callers only have to stop.
    return std::nullopt;
}

// "SET:board:channel:key:value" for a board's channel.
void sendChannelSetting(const char *report, int boardIndex, int channel, const QString &key,
                        const QString &value, LoggerSeverity severity) {
    // Channel 3 of board index -1 gives "SET", the pseudo board's identifier, "3", the key and the
    // value.
    if (const std::optional<QString> board = boardField(boardIndex, report))
        CommandSTDout::sendAndLog(
            line({QStringLiteral("SET"), *board, number(channel), key, value}), severity);
}

// The enum value is the array index, so the keys must stay in the order of cutVariable_t. The
// range test catches values outside the enum's named range; the caller then sends nothing.
const QString *cutEnableKey(cutVariable_t variable) {
    static const QString keys[] = {QStringLiteral("SW_PARAMETER_CH_ENERGYCUTENABLE"),
                                   QStringLiteral("SW_PARAMETER_CH_PSDCUTENABLE"),
                                   QStringLiteral("SW_PARAMETER_CH_TIMECUTENABLE")};
    return variable >= CUT_ENERGY && variable <= CUT_TIME ? &keys[variable] : nullptr;
}

// Rows follow cutVariable_t and columns cutLevel_t: CUT_TIME with CUT_HIGH picks keys[2][1], the
// high time cut. Both indexes are checked before the table is read.
const QString *cutEdgeKey(cutVariable_t variable, cutLevel_t level) {
    static const QString keys[][2] = {
        {QStringLiteral("SW_PARAMETER_CH_ENERGYLOWCUT"),
         QStringLiteral("SW_PARAMETER_CH_ENERGYHIGHCUT")},
        {QStringLiteral("SW_PARAMETER_CH_PSDLOWCUT"), QStringLiteral("SW_PARAMETER_CH_PSDHIGHCUT")},
        {QStringLiteral("SW_PARAMETER_CH_TIMELOWCUT"),
         QStringLiteral("SW_PARAMETER_CH_TIMEHIGHCUT")}};
    if (variable < CUT_ENERGY || variable > CUT_TIME || level < CUT_LOW || level > CUT_HIGH)
        return nullptr;
    return &keys[variable][level];
}

// Bin-count keys by plot type 0 to 6, for a board and for the virtual channel.
const QString *binCountKey(plotType_t plotType, bool forBoard) {
    // Both tables are indexed by plotType_t itself; a new plot type needs an entry at the same
    // position in each, and a wider range test below.
    static const QString boardKeys[] = {QStringLiteral("SRV_PARAM_CH_SPECTRUM_NBINS"),
                                        QStringLiteral("SW_PARAMETER_PSDBINCOUNT"),
                                        QStringLiteral("SW_PARAMETER_DISTRIBUTION_BINCOUNT"),
                                        QStringLiteral("SW_PARAMETER_DIFFERENCE_BINCOUNT"),
                                        QStringLiteral("SW_PARAMETER_PSD2D_BINCOUNT"),
                                        QStringLiteral("SW_PARAMETER_E2D_BINCOUNT"),
                                        QStringLiteral("SW_PARAMETER_TOF2D_BINCOUNT")};
    static const QString virtualKeys[] = {
        QStringLiteral("VIRTUALCHANNELEBIN"),         QStringLiteral("VIRTUALCHANNELPSDBIN"),
        QStringLiteral("VIRTUALCHANNELTBIN"),         QStringLiteral("VIRTUALCHANNELTOFBIN"),
        QStringLiteral("VIRTUALCHANNELPSD2DBIN"),     QStringLiteral("VIRTUALCHANNELE2DBIN"),
        QStringLiteral("SW_PARAMETER_TOF2D_BINCOUNT")};
    if (plotType < ENERGY || plotType > TOF_ENERGY)
        return nullptr;
    return forBoard ? &boardKeys[plotType] : &virtualKeys[plotType];
}

// Keys of an imported spectrum's bin count, by plot type 0 to 6: a board's
// keys, but its own key for the energy.
const QString *importedBinCountKey(plotType_t plotType) {
    static const QString energyKey = QStringLiteral("SW_PARAMETER_ENERGYIMPORTBINCOUNT");
    return plotType == ENERGY ? &energyKey : binCountKey(plotType, true);
}

// The channel field stays empty here: an imported count of 1024 ends in "::key:1024" after the
// pseudo board's identifier.
void sendImportedBinCount(const QString &key, unsigned int binCount) {
    CommandSTDout::sendAndLog(
        line({QStringLiteral("SET"), DPPBoard::PSEUDO_BOARD_ID, QString(), key, number(binCount)}),
        LoggerSeverity::DEBUG);
}

} // namespace

CommandSTDout::CommandSTDout() {
    // A controller that goes away must not end the program: a write to the
    // closed pipe then fails with EPIPE and is logged.
    std::signal(SIGPIPE, SIG_IGN);
    // Must exist before the first write below, so that this one is already made under the lock.
    stdoutMtx = new QRecursiveMutex();
    // Sent without a line end, so the first report follows the star directly on the same output
    // line.
    write(QByteArrayLiteral("*"));
}

// No thread may hold or wait for the lock at this point. Later reports still go out, but unlocked.
CommandSTDout::~CommandSTDout() {
    delete stdoutMtx;
    stdoutMtx = nullptr;
}

// An empty replacement brings back standard output. The sink gets the complete bytes, line end
// included, and a false result is logged as a write error. The swap itself takes no lock, so make
// it while no other thread is sending.
void CommandSTDout::setSink(Sink replacement) {
    sink = std::move(replacement);
}

void CommandSTDout::sendAndLog(const QString &text, LoggerSeverity severity) {
    // A line break inside a label or popup text would split one report into two for the
    // controller, so each CR and LF becomes a space; "a\r\nb" goes out as "a", two spaces, "b".
    QString oneLine = text;
    oneLine.replace(QLatin1Char('\r'), QLatin1Char(' '))
        .replace(QLatin1Char('\n'), QLatin1Char(' '));
    // Text and line end go out in one write, so lines from different threads cannot mix while the
    // lock exists.
    write(oneLine.toUtf8() + '\n');
    // Logged whether or not the write succeeded; a "tx:" entry alone does not prove delivery.
    log(severity, __LINE__, QStringLiteral("tx: ") + oneLine);
}

// Asks the board for the number of the trace slot, so a real board is needed: a negative index is
// dropped with a warning and not sent for the pseudo board.
void CommandSTDout::setTrace(int boardIndex, traceType_t slot, int probe) {
    if (const DPPBoard *board = findBoard(boardIndex, "SETTRACE"))
        sendAndLog(line({QStringLiteral("SETTRACE"), board->univocalId,
                         number(board->getTraceIndexFromTraceType(slot)), number(probe)}),
                   LoggerSeverity::DEBUG);
}

// An unknown variable sends nothing and logs nothing, unlike an unknown board.
void CommandSTDout::applyCut(cutVariable_t variable, int boardIndex, int channel, CBool enabled) {
    if (const QString *key = cutEnableKey(variable))
        sendChannelSetting("SET cut enable", boardIndex, channel, *key, enabled.toQString(),
                           LoggerSeverity::DEBUG);
}

void CommandSTDout::defineCut(cutVariable_t variable, cutLevel_t level, int boardIndex, int channel,
                              double value) {
    if (const QString *key = cutEdgeKey(variable, level))
        sendChannelSetting("SET cut edge", boardIndex, channel, *key, real(value),
                           LoggerSeverity::DEBUG);
}

void CommandSTDout::setCalibration(int boardIndex, int channel,
                                   const CalibrationCoefficient &coefficients) {
    // Resolved once for all four lines: a missing board gives one warning and no partial
    // calibration. Each line takes the lock separately, so another thread's report may fall
    // between them; a caller can prevent that by holding the recursive stdoutMtx around the call.
    const std::optional<QString> board = boardField(boardIndex, "SET calibration");
    if (!board)
        return;
    const QString ch = number(channel);
    const QString set = QStringLiteral("SET");
    sendAndLog(line({set, *board, ch, QStringLiteral("SW_PARAMETER_CH_ENERGY_CALIBRATION_P0"),
                     real(coefficients.coefficients[0])}),
               LoggerSeverity::INFO);
    sendAndLog(line({set, *board, ch, QStringLiteral("SW_PARAMETER_CH_ENERGY_CALIBRATION_P1"),
                     real(coefficients.coefficients[1])}),
               LoggerSeverity::INFO);
    sendAndLog(line({set, *board, ch, QStringLiteral("SW_PARAMETER_CH_ENERGY_CALIBRATION_P2"),
                     real(coefficients.coefficients[2])}),
               LoggerSeverity::INFO);
    sendAndLog(line({set, *board, ch, QStringLiteral("SW_PARAMETER_CH_ENERGY_CALIBRATION_UDM"),
                     coefficients.unit}),
               LoggerSeverity::DEBUG);
}

// Takes one of three forms. A board's energy count goes out as its name from binCountNames, a
// board's other counts as decimal numbers, and the virtual channel's under its own keys with an
// empty board field. Index -1, channel 2, ENERGY and 4096 give "SET::2:VIRTUALCHANNELEBIN:4096".
void CommandSTDout::setBinCount(plotType_t plotType, int boardIndex, int channel, int binCount) {
    const bool forBoard = boardIndex >= 0;
    const QString *key = binCountKey(plotType, forBoard);
    if (key == nullptr)
        return;
    // Stays empty for the virtual channel. boardField() would fill in the pseudo board here, so it
    // is called for real boards only.
    QString board;
    if (forBoard) {
        const std::optional<QString> field = boardField(boardIndex, "SET bin count");
        if (!field)
            return;
        board = *field;
    }
    QString value = number(binCount);
    if (forBoard && plotType == ENERGY) {
        const Configuration *config = configuration("SET bin count");
        if (config == nullptr)
            return;
        value = Configuration::nameOf(config->binCountNames, binCount);
    }
    sendAndLog(line({QStringLiteral("SET"), board, number(channel), *key, value}),
               LoggerSeverity::DEBUG);
}

void CommandSTDout::setCoincidenceMode(coincidenceMode_t mode) {
    // The configuration is needed only to turn the mode into its name; the three colons leave
    // board and channel empty.
    if (const Configuration *config = configuration("SET:::COINCIDENCEMODE"))
        sendAndLog(QStringLiteral("SET:::COINCIDENCEMODE:") +
                       Configuration::nameOf(config->coincidenceModeNames, mode),
                   LoggerSeverity::DEBUG);
}

void CommandSTDout::setEventBuildingMode(eventBuildingMode_t mode) {
    if (const Configuration *config = configuration("SET:::EVTBLDMODE"))
        sendAndLog(QStringLiteral("SET:::EVTBLDMODE:") +
                       Configuration::nameOf(config->eventBuildingModeNames, mode),
                   LoggerSeverity::DEBUG);
}

void CommandSTDout::setImportedSpectrumBinning(unsigned int binCount) {
    const Configuration *config = configuration("imported spectrum binning");
    if (config == nullptr)
        return;
    // The plot type is read from the configuration at the time of the call, so it must already
    // describe the imported spectrum.
    if (const QString *key = importedBinCountKey(config->importedSpectrumPlotType))
        sendImportedBinCount(*key, binCount);
}

void CommandSTDout::setImportedSpectrumBinning(unsigned int binCountX, unsigned int binCountY) {
    const Configuration *config = configuration("imported spectrum binning");
    if (config == nullptr)
        return;
    const plotType_t plotType = config->importedSpectrumPlotType;
    // Only the two-dimensional types with energy on one axis have a pair of counts; others send
    // nothing.
    if (plotType != ENERGY_PSD && plotType != ENERGY_ENERGY && plotType != TOF_ENERGY)
        return;
    // The x count uses the E2D key for all three types. For TOF_ENERGY with 1024 and 512, this
    // sends 1024 and the next step sends 512 under the TOF2D key. For ENERGY_ENERGY the one E2D
    // count is sent and binCountY is not used.
    sendImportedBinCount(QStringLiteral("SW_PARAMETER_E2D_BINCOUNT"), binCountX);
    // Dereferenced without a null test: each plot type let through above must have a key in
    // binCountKey().
    if (plotType != ENERGY_ENERGY)
        sendImportedBinCount(*importedBinCountKey(plotType), binCountY);
}

void CommandSTDout::setDataSource(runningMode_t runningMode, offlineType_t offlineMode) {
    const Configuration *config = configuration("SETRUNMODE");
    if (config == nullptr)
        return;
    QString mode;
    if (runningMode == ONLINE) {
        mode = Configuration::nameOf(config->runningModeNames, ONLINE);
    } else if (runningMode == OFFLINE) {
        // Offline without a chosen type is not yet a complete source, so nothing is reported.
        if (offlineMode == OFFLINE_NONE)
            return;
        // Joined with "_" and not ":", so the mode remains a single field.
        mode = Configuration::nameOf(config->runningModeNames, OFFLINE) + QLatin1Char('_') +
               Configuration::nameOf(config->offlineTypeNames, offlineMode);
    } else {
        // Any other running mode is reported as the literal word "null"; it still needs a
        // configuration to get this far.
        mode = QStringLiteral("null");
    }
    sendAndLog(QStringLiteral("SETRUNMODE:") + mode, LoggerSeverity::INFO);
}

void CommandSTDout::setDataSource_Failure() {
    sendAndLog(QStringLiteral("SETRUNMODE:FAILURE"), LoggerSeverity::INFO);
}

void CommandSTDout::setOfflineRunName(const QString &runName) {
    sendAndLog(QStringLiteral("SETOFFLINERUN:") + runName, LoggerSeverity::INFO);
}

void CommandSTDout::setOfflineRealtime(bool realtime) {
    sendAndLog(QStringLiteral("SETOFFLINEREALTIME:") + CBool(realtime).toQString(),
               LoggerSeverity::INFO);
}

void CommandSTDout::setOfflineListLevel(const QString &level) {
    sendAndLog(QStringLiteral("SETOFFLINELISTLEVEL:") + level, LoggerSeverity::INFO);
}

void CommandSTDout::setOfflineSpectrumType(const QString &type) {
    sendAndLog(QStringLiteral("SETOFFLINESPECTRUMTYPE:") + type, LoggerSeverity::INFO);
}

void CommandSTDout::setOfflineSpectrumBrdCh(const QString &boardLabel,
                                            const QString &channelLabel) {
    // The board comes first because a channel label is looked up within its board. The report
    // carries identifiers, not the labels shown to the user.
    const QString board = DPPBoard::getUnivocalCodeFromLabel(boardLabel);
    const unsigned int channel = Channel::getRelativeIDFromLabel(board, channelLabel);
    sendAndLog(line({QStringLiteral("SETOFFLINESPECTRUMBRDCH"), board, number(channel)}),
               LoggerSeverity::INFO);
}

void CommandSTDout::startAcquisition() {
    sendAndLog(QStringLiteral("START_ACQUISITION"), LoggerSeverity::INFO);
}

void CommandSTDout::stopAcquisition() {
    sendAndLog(QStringLiteral("STOP_ACQUISITION"), LoggerSeverity::INFO);
}

void CommandSTDout::endAnalysis() {
    sendAndLog(QStringLiteral("END_ANALYSIS"), LoggerSeverity::INFO);
}

void CommandSTDout::endProcessing() {
    sendAndLog(QStringLiteral("END_OF_RUN"), LoggerSeverity::INFO);
}

void CommandSTDout::forwardPopup(QMessageBox::Icon icon, const QString &localizationKey,
                                 const QString &text) {
    QString kind;
    switch (icon) {
    case QMessageBox::Information:
        kind = QStringLiteral("INFORMATION");
        break;
    case QMessageBox::Warning:
        kind = QStringLiteral("WARNING");
        break;
    case QMessageBox::Critical:
        kind = QStringLiteral("ERROR");
        break;
    // Other icons, such as a question, are not forwarded. Critical goes out under the word ERROR.
    default:
        return;
    }
    sendAndLog(line({QStringLiteral("POPUP"), kind, localizationKey, text}), LoggerSeverity::DEBUG);
}

void CommandSTDout::importedSpectrum(bool success) {
    sendAndLog(QStringLiteral("IMPORTED_SPECTRUM:") + capital(success), LoggerSeverity::INFO);
}

void CommandSTDout::importedList(bool success) {
    sendAndLog(QStringLiteral("IMPORTED_LIST:") + capital(success), LoggerSeverity::INFO);
}

// The controller tells the fields apart by position alone, so their order is part of the protocol.
// The four vectors become one field each; channel counts 16 and 8 on two boards start the report
// with "IMPORTED_LIST_INFO:2:16-8:".
void CommandSTDout::setImportedListInfo(unsigned int boardCount,
                                        const QVector<unsigned int> &channelCounts, bool waveforms,
                                        bool shortEnergies, const QVector<bool> &negativeSamples,
                                        const QVector<unsigned int> &sampleBits,
                                        const QVector<unsigned int> &energyBits) {
    // Wraps number(), a template whose type list() could not deduce from the bare name.
    const auto decimal = [](unsigned int value) { return number(value); };
    sendAndLog(line({QStringLiteral("IMPORTED_LIST_INFO"), number(boardCount),
                     list(channelCounts, decimal), capital(waveforms), capital(shortEnergies),
                     list(negativeSamples, capital), list(sampleBits, decimal),
                     list(energyBits, decimal)}),
               LoggerSeverity::INFO);
}

// Leaves board and channel empty, giving "SET:::key:value", the same shape as the coincidence and
// event building modes.
void CommandSTDout::remoteSetParam(const QString &key, const QString &value) {
    sendAndLog(line({QStringLiteral("SET"), QString(), QString(), key, value}),
               LoggerSeverity::INFO);
}

// Here the key is itself the command word, upper-cased, with no "SET" in front: "abc" and "x" give
// "ABC:x". The value keeps its case.
void CommandSTDout::remoteLoadConfig(const QString &key, const QString &value) {
    sendAndLog(line({key.toUpper(), value}), LoggerSeverity::INFO);
}
