// The installed definitions and board documents (VELKDPPDIGITIZERDIR points at
// data/dppdigitizer), and parameter access on simulated boards built from them.
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "VELKDigitizer.h"
#include "velksim/registers.h"

namespace reg = velksim::reg;

namespace {

// Holds the address of the code and not its value, because the codes are variables. The test thus
// reads what they contain when it runs.
struct NamedCode {
    const char *name;
    const int *code;
};
// The list file is expanded with a macro that turns each entry into its name and the address of
// its variable. A new code is therefore tested without a change here, but the expected count in
// the test has to follow.
constexpr NamedCode kCodes[] = {
#define VELK_PARAM_CODE(name) {"DPPL_PARAM_" #name, &DPPL_PARAM_##name},
#include "VELKParamCodes.def"
#undef VELK_PARAM_CODE
};

TEST(DpplInstalledDefinitions, EveryCodeIsAssignedAndCategoriesAreContiguous) {
    ASSERT_EQ(std::size(kCodes), 265u);
    std::set<int> seen;
    for (const NamedCode &c : kCodes) {
        EXPECT_GE(*c.code, 0) << c.name;
        // insert reports false in second when the value was already there, so two names with the
        // same code are caught at the later one.
        EXPECT_TRUE(seen.insert(*c.code).second) << c.name << " repeats code " << *c.code;
    }
    xmlNodeSetPtr categories =
        c_xml_getnodeset(c_getLibraryDefinitions(), "/Definitions/Parameters/*");
    ASSERT_NE(categories, nullptr);
    std::vector<std::pair<int, int>> ranges;
    for (int i = 0; i < categories->nodeNr; ++i) {
        xmlNodePtr category = categories->nodeTab[i];
        EXPECT_GE(getParamCategoryFromName(reinterpret_cast<const char *>(category->name)), 0);
        // Built from the definitions alone, without a board. The caller owns the collection and
        // its records, and frees both below.
        ParameterCollection *c =
            BuildDefinitionsCollection(nullptr, reinterpret_cast<const char *>(category->name), 0);
        ASSERT_NE(c, nullptr) << category->name;
        // In a range without gaps the count equals its width: codes 10 to 14 need exactly five
        // records.
        EXPECT_EQ(c->Count, c->LastCode - c->FirstCode + 1) << category->name << " has gaps";
        ranges.emplace_back(c->FirstCode, c->LastCode);
        FreeCollectionWithRecords(c);
    }
    c_xml_freenodeset(categories);
    // After sorting by first code it is enough to compare neighbours. If each range starts after
    // the one before it has ended, no two of them can overlap, in whatever order the document
    // lists them.
    std::sort(ranges.begin(), ranges.end());
    for (std::size_t i = 1; i < ranges.size(); ++i)
        EXPECT_GT(ranges[i].first, ranges[i - 1].second);
    EXPECT_GE(c_getAccessTypeCode("READONLY"), 0);
    EXPECT_GE(c_getAccessTypeCode("READWRITE"), 0);
    EXPECT_GE(c_getAccessTypeCode("WRITEONLY"), 0);
    EXPECT_GE(c_getUomCode("UOM_ADIM"), 0);
}

// A board of one simulated family as its setup describes it, collections built
// from the installed document of its family and DPP code.
struct BoardShape {
    // Family and firmware choose the document, and the counts decide how many records are built
    // from it. groups is 0 for boards that are set channel by channel; the one grouped shape has
    // 32 channels in 4 groups, eight to a group.
    uint32_t family;
    const char *firmware;
    uint8_t channels, groups;
    uint32_t analog, digital;
};

constexpr BoardShape kShapes[] = {
    {0, "128.10", 16, 0, 2, 2},   {3, "130.3", 16, 0, 2, 4},   {3, "131.12", 8, 0, 2, 4},
    {5, "132.1", 16, 0, 2, 3},    {4, "135.8", 32, 4, 1, 4},   {11, "136.40", 16, 0, 2, 2},
    {11, "139.140", 16, 0, 2, 2}, {14, "136.40", 16, 0, 2, 2}, {14, "139.140", 16, 0, 2, 2},
};

// Fills in by hand the description that an opened board would have. It must run before
// GENERIC_CreateParameters, which works from these fields.
void shape(DigitizerContext *ctx, const BoardShape &s) {
    ctx->BrdDescr.BoardInfo.FamilyCode = s.family;
    ctx->BrdDescr.BoardInfo.FormFactor = 0;
    std::strcpy(ctx->BrdDescr.BoardInfo.AMC_FirmwareRel, s.firmware);
    ctx->BrdDescr.ChannelCount = s.channels;
    ctx->BrdDescr.GroupCount = s.groups;
    ctx->BrdDescr.LVDSGroupCount = 4;
    ctx->BrdDescr.AnalogTraceCount = s.analog;
    ctx->BrdDescr.DigitalTraceCount = s.digital;
    ctx->BrdDescr.SamplingPeriod = 4;
}

TEST(DpplInstalledDocuments, EveryDocumentBuildsItsBoard) {
    for (const BoardShape &s : kShapes) {
        // A new context for each shape, so that no collection of the shape before it can satisfy a
        // lookup.
        dppltest::TestContext board;
        shape(board.get(), s);
        ASSERT_EQ(GENERIC_CreateParameters(board.get()), 0) << s.family << " " << s.firmware;
        for (int code : {DPPL_PARAM_RECLEN, DPPL_PARAM_EVENTAGGR, DPPL_PARAM_NABLT,
                         DPPL_PARAM_WAVEFORMS, DPPL_PARAM_STARTMODE, DPPL_PARAM_MANUAL_FLUSH,
                         DPPL_PARAM_ACQRUNNING, DPPL_PARAM_AUTOALLOC_BUFFERS})
            EXPECT_NE(c_pfind(board.get(), code), nullptr) << s.firmware << " code " << code;
        for (int ch = 0; ch < s.channels; ++ch) {
            EXPECT_NE(c_pfindc(board.get(), ch, DPPL_PARAM_CH_ENABLED), nullptr);
            EXPECT_NE(c_pfindc(board.get(), ch, DPPL_PARAM_CH_THRESHOLD), nullptr);
        }
        // Probe selection exists for the first two analog and digital traces.
        for (uint32_t t = 0; t < s.analog + s.digital; ++t) {
            // Trace numbers run through the analog traces first and then the digital ones, so the
            // digital index is t - s.analog. With 1 analog and 4 digital traces, t = 0, 1 and 2
            // are checked, while 3 and 4 are the third and fourth digital trace and are skipped.
            if ((t < s.analog ? t : t - s.analog) < 2) {
                EXPECT_NE(c_pfindvt(board.get(), static_cast<int>(t), DPPL_PARAM_VTRACE_PROBE),
                          nullptr)
                    << s.firmware << " trace " << t;
            }
        }
        // Grouped boards are enabled by group, so the default state is asked of the unit that has
        // the setting.
        if (s.groups > 0)
            EXPECT_TRUE(c_isGroupEnabled(board.get(), 0));
        else
            EXPECT_TRUE(c_isChannelEnabled(board.get(), 0));
    }
}

// Looks a field up by name in the simulator's table. An unknown name throws, which fails the test
// at once, so a misspelt name cannot lead to a comparison with a wrong register. The reference
// points into the table and stays valid after the call.
const reg::Field &field(std::string_view name) {
    for (const reg::Field &f : reg::kDataShapingFields)
        if (f.name == name)
            return f;
    throw std::runtime_error("no field " + std::string(name));
}

// Low byte and mask agree with a channel register of the table.
void expectChannelRegister(const ParameterRecord *p, uint32_t tableAddress, uint32_t tableMask,
                           int index, const char *what) {
    // The assertion leaves just this helper and not the calling test, so the caller goes on with
    // its next unit after a missing parameter.
    ASSERT_NE(p, nullptr) << what;
    EXPECT_EQ(p->RegAddr, reg::channelRegister(tableAddress, static_cast<uint32_t>(index))) << what;
    // The parameter may use fewer bits than the table allows but none outside. With a table mask
    // of 0xFFFF, 0x0FFF passes, while 0x1FFFF leaves 0x10000 and fails.
    EXPECT_EQ(p->Mask & ~tableMask, 0u) << what;
}

TEST(DpplInstalledDocuments, RegistersFollowTheSimulatorTable) {
    // These settings exist once per board. Address and mask must match the table exactly, as a
    // mask that is too wide would let one setting overwrite its neighbours in a shared register.
    const std::map<std::string, std::string> boardFields = {
        {"DPPL_PARAM_RECLEN", "record length"},
        {"DPPL_PARAM_EVENTAGGR", "events per aggregate"},
        {"DPPL_PARAM_NABLT", "aggregates per block transfer"},
        {"DPPL_PARAM_WAVEFORMS", "waveforms"},
        {"DPPL_PARAM_EXTRAS", "extras word"},
        {"DPPL_PARAM_EXTRAS_OPT", "extras option"},
        {"DPPL_PARAM_MANUAL_FLUSH", "manual flush"},
        {"DPPL_PARAM_ACQRUNNING", "acquisition running"},
        {"DPPL_PARAM_PLLLOCKED", "PLL locked"},
        {"DPPL_PARAM_CHSHUTDOWN", "ADC shutdown"},
        {"DPPL_PARAM_CHOVERTEMP", "over-temperature"},
    };
    // The first index is the kind and the second the position within it. Digital names in the
    // table count from 1, so position 0 is "digital probe 1".
    const char *probeFields[2][2] = {{"analog probe 0", "analog probe 1"},
                                     {"digital probe 1", "digital probe 2"}};
    for (const BoardShape &s : kShapes) {
        dppltest::TestContext board;
        shape(board.get(), s);
        ASSERT_EQ(GENERIC_CreateParameters(board.get()), 0);
        for (const auto &[codename, fieldName] : boardFields) {
            int code = -1;
            ASSERT_EQ(c_getParamCodeFromCodeName(codename.c_str(), &code), 0);
            const ParameterRecord *p = c_pfind(board.get(), code);
            ASSERT_NE(p, nullptr) << codename;
            EXPECT_EQ(p->RegAddr, field(fieldName).address) << s.firmware << " " << codename;
            EXPECT_EQ(p->Mask, field(fieldName).mask) << s.firmware << " " << codename;
        }
        const reg::Field &enable = field("channel enable");
        // The number of enable bits: groups on a grouped board, channels otherwise.
        const int units = s.groups > 0 ? s.groups : s.channels;
        for (int i = 0; i < units; ++i) {
            const ParameterRecord *p = s.groups > 0
                                           ? c_pfindg(board.get(), i, DPPL_PARAM_GR_ENABLED)
                                           : c_pfindc(board.get(), i, DPPL_PARAM_CH_ENABLED);
            ASSERT_NE(p, nullptr);
            // All units share one enable register and own one bit of it, unit 3 for example 0x8.
            // Hence the address is compared without the unit number and the mask with it.
            EXPECT_EQ(p->RegAddr, enable.address);
            EXPECT_EQ(p->Mask, (1u << i) & enable.mask) << s.firmware << " unit " << i;
            const ParameterRecord *offset = s.groups > 0
                                                ? c_pfindg(board.get(), i, DPPL_PARAM_GR_DCOFFSET)
                                                : c_pfindc(board.get(), i, DPPL_PARAM_CH_DCOFFSET);
            expectChannelRegister(offset, reg::kChDcOffset, 0xFFFF, i, "DC offset");
        }
        // The parameter exists for each channel, but on a grouped board eight channels share the
        // register of their group. Channel 17 must therefore point at the register of unit 17 / 8
        // = 2.
        for (int ch = 0; ch < s.channels; ++ch)
            expectChannelRegister(c_pfindc(board.get(), ch, DPPL_PARAM_CH_PRETRG),
                                  field("pre-trigger").address, field("pre-trigger").mask,
                                  s.groups > 0 ? ch / 8 : ch, "pre-trigger");
        for (uint32_t t = 0; t < s.analog + s.digital; ++t) {
            const bool analog = t < s.analog;
            const uint32_t k = analog ? t : t - s.analog;
            // Traces beyond the second of their kind have no entry in probeFields, and reading on
            // would go past the end of the array.
            if (k >= 2)
                continue;
            const ParameterRecord *p =
                c_pfindvt(board.get(), static_cast<int>(t), DPPL_PARAM_VTRACE_PROBE);
            ASSERT_NE(p, nullptr);
            const reg::Field &f = field(probeFields[analog ? 0 : 1][k]);
            EXPECT_EQ(p->RegAddr, f.address);
            EXPECT_EQ(p->Mask, f.mask) << s.firmware << " trace " << t;
        }
    }
}

} // namespace
