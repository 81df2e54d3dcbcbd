// What a bench says of one simulated board and of each of its channels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velksim {

struct GammaLine {
    double energyKeV;
    double weight;
};

enum class Polarity { Positive, Negative };

struct ChannelConfig {
    double rateHz = 1000.0;
    std::vector<GammaLine> lines{{661.7, 1.0}};
    double resolutionPct = 7.0;   // FWHM at 662 keV, scales with sqrt(E)
    double continuum = 0.3;       // fraction of events off the lines
    double fullScaleKeV = 3000.0; // energy at the top of the energy range
    double neutronFraction = 0.0; // second PSD population
    double gammaPsd = 0.12;       // mean of 1 - short/long, gammas
    double neutronPsd = 0.30;     // and neutron-like events
    double psdSigma = 0.02;
    double pileup = 0.0; // fraction of events flagged
    double saturation = 0.0;
    double baselineFraction = -1; // of the ADC range; < 0: by polarity
    // Baseline against the channel's DC-offset DAC: the line through two
    // (DAC code, fraction) points. Unset (equal codes): the fixed baseline.
    double dcResponseDac[2] = {0, 0};
    double dcResponseFraction[2] = {0, 0};
    double noiseRms = 2.0;        // ADC counts
    Polarity polarity = Polarity::Positive;
    double riseNs = 20.0;
    // Analysers: a special event after every n-th event (0: none).
    uint32_t specialEvery = 0;
    double decayNs = 200.0;
};

struct BoardConfig {
    uint32_t link = 0;
    uint32_t node = 0;
    uint32_t vmeBase = 0;
    std::string path; // address for the path link type; default "sim:<link>"
    std::string model = "SIMBOARD";
    uint32_t modelNumber = 0;
    uint32_t serial = 0;
    uint32_t family = 0;
    std::string rocRelease = "4.0";
    std::string amcRelease;
    uint32_t dppCode = 0;     // major number of amcRelease
    uint32_t dppRevision = 0; // its minor number
    uint32_t channels = 8;    // real channels (groups x 8 for group firmware)
    uint32_t adcBits = 14;
    double samplingNs = 4.0;
    uint32_t formFactor = 0;
    uint32_t memoryCode = 0; // 0: the family's first code
    uint32_t flashOrganisation = 1;
    uint32_t hvChannels = 0;
    uint32_t hvRevision = 2;
    // Second-generation boards (front-end library; families 4113, 4260, 4391, 4507)
    std::string fwType = "DPP_PHA";
    std::string fpgaVersion = "2024.3.1";
    std::string cupVersion = "2024092000";
    uint32_t energyBits = 15;
    uint32_t analogProbes = 2;
    uint32_t digitalProbes = 4;
    // Multichannel analysers (DPP codes 142, 144): HV polarity letter and the
    // range kinds (0 HPGe, 1 PMT, 2 SD) of every HV channel, from the flash.
    char hvPolarity = 'N';
    std::vector<uint32_t> hvRanges{0, 1};
    std::vector<ChannelConfig> channel;

    bool isAnalyser() const { return dppCode == 142 || dppCode == 144; }
};

} // namespace velksim
