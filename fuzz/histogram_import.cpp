// Fuzz target: the eight histogram file readers as an import runs them, in the main
// window's store with the demo project loaded: the probe (bin counts and
// calibration), a histogram of the probed binning, then the reading into channel
// 0. The first input byte picks the format, the second the plot type; the rest is
// the file.
#include "FuzzInput.h"
#include "PlotUnderFuzz.h"

#include "acquisition/ImportedSpectraReader.h"
#include "common/LocalizedException.h"
#include "dpp/Configuration.h"
#include "root/CTHisto.h"

#include <new>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2)
        return 0;
    velkfuzz::PlotUnderFuzz::instance();
    static const char *const suffixes[] = {".txt", ".n42", ".txt3", ".TKA",
                                           ".IEC", ".spe", ".csv", ".json"};
    static const plotType_t plots[] = {ENERGY,     PSD,           TIME_DISTRIBUTION, DELTA_T,
                                       ENERGY_PSD, ENERGY_ENERGY, TOF_ENERGY,        MCS};
    const plotType_t plot = plots[data[1] % 8];
    Configuration &configuration = *Configuration::i();
    configuration.importedSpectrumPlotType = plot;
    const QString path =
        QString::fromStdString(velkfuzz::inputFile(data + 2, size - 2, suffixes[data[0] % 8]));
    try {
        ImportedSpectraReader reader(plot, path);
        unsigned first = 0, second = 0;
        CalibrationCoefficient calibration;
        if (plot >= ENERGY_PSD && plot <= TOF_ENERGY) {
            reader.GetInfoFromFile(first, second, calibration);
            const CTHisto probed(0, plot, QStringLiteral("probed"), int(first), 0.0, 1.0, int(second), 0.0, 1.0);
        } else {
            reader.GetInfoFromFile(first, calibration);
            const CTHisto probed(0, plot, QStringLiteral("probed"), int(first), 0.0, double(first));
        }
        reader.ReadFile();
    } catch (const LocalizedException &) {
        // the refusal the controller gets
    } catch (const std::bad_alloc &) {
        // a binning refused as memory that is not there
    }
    return 0;
}
