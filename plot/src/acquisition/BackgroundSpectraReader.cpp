/*
 * Finds the live time of a background spectrum in its file, one method per format, and uses it to
 * turn counts into a rate. The constructor fills the base class's fields and then runs init().
 * GetLiveTime_sec() picks the method by spectrumType: the text formats share one stream, while N42
 * is parsed anew from fileName.
 */
#include "acquisition/BackgroundSpectraReader.h"

#include "common/CQTime.h"
#include "common/Logger.h"
#include "dpp/Configuration.h"
#include "guiIO/StdOut.h"
#include "output/Cn42Parser.h"

#include <QMessageBox>

#include <cmath>

BackgroundSpectraReader::BackgroundSpectraReader(const QString &path, int channel, TH1D *destination)
    : corruptedFileError(QStringLiteral("Cannot open spectrum. Corrupted file"),
                         QStringLiteral("services.handlers.popupoutputhandler.error.spectrum.corrupted")) {
    plotType = ENERGY;
    this->channel = unsigned(channel);
    checkBinning = true;
    const Channel *ch = Configuration::i()->GetChannel(unsigned(channel));
    // A channel the configuration does not know gives 0; 4096 energy bins give 4095.
    expectedBins = ch ? int(ch->energyBins) - 1 : 0;
    fileName = path;
    targetHisto = destination;
    init();
}

BackgroundSpectraReader::~BackgroundSpectraReader() = default;

double BackgroundSpectraReader::GetLiveTime_sec() {
    switch (spectrumType) {
    case SPECTRUM_N42: return GetLiveTime_sec_n42();
    // The line-based methods count lines from the current position, so the stream goes back to the
    // top first.
    case SPECTRUM_TXT3: stream.seek(0); return GetLiveTime_sec_txt3();
    case SPECTRUM_TKA: stream.seek(0); return GetLiveTime_sec_tka();
    case SPECTRUM_IEC: stream.seek(0); return GetLiveTime_sec_iec();
    default: return 0.0;
    }
}

double BackgroundSpectraReader::GetLiveTime_sec_tka() {
    if (stream.atEnd())
        throw corruptedFileError;
    return stream.readLine().toInt();
}

double BackgroundSpectraReader::GetLiveTime_sec_iec() {
    if (stream.atEnd())
        throw corruptedFileError;
    stream.readLine();
    if (stream.atEnd())
        throw corruptedFileError;
    // With the tag A004 gone, the first 14 characters are the live time; text that is no number
    // gives 0.
    return stream.readLine().remove(QStringLiteral("A004")).left(14).trimmed().toDouble();
}

double BackgroundSpectraReader::GetLiveTime_sec_txt3() {
    QString line;
    for (int i = 0; i < 3; ++i) {
        if (stream.atEnd())
            throw corruptedFileError;
        line = stream.readLine();
    }
    const QStringList parts = line.split(QStringLiteral(" = "));
    if (parts.size() < 2)
        throw corruptedFileError;
    return double(CQTime::fromString(parts[1]).toMSecs()) * 0.001;
}

double BackgroundSpectraReader::GetLiveTime_sec_n42() {
    try {
        return double(Cn42Parser(fileName).getLivetime().toMSecs()) * 0.001;
    } catch (const LocalizedException &failure) {
        Logger::LogString(LoggerSeverity::ERROR, __LINE__, __FILE__, failure.getMessage());
        throw corruptedFileError;
    }
}

bool scaleBackgroundToLiveTime(SpectraReader::TH1D &background, double liveTimeSeconds) {
    // The negated comparison also catches NaN. With 300 s, a bin of 600 counts becomes 2 per
    // second.
    if (!(liveTimeSeconds > 0.0) || !std::isfinite(liveTimeSeconds)) {
        CommandSTDout::forwardPopup(
            QMessageBox::Warning, QStringLiteral("services.handlers.popupoutputhandler.warning.spectrum.livetime"),
            QStringLiteral("The background spectrum has no live time: it is shown unscaled"));
        return false;
    }
    background.Scale(1.0 / liveTimeSeconds);
    return true;
}
