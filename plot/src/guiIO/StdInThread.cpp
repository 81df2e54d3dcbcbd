/*
 * A thread reads the controller's lines from a descriptor and turns each into a Qt signal. run()
 * takes lines from a LineReader, handleLine() looks up the command, and carryOut() emits its
 * signal or hands the line to a cmd method that splits it at ":". "SET" lines go on through
 * cmdChange() to applyParameter(), which picks signal and conversion by key. Reading ends in two
 * ways: "QUIT" or the end of input emits ioQuit, while requestStop() ends it without that signal.
 * Malformed lines are logged and skipped.
 */
#include "guiIO/StdInThread.h"

#include "common/Enumerations.h"
#include "common/Logger.h"
#include "dpp/DPPBoard.h"
#include "dpp/Configuration.h"
#include "guiIO/FieldConversion.h"
#include "guiIO/LineReader.h"

#include <fcntl.h>

#include <cerrno>
#include <climits>
#include <cstring>

using namespace FieldConversion;

namespace {

// The caller passes its own __LINE__, since the macro used in here would give this helper's line
// for every message.
void log(LoggerSeverity severity, int line, const QString &message) {
    Logger::LogString(severity, line, QStringLiteral(__FILE__), message);
}

// Plot types of the spectrum-file families, by the position of their suffix
// (ENERGY, PSD, TIME_DISTRIBUTION, DELTA_T, ENERGY_PSD, ENERGY_ENERGY, TOF_ENERGY, MCS).
constexpr plotType_t suffixPlotTypes[] = {ENERGY,     PSD,           TIME_DISTRIBUTION, DELTA_T,
                                          ENERGY_PSD, ENERGY_ENERGY, TOF_ENERGY,        MCS};

// Position of a key within its run, such as 3 for EVTBLDCHANNELS3 counted from EVTBLDCHANNELS0. It
// holds only while the run is unbroken in VELK_SET_PARAMETER_KEYS.
int offsetFrom(parameter_t parameter, parameter_t first) {
    return static_cast<int>(parameter) - static_cast<int>(first);
}

// The count that binCountNames gives a name ("BINS_1024" gives 1024), else 0.
int binCountFromName(const QString &name) {
    // Without a configuration each name counts as unknown, so the caller sends a bin count of 0.
    const Configuration *configuration = Configuration::i();
    return configuration != nullptr ? configuration->binCountNames.value(name, 0) : 0;
}

} // namespace

// Both tables and the wake-up pipe are set up here, before the thread can be started, because
// run() uses them.
StdInThread::StdInThread(QObject *parent, int inputFd) : QThread(parent), inputFd(inputFd) {
    setObjectName(QStringLiteral("StdInThread"));
// #name gives the text and command_t::name the value from the same token, so "QUIT" is stored with
// command_t::QUIT.
#define VELK_TABLE_ENTRY(name) commandTable.insert(QStringLiteral(#name), command_t::name);
    VELK_CONTROLLER_COMMANDS(VELK_TABLE_ENTRY)
#undef VELK_TABLE_ENTRY
#define VELK_TABLE_ENTRY(name) parameterTable.insert(QStringLiteral(#name), parameter_t::name);
    VELK_SET_PARAMETER_KEYS(VELK_TABLE_ENTRY)
#undef VELK_TABLE_ENTRY

    int fds[2];
    // Non-blocking, so that requestStop() cannot hang on a full pipe; close-on-exec, so that a
    // program started from this process does not inherit the ends.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        wakeReadFd = fds[0];
        wakeWriteFd = fds[1];
    } else {
        log(LoggerSeverity::ERROR, __LINE__,
            QStringLiteral("Unable to create the wake-up pipe of the standard-input reader: ") +
                QString::fromLocal8Bit(std::strerror(errno)));
    }
}

StdInThread::~StdInThread() {
    // The order matters: the reader polls wakeReadFd until run() returns, so the pipe may be
    // closed only after wait(). Closed earlier, its number could be given to another file while
    // the reader still waits on it.
    requestStop();
    wait();
    if (wakeReadFd >= 0)
        ::close(wakeReadFd);
    if (wakeWriteFd >= 0)
        ::close(wakeWriteFd);
}

