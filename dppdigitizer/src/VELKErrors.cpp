// The library's error codes and their fixed texts.
#include <array>

#include "Internal.h"

namespace {

// Index = -code.
constexpr std::array<const char *, 57> kErrorTexts{
    "Success",
    "Invalid Channel Provided",
    "Provided Channel is Not Enabled",
    "The Digitizer is Not Opened",
    "Error Calling VELKDigitizer API",
    "Error in Waveform Setup",
    "Generic error",
    "Invalid DPPType",
    "Out Of Memory",
    "Configuration Error",
    "Error in Configuration File Parsing",
    "Firmware Not Supported",
    "Dumper Error",
    "Readout Buffer Error",
    "Invalid Event Number",
    "Wrong Acquisition Mode",
    "Error in Waveform System",
    "A Custom Function Returned an Error",
    "Error Opening Histogram Plotter",
    "Error Opening Waveform Plotter",
    "Error Setting Plotter Path",
    "The plotter type is invalid",
    "Invalid data format for list dumping",
    "Invalid Acquisition Status to run this function",
    "Input Range not supported by this board",
    "Error calling HV functionality",
    "Parameter error",
    "Board",
    "Invalid DPP code",
    "Cannot find a suitable event aggregation for the given event size",
    "Invalid NULL argument",
    "Timeout",
    "Read Data failed",
    "Invalid trace",
    "Event buffer overflow",
    "Invalid memory code in Board Info register",
    "ADC shutdown occurred",
    "LVDS Group",
    "Cannot open the buffer dumper",
    "Invalid event",
    "Cannot close the buffer dumper",
    "Invalid Digitizer family",
    "Not supported",
    "Cannot support this feature in a file digitizer",
    "Write register error",
    "Read register error",
    "Unsupported base address",
    "Invalid HV channel",
    "Configuration status",
    "Temperature failure occurred",
    "PLL lock loss occurred",
    "Invalid group",
    "Failed initializing digitizer",
    "Error occurred in c_fetchBoardInfo: VELK_DGTZ_OpenDigitizer2 failed (digitizer already open)",
    "Error occurred in c_fetchBoardInfo: VELK_DGTZ_OpenDigitizer2 failed",
    "Cannot get offset calibration",
    "Communication error",
};

} // namespace

// Turns a library code into its text by negating the code and using it as an index: -13 picks
// entry 13, "Readout Buffer Error". Zero gives "Success", and codes outside 0 to -56 get a fixed
// fallback, so the result is never null. The strings are static, so a caller must not free them,
// and a new text belongs at the end, since inserting one would shift the meaning of each later
// code.
extern "C" const char *c_decodeError(int code) {
    // The size is cast to int before the minus sign because negating an unsigned value would wrap.
    // With 57 texts the lowest accepted code is -56.
    if (code > 0 || code < -static_cast<int>(kErrorTexts.size() - 1))
        return "Unknown error code";
    // Negation cannot overflow here, since the range test has already turned away the most
    // negative int.
    return kErrorTexts[static_cast<std::size_t>(-code)];
}
