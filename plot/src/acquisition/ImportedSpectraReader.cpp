/*
 * Probes an imported spectrum for its bin counts and calibration, and refuses implausible binning
 * before a caller sizes anything by it. The constructor fills in the fields inherited from
 * SpectraReader and calls init(); each GetInfoFromFile then picks the probe of the spectrum type
 * and passes the counts it found to requireBins. The probes work on the reader's one stream, which
 * is rewound first except for N42.
 */
#include "acquisition/ImportedSpectraReader.h"

#include "common/InputLimits.h"
#include "root/CTHisto.h"

namespace {

// A count no board produces, or a two-dimensional plot that alone would
// take more memory than all of them may, refuses the file before anything is
// built for it.
void requireBins(unsigned first, unsigned second = 1) {
    // The memory estimate applies only when second exceeds 1, so one-dimensional callers, who
    // leave it at its default, are held to the bin limits alone.
    if (!inputlimits::binsWithinLimits(first, second) ||
        (second > 1 && CTHisto::cellBytes2D(first, second) > inputlimits::plotMemoryBytes()))
        throw spectrumfailure::binning();
}

} // namespace

ImportedSpectraReader::ImportedSpectraReader(plotType_t plot, const QString &path) {
    plotType = plot;
    filterLevel = plot == DELTA_T || plot == ENERGY_ENERGY || plot == TOF_ENERGY ? FILTERED : RAW;
    channel = 0;
    expectedBins = 0;
    checkBinning = false;
    targetHisto = nullptr;
    fileName = path;
    init();
}

void ImportedSpectraReader::GetInfoFromFile(unsigned &bins, CalibrationCoefficient &calibration) {
    if (spectrumType != SPECTRUM_N42)
        stream.seek(0);
    switch (spectrumType) {
    case SPECTRUM_TXT: probe_txt(bins); break;
    case SPECTRUM_N42: probe_n42(bins, calibration); break;
    case SPECTRUM_TXT3: probe_txt3(bins, calibration); break;
    case SPECTRUM_TKA: probe_tka(bins); break;
    case SPECTRUM_IEC: probe_iec(bins, calibration); break;
    case SPECTRUM_SPE: probe_spe(bins, calibration); break;
    case SPECTRUM_CSV: probe_csv(bins, nullptr, calibration); break;
    case SPECTRUM_JSON: probe_json(bins, nullptr, calibration); break;
    // A type without a probe leaves bins as the caller passed it, and requireBins then judges that
    // value.
    default: break;
    }
    requireBins(bins);
}

// Consumes the stream to its end, so a caller that wants the lines themselves has to seek back
// afterwards.
unsigned ImportedSpectraReader::countLines() {
    unsigned lines = 0;
    while (!stream.atEnd()) {
        stream.readLine();
        // Counts before comparing: exactly kAxisBins lines pass, and the next one throws.
        if (++lines > unsigned(inputlimits::kAxisBins))
            throw spectrumfailure::binning();
    }
    return lines;
}

void ImportedSpectraReader::GetInfoFromFile(unsigned &first, unsigned &second, CalibrationCoefficient &calibration) {
    if (spectrumType == SPECTRUM_CSV) {
        stream.seek(0);
        // The pointer to second selects the two-dimensional form of the probe; the other overload
        // passes null here.
        probe_csv(first, &second, calibration);
        requireBins(first, second);
        return;
    }
    if (spectrumType == SPECTRUM_JSON) {
        stream.seek(0);
        probe_json(first, &second, calibration);
        requireBins(first, second);
        return;
    }
    throw LocalizedException(
        QStringLiteral("Expected a 2D spectrum, trying to read an unsupported 2D spectrum file format"),
        QStringLiteral("services.handlers.popupoutputhandler.error.spectrum.incompatible"));
}
