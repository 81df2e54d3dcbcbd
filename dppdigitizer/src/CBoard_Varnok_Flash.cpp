// Varnok flash: page reads through the flash interface registers, the HV
// calibration and range pages, the coarse DC-offset table, and the fits of
// the calibration points.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "CBoard_Varnok.h"
#include "Internal.h"
#include "VELKComm.h"
#include "VELKVarnokFlash.h"
#include "velk_sys.h"

namespace varnok {

namespace {

// Reads flash pages through interface registers and turns them into calibration data in the Slot.
// A page read is a fixed sequence of prepare, selectPage with its wait, and fetchWords; it spans
// many register accesses, so two reads on one comm must not interleave. readHVCalibration walks
// the HV information page and calls readRange for each range, which allocates a RangeCalibration,
// fills its blocks and fits them. The Slot owns these allocations until freeCalibrations. The
// coarse DC offsets come from a page of their own and don't depend on the HV data.
constexpr VELKLogSource kLog = VELK_LOG_VARNOK;
constexpr uint32_t kPageWords = VARNOK_FLASH_PAGE_BYTES / 4;
constexpr uint32_t kFlashPollMs = 1000;

// A flash read that never finishes ends after this long (-3).
int waitFlashReady(int comm) {
    const uint64_t start = c_get_time();
    for (;;) {
        uint32_t status = 0;
        const int rc = VELKComm_Read32(comm, VARNOK_REG_FLASH_COMMAND, &status);
        if (rc != 0)
            return rc;
        // Ready means a low status byte of 0 or 1; the other bits are ignored. The time is checked
        // after this, so a flash that is ready at the first look never times out.
        if ((status & 0xFF) < 2)
            return kOk;
        if (c_get_time() - start > kFlashPollMs) {
            VELK_LOG(kLog, DPPL_LOG_ERROR, "Flash interface still busy after %u ms.", kFlashPollMs);
            return kFlashAbsent;
        }
        c_sleep(1);
    }
}

// The ID is compared before the first write, so a board without the expected flash is left
// unwritten. Every failure becomes kFlashAbsent, whichever register access it came from.
int prepare(int comm) {
    uint32_t id = 0;
    if (VELKComm_Read32(comm, VARNOK_REG_FLASH_ID, &id) != 0 || id != VARNOK_FLASH_ID)
        return kFlashAbsent;
    // The value read here isn't used; just the success of the read counts.
    uint32_t discarded = 0;
    if (VELKComm_Write32(comm, VARNOK_REG_FLASH_MODE, 0) != 0 ||
        VELKComm_Write32(comm, VARNOK_REG_FLASH_ENABLE, 1) != 0 ||
        VELKComm_Write32(comm, VARNOK_REG_FLASH_UNLOCK, VARNOK_FLASH_UNLOCK) != 0 ||
        VELKComm_Read32(comm, VARNOK_REG_FLASH_COMMAND, &discarded) != 0)
        return kFlashAbsent;
    return kOk;
}

// The command goes last because it starts the read with the address and count already in the
// registers. A write error skips the remaining steps and the wait.
int selectPage(int comm, uint32_t address) {
    int rc = VELKComm_Write32(comm, VARNOK_REG_FLASH_ADDRESS, address);
    if (rc == 0)
        rc = VELKComm_Write32(comm, VARNOK_REG_FLASH_COUNT, 255);
    if (rc == 0)
        rc = VELKComm_Write32(comm, VARNOK_REG_FLASH_COMMAND, VARNOK_FLASH_READ_COMMAND);
    return rc != 0 ? rc : waitFlashReady(comm);
}

// The words of the page just read.
int fetchWords(int comm, uint32_t *words, uint32_t count) {
    // The local arrays hold one page, so count must not exceed kPageWords; readFlashWords checks
    // that before it calls here.
    uint32_t addresses[kPageWords] = {};
    int errors[kPageWords] = {};
    for (uint32_t i = 0; i < count; ++i)
        addresses[i] = VARNOK_REG_FLASH_DATA + 4 * i;
    const int rc =
        VELKComm_MultiRead32(comm, addresses, words, static_cast<int>(count), errors);
    if (rc != 0)
        return rc;
    // The call can succeed as a whole while single registers fail, so each entry is checked and
    // the first failure is returned.
    for (uint32_t i = 0; i < count; ++i)
        if (errors[i] != 0)
            return errors[i];
    return kOk;
}

// Page tags sit in the upper 16 bits of a page's first word; the callers ignore the lower half.
uint32_t upperHalf(uint32_t word) {
    return word >> 16;
}

// Register of each quantity of HV channel h, in Quantity order.
uint32_t quantityAddress(uint32_t h, uint32_t q) {
    static constexpr uint32_t kLow[kQuantities] = {0x10D8, 0x10DC, 0x10F4, 0x10F8,
                                                   0x10E8, 0x10E0, 0x10E4, 0x10FC};
    // The OR works as an addition because bits 8 to 11 are clear in every table entry: h = 1 and
    // VSET give 0x11D8. h = 16 would set bit 12, which is already set, and give the address of
    // channel 0 again.
    return (h << 8) | kLow[q];
}

constexpr const char *kQuantityNames[kQuantities] = {"VSET", "ISET",   "VMON",     "IMON",
                                                     "VMAX", "RAMPUP", "RAMPDOWN", "TMON"};

// Limit words of the information page by Quantity: the page holds RAMPUP,
// RAMPDOWN, VSET, VMON, VMAX, ISET, IMON, TMON.
constexpr uint32_t kLimitIndex[kQuantities] = {2, 5, 3, 6, 4, 0, 1, 7};

void initBlock(CalibrationBlock &b, uint32_t slot, uint32_t h, uint32_t q, uint32_t limit) {
    b.slot = slot;
    b.hvChannel = h;
    b.quantity = q;
    b.address = quantityAddress(h, q);
    std::snprintf(b.name, sizeof b.name, "%s", kQuantityNames[q]);
    // The limit word packs a signed 16-bit maximum, a signed byte minimum and a signed byte step.
    // 0x13880001 gives max 5000, min 0 and a step of 0.001 for VSET, or of 1 for RAMPUP.
    b.min = static_cast<int8_t>((limit >> 8) & 0xFF);
    b.max = static_cast<int16_t>(limit >> 16);
    const bool whole = q == kRampUp || q == kRampDown || q == kTMon;
    b.incr = static_cast<int8_t>(limit & 0xFF) * (whole ? 1.0 : 0.001);
    // A zero or negative step byte falls back to 1.
    if (!(b.incr > 0))
        b.incr = 1.0;
}

// Points in hundredths, five x then five y per quantity, in the order VSET,
// VMON, VMAX, ISET, IMON.
void loadPoints(RangeCalibration &cal, const uint32_t *data) {
    static constexpr uint32_t kOrder[5] = {kVSet, kVMon, kVMax, kISet, kIMon};
    for (uint32_t k = 0; k < 5; ++k) {
        CalibrationBlock &b = cal.blocks[kOrder[k]];
        b.points = 5;
        for (uint32_t i = 0; i < 5; ++i) {
            // Quantity k starts at data[1 + 10 * k], so VMON (k = 1) has x in words 11 to 15 and y
            // in 16 to 20. The cast to signed comes before the division to keep negative points: a
            // raw 12345 becomes 123.45.
            b.x[i] = static_cast<int32_t>(data[1 + 10 * k + i]) / 100.0;
            b.y[i] = static_cast<int32_t>(data[1 + 10 * k + 5 + i]) / 100.0;
        }
    }
    // The page holds one number for both ramps instead of points. It becomes a line through 0 and
    // (500, 500 * k / 900), so 900 gives y = x and 1800 doubles it.
    const double k = static_cast<int32_t>(data[0]);
    for (uint32_t q : {kRampUp, kRampDown}) {
        CalibrationBlock &b = cal.blocks[q];
        b.points = 2;
        b.x[0] = b.y[0] = 0;
        b.x[1] = 500;
        b.y[1] = 500 * k / 900;
    }
}

// Returns 0 on success, otherwise the quantity plus 1, so that a failure of the quantity numbered
// 0 can't be taken for success.
int fitBlocks(RangeCalibration &cal) {
    struct Fit {
        uint32_t quantity, degree;
    };
    static constexpr Fit kFits[] = {{kVSet, 2},   {kVMax, 2},   {kVMon, 2},     {kISet, 1},
                                    {kIMon, 1},   {kRampUp, 1}, {kRampDown, 1}};
    for (const Fit &f : kFits) {
        CalibrationBlock &b = cal.blocks[f.quantity];
        double c[3] = {};
        if (!polyFit(b.x, b.y, b.points, f.degree, c))
            return static_cast<int>(f.quantity) + 1;
        b.fitType = f.degree;
        b.c0 = c[0];
        b.c1 = c[1];
        b.c2 = c[2];
    }
    cal.blocks[kTMon].fitType = 0;
    return 0;
}

// Returns 1 for an unknown kind, which the caller takes as the end of this channel's ranges and
// not as a failure. The caller has checked the number of ranges; rangeCount is not checked again
// here.
int readRange(int index, Slot &slot, uint32_t h, uint32_t infoAddress, uint32_t calAddress) {
    uint32_t cal[kPageWords], info[kPageWords];
    int rc = readFlashWords(slot.comm, calAddress, cal, kPageWords);
    // A logged ERR 0 means that the page was read but carries another tag.
    if (rc != 0 || upperHalf(cal[0]) != VARNOK_TAG_RANGE_CAL) {
        VELK_LOG(kLog, DPPL_LOG_ERROR, "%s_%u: Can't read HV calibration values (ERR %u)",
                 slot.model, slot.serial, static_cast<unsigned>(rc));
        return kFlashRead;
    }
    rc = readFlashWords(slot.comm, infoAddress, info, kPageWords);
    if (rc != 0 || upperHalf(info[0]) != VARNOK_TAG_RANGE_INFO) {
        VELK_LOG(kLog, DPPL_LOG_ERROR, "%s_%u: Can't read HV information values (ERR %u)",
                 slot.model, slot.serial, static_cast<unsigned>(rc));
        return kFlashRead;
    }
    HVChannel &hv = slot.hv[h];
    const uint32_t descriptor = info[1];
    const uint32_t kind = (descriptor >> 8) & 0xFF;
    if (kind > 2) {
        VELK_LOG(kLog, DPPL_LOG_ERROR, "Invalid rcode.");
        return 1; // ends this channel's ranges
    }
    auto *calibration = static_cast<RangeCalibration *>(std::calloc(1, sizeof(RangeCalibration)));
    if (calibration == nullptr)
        return kNoMemory;
    Range &range = hv.ranges[hv.rangeCount++];
    range.kind = kind;
    range.present = 1;
    // The slot takes ownership before the fit, so freeCalibrations releases the block even when
    // the fit fails.
    range.calibration = calibration;
    calibration->kind = kind;
    hv.descriptor = descriptor;
    for (uint32_t q = 0; q < kQuantities; ++q) {
        // limits keeps the page's order while blocks go by quantity: VSET, quantity 0, takes
        // info[4] and stores it in limits[2].
        range.limits[kLimitIndex[q]] = info[2 + kLimitIndex[q]];
        initBlock(calibration->blocks[q], static_cast<uint32_t>(index), h, q,
                  info[2 + kLimitIndex[q]]);
    }
    loadPoints(*calibration, cal + 1);
    const int failed = fitBlocks(*calibration);
    if (failed != 0) {
        VELK_LOG(kLog, DPPL_LOG_ERROR, "%s_%u: Can't set HV calibration fit for channel %i (ERR %i)",
                 slot.model, slot.serial, static_cast<int>(h), failed);
        return kFlashRead;
    }
    return kOk;
}

} // namespace

int readFlash(int comm, uint32_t address, uint8_t *bytes, uint32_t count) {
    if (count > VARNOK_FLASH_PAGE_BYTES)
        return kFlashRead;
    uint32_t words[kPageWords];
    // Rounds up to whole words, so 5 bytes read 2 words. The loop below unpacks the lowest byte
    // first: 0x44332211 gives 0x11, 0x22, 0x33, 0x44.
    const int rc = readFlashWords(comm, address, words, (count + 3) / 4);
    if (rc != 0)
        return rc;
    for (uint32_t i = 0; i < count; ++i)
        bytes[i] = static_cast<uint8_t>(words[i / 4] >> (8 * (i % 4)));
    return kOk;
}

// An oversized count is refused before any register is touched.
int readFlashWords(int comm, uint32_t address, uint32_t *words, uint32_t count) {
    if (count > kPageWords)
        return kFlashRead;
    int rc = prepare(comm);
    if (rc == 0)
        rc = selectPage(comm, address);
    return rc != 0 ? rc : fetchWords(comm, words, count);
}

// The result tells the step that failed: -1 for the flash itself, -2 for selecting the page, -3
// for the tag or the count. The count is read only after the tag has matched.
int hvChannelsNumber(int comm, uint32_t *count) {
    if (prepare(comm) != 0)
        return -1;
    if (selectPage(comm, VARNOK_PAGE_HV_INFO) != 0)
        return -2;
    uint32_t tag = 0;
    if (VELKComm_Read32(comm, VARNOK_REG_FLASH_DATA, &tag) != 0 ||
        upperHalf(tag) != VARNOK_TAG_HV_INFO ||
        VELKComm_Read32(comm, VARNOK_REG_FLASH_DATA + 4, count) != 0)
        return -3;
    return kOk;
}

// After the tag and the channel count, the first page holds for each channel a range count
// followed by pairs of information and calibration addresses. If channel 0 has 2 ranges, its count
// is word 2, its pairs are words 3 to 6, and the count of channel 1 is word 7. Ranges read before
// a failure stay in the slot until freeCalibrations.
int readHVCalibration(int index, Slot &slot) {
    uint32_t first[kPageWords], second[kPageWords];
    if (readFlashWords(slot.comm, VARNOK_PAGE_HV_INFO, first, kPageWords) != 0 ||
        readFlashWords(slot.comm, VARNOK_PAGE_HV_INFO2, second, kPageWords) != 0 ||
        upperHalf(first[0]) != VARNOK_TAG_HV_INFO)
        return kFlashRead;
    const uint32_t channels = first[1];
    if (channels == 0)
        return kOk;
    if (channels > kMaxHVChannels) {
        VELK_LOG(kLog, DPPL_LOG_ERROR, "%s_%u: %u HV channels in flash, at most %u supported.",
                 slot.model, slot.serial, channels, kMaxHVChannels);
        return kFlashRead;
    }
    slot.hvChannels = channels;
    uint32_t w = 2;
    for (uint32_t h = 0; h < channels; ++h) {
        if (upperHalf(second[0]) != VARNOK_TAG_HV_INFO2)
            return -4;
        slot.hv[h].extra = second[1 + h];
        // At the end of the page a count that is too large stands in for the missing word, so the
        // check below fails instead of reading past first. That check also covers all address
        // pairs of the channel.
        const uint32_t ranges = w < kPageWords ? first[w++] : kMaxRanges + 1;
        if (ranges > kMaxRanges || w + 2 * ranges > kPageWords) {
            VELK_LOG(kLog, DPPL_LOG_ERROR, "%s_%u: %u HV ranges in flash, at most %u supported.",
                     slot.model, slot.serial, ranges, kMaxRanges);
            return kFlashRead;
        }
        for (uint32_t r = 0; r < ranges; ++r, w += 2) {
            const int rc = readRange(index, slot, h, first[w], first[w + 1]);
            if (rc == 1) {
                // Steps over the pair that ended the ranges and those after it, so that w is at
                // the next channel's count. Stopping at r = 1 of 3 skips 4 words.
                w += 2 * (ranges - r);
                break;
            }
            if (rc != kOk)
                return rc;
        }
    }
    return kOk;
}

int readCoarseOffsets(Slot &slot) {
    uint8_t page[VARNOK_FLASH_PAGE_BYTES];
    const int rc = readFlash(slot.comm, VARNOK_PAGE_COARSE_DCO, page, sizeof page);
    if (rc != 0 || page[0] != 'C' || page[1] != 'D') {
        VELK_LOG(kLog, DPPL_LOG_ERROR, "Corrupted Coarse DCO values: invalid header.");
        return -1;
    }
    // The step count must match exactly, since it sets the stride of the table below as well as
    // the size of slot.coarse.
    if (page[4] != kCoarseSteps)
        return kFlashRead;
    const uint32_t channels = page[3];
    if (channels > kMaxCoarseChannels) {
        VELK_LOG(kLog, DPPL_LOG_ERROR, "%s_%u: coarse DC offsets of %u channels, at most %u.",
                 slot.model, slot.serial, channels, kMaxCoarseChannels);
        return kFlashRead;
    }
    slot.coarseChannels = channels;
    // From byte 5 on, each step has two 16-bit values, low byte first. Channel 0, step 1, second
    // value lies at 5 + 4 + 2 = byte 11.
    uint32_t at = 5;
    for (uint32_t c = 0; c < channels; ++c)
        for (uint32_t i = 0; i < kCoarseSteps; ++i)
            for (uint32_t k = 0; k < 2; ++k, at += 2)
                slot.coarse[c][i][k] = page[at] | (uint32_t{page[at + 1]} << 8);
    return kOk;
}

// Goes through the whole array and not just rangeCount, so unused entries must hold null. Clearing
// the pointers makes a second call harmless. rangeCount and present stay as they are, so the
// ranges must not be copied to a context after this.
void freeCalibrations(Slot &slot) {
    for (HVChannel &hv : slot.hv)
        for (Range &range : hv.ranges) {
            std::free(range.calibration);
            range.calibration = nullptr;
        }
}

// Least-squares fit giving c[0] + c[1] x + c[2] x². Always writes three coefficients on success,
// with 0 above the degree, and leaves c alone on failure. The points (0, 0) and (500, 500) at
// degree 1 give c0 = 0 and c1 = 1.
bool polyFit(const double *x, const double *y, uint32_t n, uint32_t degree, double *c) {
    const uint32_t m = degree + 1;
    if (degree > 2 || n < m)
        return false;
    // Normal equations [A | b], Gauss-Jordan without pivoting.
    double a[3][4] = {};
    for (uint32_t i = 0; i < n; ++i) {
        // Entry (r, k) of the matrix sums x^(r + k), which reaches the fourth power at degree 2.
        double powers[5] = {1, x[i], x[i] * x[i], x[i] * x[i] * x[i], x[i] * x[i] * x[i] * x[i]};
        for (uint32_t r = 0; r < m; ++r) {
            for (uint32_t k = 0; k < m; ++k)
                a[r][k] += powers[r + k];
            a[r][m] += powers[r] * y[i];
        }
    }
    for (uint32_t p = 0; p < m; ++p) {
        // A zero pivot means that the points don't determine the polynomial, for instance when
        // every x is 0.
        if (a[p][p] == 0)
            return false;
        for (uint32_t r = 0; r < m; ++r) {
            if (r == p)
                continue;
            const double f = a[r][p] / a[p][p];
            for (uint32_t k = p; k <= m; ++k)
                a[r][k] -= f * a[p][k];
        }
    }
    // The elimination doesn't scale the rows, so each result still has to be divided by its
    // diagonal entry.
    for (uint32_t r = 0; r < 3; ++r)
        c[r] = r < m ? a[r][m] / a[r][r] : 0;
    return true;
}

} // namespace varnok
