// The pulse-processing firmware codes the simulator encodes, and what each
// one's aggregates look like.
#pragma once

#include <cstdint>

namespace velksim {

struct Format {
    uint32_t dppCode;
    uint32_t unitChannels; // channels per aggregate unit: 1, 2 (pair) or 8 (group)
    uint32_t timeTagBits;
    uint32_t energyBits; // of the decoded energy
    uint32_t sampleBits; // of a trace sample
    uint32_t sizeBits;   // width of the aggregate size field of word 0
};

// nullptr for a code the simulator does not encode.
const Format *formatOf(uint32_t dppCode);

// Waveform (scope) firmware, DPP codes 0 and 1: whole events of every enabled
// channel. The sample width follows the family; nullptr for a family whose
// scope events are not simulated (group boards among them).
bool isScopeCode(uint32_t dppCode);
const Format *scopeFormatOf(uint32_t familyCode);

// Energy bits as the decoder reads them: the format's, except for the
// family whose PHA carries one more.
uint32_t energyBitsOf(const Format &format, uint32_t familyCode);

} // namespace velksim
