// The cut, rejection, calibration and particle-discrimination entries of the
// settings file in use, copied into the histogram store after Setup.
#include "windows/MerovixPlot.h"

#include "dpp/DPPBoard.h"
#include "guiIO/XmlParser.h"

namespace {

// A cut from its switch and edges; equal edges (both 0 in a fresh file)
// leave it undefined.
Cut cutFromSettings(const XmlParser &xml, int b, int c, const char *enable, const char *low,
                    const char *high) {
    // The switch and the edges are independent: `apply` keeps what the file says even when the
    // edges are undefined.
    Cut cut;
    cut.apply = xml.getBooleanChannelParameterValue(QLatin1String(enable), b, c);
    cut.low = xml.getDoubleChannelParameterValue(QLatin1String(low), b, c);
    cut.high = xml.getDoubleChannelParameterValue(QLatin1String(high), b, c);
    // One test sets both flags, so a cut has two edges or none. Low 100 and high 2000 define both;
    // 500 and 500 define neither, whatever the switch says.
    cut.lowDefined = cut.highDefined = !(cut.low == cut.high);
    return cut;
}

} // namespace

// Needs the configuration and the channel records in place, since `channelRecords[a]` is written
// without a size check. With no settings file it returns at once, and the virtual channels then
// get no calibration here either, although theirs comes from the configuration.
void MerovixPlot::LoadCutsRejsCalibFromInitialConfiguration() {
    if (configFilePath.isEmpty())
        return;
    const XmlParser xml(configFilePath);
    const unsigned dpp = configuration.GetNumberOfDPPChannels();
    const unsigned total = configuration.GetTotalNumberOfChannels();
    for (unsigned a = 0; a < dpp; ++a) {
        // `a` counts through the board channels of the whole setup and also indexes the records;
        // the settings file is asked by board index and channel index instead, so the two
        // numberings must not be mixed.
        const DPPChannel *channel = configuration.GetDPPChannel(a);
        const int b = channel->board->boardIndex;
        const auto c = static_cast<int>(channel->index);
        DataProcessCh &record = dataProcess.channelRecords[a];
        record.cuts[CUT_ENERGY] = cutFromSettings(xml, b, c, "SW_PARAMETER_CH_ENERGYCUTENABLE",
                                                  "SW_PARAMETER_CH_ENERGYLOWCUT",
                                                  "SW_PARAMETER_CH_ENERGYHIGHCUT");
        record.cuts[CUT_PSD] = cutFromSettings(xml, b, c, "SW_PARAMETER_CH_PSDCUTENABLE",
                                               "SW_PARAMETER_CH_PSDLOWCUT",
                                               "SW_PARAMETER_CH_PSDHIGHCUT");
        record.cuts[CUT_TIME] = cutFromSettings(xml, b, c, "SW_PARAMETER_CH_TIMECUTENABLE",
                                                "SW_PARAMETER_CH_TIMELOWCUT",
                                                "SW_PARAMETER_CH_TIMEHIGHCUT");
        // No time-of-flight cut is read from the file; the default value removes one left from
        // earlier.
        record.cuts[CUT_TOF] = Cut();
        record.rejections[REJ_SATURATION] = xml.getBooleanChannelParameterValue(
            QStringLiteral("SW_PARAM_CH_SATURATION_REJECTION_ENABLE"), b, c);
        record.rejections[REJ_PILEUP] =
            xml.getBooleanChannelParameterValue(QStringLiteral("SW_PARAM_CH_PUR_ENABLE"), b, c);

        const QVector<double> coefficients = {
            xml.getDoubleChannelParameterValue(QStringLiteral("SW_PARAMETER_CH_ENERGY_CALIBRATION_P0"), b, c),
            xml.getDoubleChannelParameterValue(QStringLiteral("SW_PARAMETER_CH_ENERGY_CALIBRATION_P1"), b, c),
            xml.getDoubleChannelParameterValue(QStringLiteral("SW_PARAMETER_CH_ENERGY_CALIBRATION_P2"), b, c)};
        // Coefficients come before the axis calls below, which take only a channel, a plot and an
        // axis and so depend on what has been stored.
        dataProcess.SetCalibrationCoefficients(
            a, coefficients,
            xml.getStringChannelParameterValue(QStringLiteral("SW_PARAMETER_CH_ENERGY_CALIBRATION_UDM"), b, c));
        for (plotType_t p : {ENERGY, ENERGY_PSD, TOF_ENERGY})
            dataProcess.SetHistoCalibrationCoefficients(a, p, AXIS_X);

        // The energy-versus-energy plot shows the reference's energy on the
        // partner's Y axis.
        if (channel->isDTimeReference()) {
            // Done in the reference's own turn, once its coefficients are stored. In COUPLES the
            // partner is the next channel: reference 2 calibrates the Y axis of channel 3, and the
            // bound check covers a reference in last place. In ONE2ALL each other channel, virtual
            // ones included, gets the Y axis.
            if (configuration.coincidenceMode == COUPLES) {
                if (a + 1 < total)
                    dataProcess.SetHistoCalibrationCoefficients(a + 1, ENERGY_ENERGY, AXIS_Y);
            } else if (configuration.coincidenceMode == ONE2ALL) {
                for (unsigned m = 0; m < total; ++m) {
                    if (m != a)
                        dataProcess.SetHistoCalibrationCoefficients(m, ENERGY_ENERGY, AXIS_Y);
                }
            }
        } else {
            // A channel that is not the reference puts its own energy on X. The reference gets no
            // X axis call for this plot.
            dataProcess.SetHistoCalibrationCoefficients(a, ENERGY_ENERGY, AXIS_X);
        }
        for (unsigned v = dpp; v < total; ++v)
            dataProcess.RecreateHisto(v, ENERGY);
        record.psdThreshold =
            xml.getDoubleChannelParameterValue(QStringLiteral("SW_PARAMETER_PARTICLE_DISC"), b, c);
    }
    // Virtual channels have no entry of their own in the file: they share one set of coefficients
    // and one unit from the configuration.
    const QVector<double> virtualCoefficients = {configuration.virtualChannelCalibrationC0,
                                                 configuration.virtualChannelCalibrationC1,
                                                 configuration.virtualChannelCalibrationC2};
    for (unsigned v = dpp; v < total; ++v) {
        dataProcess.SetCalibrationCoefficients(v, virtualCoefficients,
                                               configuration.virtualChannelCalibrationUnit);
        dataProcess.SetHistoCalibrationCoefficients(v, ENERGY, AXIS_X);
        dataProcess.SetHistoCalibrationCoefficients(v, ENERGY_PSD, AXIS_X);
    }
}
