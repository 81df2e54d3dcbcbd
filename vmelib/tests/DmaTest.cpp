// The DMA controller link: opening, identification, link reset, reply
// packets in batches, stream faults, the kernel's restart code, interrupts.
#include "VmeFixture.h"

#include "Dma.h"
#include "DmaShim.h"

using vmetest::RegisterWrite;

class DmaTest : public VmeTest {
protected:
    void SetUp() override {
        VmeTest::SetUp();
        tree.listCounted({}); // link 0 of the counted types lands on the DMA controller
    }
    vmetest::DmaState &dma() { return tree.state().dma; }
    vmetest::Device &bridge(int node = 0) { return tree.device("dma/0/" + std::to_string(node)); }
    std::vector<RegisterWrite> userWrites() { return {dma().userWrites, dma().userWrites + dma().userWriteCount}; }
};

TEST_F(DmaTest, ControllerItselfOpensOnlyItsRegisters) {
    vmetest::setDmaRegister(dma(), true, 0, 0); // would fail the identification
    vmetest::setDmaRegister(dma(), false, 0x4000, 0x0203);
    const int32_t h = open(28, 0);
    const velkvme::DmaRecord &d = *velkvme::dmaRecordOf(*velkvme::openRecord(h));
    EXPECT_GE(d.control, 0);
    EXPECT_GE(d.user, 0);
    EXPECT_EQ(d.hostToCard, -1);
    EXPECT_EQ(d.interrupts, -1);
    EXPECT_EQ(dma().userWriteCount, 0u);
    char text[16];
    EXPECT_EQ(VELKVME_BoardFWRelease(h, text), 0);
    EXPECT_STREQ(text, "2.03");
    EXPECT_EQ(VELKVME_EraseFlashPage(h, 0), -8);
}

TEST_F(DmaTest, BridgeOpenIdentifiesAndResetsTheLink) {
    const int32_t h = open(1, 1); // port 1
    const std::vector<RegisterWrite> reset = {{4104, 1, true}, {4104, 0, true}, {4104, 1, true}, {4104, 0, true}};
    EXPECT_EQ(userWrites(), reset);
    EXPECT_EQ(tree.device("dma/1/0").registerWrites(), (std::vector<RegisterWrite>{{6, 0xFF, false}}));
    VELKVME_End(h);

    vmetest::setDmaRegister(dma(), true, 0x2004, 0x7);
    int32_t failed = -1;
    const int32_t link = 0;
    EXPECT_EQ(VELKVME_Init2(1, &link, 0, &failed), -2);
    vmetest::setDmaRegister(dma(), true, 0x2004, 0xF);
    vmetest::setDmaRegister(dma(), false, 12, 0x100); // a link error that a reset clears
    EXPECT_EQ(VELKVME_Init2(1, &link, 0, &failed), 0);
}

TEST_F(DmaTest, RepliesSplitAcrossReadsAreJoined) {
    const int32_t h = open(1, 0);
    vmetest::VmeBusState &bus = tree.state().bus;
    for (int i = 0; i < 64; ++i)
        bus.memory[i] = uint8_t(3 * i);
    std::vector<uint8_t> whole(64), split(64);
    int count = 0;
    ASSERT_EQ(VELKVME_BLTReadCycle(h, 0x00100000, whole.data(), 64, 0x0B, VELKVME_D32, &count), 0);
    dma().readLimit = 6;
    dma().packetItems = 3;
    ASSERT_EQ(VELKVME_BLTReadCycle(h, 0x00100000, split.data(), 64, 0x0B, VELKVME_D32, &count), 0);
    EXPECT_EQ(count, 64);
    EXPECT_EQ(split, whole);
    EXPECT_TRUE(std::equal(whole.begin(), whole.end(), bus.memory));
}

TEST_F(DmaTest, PacketAndStreamFaults) {
    const int32_t h = open(1, 0);
    uint32_t v = 0;
    dma().errorPackets = 1;
    EXPECT_EQ(VELKVME_ReadCycle(h, 0x00100000, &v, 0x09, VELKVME_D32), -2);
    dma().oversizePackets = 1;
    EXPECT_EQ(VELKVME_ReadCycle(h, 0x00100000, &v, 0x09, VELKVME_D32), -2);
    // A failed stream write is reported as -1, as the controller transport does.
    dma().failStreamWrites = 1;
    EXPECT_EQ(VELKVME_ReadCycle(h, 0x00100000, &v, 0x09, VELKVME_D32), -1);
    vmetest::setDmaRegister(dma(), false, 12, 0x10000); // busy, not an error: the transaction goes on
    EXPECT_EQ(VELKVME_ReadCycle(h, 0x00100000, &v, 0x09, VELKVME_D32), 0);
    vmetest::setDmaRegister(dma(), false, 12, 0);
    dma().silentReplies = 1;
    EXPECT_EQ(VELKVME_ReadCycle(h, 0x00100000, &v, 0x09, VELKVME_D32), -5);
    EXPECT_EQ(VELKVME_ReadCycle(h, 0x00100000, &v, 0x09, VELKVME_D32), 0);
}

TEST_F(DmaTest, RestartCodeCountsAsNoDataAndBuffersAreAligned) {
    const int32_t h = open(1, 0);
    vmetest::shimDescriptor = velkvme::dmaRecordOf(*velkvme::openRecord(h))->cardToHost;
    vmetest::restartReads = 2;
    vmetest::misalignedReads = 0;
    vmetest::shimmedReads = 0;
    uint32_t v = 0;
    tree.state().bus.memory[0] = 0x42;
    EXPECT_EQ(VELKVME_ReadCycle(h, 0x00100000, &v, 0x09, VELKVME_D32), 0);
    EXPECT_EQ(v, 0x42u);
    std::vector<uint8_t> block(10000);
    int count = 0;
    EXPECT_EQ(VELKVME_BLTReadCycle(h, 0x00100000, block.data(), 10000, 0x0B, VELKVME_D32, &count), 0);
    vmetest::shimDescriptor = -1;
    EXPECT_EQ(vmetest::restartReads, 0);
    EXPECT_GT(vmetest::shimmedReads, 3);
    EXPECT_EQ(vmetest::misalignedReads, 0);
}

TEST_F(DmaTest, InterruptsOfNodeSix) {
    const int32_t h = open(1, 0, 6);
    dma().userWriteCount = 0;
    vmetest::setDmaRegister(dma(), false, 8, 0x8);
    ASSERT_EQ(VELKVME_IRQEnable(h, 0x05), 0);
    EXPECT_EQ(userWrites(), (std::vector<RegisterWrite>{{8, 0, true}, {0x38, 0x050000, true}}));
    dma().userWriteCount = 0;
    ASSERT_EQ(VELKVME_IRQDisable(h, 0x01), 0);
    EXPECT_EQ(userWrites(), (std::vector<RegisterWrite>{{8, 8, true}, {0x38, 0x040000, true}}));
    bridge(6).reg[5] = 1;
    EXPECT_EQ(VELKVME_IRQWait(h, 1, 10), 0);
    bridge(6).reg[5] = 0;
    EXPECT_EQ(VELKVME_IRQWait(h, 1, 10), -5);
}
