// Helpers of the plug-in tests: parameter records made by hand, a board
// context without hardware whose collections hold only the records a test
// adds, and the text of the plug-in's log.
#pragma once

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "VELKDPPLayer.h"
#include "VELKFunctionsDefault.h"
#include "VELKParameters.h"
#include "velk_sys.h"

namespace fdtest {

// A record as the library allocates it; software (no register) unless a
// test gives it an address, with a range wide enough to store any value.
inline ParameterRecord *newRecord(void *owner, int code, int index, uint32_t regAddr = 0) {
    auto *p = static_cast<ParameterRecord *>(c_calloc(1, sizeof(ParameterRecord)));
    p->Code = code;
    p->Owner = owner;
    p->Index = static_cast<uint8_t>(index);
    p->RegAddr = regAddr;
    p->Mask = 0xFFFFFFFFu;
    p->Min = -1e12;
    p->Max = 1e12;
    p->HVOn = 1;
    p->Kor1Hidden = 0xFFFFFFFFu;
    p->AccessType = static_cast<uint8_t>(c_getAccessTypeCode("READWRITE"));
    p->ValuesCategory = -1;
    return p;
}

// An empty collection covering every code of one category.
inline ParameterCollection *emptyCollection(const char *category) {
    ParameterCollection *all = BuildDefinitionsCollection(nullptr, category, 0);
    if (all == nullptr)
        return nullptr;
    ParameterCollection *c = _pcnew(all->LastCode - all->FirstCode + 1, all->FirstCode);
    FreeCollectionWithRecords(all);
    return c;
}

// Inserts p into c; the collection owns it from then on.
inline ParameterRecord *insert(ParameterCollection *c, ParameterRecord *p) {
    if (_pcinsert(c, p, p->Code) != 0) {
        c_pdelete(p);
        return nullptr;
    }
    return p;
}

// An open board context with no board behind it: 16 channels, 2 groups, one
// HV channel with two ranges, T = 4 ns.
class FakeBoard {
public:
    static constexpr int kChannels = 16;
    static constexpr int kGroups = 2;

    FakeBoard() : m_ctx(std::make_unique<DigitizerContext>()) {
        std::memset(m_ctx.get(), 0, sizeof *m_ctx);
        DigitizerContext &d = *m_ctx;
        d.DriverKind = 0;
        d.Handle = -1;
        std::memcpy(d.BrdDescr.BoardInfo.ModelName, "FAKEBRD", 8);
        d.BrdDescr.BoardInfo.SerialNumber = 7;
        d.BrdDescr.BoardInfo.Channels = kChannels;
        d.BrdDescr.ChannelCount = kChannels;
        d.BrdDescr.GroupCount = kGroups;
        d.BrdDescr.HVChannelCount = 1;
        d.BrdDescr.SamplingPeriod = 4;
        d.BrdDescr.DppCode = 131;
        d.BoardParams = emptyCollection("BoardParameters");
        for (int g = 0; g < kGroups; ++g)
            d.GroupParams[g] = emptyCollection("GroupParameters");
        for (int c = 0; c < kChannels; ++c)
            d.Channels[c].Params = emptyCollection("ChannelParameters");
        HVChannelRecord &hv = d.HVChannels[0];
        hv.HVIndex = 0;
        hv.HVRangeCount = 2;
        hv.Params = emptyCollection("HVChannelParameters");
        for (int r = 0; r < 2; ++r) {
            hv.HVRanges[r].HVIndex = 0;
            hv.HVRanges[r].RangeCode = r;
            hv.HVRanges[r].Params = emptyCollection("HVRangeParameters");
        }
    }
    ~FakeBoard() {
        DigitizerContext &d = *m_ctx;
        FreeCollectionWithRecords(d.BoardParams);
        for (ParameterCollection *c : d.GroupParams)
            FreeCollectionWithRecords(c);
        for (ChannelRecord &ch : d.Channels)
            FreeCollectionWithRecords(ch.Params);
        for (HVChannelRecord &hv : d.HVChannels) {
            FreeCollectionWithRecords(hv.Params);
            for (HVRangeRecord &r : hv.HVRanges)
                FreeCollectionWithRecords(r.Params);
        }
    }
    FakeBoard(const FakeBoard &) = delete;
    FakeBoard &operator=(const FakeBoard &) = delete;

    DigitizerContext *get() { return m_ctx.get(); }
    DigitizerContext *operator->() { return m_ctx.get(); }

    // A software parameter (address 0) of the board, a channel, a group, the
    // HV channel or one of its ranges, holding value.
    ParameterRecord *board(int code, double value) {
        return put(m_ctx->BoardParams, newRecord(m_ctx.get(), code, 0), value);
    }
    ParameterRecord *channel(int ch, int code, double value) {
        return put(m_ctx->Channels[ch].Params, newRecord(&m_ctx->Channels[ch], code, ch), value);
    }
    ParameterRecord *group(int g, int code, double value) {
        return put(m_ctx->GroupParams[g], newRecord(&m_ctx->GroupParams[g], code, g), value);
    }
    ParameterRecord *hvChannel(int code, double value) {
        HVChannelRecord &hv = m_ctx->HVChannels[0];
        return put(hv.Params, newRecord(&hv, code, 0), value);
    }
    ParameterRecord *hvRange(int range, int code, double value) {
        HVRangeRecord &r = m_ctx->HVChannels[0].HVRanges[range];
        return put(r.Params, newRecord(&r, code, 0), value);
    }

private:
    static ParameterRecord *put(ParameterCollection *c, ParameterRecord *p, double value) {
        p->Value = p->PrefValue = value;
        return insert(c, p);
    }
    std::unique_ptr<DigitizerContext> m_ctx;
};

// A record to convert with, outside any collection: its channel in bits 8
// to 11 of the address, as channel registers carry it.
struct LoneRecord {
    ParameterRecord record{};
    explicit LoneRecord(uint32_t channel = 0, int code = -1) {
        record.RegAddr = 0x1000u | (channel << 8);
        record.Code = code;
        record.Mask = 0xFFFFFFFFu;
        record.Index = static_cast<uint8_t>(channel);
    }
    ConversionContext on(DigitizerContext *ctx) { return {ctx, &record}; }
};

// The plug-in's log so far.
inline std::string pluginLog() {
    const char *dir = std::getenv("VELK_LOG_DIR");
    std::ifstream in(std::string(dir != nullptr ? dir : ".") + "/VELKFunctionsDefaultLog.txt");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline bool logged(const std::string &text) {
    return pluginLog().find(text) != std::string::npos;
}

} // namespace fdtest
