/*
 * Checks the table of class descriptions that goes with written ROOT files. findStreamerClass
 * looks up one description by name, and its checksum and version are compared with fixed numbers.
 * streamerClosure starts from a few class names and must return those classes with everything they
 * depend on. The tests share no state and can run in any order.
 */
#include "RootStreamerInfo.h"

#include <gtest/gtest.h>

using namespace rootfile;

// Checksums as ROOT itself stored them in the reference files: the descriptions we
// write must give the same, or ROOT warns about a changed class on reading.
TEST(RootStreamerInfo, ChecksumsMatchRootsOwn) {
    const std::pair<const char *, uint32_t> expected[] = {
        {"TObject", 2417737773u},
        {"TNamed", 3753331260u},
        {"TAttLine", 2483504457u},
        {"TAttFill", 4292422290u},
        {"TAttMarker", 689802220u},
        {"TAttAxis", 1550843710u},
        {"TAxis", 1514761840u},
        {"TH1", 473383108u},
        {"TH1D", 4189148831u},
        {"TArrayD", 1899622196u},
        {"TGraph", 100136037u},
        {"TList", 1774568379u},
        {"TObjArray", 2845730130u},
        {"TCollection", 1474546588u},
        {"TTree", 1919213695u},
        {"TBranch", 278366892u},
        {"TLeaf", 1830715730u},
        {"TLeafS", 353169103u},
        {"TLeafI", 2120920601u},
        {"TLeafL", 3727820898u},
        {"TLeafD", 294553462u},
        {"TLeafElement", 2689566867u},
        {"ROOT::TIOFeatures", 446770960u},
    };
    for (auto [name, checksum] : expected) {
        const StreamerClass *cls = findStreamerClass(name);
        // Asserted because the next line dereferences it. A missing class ends the test, while a
        // wrong checksum lets the loop go on to the remaining classes.
        ASSERT_NE(cls, nullptr) << name;
        EXPECT_EQ(cls->checksum, checksum) << name;
    }
}

TEST(RootStreamerInfo, ClosureHoldsBasesAndMembersOnce) {
    // The roots overlap on purpose: TH1D and TH2I both lead to TH1 and its bases, so a walk that
    // did not remember visited classes would list those twice.
    auto classes = streamerClosure({"TH1D", "TH2I", "TGraphErrors"});
    std::set<std::string> names;
    for (const auto *c : classes)
        EXPECT_TRUE(names.insert(c->name).second) << c->name << " listed twice";
    for (const char *needed :
         {"TH1D", "TH1", "TNamed", "TObject", "TAttLine", "TAttFill", "TAttMarker", "TAxis",
          "TAttAxis", "TH2", "TH2I", "TGraph", "TGraphErrors"})
        EXPECT_TRUE(names.count(needed)) << needed;
    // Arrays stream themselves: ROOT lists no record for them.
    EXPECT_FALSE(names.count("TArrayD"));
    // Bases come before the classes built on them.
    auto pos = [&](const char *n) {
        // Gives the position in the list, or the list's size for an absent name. An absent derived
        // class would therefore satisfy the comparisons below, but the loop over the needed names
        // has already reported it.
        return std::find_if(classes.begin(), classes.end(),
                            [&](const StreamerClass *c) { return c->name == n; }) -
               classes.begin();
    };
    EXPECT_LT(pos("TH1"), pos("TH1D"));
    EXPECT_LT(pos("TGraph"), pos("TGraphErrors"));
}

// Pins the version numbers, so a deliberate change of one in the table needs the same change here.
TEST(RootStreamerInfo, OwnClassesCarryTheirVersions) {
    EXPECT_EQ(findStreamerClass("CalibrationPoint")->version, 3);
    EXPECT_EQ(findStreamerClass("CalibrationCoefficient")->version, 6);
    EXPECT_EQ(findStreamerClass("RegionOfInterest")->version, 29);
}
