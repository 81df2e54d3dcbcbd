// Link selection of the counted board types: PCI controller links from
// "/proc/ronvik", then PCIe controllers found as "ronsel" devices, then DMA.
#include "VmeFixture.h"

#include "LinkSelection.h"

#include <cstring>

using vmetest::ProcEntry;

namespace {

struct Selected {
    bool ok;
    int32_t kind, controller, port;
    bool operator==(const Selected &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Selected &s) {
    return os << (s.ok ? "ok" : "failed") << " kind " << s.kind << " controller " << s.controller << " port "
              << s.port;
}

Selected select(int32_t link) {
    velkvme::VMELinkRecord r{1, -1, link, 0, 0, -1, -1, nullptr, -1, nullptr};
    const bool ok = velkvme::selectCountedLink(r);
    return {ok, r.linkKind, r.controller, r.port};
}

} // namespace

class LinkSelectionTest : public VmeTest {
protected:
    void proc(ProcEntry entry, const char *text = "", uint32_t mode = 0444, uint32_t uid = 0) {
        tree.state().procEntry = entry;
        std::strcpy(tree.state().procText, text);
        tree.state().procMode = mode;
        tree.state().procUid = uid;
    }
};

TEST_F(LinkSelectionTest, PcieControllersThenDma) {
    proc(ProcEntry::Absent);
    tree.listCounted({0, 17, 64, 100});
    EXPECT_EQ(select(0), (Selected{true, 5, 0, 0}));
    EXPECT_EQ(select(5), (Selected{true, 5, 1, 1}));
    EXPECT_EQ(select(7), (Selected{true, 5, 1, 3}));
    EXPECT_EQ(select(8), (Selected{true, 7, 0, 0}));
    EXPECT_EQ(select(13), (Selected{true, 7, 1, 1}));
}

TEST_F(LinkSelectionTest, PciLinksComeFirst) {
    proc(ProcEntry::File, "controllers\n3\n");
    tree.listCounted({0});
    EXPECT_EQ(select(2), (Selected{true, 4, 2, 0}));
    EXPECT_EQ(select(3), (Selected{true, 5, 0, 0}));
    EXPECT_EQ(select(7), (Selected{true, 7, 0, 0}));
}

TEST_F(LinkSelectionTest, UnusableProcEntryFailsTheSelection) {
    tree.listCounted({});
    struct Case {
        ProcEntry entry;
        const char *text;
        uint32_t mode, uid;
        bool ok;
    } cases[] = {
        {ProcEntry::Directory, "", 0555, 0, false},
        {ProcEntry::File, "2\n", 0000, 0, false},      // owner may not read, also as root
        {ProcEntry::File, "2\n", 0044, 12345, true},   // another owner, our group: the group bit counts
        {ProcEntry::File, "2\n", 0404, 12345, false},
        {ProcEntry::File, "two\n", 0444, 0, false},
        {ProcEntry::File, "1\n-2\n", 0444, 0, false},
        {ProcEntry::File, "", 0444, 0, false},
    };
    for (const Case &c : cases) {
        proc(c.entry, c.text, c.mode, c.uid);
        EXPECT_EQ(select(0).ok, c.ok) << c.text << " mode " << std::oct << c.mode;
    }
}

TEST_F(LinkSelectionTest, EighthPcieControllerFailsTheSelection) {
    proc(ProcEntry::Absent);
    tree.listCounted({0, 64, 128, 192, 256, 320, 384});
    EXPECT_EQ(select(27), (Selected{true, 5, 6, 3}));
    tree.listCounted({0, 64, 128, 192, 256, 320, 384, 448});
    EXPECT_FALSE(select(0).ok);
}

TEST_F(LinkSelectionTest, DeviceMinorsFollowControllerPortAndNode) {
    proc(ProcEntry::Absent);
    tree.listCounted({0, 64});
    vmetest::Device &pcie = tree.device("dev/ronsel_83");
    int32_t h = -1;
    const int32_t link = 6; // controller 1, port 2
    ASSERT_EQ(VELKVME_Init2(1, &link, 3, &h), 0);
    EXPECT_EQ(pcie.writeCount, 1u);

    proc(ProcEntry::File, "3\n");
    vmetest::Device &pci = tree.device("dev/ronvik_37");
    const int32_t pciLink = 2;
    ASSERT_EQ(VELKVME_Init2(1, &pciLink, 5, &h), 0);
    EXPECT_EQ(pci.writeCount, 1u);

    // Another node on the same link is another handle with its own lock.
    ASSERT_EQ(VELKVME_Init2(1, &pciLink, 6, &h), 0);
    EXPECT_EQ(tree.device("dev/ronvik_38").writeCount, 1u);
}

TEST_F(LinkSelectionTest, FailedSelectionGivesCommunicationError) {
    proc(ProcEntry::Directory);
    int32_t h = -1;
    const int32_t link = 0;
    EXPECT_EQ(VELKVME_Init2(1, &link, 0, &h), -2);
    EXPECT_EQ(VELKVME_End(0), -4);
}