// Both steps are needed. The byte ends a wait in poll(), but LineReader returns lines it has
// already buffered without polling, and then only the flag stops run() between two lines.
void StdInThread::requestStop() {
    stopRequested = true;
    if (wakeWriteFd >= 0) {
        const char byte = 1;
        // A full pipe already wakes the reader, so a failed write changes nothing.
        [[maybe_unused]] const ssize_t written = ::write(wakeWriteFd, &byte, 1);
    }
}

// Lines are handled in this thread, so the signals are emitted from it too. With Qt's automatic
// connections, a receiver that lives in another thread gets them through its own event loop.
void StdInThread::run() {
    LineReader reader(inputFd, wakeReadFd);
    QByteArray bytes;
    while (!quitRequested && !stopRequested) {
        const LineReader::Result result = reader.next(bytes);
        // A stop that was asked for from this side returns without ioQuit.
        if (result == LineReader::Result::Woken)
            return;
        if (result == LineReader::Result::TooLong) {
            log(LoggerSeverity::WARN, __LINE__,
                QStringLiteral("Ignoring a controller line longer than %1 bytes: reading on after "
                               "its line end")
                    .arg(LineReader::kMaxLineBytes));
            // TooLong leaves the buffer as it was, still holding the line before. Going on from
            // here would carry that line out again and then end the reading.
            continue;
        }
        // At End the buffer also still holds an earlier line, so it must not be handled. Only Line
        // and LastLine have filled it.
        if (result != LineReader::Result::End)
            handleLine(QString::fromUtf8(bytes), result == LineReader::Result::LastLine);
        // The first read that meets the end of input ends the reader as "QUIT" does.
        if (result != LineReader::Result::Line && !quitRequested)
            endReading();
    }
}

// The flag ends the loop in run() and also keeps run() from emitting ioQuit a second time when a
// cut-off last line has already led here.
void StdInThread::endReading() {
    quitRequested = true;
    emit ioQuit();
}

// The command name is looked up before the end of input is considered, so a cut-off line with an
// unknown name is still logged as unknown; run() then ends the reading.
void StdInThread::handleLine(const QString &line, bool atEndOfInput) {
    if (line.isEmpty())
        return;
    log(LoggerSeverity::DEBUG, __LINE__, QStringLiteral("rx: ") + line);

    // The command is the text before the first ":", or the whole line when it has none. The match
    // is exact and depends on letter case.
    const auto found = commandTable.constFind(line.section(QLatin1Char(':'), 0, 0));
    if (found == commandTable.constEnd()) {
        log(LoggerSeverity::ERROR, __LINE__,
            QStringLiteral("Ignoring unknown command from line '") + line + QStringLiteral("'."));
        return;
    }
    // A line cut off by the end of input may be incomplete: it is not carried out.
    if (atEndOfInput) {
        // "SET:0:1:RUNID:1" could be the start of "SET:0:1:RUNID:12", and nothing in the line
        // tells the two apart.
        endReading();
        return;
    }
    carryOut(*found, line);
}

// Commands without fields become signals directly; the rest of such a line, after a ":", is not
// looked at. Commands with fields get the whole line and split it themselves. The switch has no
// default, so a compiler that warns about unhandled enumerators can point out a new command
// without a case.
void StdInThread::carryOut(command_t command, const QString &line) {
    switch (command) {
    case command_t::QUIT:
        endReading();
        break;
    case command_t::SHOW:
        emit show(true);
        break;
    case command_t::HIDE:
        emit show(false);
        break;
    case command_t::SET:
        cmdChange(line);
        break;
    case command_t::START_ACQUISITION:
        emit startedAcq();
        break;
    case command_t::STOP_ACQUISITION:
        emit stoppedAcq();
        break;
    case command_t::PAUSE_ACQUISITION:
        emit pausedAcq();
        break;
    case command_t::RESTART_ACQUISITION:
        emit restartedAcq();
        break;
    case command_t::CONNECTED:
        emit systemConnected();
        break;
    case command_t::COMMIT_COMPLETE:
        emit commitComplete();
        break;
    case command_t::START_ABORT:
        emit startAbort();
        break;
    case command_t::APPLICATIONEVENT:
        cmdApplicationEvent(line);
        break;
    case command_t::IMPORT_SPECTRUM:
        cmdImportSpectrum(line);
        break;
    case command_t::IMPORT_SPECTRASUM:
        cmdImportSpectraSum(line);
        break;
    case command_t::IMPORT_LIST:
        cmdImportList(line);
        break;
    case command_t::LOADCONFIGFILE_ABORT:
        emit loadConfigFileAbort();
        break;
    }
}

