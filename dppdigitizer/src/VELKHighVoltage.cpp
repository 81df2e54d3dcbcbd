// High-voltage channels of the register-programmed boards. Each HV channel has
// a register block after the channel blocks; writing a selector code to its
// control register makes the status and read-out words describe one quantity.
#include "VELKHighVoltage.h"

#include <array>
#include <cmath>
#include <tuple>
#include <utility>

#include "VELKDigitizer.h"
#include "VELKHighVoltageInternal.h"
#include "VELKLog.h"
#include "velk_sys.h"

namespace {

// Offsets inside an HV channel's block.
constexpr uint32_t kVSet = 0x1020;
constexpr uint32_t kISet = 0x1024;
constexpr uint32_t kRampUp = 0x1028;
constexpr uint32_t kRampDown = 0x102C;
constexpr uint32_t kVMax = 0x1030;
constexpr uint32_t kControl = 0x1034;
constexpr uint32_t kStatus = 0x1038;
constexpr uint32_t kReadout0 = 0x1040;
constexpr uint32_t kReadout1 = 0x1044;

// Bits of the control word. They share the register with the selector codes below, so writing a
// selector replaces them all. The selectors 176 to 183 have bit 7 set (176 is 0xB0), which keeps
// the block in external-monitor mode while quantities are being loaded.
constexpr uint32_t kCtrlOn = 1u << 0;
constexpr uint32_t kCtrlNegative = 1u << 1;
constexpr uint32_t kCtrlExternalMonitor = 1u << 7;
constexpr uint32_t kCtrlCommandBits = 0xFu << 28;

// Selector codes written to the control register.
constexpr uint32_t kSelVSet = 176;
constexpr uint32_t kSelISet = 177;
constexpr uint32_t kSelRampUp = 178;
constexpr uint32_t kSelVMax = 179;
constexpr uint32_t kSelVMon = 180;
constexpr uint32_t kSelIMon = 181;
constexpr uint32_t kSelModel = 183;

// Pauses in milliseconds. Loading a self-describing channel waits nine times for the longer one:
// after the mode switch, after each of seven selectors and after the restore, 900 ms in all.
constexpr uint32_t kSelectSettleMs = 100;
constexpr uint32_t kMonitorSettleMs = 20;

void defaultWait(uint32_t ms) {
    c_sleep(ms);
}
// Module-wide hook behind the settling pauses. VELK_HV_SetWait changes it for all channels at once
// and keeps it non-null, so the callers below do not test it.
VelkHvWaitFcn g_wait = defaultWait;

// Limits of the boards whose HV block does not describe itself.
struct FixedLimits {
    // lsb is the value of one register count, in the unit of min and max: with 0.1 a word of 1234
    // stands for 123.4.
    double min, max, lsb;
};
using FixedTable = std::array<FixedLimits, 7>; // VSet ISet RampUp RampDown VMax VMon IMon

// For family code 7. loadFixedLimits picks rows by quantity number, so their order has to stay
// that of the constants from HV_Q_VSET to HV_Q_IMON.
constexpr FixedTable kFamily7Limits{{{0, 5100, 0.1},
                                     {0, 315, 0.01},
                                     {1, 500, 1},
                                     {1, 500, 1},
                                     {0, 5100, 20},
                                     {0, 5100, 0.1},
                                     {0, 315, 0.01}}};
// For family code 12, with the same row order.
constexpr FixedTable kFamily12Limits{{{0, 4100, 0.1},
                                      {0, 3100, 0.05},
                                      {1, 500, 1},
                                      {1, 500, 1},
                                      {0, 4100, 20},
                                      {0, 4100, 0.1},
                                      {0, 3100, 0.05}}};

// Register access to one HV channel's block.
class HvBlock {
public:
    // The channel sum goes into bits 8 and up and the offsets are ORed in. HVIndex 1 with
    // HVBaseChannel 8 gives 9 << 8 = 0x900, so kVSet lands at 0x1920. The OR equals an addition
    // only while the sum stays below 16, because the offsets already use bit 12.
    explicit HvBlock(const HVChannelRecord &hv)
        : m_handle(static_cast<int>(hv.HVHandle)), m_base((hv.HVIndex + hv.HVBaseChannel) << 8) {}

