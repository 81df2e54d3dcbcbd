// Start-up, records, collections and document choice against the test definitions
// of tests/data (VELKDPPDIGITIZERDIR points there).
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "VELKUtility.h"

using dppltest::XmlDoc;

extern "C" {
// Bound by name from the test documents below.
__attribute__((visibility("default"))) uint32_t DpplTestValToReg(ConversionContext *,
                                                                 double value) {
    // The function is found through its exported name, hence the C linkage and the default
    // visibility. The tests compare its address and do not check the doubled result.
    return static_cast<uint32_t>(value * 2);
}
__attribute__((visibility("default"))) int DpplTestValues(ParameterRecord *p) {
    // A values function fills the list and sets NValues itself; 0 reports success. The two
    // different numbers show that value and register value are both taken over.
    p->Values[0].Value = 7;
    p->Values[0].RegValue = 70;
    p->NValues = 1;
    return 0;
}
// A list made from the record's owner: a double.
__attribute__((visibility("default"))) int DpplTestOwnerValues(ParameterRecord *p) {
    // This reads the owner as a double, so it may be named only in documents whose collections are
    // built with a pointer to a double as owner.
    p->Values[0].Value = *static_cast<const double *>(p->Owner);
    p->NValues = 1;
    return 0;
}
}

namespace {

TEST(DpplStartup, CodesByNameFollowTheDocument) {
    int code = 0;
    EXPECT_EQ(c_getParamCodeFromCodeName("DPPL_PARAM_ACQRUNNING", &code), 0);
    EXPECT_EQ(code, 26); // "0x1A"
    EXPECT_EQ(c_getParamCodeFromCodeName("DPPL_PARAM_EVENTAGGR", &code), 0);
    EXPECT_EQ(code, 27); // digits before the letters
    EXPECT_EQ(c_getParamCodeFromCodeName("DPPL_PARAM_IOLEVEL", &code), 0);
    EXPECT_EQ(code, 40); // the first of two in document order
    // The three failures have their own codes: -3 for a code text that is no number, -2 for an
    // element without the attribute, -1 for a name that is not there.
    EXPECT_EQ(c_getParamCodeFromCodeName("DPPL_PARAM_RECLEN", &code), -3);
    EXPECT_EQ(c_getParamCodeFromCodeName("DPPL_PARAM_NABLT", &code), -2);
    EXPECT_EQ(c_getParamCodeFromCodeName("DPPL_PARAM_NOT_THERE", &code), -1);
    // A name that would change the query finds nothing.
    EXPECT_EQ(c_getParamCodeFromCodeName("*[1] | //*", &code), -1);

    // These are the codes as bound at start-up. Whatever the reason for a failure, the result here
    // is -1; just the log lines checked below tell the reasons apart.
    EXPECT_EQ(DPPL_PARAM_ACQRUNNING, 26);
    EXPECT_EQ(DPPL_PARAM_EVENTAGGR, 27);
    EXPECT_EQ(DPPL_PARAM_RECLEN, -1);
    EXPECT_EQ(DPPL_PARAM_NABLT, -1);
    EXPECT_EQ(DPPL_PARAM_CH_GATE, 230);
    EXPECT_EQ(DPPL_PARAM_LV_STATUS, -1);

    const std::string log = dppltest::logText("VELKDPPDigitizerLog.txt");
    EXPECT_NE(
        log.find("Can't parse parameter code from string 'abc' for parameter 'DPPL_PARAM_RECLEN'"),
        std::string::npos);
    EXPECT_NE(
        log.find("Can't find attribute 'code' for parameter 'DPPL_PARAM_NABLT' in definitions "
                 "document."),
        std::string::npos);
    EXPECT_NE(log.find("can't parse value of parameter code 'DPPL_PARAM_LV_STATUS'. This code will "
                       "have INVALID_PARAMETER value."),
              std::string::npos);
}

TEST(DpplStartup, TablesAndBaseFolder) {
    EXPECT_EQ(c_getAccessTypeCode("WRITEONLY"), 2);
    // A name missing from its table gives -1 instead of a default entry.
    EXPECT_EQ(c_getAccessTypeCode("EXECUTE"), -1);
    EXPECT_EQ(c_getUomCode("UOM_NANOSECONDS"), 4);
    EXPECT_EQ(c_getUomCode("UOM_FURLONG"), -1);
    EXPECT_STREQ(c_getBasePath(), std::getenv("VELKDPPDIGITIZERDIR"));
    EXPECT_NE(c_getLibraryDefinitions(), nullptr);
}

TEST(DpplErrors, TextsOfCodes) {
    EXPECT_STREQ(c_decodeError(0), "Success");
    EXPECT_STREQ(c_decodeError(-23), "Invalid Acquisition Status to run this function");
    EXPECT_STREQ(c_decodeError(-56), "Communication error");
    // The codes lie just outside the table on both sides, 1 above success and -57 below the last
    // code -56, with -100 further away.
    for (int code : {1, -57, -100})
        EXPECT_STREQ(c_decodeError(code), "Unknown error code");
}

TEST(DpplLog, BoardPrefixAndMask) {
    dppltest::TestContext board;
    // With a board context the line begins with the model name and serial number; with a null
    // context it begins with the message itself.
    EXPECT_EQ(c_extendedLogMsg(&VELKLogPairs[VELK_LOG_DPPLAYER], board.get(), 1, __LINE__,
                               "prefixed %d", 41),
              0);
    EXPECT_EQ(c_extendedLogMsg(&VELKLogPairs[VELK_LOG_DPPLAYER], nullptr, 1, __LINE__,
                               "unprefixed %d", 42),
              0);
    // A model name from a board is text, never a format.
    std::memcpy(board->BrdDescr.BoardInfo.ModelName, "M%s%n%d", 8);
    // The seven characters and their terminator were copied as 8 bytes. If the prefix were used as
    // a format, its conversions would take arguments that nobody passed.
    EXPECT_EQ(
        c_extendedLogMsg(&VELKLogPairs[VELK_LOG_DPPLAYER], board.get(), 1, __LINE__, "odd model"),
        0);
    uint32_t mask = 0;
    c_lgetsm(&mask);
    // With mask 0x2 a message of severity 1 is dropped, and the call still returns 0. The mask
    // belongs to the whole process, so it is restored for the tests that follow.
    c_lsetsm(0x2);
    EXPECT_EQ(
        c_extendedLogMsg(&VELKLogPairs[VELK_LOG_DPPLAYER], nullptr, 1, __LINE__, "masked off"), 0);
    c_lsetsm(mask);

    const std::string log = dppltest::logText("VELKDPPLayer.log");
    EXPECT_NE(log.find("] TESTBRD_17: prefixed 41"), std::string::npos);
    EXPECT_NE(log.find("] unprefixed 42"), std::string::npos);
    EXPECT_NE(log.find("] M%s%n%d_17: odd model"), std::string::npos);
    EXPECT_EQ(log.find("masked off"), std::string::npos);
}

// One Parameter element built against the test definitions.
ParameterRecord *buildOne(const XmlDoc &doc, int index = 0) {
    // The path takes parameters of any section, and the first match is used. Null means that the
    // document has none, or that the record could not be built.
    xmlNodeSetPtr nodes = c_xml_getnodeset(doc.doc, "/BoardDef/*/Parameter");
    if (nodes == nullptr)
        return nullptr;
    xmlNodePtr board = nodes->nodeTab[0];
    // Freeing the set releases the list of matches but not the node, which belongs to the
    // document.
    c_xml_freenodeset(nodes);
    return c_pfromnode(nullptr, board, c_findDefinitionsNodeFromBoardNode(board), index);
}

// One Parameter element, the section it is placed in, and whether a record can be made of it; the
// label is printed when the check fails.
struct RecordCase {
    const char *label;
    const char *section;
    const char *element;
    bool builds;
};

class DpplRecord : public ::testing::TestWithParam<RecordCase> {};

TEST_P(DpplRecord, BuildsOrFails) {
    const RecordCase &c = GetParam();
    XmlDoc doc(dppltest::boardDocument(c.section, c.element));
    ParameterRecord *p = buildOne(doc);
    EXPECT_EQ(p != nullptr, c.builds) << c.label;
    c_pdelete(p);
}

// The cases mostly change one attribute of a valid element, so a wrong result points to one rule.
// A default may be missing from a read-only range but not from a writable one, LEAVE_AS_IS suits a
// list but not a range, and address and mask are each given as a number or an expression, not
// both.
INSTANTIATE_TEST_SUITE_P(
    Cases, DpplRecord,
    ::testing::Values(
        RecordCase{
            "range", "BoardParameters",
            R"xml(<Parameter codename="DPPL_PARAM_IOLEVEL" regaddr="0x8000" min="0" max="3" incr="1" defval="1"/>)xml",
            true},
        RecordCase{
            "read-only range without default", "BoardParameters",
            R"xml(<Parameter codename="DPPL_PARAM_IOLEVEL" regaddr="0x8000" accesstype="READONLY" min="0" max="3" incr="1"/>)xml",
            true},
        RecordCase{
            "writable range without default", "BoardParameters",
            R"xml(<Parameter codename="DPPL_PARAM_IOLEVEL" regaddr="0x8000" min="0" max="3" incr="1"/>)xml",
            false},
        RecordCase{
            "range without incr", "BoardParameters",
            R"xml(<Parameter codename="DPPL_PARAM_IOLEVEL" regaddr="0x8000" min="0" max="3" defval="1"/>)xml",
            false},
        RecordCase{
            "range left as is", "BoardParameters",
            R"xml(<Parameter codename="DPPL_PARAM_IOLEVEL" regaddr="0x8000" min="0" max="3" incr="1" defval="LEAVE_AS_IS"/>)xml",
            false},
        RecordCase{
            "no address", "BoardParameters",
            R"xml(<Parameter codename="DPPL_PARAM_IOLEVEL" min="0" max="3" incr="1" defval="1"/>)xml",
            false},
        RecordCase{
            "two addresses", "BoardParameters",
            R"xml(<Parameter codename="DPPL_PARAM_IOLEVEL" regaddr="0x8000" regaddrexpr="0x8000 + idx" min="0" max="3" incr="1" defval="1"/>)xml",
            false},
        RecordCase{
            "mask and mask expression", "BoardParameters",
            R"xml(<Parameter codename="DPPL_PARAM_IOLEVEL" regaddr="0x8000" mask="0xF" maskexpr="1 &lt;&lt; idx" min="0" max="3" incr="1" defval="1"/>)xml",
            false},
        RecordCase{
            "address expression that fails", "BoardParameters",
            R"xml(<Parameter codename="DPPL_PARAM_IOLEVEL" regaddrexpr="0x8000 +" min="0" max="3" incr="1" defval="1"/>)xml",
            false},
        RecordCase{
            "unknown unit", "BoardParameters",
            R"xml(<Parameter codename="DPPL_PARAM_IOLEVEL" regaddr="0x8000" uom="UOM_FURLONG" min="0" max="3" incr="1" defval="1"/>)xml",
            false},
        RecordCase{
            "unknown boolean", "BoardParameters",
            R"xml(<Parameter codename="DPPL_PARAM_IOLEVEL" regaddr="0x8000" acqon="MAYBE" min="0" max="3" incr="1" defval="1"/>)xml",
            false},
        RecordCase{
            "function nobody exports", "BoardParameters",
            R"xml(<Parameter codename="DPPL_PARAM_IOLEVEL" regaddr="0x8000" valtoreg="DpplNoSuchFunction" min="0" max="3" incr="1" defval="1"/>)xml",
            false},
        RecordCase{
            "not in the definitions", "BoardParameters",
            R"xml(<Parameter codename="DPPL_PARAM_LV_STATUS" regaddr="0x8000" min="0" max="3" incr="1" defval="1"/>)xml",
            false},
        RecordCase{
            "list left as is", "BoardParameters",
            R"xml(<Parameter codename="DPPL_PARAM_STARTMODE" regaddr="0x8100" category="LEVELS" defval="LEAVE_AS_IS"><ParamValue codename="LEVEL_TWO"/></Parameter>)xml",
            true},
        RecordCase{
            "list default not in the list", "BoardParameters",
            R"xml(<Parameter codename="DPPL_PARAM_STARTMODE" regaddr="0x8100" category="LEVELS" defval="LEVEL_NINE"><ParamValue codename="LEVEL_TWO"/></Parameter>)xml",
            false},
        RecordCase{
            "list without category", "BoardParameters",
            R"xml(<Parameter codename="DPPL_PARAM_STARTMODE" regaddr="0x8100" defval="LEVEL_TWO"><ParamValue codename="LEVEL_TWO"/></Parameter>)xml",
            false},
        RecordCase{
            "list value not in the category", "BoardParameters",
            R"xml(<Parameter codename="DPPL_PARAM_STARTMODE" regaddr="0x8100" category="LEVELS" defval="TRUE"><ParamValue codename="TRUE"/></Parameter>)xml",
            false}));

TEST(DpplRecordFields, RangeWithExpressionsUnitAndFunction) {
    XmlDoc doc(dppltest::boardDocument(
        "ChannelParameters",
        R"xml(<Parameter codename="DPPL_PARAM_CH_THRESHOLD" regaddrexpr="0x1000 | (idx &lt;&lt; 8) | 0x64" maskexpr="0xFF &lt;&lt; (4 * idx)" uom="UOM_NANOSECONDS" valtoreg="DpplTestValToReg" acqon="TRUE" min="0" max="100" incr="0.5" defval="12.5"/>)xml"));
    ParameterRecord *p = buildOne(doc, 3);
    ASSERT_NE(p, nullptr);
    // With idx = 3 the address is 0x1000 | 0x300 | 0x64 = 0x1364, and the mask is 0xFF << 12 =
    // 0xFF000. The document has to write the shift as entities because it is XML.
    EXPECT_EQ(p->RegAddr, 0x1364u);
    EXPECT_EQ(p->Mask, 0xFF000u);
    EXPECT_EQ(p->Code, 201);
    EXPECT_STREQ(p->Name, "Threshold");
    EXPECT_STREQ(p->CodeName, "DPPL_PARAM_CH_THRESHOLD");
    EXPECT_EQ(p->Type, 0u);
    EXPECT_DOUBLE_EQ(p->Value, 12.5);
    EXPECT_DOUBLE_EQ(p->PrefValue, 12.5);
    EXPECT_DOUBLE_EQ(p->Incr, 0.5);
    EXPECT_EQ(p->AcqOn, 1);
    EXPECT_EQ(p->Index, 3);
    EXPECT_EQ(p->Uom, 4);
    // The unit is split into its base, seconds, and a power of ten, so nanoseconds carry the
    // symbol "s" with power -9.
    EXPECT_STREQ(p->Unit.Symbol, "s");
    EXPECT_STREQ(p->Unit.BaseCodeName, "UOM_SECONDS");
    EXPECT_STREQ(p->Unit.CodeName, "UOM_NANOSECONDS");
    EXPECT_EQ(p->Unit.Power, -9);
    EXPECT_EQ(p->ValToReg, &DpplTestValToReg);
    // The element gives none of these last three attributes; they are the values a record has by
    // default.
    EXPECT_EQ(p->AccessType, 1);
    EXPECT_EQ(p->HVOn, 1);
    EXPECT_EQ(p->Kor1Hidden, 0xFFFFFFFFu);
    c_pdelete(p);
}

TEST(DpplRecordFields, ListValuesDefaultsAndConversions) {
    XmlDoc doc(dppltest::boardDocument(
        "BoardParameters",
        R"xml(<Parameter codename="DPPL_PARAM_STARTMODE" regaddr="0x8100" mask="0x30" category="LEVELS" defval="LEVEL_THREE"><ParamValue codename="LEVEL_TWO" regvalue="0x1"/><ParamValue codename="LEVEL_THREE"/></Parameter>)xml"));
    // The parameter belongs to the board as a whole, so no channel index is passed.
    ParameterRecord *p = buildOne(doc, VELK_NO_ENTITY_INDEX);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Type, 1u);
    EXPECT_EQ(p->ValuesCategory, 3);
    ASSERT_EQ(p->NValues, 2);
    // The value 2 comes from the LEVELS category of the definitions, while the register value 1
    // comes from the board document.
    EXPECT_DOUBLE_EQ(p->Values[0].Value, 2);
    EXPECT_EQ(p->Values[0].RegValue, 1u);
    EXPECT_STREQ(p->Values[0].Name, "Two");
    EXPECT_EQ(p->Values[1].RegValue, 3u); // its value when no regvalue is given
    EXPECT_STREQ(p->Values[1].Name, "LEVEL_THREE");
    EXPECT_DOUBLE_EQ(p->Value, 3);
    EXPECT_DOUBLE_EQ(p->PrefValue, 3);
    dppltest::TestContext board;
    // The conversions get the board and the record together, since the list they search is in the
    // record.
    ConversionContext cc{board.get(), p};
    EXPECT_EQ(p->ValToReg(&cc, 2), 1u);
    EXPECT_EQ(p->ValToReg(&cc, 5), 1u); // not in the list: the first value's register value
    EXPECT_DOUBLE_EQ(p->RegToVal(&cc, 3), 3);
    // Register value 9 is in no entry, so the first entry's value, 2, comes back. An unknown input
    // is not reported as an error in either direction.
    EXPECT_DOUBLE_EQ(p->RegToVal(&cc, 9), 2);
    c_pdelete(p);
}

