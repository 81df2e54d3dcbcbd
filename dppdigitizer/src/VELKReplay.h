// Replay boards: the parameters fixed to their recorded values, the rewind
// at stop and the release at close.
#pragma once

#include <cstdint>

#include "VELKTypes.h"

namespace velk {

// The HV range whose values a dump records: the active one, range 0 when the
// channel has only one (the active index is then a range kind).
inline uint32_t replayRangeIndex(const HVChannelRecord &hv) {
    if (hv.HVRangeCount <= 1 || hv.HVActiveRange < 0 || hv.HVActiveRange >= hv.HVRangeCount)
        return 0;
    return static_cast<uint32_t>(hv.HVActiveRange);
}

// The values a dump recorded for one entity (category and index of its
// collection), one per code from the collection's first code on; count 0
// when the file holds none.
struct RecordedValues {
    const double *values = nullptr;
    uint32_t count = 0;
};
RecordedValues recordedValues(const DumpFile &df, const DumpHeaderInfo &info, int category,
                              uint32_t index);

// Puts a replay board's stream back at its first data record.
int rewindReplay(DigitizerContext *ctx);

// Closes the dump being written and the replayed file, and releases the
// replayed header contents; -40 when a file did not close cleanly.
int closeDumpFiles(DigitizerContext *ctx);

} // namespace velk

extern "C" {

// Builds every collection and fixes each record to its recorded value.
int GENERIC_FillReplayParameters(DigitizerContext *ctx, const DumpHeaderInfo *info);

} // extern "C"