    // A nonzero result of the register call becomes HV_DIGITIZER_API, so the operations built on
    // this class deal in HV codes only.
    int read(uint32_t offset, uint32_t *value) const {
        return VELK_DGTZ_ReadRegister(m_handle, m_base | offset, value) == 0 ? HV_SUCCESS
                                                                             : HV_DIGITIZER_API;
    }
    int write(uint32_t offset, uint32_t value) const {
        return VELK_DGTZ_WriteRegister(m_handle, m_base | offset, value) == 0 ? HV_SUCCESS
                                                                              : HV_DIGITIZER_API;
    }
    // Overwrites the whole control word, so the caller must have saved it; c_hvloadp does. The
    // pause lets the status and read-out words change to the new quantity before they are read,
    // and is skipped when the write failed.
    int select(uint32_t selector) const {
        const int err = write(kControl, selector);
        if (err == HV_SUCCESS)
            g_wait(kSelectSettleMs);
        return err;
    }
    int handle() const { return m_handle; }

private:
    int m_handle;
    uint32_t m_base;
};

// Passes the code through, so that an operation can log and return in one statement. Success is
// not logged. The operation's name tells the entries apart, since the line number is the one in
// here.
int report(const char *operation, int code) {
    if (code != HV_SUCCESS)
        c_lprintf(&VELKLogPairs[VELK_LOG_HIGHVOLTAGE], C_LOG_ERROR, __LINE__, "From %s: %s",
                  operation, c_hvDecodeError(code));
    return code;
}

// Both limits are themselves allowed values.
bool outside(const HVChannelRecord &hv, int quantity, double value) {
    return value < hv.HVMin[quantity] || value > hv.HVMax[quantity];
}

void setLimits(HVChannelRecord *hv, int quantity, double min, double max, double lsb) {
    hv->HVMin[quantity] = min;
    hv->HVMax[quantity] = max;
    hv->HVLsb[quantity] = lsb;
}

// One quantity as the board describes it after its selector was written.
int loadQuantity(const HvBlock &block, uint32_t selector, HVChannelRecord *hv, int quantity) {
    uint32_t word = 0;
    int err = block.select(selector);
    if (err == HV_SUCCESS)
        err = block.read(kStatus, &word);
    if (err != HV_SUCCESS)
        return err;
    double lsb = 1;
    double unit = 1;
    // The ramp step is fixed at 1, so the status word read above is not used for it.
    if (selector == kSelRampUp) {
        lsb = 1;
    } else if (selector == kSelISet || selector == kSelIMon) {
        // For currents, bits 15..14 choose the unit and bits 13..0 the divisor: 0x4064 has scale 1
        // and divisor 100, so lsb is 1000 / 100 = 10.
        const uint32_t scale = (word >> 14) & 0x3u;
        unit = scale == 0 ? 1000000.0 : scale == 1 ? 1000.0 : 1.0;
        lsb = unit / static_cast<double>(word & 0x3FFFu);
    } else {
        // For voltages the low 15 bits hold the step or its inverse, and a bit set above them
        // means the step itself: 0x000A gives 1 / 10 = 0.1, while 0x8014 gives 20.
        const double x = static_cast<double>(word & 0x7FFFu);
        lsb = (word & ~0x7FFFu) != 0 ? x : 1.0 / x;
    }
    uint32_t maxWord = 0;
    uint32_t minWord = 0;
    // The maximum comes in the first word and the minimum in the second, both in counts: at a
    // voltage lsb of 0.1, a maximum of 51000 is 5100. Both are read before the record changes, so
    // a failed read keeps this quantity's earlier limits.
    err = block.read(kReadout0, &maxWord);
    if (err == HV_SUCCESS)
        err = block.read(kReadout1, &minWord);
    if (err != HV_SUCCESS)
        return err;
    setLimits(hv, quantity, minWord * unit * lsb, maxWord * unit * lsb, lsb);
    return HV_SUCCESS;
}

int loadDescribedLimits(const HvBlock &block, HVChannelRecord *hv) {
    struct Step {
        uint32_t selector;
        int quantity;
    };
    constexpr std::array<Step, 6> kSteps{{{kSelVSet, HV_Q_VSET},
                                          {kSelISet, HV_Q_ISET},
                                          {kSelRampUp, HV_Q_RAMPUP},
                                          {kSelVMax, HV_Q_VMAX},
                                          {kSelVMon, HV_Q_VMON},
                                          {kSelIMon, HV_Q_IMON}}};
    // An error ends the loop with the earlier quantities already updated in the record. Ramp-down
    // has no selector here and takes over the ramp-up limits.
    for (const Step &step : kSteps) {
        const int err = loadQuantity(block, step.selector, hv, step.quantity);
        if (err != HV_SUCCESS)
            return err;
        if (step.quantity == HV_Q_RAMPUP)
            setLimits(hv, HV_Q_RAMPDOWN, hv->HVMin[HV_Q_RAMPUP], hv->HVMax[HV_Q_RAMPUP],
                      hv->HVLsb[HV_Q_RAMPUP]);
    }
    // Under the last selector the first read-out word is the model word, which is stored
    // undecoded. loadFixedLimits leaves HVModelWord as it was.
    int err = block.select(kSelModel);
    if (err == HV_SUCCESS)
        err = block.read(kReadout0, &hv->HVModelWord);
    return err;
}

int loadFixedLimits(const HvBlock &block, HVChannelRecord *hv) {
    VELK_DGTZ_BoardInfo_t info{};
    if (VELK_DGTZ_GetInfo(block.handle(), &info) != 0)
        return HV_DIGITIZER_API;
    const FixedTable *table = info.FamilyCode == 7    ? &kFamily7Limits
                              : info.FamilyCode == 12 ? &kFamily12Limits
                                                      : nullptr;
    // Family codes other than 7 and 12 have no table; the record is still unchanged at this point.
    if (table == nullptr)
        return HV_INVALID_FAMILY;
    for (int q = HV_Q_VSET; q <= HV_Q_IMON; ++q) {
        const FixedLimits &limits = (*table)[static_cast<size_t>(q)];
        setLimits(hv, q, limits.min, limits.max, limits.lsb);
    }
    return HV_SUCCESS;
}

// Range checks in the order the codes are reported.
int checkConfig(const HVChannelRecord &hv, const HVConfig &config) {
    // The first quantity out of range decides the code, so a bad VSet hides a bad VMax. The limits
    // must have been loaded by c_hvloadp before.
    if (outside(hv, HV_Q_VSET, config.VSet))
        return HV_INVALID_VSET;
    if (outside(hv, HV_Q_ISET, config.ISet))
        return HV_INVALID_ISET;
    if (outside(hv, HV_Q_RAMPDOWN, config.RampDown))
        return HV_INVALID_RAMPDOWN;
    if (outside(hv, HV_Q_RAMPUP, config.RampUp))
        return HV_INVALID_RAMPUP;
    if (outside(hv, HV_Q_VMAX, config.VMax))
        return HV_INVALID_VMAX;
    return HV_SUCCESS;
}

// Rounds to about the nearest count, as the cast alone would cut the fraction off: 12.37 at an lsb
// of 0.1 is 123.7, plus 0.49 is 124.19, stored as 124. The value must already have passed its
// range check.
uint32_t toRegister(double value, double lsb) {
    return static_cast<uint32_t>(value / lsb + 0.49);
}

// Reads the two read-out words with the monitor mode switched as asked, then
// puts the control word back as it was.
int readMonitors(const HvBlock &block, bool external, uint32_t *first, uint32_t *second) {
    uint32_t control = 0;
    int err = block.read(kControl, &control);
    if (err != HV_SUCCESS)
        return err;
    // The mode is switched, and the pause taken, only when the block is not already in the wanted
    // mode.
    const bool isExternal = (control & kCtrlExternalMonitor) != 0;
    if (isExternal != external) {
        err = block.write(kControl, external ? control | kCtrlExternalMonitor
                                             : control & ~kCtrlExternalMonitor);
        if (err != HV_SUCCESS)
            return err;
        g_wait(kMonitorSettleMs);
    }
    // From here on a failure no longer returns at once, because the control word has to be put
    // back first. A read error is then preferred over a restore error.
    int readErr = block.read(kReadout0, first);
    if (readErr == HV_SUCCESS)
        readErr = block.read(kReadout1, second);
    err = block.write(kControl, control);
    if (err == HV_SUCCESS && !external)
        g_wait(kMonitorSettleMs);
    return readErr != HV_SUCCESS ? readErr : err;
}

} // namespace