TEST(DpplRecordFields, ListLimitsAndValuesFunction) {
    std::string many;
    // The loop includes 25 and so makes 26 entries, one above the limit. The record is refused as
    // a whole and not cut to 25.
    for (int i = 0; i <= 25; ++i)
        many += "<ParamValue codename=\"V" + std::to_string(i) + "\"/>";
    XmlDoc tooMany(dppltest::boardDocument("BoardParameters",
                                           "<Parameter codename=\"DPPL_PARAM_STARTMODE\" "
                                           "regaddr=\"0x8100\" category=\"MANY\" defval=\"V0\">" +
                                               many + "</Parameter>"));
    EXPECT_EQ(buildOne(tooMany), nullptr);
    EXPECT_NE(dppltest::logText("VELKParametersLog.txt")
                  .find("More than 25 list values provided for parameter 'DPPL_PARAM_STARTMODE'."),
              std::string::npos);

    // Neither a ParamValue nor a default is given: the function named in the element supplies the
    // list.
    XmlDoc byFunction(dppltest::boardDocument(
        "BoardParameters",
        R"xml(<Parameter codename="DPPL_PARAM_STARTMODE" regaddr="0x8100" category="LEVELS"><ValuesDefinitionFunction codename="DpplTestValues"/></Parameter>)xml"));
    ParameterRecord *p = buildOne(byFunction);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->NValues, 1);
    EXPECT_EQ(p->Values[0].RegValue, 70u);
    c_pdelete(p);
}

