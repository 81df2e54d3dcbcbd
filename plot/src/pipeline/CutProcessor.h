#pragma once

#include <cstdint>
#include <vector>

class DPPData;

// The cut stage of one intake thread: an event leaves the FILTERED path
// when its energy, PSD or time interval to the channel's previous event
// falls outside the channel's cut. Runs in the intake thread only.
class CutProcessor {
public:
    CutProcessor();
    // True when the event is cut (and counted).
    bool ProcessEvent(const DPPData &event);
    // The same for an event of absolute channel ch, looked up by the caller.
    bool ProcessEvent(const DPPData &event, unsigned ch);
    // What an event of a channel without any cut switched on leaves here:
    // its time stamp, for the time test.
    void noteUncutEvent(std::uint64_t timeStamp, unsigned ch) {
        if (ch < previousTimeStamps.size())
            previousTimeStamps[ch] = timeStamp;
    }

private:
    bool Process_E(const DPPData &event, unsigned ch) const;
    bool Process_PSD(const DPPData &event, unsigned ch) const;
    bool Process_T(const DPPData &event, unsigned ch);

    // ps of the channel's last event that reached the time test; all ones: none.
    std::vector<std::uint64_t> previousTimeStamps;
};