void VELK_HV_SetWait(VelkHvWaitFcn wait) {
    g_wait = wait != nullptr ? wait : defaultWait;
}

extern "C" {

// Returns string literals, which callers must not free. A code without a case, HV_SUCCESS among
// them, gives the generic text.
const char *c_hvDecodeError(int code) {
    switch (code) {
    case HV_INVALID_CHANNEL:
        return "Invalid Channel";
    case HV_DIGITIZER_API:
        return "Error Calling VELKDigitizer API";
    case HV_INVALID_VSET:
        return "Invalid VSet Value";
    case HV_INVALID_ISET:
        return "Invalid ISet Value";
    case HV_INVALID_RAMPDOWN:
        return "Invalid RampDown Value";
    case HV_INVALID_RAMPUP:
        return "Invalid RampUp Value";
    case HV_INVALID_VMAX:
        return "Invalid VMax Value";
    case HV_INVALID_VMON:
        return "Invalid VMon Value";
    case HV_INVALID_IMON:
        return "Invalid IMon Value";
    case HV_INVALID_VEXT:
        return "Invalid VExt Value";
    case HV_INVALID_RTMP:
        return "Invalid RTMP Value";
    case HV_INVALID_FAMILY:
        return "Invalid HV Family";
    default:
        return "Generic Error";
    }
}

// Has to run before the operations that convert or check values, since it fills the HVMin, HVMax
// and HVLsb they use. The control word is read before the first write, so a failure there leaves
// the board unchanged.
int c_hvloadp(HVChannelRecord *hv) {
    if (hv == nullptr)
        return report("c_hvloadp", HV_INVALID_CHANNEL);
    const HvBlock block(*hv);
    uint32_t saved = 0;
    if (block.read(kControl, &saved) != HV_SUCCESS)
        return report("c_hvloadp", HV_DIGITIZER_API);
    // The loading switches the block to external monitoring and overwrites
    // the control register with selectors: the saved word goes back on every
    // exit, or the board stays in external-monitor mode.
    uint32_t status = 0;
    int err = block.write(kControl, saved | kCtrlExternalMonitor);
    if (err == HV_SUCCESS) {
        g_wait(kSelectSettleMs);
        err = block.read(kStatus, &status);
    }
    // Bits 15..8 of the status word tell whether the block describes itself: 0x0200 gives 2 and
    // asks the board, 0x0100 gives 1 and uses the fixed tables.
    if (err == HV_SUCCESS)
        err = ((status >> 8) & 0xFFu) >= 2 ? loadDescribedLimits(block, hv)
                                           : loadFixedLimits(block, hv);
    if (err == HV_SUCCESS) {
        // These two quantities have neither a selector nor a table row, so both kinds of board get
        // the same constants.
        setLimits(hv, HV_Q_VEXT, 0, 100000, 0.001);
        setLimits(hv, HV_Q_RTMP, 0, 100000, 0.1);
    }
    const int restoreErr = block.write(kControl, saved);
    if (restoreErr == HV_SUCCESS)
        g_wait(kSelectSettleMs);
    return report("c_hvloadp", err != HV_SUCCESS ? err : restoreErr);
}

// Nothing is written until the whole configuration has passed checkConfig. The four values then go
// out one by one, so a failed write leaves the earlier ones in force. VMax is checked but not
// written here; c_hvsetvmax does that.
int c_hvsetc(HVChannelRecord *hv, const HVConfig *config) {
    if (hv == nullptr || config == nullptr)
        return report("c_hvsetc", HV_INVALID_CHANNEL);
    int err = checkConfig(*hv, *config);
    if (err != HV_SUCCESS)
        return report("c_hvsetc", err);
    const HvBlock block(*hv);
    const std::array<std::pair<uint32_t, uint32_t>, 4> writes{{
        {kVSet, toRegister(config->VSet, hv->HVLsb[HV_Q_VSET])},
        {kISet, toRegister(config->ISet, hv->HVLsb[HV_Q_ISET])},
        {kRampUp, toRegister(config->RampUp, hv->HVLsb[HV_Q_RAMPUP])},
        {kRampDown, toRegister(config->RampDown, hv->HVLsb[HV_Q_RAMPDOWN])},
    }};
    for (const auto &[offset, word] : writes) {
        err = block.write(offset, word);
        if (err != HV_SUCCESS)
            return report("c_hvsetc", err);
    }
    uint32_t control = 0;
    // The word is read back and only the polarity bit changed, which keeps the on bit and the
    // monitor mode. Polarity 1 clears the negative bit; other values set it.
    err = block.read(kControl, &control);
    if (err == HV_SUCCESS)
        err = block.write(kControl, config->Polarity != 1 ? control | kCtrlNegative
                                                          : control & ~kCtrlNegative);
    return report("c_hvsetc", err);
}

// Converts the registers with the loaded lsb values, then runs the same checks as c_hvsetc. A
// range code therefore comes with config completely filled, while a read error can leave it partly
// filled.
int c_hvgetc(HVChannelRecord *hv, HVConfig *config) {
    if (hv == nullptr || config == nullptr)
        return report("c_hvgetc", HV_INVALID_CHANNEL);
    const HvBlock block(*hv);
    const std::array<std::tuple<uint32_t, int, double *>, 5> reads{{
        {kVSet, HV_Q_VSET, &config->VSet},
        {kISet, HV_Q_ISET, &config->ISet},
        {kRampUp, HV_Q_RAMPUP, &config->RampUp},
        {kRampDown, HV_Q_RAMPDOWN, &config->RampDown},
        {kVMax, HV_Q_VMAX, &config->VMax},
    }};
    for (const auto &[offset, quantity, out] : reads) {
        uint32_t word = 0;
        if (block.read(offset, &word) != HV_SUCCESS)
            return report("c_hvgetc", HV_DIGITIZER_API);
        *out = word * hv->HVLsb[quantity];
    }
    uint32_t control = 0;
    if (block.read(kControl, &control) != HV_SUCCESS)
        return report("c_hvgetc", HV_DIGITIZER_API);
    config->Polarity = (control & kCtrlNegative) == 0 ? 1 : 0;
    return report("c_hvgetc", checkConfig(*hv, *config));
}

int c_hvgetd(HVChannelRecord *hv, HVConfig *config) {
    if (hv == nullptr || config == nullptr)
        return report("c_hvgetd", HV_INVALID_CHANNEL);
    // Derived from the loaded limits without touching the board: a ramp maximum of 500 gives 50,
    // an ISet maximum of 315 gives 31.5. Polarity 0 is the negative one for c_hvsetc.
    config->VSet = 0;
    config->ISet = hv->HVMax[HV_Q_ISET] / 10;
    config->RampUp = hv->HVMax[HV_Q_RAMPUP] / 10;
    config->RampDown = hv->HVMax[HV_Q_RAMPDOWN] / 10;
    config->VMax = hv->HVMax[HV_Q_VMAX];
    config->Polarity = 0;
    return HV_SUCCESS;
}

int c_hvsetvmax(HVChannelRecord *hv, double vmax) {
    if (hv == nullptr)
        return report("c_hvsetvmax", HV_INVALID_CHANNEL);
    if (outside(*hv, HV_Q_VMAX, vmax))
        return report("c_hvsetvmax", HV_INVALID_VMAX);
    // Cuts the fraction off, unlike toRegister, so the limit is not rounded up: 1010 at an lsb of
    // 20 is 50.5, stored as 50, which stands for 1000.
    const uint32_t word = static_cast<uint32_t>(vmax / hv->HVLsb[HV_Q_VMAX]);
    return report("c_hvsetvmax", HvBlock(*hv).write(kVMax, word));
}

// Hands out the low 16 status bits undecoded. The type is signed, so a word with bit 15 set
// arrives as a negative number.
int c_hvgets(HVChannelRecord *hv, int16_t *status) {
    if (hv == nullptr || status == nullptr)
        return report("c_hvgets", HV_DIGITIZER_API);
    uint32_t word = 0;
    if (HvBlock(*hv).read(kStatus, &word) != HV_SUCCESS)
        return report("c_hvgets", HV_DIGITIZER_API);
    *status = static_cast<int16_t>(word & 0xFFFFu);
    return HV_SUCCESS;
}

int c_hvseton(HVChannelRecord *hv, int on) {
    if (hv == nullptr)
        return report("c_hvseton", HV_DIGITIZER_API);
    const HvBlock block(*hv);
    uint32_t control = 0;
    if (block.read(kControl, &control) != HV_SUCCESS)
        return report("c_hvseton", HV_DIGITIZER_API);
    // The four command bits are cleared together with the on bit, so whatever was read in them is
    // not written back. Polarity and monitor mode are kept.
    control &= ~(kCtrlOn | kCtrlCommandBits);
    if (on != 0)
        control |= kCtrlOn;
    return report("c_hvseton", block.write(kControl, control));
}

int c_hvgeton(HVChannelRecord *hv, int *on) {
    uint32_t control = 0;
    // The null tests come first in the condition, so the register is not read when there is
    // nowhere to put the result.
    if (hv == nullptr || on == nullptr || HvBlock(*hv).read(kControl, &control) != HV_SUCCESS)
        return report("c_hvgeton", HV_DIGITIZER_API);
    *on = (control & kCtrlOn) != 0 ? 1 : 0;
    return HV_SUCCESS;
}

int c_hvsetmon(HVChannelRecord *hv, int mode) {
    if (hv == nullptr)
        return report("c_hvsetmon", HV_DIGITIZER_API);
    const HvBlock block(*hv);
    uint32_t control = 0;
    if (block.read(kControl, &control) != HV_SUCCESS)
        return report("c_hvsetmon", HV_DIGITIZER_API);
    // Mode 1 selects external monitoring and other values internal. There is no pause here, so a
    // caller that reads next has to allow for the settling time.
    control = mode == 1 ? control | kCtrlExternalMonitor : control & ~kCtrlExternalMonitor;
    return report("c_hvsetmon", block.write(kControl, control));
}

int c_hvgetmon(HVChannelRecord *hv, int *mode) {
    uint32_t control = 0;
    if (hv == nullptr || mode == nullptr || HvBlock(*hv).read(kControl, &control) != HV_SUCCESS)
        return report("c_hvgetmon", HV_DIGITIZER_API);
    *mode = (control & kCtrlExternalMonitor) != 0 ? 1 : 0;
    return HV_SUCCESS;
}

int c_hvreadm(HVChannelRecord *hv, double *vmon, double *imon) {
    if (hv == nullptr || vmon == nullptr || imon == nullptr)
        return report("c_hvreadm", HV_INVALID_CHANNEL);
    uint32_t first = 0;
    uint32_t second = 0;
    // In internal mode the two words are the voltage and the current. readMonitors puts the
    // previous mode back before returning.
    const int err = readMonitors(HvBlock(*hv), false, &first, &second);
    if (err != HV_SUCCESS)
        return report("c_hvreadm", err);
    *vmon = first * hv->HVLsb[HV_Q_VMON];
    *imon = second * hv->HVLsb[HV_Q_IMON];
    // The outputs are already set here, so a range code still comes with the measured numbers. The
    // voltage is judged first.
    if (outside(*hv, HV_Q_VMON, *vmon))
        return report("c_hvreadm", HV_INVALID_VMON);
    return report("c_hvreadm", outside(*hv, HV_Q_IMON, *imon) ? HV_INVALID_IMON : HV_SUCCESS);
}

int c_hvreade(HVChannelRecord *hv, double *vext, double *rtmp) {
    if (hv == nullptr || vext == nullptr || rtmp == nullptr)
        return report("c_hvreade", HV_INVALID_CHANNEL);
    uint32_t first = 0;
    uint32_t second = 0;
    // The same two registers as in c_hvreadm, read in external mode, where they carry the VEXT and
    // RTMP counts. A VEXT word of 2500 at 0.001 gives 2.5.
    const int err = readMonitors(HvBlock(*hv), true, &first, &second);
    if (err != HV_SUCCESS)
        return report("c_hvreade", err);
    *vext = first * hv->HVLsb[HV_Q_VEXT];
    *rtmp = second * hv->HVLsb[HV_Q_RTMP];
    if (outside(*hv, HV_Q_VEXT, *vext))
        return report("c_hvreade", HV_INVALID_VEXT);
    return report("c_hvreade", outside(*hv, HV_Q_RTMP, *rtmp) ? HV_INVALID_RTMP : HV_SUCCESS);
}

} // extern "C"