TEST(DpplCollection, SlotsCoverTheCategoryRange) {
    XmlDoc doc(dppltest::boardDocument(
        "ChannelParameters",
        R"xml(<Parameter codename="DPPL_PARAM_CH_THRESHOLD" regaddr="0x1064" min="0" max="9" incr="1" defval="1"/>
           <Parameter codename="DPPL_PARAM_CH_GATE" regaddr="0x1058" min="0" max="9" incr="1" defval="1"/>
           <Parameter codename="DPPL_PARAM_CH_TRG_HOLDOFF" regaddr="0x1054" min="0" max="9" incr="1" defval="1"/>
           <Parameter codename="DPPL_PARAM_CH_GATE" regaddr="0x1060" min="0" max="9" incr="1" defval="2"/>)xml"));
    ParameterCollection *c = BuildBoardCollection(nullptr, doc.doc, "ChannelParameters", 0);
    ASSERT_NE(c, nullptr);
    // The range comes from the definitions, not from the document: the lowest code used here is
    // 201, yet the slots begin at 200.
    EXPECT_EQ(c->FirstCode, 200);
    EXPECT_EQ(c->LastCode, 260);
    // Four elements make three records, because the second one for code 230 is dropped.
    EXPECT_EQ(c->Count, 3);
    // Code 202 is inside the range with an empty slot, which gives null. Code 199 below is outside
    // and gives null too, but also leaves a log line.
    EXPECT_EQ(_pretrieve(c, 202), nullptr);
    uint32_t mask = 0;
    c_lgetsm(&mask);
    c_lsetsm(0xF); // the range message is a detail line
    EXPECT_EQ(_pretrieve(c, 199), nullptr);
    c_lsetsm(mask);
    ASSERT_NE(_pretrieve(c, 230), nullptr);
    EXPECT_EQ(_pretrieve(c, 230)->RegAddr, 0x1058u); // the earlier of two records stays
    EXPECT_NE(_pretrieve(c, 260), nullptr);
    FreeCollectionWithRecords(c);
    EXPECT_NE(dppltest::logText("VELKParametersLog.txt")
                  .find("Parameter code (199) doesn't fit with collection code range [200:260]."),
              std::string::npos);
}

TEST(DpplCollection, InsertRefusals) {
    // Two slots starting at code 10, so just 10 and 11 fit and 12 is already out of range.
    ParameterCollection *c = _pcnew(2, 10);
    ASSERT_NE(c, nullptr);
    // The records come from the library's own allocator because c_pdelete and
    // FreeCollectionWithRecords release them later.
    auto *a = static_cast<ParameterRecord *>(c_calloc(1, sizeof(ParameterRecord)));
    auto *b = static_cast<ParameterRecord *>(c_calloc(1, sizeof(ParameterRecord)));
    auto *d = static_cast<ParameterRecord *>(c_calloc(1, sizeof(ParameterRecord)));
    EXPECT_EQ(_pcinsert(nullptr, a, 10), -2);
    EXPECT_EQ(_pcinsert(c, nullptr, 10), -4);
    EXPECT_EQ(_pcinsert(c, a, 12), -5);
    EXPECT_EQ(_pcinsert(c, a, 10), 0);
    // One slot is still free here, so the refusal is about the occupied code, -6, and not about a
    // full collection.
    EXPECT_EQ(_pcinsert(c, b, 10), -6);
    EXPECT_EQ(_pcinsert(c, b, 11), 0);
    // Code 11 is taken and the collection is full as well; -3 shows that fullness is tested first.
    EXPECT_EQ(_pcinsert(c, d, 11), -3);
    EXPECT_EQ(_pcnew(0, 0), nullptr);
    // A refused record still belongs to the caller, so d is deleted by hand while a and b go with
    // the collection.
    c_pdelete(d);
    FreeCollectionWithRecords(c);
}

TEST(DpplCollection, IndexMaskSelectsEntities) {
    XmlDoc doc(dppltest::boardDocument(
        "ChannelParameters",
        R"xml(<Parameter codename="DPPL_PARAM_CH_GATE" regaddr="0x1058" idxmask="5" min="0" max="9" incr="1" defval="1"/>
           <Parameter codename="DPPL_PARAM_CH_THRESHOLD" regaddr="0x1064" idxmask="5 +" min="0" max="9" incr="1" defval="1"/>)xml"));
    for (int index : {0, 1, 2, 3, 34}) {
        ParameterCollection *c = BuildBoardCollection(nullptr, doc.doc, "ChannelParameters", index);
        ASSERT_NE(c, nullptr);
        // Mask 5 has bits 0 and 2 set, which selects entities 0 and 2. The index counts within 32
        // bits, so 34 falls on bit 2 again and is selected as well.
        const bool expected = index == 0 || index == 2 || index == 34;
        EXPECT_EQ(_pretrieve(c, 230) != nullptr, expected) << index;
        EXPECT_NE(_pretrieve(c, 201), nullptr) << index; // malformed mask: present
        FreeCollectionWithRecords(c);
    }
    ParameterCollection *board =
        BuildBoardCollection(nullptr, doc.doc, "ChannelParameters", VELK_NO_ENTITY_INDEX);
    ASSERT_NE(board, nullptr);
    // Without an entity index there is no bit to test, and the masked parameter is present.
    EXPECT_NE(_pretrieve(board, 230), nullptr);
    FreeCollectionWithRecords(board);
}

TEST(DpplCollection, FailedRecordFailsTheCollection) {
    XmlDoc doc(dppltest::boardDocument(
        "ChannelParameters",
        R"xml(<Parameter codename="DPPL_PARAM_CH_GATE" regaddr="0x1058" min="0" max="9" incr="1" defval="1"/>
           <Parameter codename="DPPL_PARAM_CH_THRESHOLD" regaddr="0x1064" min="0" max="9" incr="1"/>)xml"));
    // The second element has no default and cannot be built. The good first record does not
    // survive alone: the result is null, not a partial collection.
    EXPECT_EQ(BuildBoardCollection(nullptr, doc.doc, "ChannelParameters", 0), nullptr);
    EXPECT_NE(
        dppltest::logText("VELKParametersLog.txt").find("Error at node DPPL_PARAM_CH_THRESHOLD"),
        std::string::npos);
    EXPECT_EQ(BuildBoardCollection(nullptr, doc.doc, "NoSuchParameters", 0), nullptr);
    EXPECT_EQ(getParamCategoryFromName("VGAParameters"), 8);
    EXPECT_EQ(getParamCategoryFromName("NoSuchParameters"), -1);
}

// The second board of a document gets a copy of the first one's collection as it was
// built, given to its own owner; a collection whose build logged a line or made a
// list from its owner is built again for each board.
TEST(DpplCollection, LaterBoardsOfADocumentGetTheFirstOnesCollection) {
    XmlDoc doc(dppltest::boardDocument(
        "BoardParameters",
        R"xml(<Parameter codename="DPPL_PARAM_IOLEVEL" regaddr="0x8020" min="0" max="9" incr="1" defval="3"/>
           <Parameter codename="DPPL_PARAM_STARTMODE" regaddr="0x8100" category="LEVELS" defval="LEVEL_TWO"><ParamValue codename="LEVEL_TWO" regvalue="20"/></Parameter>)xml"));
    // Their addresses serve as the owners of the two boards, and their different values let the
    // owner-made list further down tell them apart.
    double first = 1, second = 2;
    ParameterCollection *a = BuildBoardCollection(&first, doc.doc, "BoardParameters", VELK_NO_ENTITY_INDEX);
    ASSERT_NE(a, nullptr);
    // In the board section DPPL_PARAM_IOLEVEL has code 3, although the search by name over the
    // whole definitions finds 40 first.
    ParameterRecord *level = _pretrieve(a, 3);
    ASSERT_NE(level, nullptr);
    level->Value = 8; // a board's own setting is not the next board's default
    ParameterCollection *b = BuildBoardCollection(&second, doc.doc, "BoardParameters", VELK_NO_ENTITY_INDEX);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->Count, a->Count);
    // Each slot is compared: both empty or both filled, and where filled, two separate records
    // with equal content and each its own owner.
    for (int code = a->FirstCode; code <= a->LastCode; ++code) {
        ParameterRecord *pa = _pretrieve(a, code), *pb = _pretrieve(b, code);
        ASSERT_EQ(pa == nullptr, pb == nullptr) << code;
        if (pa == nullptr)
            continue;
        EXPECT_NE(pa, pb);
        EXPECT_EQ(pa->Owner, &first);
        EXPECT_EQ(pb->Owner, &second);
        EXPECT_STREQ(pa->CodeName, pb->CodeName);
        EXPECT_EQ(pa->RegAddr, pb->RegAddr);
        EXPECT_EQ(pa->NValues, pb->NValues);
    }
    EXPECT_EQ(b->Count, 2);
    // The copy holds the document's default of 3 and not the 8 set on the first board, so it was
    // not taken from that board's live records.
    EXPECT_DOUBLE_EQ(_pretrieve(b, 3)->Value, 3);
    EXPECT_EQ(_pretrieve(b, 0)->Values[0].RegValue, 20u);
    FreeCollectionWithRecords(a);
    FreeCollectionWithRecords(b);

    XmlDoc owned(dppltest::boardDocument(
        "BoardParameters",
        R"xml(<Parameter codename="DPPL_PARAM_STARTMODE" regaddr="0x8100" category="LEVELS"><ValuesDefinitionFunction codename="DpplTestOwnerValues"/></Parameter>)xml"));
    XmlDoc warned(dppltest::boardDocument(
        "BoardParameters",
        R"xml(<Parameter codename="DPPL_PARAM_IOLEVEL" regaddr="0x8020" mask="0" min="0" max="9" incr="1" defval="3"/>)xml"));
    const std::string warning = "parameter 'DPPL_PARAM_IOLEVEL' specifies a mask = 0x0.";
    for (double *owner : {&first, &second}) {
        ParameterCollection *c = BuildBoardCollection(owner, owned.doc, "BoardParameters", VELK_NO_ENTITY_INDEX);
        ASSERT_NE(c, nullptr);
        // The list value is 1 for the first owner and 2 for the second. A collection copied from
        // the first board would show 1 twice.
        EXPECT_DOUBLE_EQ(_pretrieve(c, 0)->Values[0].Value, *owner);
        FreeCollectionWithRecords(c);
        // The position of the last such warning is noted before the build. A build that logs again
        // moves it further back in the text; a silently copied collection would leave it in place.
        const std::size_t before = dppltest::logText("VELKParametersLog.txt").rfind(warning);
        c = BuildBoardCollection(owner, warned.doc, "BoardParameters", VELK_NO_ENTITY_INDEX);
        ASSERT_NE(c, nullptr);
        EXPECT_NE(dppltest::logText("VELKParametersLog.txt").rfind(warning), before);
        FreeCollectionWithRecords(c);
    }
}

TEST(DpplCollection, FromDefinitionsAlone) {
    ParameterCollection *c = BuildDefinitionsCollection(nullptr, "ChannelParameters", 1);
    ASSERT_NE(c, nullptr);
    // No board document is involved: the seven records are made from the definitions of the
    // section.
    EXPECT_EQ(c->Count, 7);
    ASSERT_NE(_pretrieve(c, 204), nullptr);
    EXPECT_STREQ(_pretrieve(c, 204)->CodeName, "DPPL_PARAM_CH_RCCR2_RISE");
    EXPECT_STREQ(_pretrieve(c, 204)->Name, "Rise time");
    FreeCollectionWithRecords(c);
}

int record(const char *path, void *user) {
    // Notes each path tried. Returning 0 lets the visit go on, so the list holds all candidates
    // and not just those up to a match.
    static_cast<std::vector<std::string> *>(user)->push_back(path);
    return 0;
}

TEST(DpplBoardDocument, CandidatesInSearchOrder) {
    std::vector<std::string> tried;
    VisitBoardDocumentCandidates("/d", "F", 1, "139.22 build 7", record, &tried);
    std::vector<std::string> expected;
    // These are the hexadecimal digits with bit 1 set, since the form factor is 1. For each digit
    // the revisions run from the board's own down to 0, then comes the name without revision: 24
    // names. Text after the revision is ignored.
    for (const char *b : {"2", "3", "6", "7", "A", "B", "E", "F"}) {
        for (int r = 22; r >= 0; --r)
            expected.push_back(std::string("/d/F_") + b + "_DPPCode139-" + std::to_string(r) +
                               ".xml");
        expected.push_back(std::string("/d/F_") + b + "_DPPCode139.xml");
    }
    for (int r = 22; r >= 0; --r)
        expected.push_back("/d/F_DPPCode139-" + std::to_string(r) + ".xml");
    expected.push_back("/d/F_DPPCode139.xml");
    EXPECT_EQ(tried, expected);

    tried.clear();
    // Form factor 4 would need bit 4, which no single hexadecimal digit has. What remains are the
    // last 24 names of the list above.
    VisitBoardDocumentCandidates("/d", "F", 4, "139.22", record, &tried);
    // Form factor 4 matches no b: the family's own documents only.
    expected.erase(expected.begin(), expected.end() - 24);
    EXPECT_EQ(tried, expected);
    // A huge revision from a board is bounded.
    VisitBoardDocumentCandidates("/d", "F", 0, "139.99999999", record, &tried);
    // The list was not emptied, so the 24 names from before count too. Without a bound on the
    // revision the visit would produce names by the million.
    EXPECT_LT(tried.size(), 8u * 300u);
}

TEST(DpplBoardDocument, ChoiceByFamilyFormFactorAndRevision) {
    // The expected document is recognised by the default value it gives to one parameter.
    struct Case {
        uint32_t family, formFactor;
        const char *firmware;
        double defval; // 0: no document
    };
    const Case cases[] = {
        {7, 0, "139.7", 5}, // F_3_DPPCode139-5 at b = 3 before the generic one
        {7, 1, "139.4", 9}, // revision below 5: the generic document
        {7, 2, "139.7", 9}, // b = 3 does not match form factor 2
        {7, 4, "139.7", 9}, // form factor 4: the family's own document
        {8, 0, "139.7", 0}, // family not defined
        {7, 0, "138.7", 0}, // no document for DPP code 138
        {7, 0, "140.0", 0}, // a document that does not parse
    };
    for (const Case &c : cases) {
        dppltest::TestContext board;
        board->BrdDescr.BoardInfo.FamilyCode = c.family;
        board->BrdDescr.BoardInfo.FormFactor = c.formFactor;
        std::strcpy(board->BrdDescr.BoardInfo.AMC_FirmwareRel, c.firmware);
        // The choice needs just the three fields filled in above. A document that is found belongs
        // to the caller and is freed at the end of the round.
        xmlDocPtr doc = OpenBoardDocument(board.get());
        EXPECT_EQ(doc != nullptr, c.defval != 0) << c.firmware << " ff " << c.formFactor;
        if (doc == nullptr)
            continue;
        ParameterCollection *params =
            BuildBoardCollection(nullptr, doc, "BoardParameters", VELK_NO_ENTITY_INDEX);
        ASSERT_NE(params, nullptr);
        // The documents differ in this default: 5 stands for the one with form factor and revision
        // in its name, 9 for the generic one.
        EXPECT_DOUBLE_EQ(_pretrieve(params, DPPL_PARAM_AUTOALLOC_BUFFERS)->Value, c.defval);
        FreeCollectionWithRecords(params);
        c_xml_freefile(doc);
    }
    // A document that cannot be parsed gives null like a missing one, but has to leave a log line.
    EXPECT_NE(dppltest::logText("VELKParametersLog.txt").find("Invalid parameters document '"),
              std::string::npos);
}

} // namespace