// Both flags are passed on as text. Empty fields count, so "APPLICATIONEVENT::" has its three
// fields and sends two empty flags; fields after the third are ignored.
void StdInThread::cmdApplicationEvent(const QString &line) {
    const QStringList fields = line.split(QLatin1Char(':'));
    if (fields.size() < 3) {
        log(LoggerSeverity::WARN, __LINE__,
            QStringLiteral("Ignoring APPLICATIONEVENT without its two flags: '") + line +
                QStringLiteral("'."));
        return;
    }
    emit applicationEvent(fields[1], fields[2]);
}

// "IMPORT_SPECTRUM:ENERGY:C:/a.txt" sends the kind "ENERGY" and the path "C:/a.txt", joined again
// from two fields. With no field after the kind the signal is still sent, with an empty path.
void StdInThread::cmdImportSpectrum(const QString &line) {
    const QStringList fields = line.split(QLatin1Char(':'));
    if (fields.size() < 2) {
        log(LoggerSeverity::WARN, __LINE__,
            QStringLiteral("Ignoring IMPORT_SPECTRUM without a spectrum kind: '") + line +
                QStringLiteral("'."));
        return;
    }
    emit importSpectrum(fields[1], rejoinedRest(fields, 2));
}

// Layout: the count, then that many files, then a rest that may hold ":".
// "IMPORT_SPECTRASUM:2:a:b:c:d" has six fields and sends the list a, b with the rest "c:d". When
// the files use up the fields, the rest is empty.
void StdInThread::cmdImportSpectraSum(const QString &line) {
    const QStringList fields = line.split(QLatin1Char(':'));
    // A missing count becomes -1, which the next check refuses, whereas 0 is accepted and gives an
    // empty list.
    const int count = fields.size() >= 2 ? toInteger(fields[1]) : -1;
    // 64-bit, so that a count near INT_MAX cannot wrap past the field check.
    if (count < 0 || static_cast<qint64>(count) + 2 > fields.size()) {
        log(LoggerSeverity::WARN, __LINE__,
            QStringLiteral("Ignoring IMPORT_SPECTRASUM whose file count does not match its "
                           "fields: '") +
                line + QStringLiteral("'."));
        return;
    }
    emit importSpectraSum(rejoinedRest(fields, count + 2), fields.mid(2, count));
}

// Everything after the first ":" is the path, so it may hold ":" itself; without one the signal
// carries an empty text.
void StdInThread::cmdImportList(const QString &line) {
    emit importList(rejoinedRest(line.split(QLatin1Char(':')), 1));
}

// Layout: "SET:board:channel:key:value". All five fields must be there even for keys that ignore
// board or channel, but they may be empty: "SET:0:3:LABEL:" has five fields and sets an empty
// label.
void StdInThread::cmdChange(const QString &line) {
    const QStringList fields = line.split(QLatin1Char(':'));
    if (fields.size() < 5) {
        log(LoggerSeverity::WARN, __LINE__,
            QStringLiteral("Ignoring SET without board, channel, key and value: '") + line +
                QStringLiteral("'."));
        return;
    }
    const auto found = parameterTable.constFind(fields[3]);
    if (found == parameterTable.constEnd()) {
        log(LoggerSeverity::WARN, __LINE__,
            QStringLiteral("Ignoring unknown parameter '") + fields[3] +
                QStringLiteral("' for SET command."));
        return;
    }
    applyParameter(*found, fields);
}

