// The board document chosen for a board kind, in a data folder of this program's own
// (VELKDPPDIGITIZERDIR points at a copy of tests/data in the build tree).
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace {

// The document the last open reported.
std::string lastChosen() {
    const std::string log = dppltest::logText("VELKParametersLog.txt");
    const std::string mark = "Parameters document is '";
    const std::size_t at = log.rfind(mark);
    if (at == std::string::npos)
        return "";
    const std::size_t from = at + mark.size();
    return log.substr(from, log.find('\'', from) - from);
}

bool opensDocument(uint32_t family, uint32_t formFactor, const char *firmware) {
    dppltest::TestContext board;
    board->BrdDescr.BoardInfo.FamilyCode = family;
    board->BrdDescr.BoardInfo.FormFactor = formFactor;
    std::strcpy(board->BrdDescr.BoardInfo.AMC_FirmwareRel, firmware);
    xmlDocPtr doc = OpenBoardDocument(board.get());
    c_xml_freefile(doc);
    return doc != nullptr;
}

// A board kind looks for its document once; when that document is gone, the next
// candidate serves. A kind that found none looks again once the folder changed: a
// document added while the program runs serves its next open. (One test: the
// folder and the log are shared.)
TEST(DpplBoardDocument, AGoneDocumentGivesWayToTheNextCandidateAndAnAddedOneIsFound) {
    namespace fs = std::filesystem;
    const fs::path folder = c_getBasePath();
    const fs::path preferred = folder / "FAM_3_DPPCode139-7.xml";
    fs::copy_file(folder / "FAM_3_DPPCode139-5.xml", preferred,
                  fs::copy_options::overwrite_existing);

    ASSERT_TRUE(opensDocument(7, 0, "139.7"));
    EXPECT_EQ(lastChosen(), preferred.string());
    ASSERT_TRUE(opensDocument(7, 0, "139.7")); // chosen before: the same one
    EXPECT_EQ(lastChosen(), preferred.string());

    fs::remove(preferred);
    ASSERT_TRUE(opensDocument(7, 0, "139.7"));
    EXPECT_EQ(lastChosen(), (folder / "FAM_3_DPPCode139-5.xml").string());

    for (int attempt = 0; attempt < 2; ++attempt)
        EXPECT_FALSE(opensDocument(7, 0, "138.7")) << attempt;
    const fs::path added = folder / "FAM_3_DPPCode138-7.xml";
    fs::copy_file(folder / "FAM_3_DPPCode139-5.xml", added, fs::copy_options::overwrite_existing);
    EXPECT_TRUE(opensDocument(7, 0, "138.7"));
    EXPECT_EQ(lastChosen(), added.string());
    fs::remove(added);
}

} // namespace