// Relies on cmdChange() having checked for at least five fields, as it indexes up to 4 without a
// check. Each key has its case and there is no default.
void StdInThread::applyParameter(parameter_t parameter, const QStringList &fields) {
    using P = parameter_t;
    // Each key converts only the fields it uses.
    const QString &brd = fields[1];
    const QString &val = fields[4];
    // The virtual channel's keys name the pseudo board whatever the board field holds.
    const QString &pb = DPPBoard::PSEUDO_BOARD_ID;
    // The conversions are lambdas, so a field is parsed only when a case calls one. A channel that
    // is not a number reads as 0.
    const auto ch = [&] { return toInteger(fields[2]); };
    const auto vi = [&] { return toInteger(val); };
    const auto vr = [&] { return toReal(val); };
    // Accepts decimal forms that vi refuses: "1024.0" gives 1024 here and 0 there.
    const auto vt = [&] { return toTruncatedInteger(val); };
    // Reaches past the int range: "3000000000" is kept here, while vt gives 0 for it.
    const auto vu = [&] { return toTruncatedUnsigned(val); };
    // Used for the folder keys. A path such as "C:/data" is split into fields 4 and 5 and is whole
    // again here, while val would be just "C".
    const auto rest = [&] { return rejoinedRest(fields, 4); };

    switch (parameter) {
    case P::ACTIVE:
        emit changeBA(brd, val);
        break;
    case P::CONNECTED:
        emit changeBC(brd, val);
        break;
    case P::LABEL:
        emit changeLABEL(brd, val);
        break;
    case P::SW_PARAMETER_CH_LABEL:
        emit changeCHLABEL(brd, ch(), val);
        break;
    case P::SRV_PARAM_CH_SPECTRUM_NBINS:
        // The value is the name of a bin count, not a number: "BINS_1024" sends 1024.
        // SW_PARAMETER_ENERGYIMPORTBINCOUNT below sends the same signal from a plain number.
        emit rebin(brd, ch(), ENERGY, binCountFromName(val), 0);
        break;
    case P::SW_PARAMETER_ENERGYIMPORTBINCOUNT:
        emit rebin(brd, ch(), ENERGY, vt(), 0);
        break;
    case P::SW_PARAMETER_PSDBINCOUNT:
        // For this key and the bin counts after it the channel field is ignored, and -1 is sent in
        // its place.
        emit rebin(brd, -1, PSD, vt(), 0);
        break;
    case P::SW_PARAMETER_DISTRIBUTION_BINCOUNT:
        emit rebin(brd, -1, TIME_DISTRIBUTION, vt(), 0);
        break;
    case P::SW_PARAMETER_DIFFERENCE_BINCOUNT:
        emit rebin(brd, -1, DELTA_T, vt(), 0);
        break;
    case P::SW_PARAMETER_E2D_BINCOUNT:
        emit rebin(brd, -1, ENERGY_ENERGY, vt(), 0);
        break;
    case P::SW_PARAMETER_PSD2D_BINCOUNT:
        // The count goes into the last argument, with 0 in the one before it, the reverse of the
        // cases above.
        emit rebin(brd, -1, ENERGY_PSD, 0, vt());
        break;
    case P::SW_PARAMETER_TOF2D_BINCOUNT:
        emit rebin(brd, -1, TOF_ENERGY, 0, vt());
        break;
    case P::VIRTUALCHANNELEBIN:
        // The virtual channel's counts must be whole numbers: "512.0" gives 0 here, where the
        // board keys above would take it.
        emit rebin(pb, -1, ENERGY, vi(), 0);
        break;
    case P::VIRTUALCHANNELPSDBIN:
        emit rebin(pb, -1, PSD, vi(), 0);
        break;
    case P::VIRTUALCHANNELTBIN:
        emit rebin(pb, -1, TIME_DISTRIBUTION, vi(), 0);
        break;
    case P::VIRTUALCHANNELTOFBIN:
        emit rebin(pb, -1, DELTA_T, vi(), 0);
        break;
    case P::VIRTUALCHANNELE2DBIN:
        emit rebin(pb, -1, ENERGY_PSD, vi(), 0);
        break;
    case P::VIRTUALCHANNELPSD2DBIN:
        emit rebin(pb, -1, ENERGY_PSD, 0, vi());
        break;
    case P::SRV_PARAM_RECLEN:
        emit changeRL(brd, vt());
        break;
    case P::SRV_PARAM_WAVEFORM_DOWNSAMPLING:
        emit changeWD(brd, val);
        break;
    case P::SRV_PARAM_ANALOGTR_FINERES_ENABLE:
        emit changeATFR(brd, val);
        break;
    case P::SRV_PARAM_CH_DISCR_MODE:
        emit changeDM(brd, ch(), val);
        break;
    case P::SRV_PARAM_TRG_HOLDOFF:
        emit changeTHO(brd, -1, vu());
        break;
    case P::SRV_PARAM_GR_TRG_HOLDOFF: {
        // The channel field is a group of eight channels.
        const qint64 group = ch();
        // Group 9 covers channels 72 to 79. The sum is done in 64 bits, so a large group cannot
        // overflow before the comparison: 268435455 is the last one accepted, as its channel 7 is
        // exactly INT_MAX. Negative groups are refused too.
        if (group < 0 || group * 8 + 7 > INT_MAX) {
            log(LoggerSeverity::WARN, __LINE__,
                QStringLiteral("Ignoring SRV_PARAM_GR_TRG_HOLDOFF for group ") + fields[2]);
            break;
        }
        // Converted once, so the eight signals carry the same value.
        const unsigned int holdOff = vu();
        for (int k = 0; k < 8; ++k)
            emit changeTHO(brd, static_cast<int>(group * 8 + k), holdOff);
        break;
    }
    case P::SRV_PARAM_CH_TRG_HOLDOFF:
        emit changeTHO(brd, ch(), vu());
        break;
    case P::SRV_PARAM_CH_TRAP_POLEZERO:
        emit changeTPZ(brd, ch(), vr());
        break;
    case P::SRV_PARAM_CH_ENABLED:
        emit changeCE(brd, ch(), val);
        break;
    case P::SW_PARAMETER_CH_TIMECUTENABLE:
        emit changeCTE(brd, ch(), val);
        break;
    case P::SW_PARAMETER_CH_TIMELOWCUT:
        emit changeCTL(brd, ch(), vr());
        break;
    case P::SW_PARAMETER_CH_TIMEHIGHCUT:
        emit changeCTH(brd, ch(), vr());
        break;
    case P::SW_PARAMETER_CH_ENERGYCUTENABLE:
        emit changeCEE(brd, ch(), val);
        break;
    case P::SW_PARAMETER_CH_ENERGYLOWCUT:
        emit changeCEL(brd, ch(), vr());
        break;
    case P::SW_PARAMETER_CH_ENERGYHIGHCUT:
        emit changeCEH(brd, ch(), vr());
        break;
    case P::SW_PARAMETER_CH_PSDCUTENABLE:
        emit changeCPE(brd, ch(), val);
        break;
    case P::SW_PARAMETER_CH_PSDLOWCUT:
        emit changeCPL(brd, ch(), vr());
        break;
    case P::SW_PARAMETER_CH_PSDHIGHCUT:
        emit changeCPH(brd, ch(), vr());
        break;
    case P::SW_PARAM_CH_PUR_ENABLE:
        emit changeRPUR(brd, ch(), val);
        break;
    case P::SW_PARAM_CH_SATURATION_REJECTION_ENABLE:
        emit changeRSAT(brd, ch(), val);
        break;
    case P::SW_PARAMETER_TIME_DISTRIBUTION_CH_T0:
        // The T0 keys send changeTL and the T1 keys changeTH; the plot type tells the time
        // distribution from the time difference.
        emit changeTL(brd, -1, TIME_DISTRIBUTION, vr());
        break;
    case P::SW_PARAMETER_TIME_DISTRIBUTION_CH_T1:
        emit changeTH(brd, -1, TIME_DISTRIBUTION, vr());
        break;
    case P::SW_PARAMETER_TIME_DIFFERENCE_CH_T0:
        emit changeTL(brd, -1, DELTA_T, vr());
        break;
    case P::SW_PARAMETER_TIME_DIFFERENCE_CH_T1:
        emit changeTH(brd, -1, DELTA_T, vr());
        break;
    case P::VIRTUALCHANNELTMIN:
        emit changeTL(pb, -1, TIME_DISTRIBUTION, vr());
        break;
    case P::VIRTUALCHANNELTMAX:
        emit changeTH(pb, -1, TIME_DISTRIBUTION, vr());
        break;
    case P::VIRTUALCHANNELTOFMIN:
        emit changeTL(pb, -1, DELTA_T, vr());
        break;
    case P::VIRTUALCHANNELTOFMAX:
        emit changeTH(pb, -1, DELTA_T, vr());
        break;
    case P::VIRTUALCHANNELCOARSEGAIN:
        emit changeECG(pb, -1, vr());
        break;
    case P::SW_PARAMETER_CH_ENERGY_CALIBRATION_P0:
        // The third argument selects what is set: 0 to 2 for P0 to P2, and 3 for the unit. The
        // value stays text, so the same signal can carry numbers and a unit.
        emit changeECAL(brd, ch(), 0, val);
        break;
    case P::SW_PARAMETER_CH_ENERGY_CALIBRATION_P1:
        emit changeECAL(brd, ch(), 1, val);
        break;
    case P::SW_PARAMETER_CH_ENERGY_CALIBRATION_P2:
        emit changeECAL(brd, ch(), 2, val);
        break;
    case P::SW_PARAMETER_CH_ENERGY_CALIBRATION_UDM:
        emit changeECAL(brd, ch(), 3, val);
        break;
    case P::VIRTUALCHANNELCALIBRATIONC0:
        // The calibration of the pseudo board is sent for channel 0, unlike its ranges and gain
        // above, which use -1.
        emit changeECAL(pb, 0, 0, val);
        break;
    case P::VIRTUALCHANNELCALIBRATIONC1:
        emit changeECAL(pb, 0, 1, val);
        break;
    case P::VIRTUALCHANNELCALIBRATIONC2:
        emit changeECAL(pb, 0, 2, val);
        break;
    case P::VIRTUALCHANNELCALIBRATIONUNIT:
        emit changeECAL(pb, 0, 3, val);
        break;
    case P::PROJECTFOLDER:
        emit projectFOLDER(rest());
        break;
    case P::OUTPUTDATAFOLDER:
        emit outputPATH(rest());
        break;
    case P::GLOBALDATAFOLDER:
        emit changeGDF(rest());
        break;
    case P::RUNNINGMODE:
        emit changeRUNMODE(val);
        break;
    case P::COINCIDENCEMODE:
        emit changeCM(val);
        break;
    case P::COINCIDENCEWINDOW:
        emit changeCW(vr());
        break;
    case P::REFERENCECHANNEL:
        emit changeRC(val);
        break;
    case P::REFERENCEBOARD:
        emit changeRB(val);
        break;
    case P::EVTBLDMODE:
        emit changeEBM(val);
        break;
    case P::EVTBLDNCH:
        emit changeEBNC(vi());
        break;
    case P::EVTBLDCHANNELS0:
    case P::EVTBLDCHANNELS1:
    case P::EVTBLDCHANNELS2:
    case P::EVTBLDCHANNELS3:
    case P::EVTBLDCHANNELS4:
    case P::EVTBLDCHANNELS5:
    case P::EVTBLDCHANNELS6:
    case P::EVTBLDCHANNELS7:
        // The eight keys share one signal and differ by index: EVTBLDCHANNELS5 sends 5. The value
        // is passed on as text.
        emit changeEBC(offsetFrom(parameter, P::EVTBLDCHANNELS0), val);
        break;
    case P::EVTBLDMAJORITY:
        emit changeEBMAJ(vi());
        break;
    case P::EVTBLDTIMEWINDOW:
        emit changeEBTW(vr());
        break;
    case P::ACQUISITIONMODE:
        emit enableWV(val);
        break;
    case P::RUNID:
        emit changeRUNID(val);
        break;
    case P::AUTOINCREMENTRUNID:
        emit changeAIRUNID(val);
        break;
    case P::SAVERAW:
        // One signal serves the three kinds of list data, and its first argument tells them apart.
        emit saveDATA(RAW, val);
        break;
    case P::SAVEUNFILTERED:
        emit saveDATA(UNFILTERED, val);
        break;
    case P::SAVEFILTERED:
        emit saveDATA(FILTERED, val);
        break;
    case P::DATASOCKET:
        emit sendDS(val);
        break;
    case P::ENERGYFORMATLIST:
        emit changeSCD(val);
        break;
    case P::FILEFORMATLIST:
        emit changeLFF(val);
        break;
    case P::LIMITEDFILESIZE:
        emit changeLFS(val);
        break;
    case P::FILESIZE:
        emit changeFS(vr());
        break;
    case P::SAVINGOPTIONLIST:
        emit changeSOL(val);
        break;
    case P::LISTTIMESORTING:
        emit changeLTS(val);
        break;
    case P::SAVESPECTRAONSTOP:
        emit changeSSE(val);
        break;
    case P::PERIODICSPECTRASAVING:
        emit changeSPE(val);
        break;
    case P::SPECTRAAUTOMATICSAVEPERIOD:
        emit changeSP(vr());
        break;
    case P::ROOTSAVINGENABLED:
        emit changeRSE(val);
        break;
    case P::FILEFORMATSPECTRUM_ENERGY:
    case P::FILEFORMATSPECTRUM_PSD:
    case P::FILEFORMATSPECTRUM_TIME_DISTRIBUTION:
    case P::FILEFORMATSPECTRUM_DELTA_T:
    case P::FILEFORMATSPECTRUM_ENERGY_PSD:
    case P::FILEFORMATSPECTRUM_ENERGY_ENERGY:
    case P::FILEFORMATSPECTRUM_TOF_ENERGY:
    case P::FILEFORMATSPECTRUM_MCS:
        // The suffix's place in the run picks the plot type: FILEFORMATSPECTRUM_DELTA_T is 3
        // behind the first key, and suffixPlotTypes[3] is DELTA_T. The run and the table must keep
        // the same order and length, or a format would reach the wrong plot or the index would
        // leave the table.
        emit changeSFF(suffixPlotTypes[offsetFrom(parameter, P::FILEFORMATSPECTRUM_ENERGY)], val);
        break;
    case P::SPECTRUMTYPEEVENTSAVINGENABLED_ENERGY:
    case P::SPECTRUMTYPEEVENTSAVINGENABLED_PSD:
    case P::SPECTRUMTYPEEVENTSAVINGENABLED_TIME_DISTRIBUTION:
    case P::SPECTRUMTYPEEVENTSAVINGENABLED_DELTA_T:
    case P::SPECTRUMTYPEEVENTSAVINGENABLED_ENERGY_PSD:
    case P::SPECTRUMTYPEEVENTSAVINGENABLED_ENERGY_ENERGY:
    case P::SPECTRUMTYPEEVENTSAVINGENABLED_TOF_ENERGY:
    case P::SPECTRUMTYPEEVENTSAVINGENABLED_MCS:
        // Same table, counted from this family's own first key: the MCS key is 7 behind it and
        // gives the last entry, MCS. Counting from the other family's first key would add 8 and
        // run past the table.
        emit changeSST(
            suffixPlotTypes[offsetFrom(parameter, P::SPECTRUMTYPEEVENTSAVINGENABLED_ENERGY)], val);
        break;
    case P::SW_PARAMETER_PARTICLE_DISC:
        emit changePIDDISC(brd, ch(), vr());
        break;
    case P::SW_PARAMETER_PARTICLE_BELOW_DISC_LABEL:
        emit changePIDLB(brd, ch(), val);
        break;
    case P::SW_PARAMETER_PARTICLE_ABOVE_DISC_LABEL:
        emit changePIDLA(brd, ch(), val);
        break;
    case P::RUNREPORTFILENAME:
        emit changeRSFNDT(val);
        break;
    case P::PDFREPORT:
        emit changePDFR(val);
        break;
    case P::COPYREPORTTOFOLDER:
        emit changeCRF(val);
        break;
    }
}
