// Boards in the server: adding from connection records and dump files,
// board information, checks, status, closing, the 20-board limit.
#include <string>

#include <gtest/gtest.h>

#include "ConnectedServer.h"
#include "ServerProcess.h"
#include "TestValues.h"

namespace srvtest {
namespace {

// Each test sends numbered commands through the connection that ConnectedServer provides, then
// checks the result code, the typed reply values by position and in places the server's log.
// Command 4 fills a board slot and answers its handle, which later commands pass to name the
// board, while command 19 empties the slots again. Handles and channel totals live in the server,
// so the order of the adds inside a test decides the numbers it expects. The board-limit test at
// the end starts its own server on a bench written for it.
class ServerBoards : public ConnectedServer {};

TEST_F(ServerBoards, AddedBoardsGetHandlesInOrderAndFirstChannels) {
    const Reply psd = call(client_, 4, connection(0, 0));
    ASSERT_EQ(psd.result, 0);
    EXPECT_EQ(as<uint16_t>(psd, 0), 0);
    // The second value is the board's channel count; the third is the number of channels on the
    // boards added before it, here none.
    EXPECT_EQ(as<uint16_t>(psd, 1), 8);
    EXPECT_EQ(as<uint16_t>(psd, 2), 0);
    const Reply pha = call(client_, 4, connection(0, 1));
    ASSERT_EQ(pha.result, 0);
    EXPECT_EQ(as<uint16_t>(pha, 0), 1);
    EXPECT_EQ(as<uint16_t>(pha, 1), 16);
    // Board 0 took channels 0 to 7, so this board's 16 channels start at 8 and run to 23.
    EXPECT_EQ(as<uint16_t>(pha, 2), 8);
    EXPECT_NE(server_.serverLog().find("Connected to board SIMC16PHA_1002 with"), std::string::npos);
}

TEST_F(ServerBoards, BoardInformationFollowsTheDescriptor) {
    ASSERT_EQ(call(client_, 4, connection(0, 1)).result, 0);
    // The board sits on link 1 but was added first, so its handle is 0: handles count adds, not
    // links.
    const Reply info = call(client_, 6, {int32_t{0}});
    ASSERT_EQ(info.result, 0);
    // The checks below read by position, so a value added or dropped in the reply has to stop the
    // test here.
    ASSERT_EQ(info.values.size(), 25u);
    EXPECT_EQ(as<Text>(info, 0).text, "SIMC16PHA");
    EXPECT_EQ(as<int32_t>(info, 1), 5716);
    EXPECT_EQ(as<uint16_t>(info, 2), 16);       // channels
    EXPECT_EQ(as<uint16_t>(info, 4), 4);        // main firmware 4.10
    EXPECT_EQ(as<uint16_t>(info, 5), 10);
    EXPECT_EQ(as<uint16_t>(info, 7), 139);      // channel firmware 139.140
    EXPECT_EQ(as<uint16_t>(info, 8), 140);
    EXPECT_EQ(as<Text>(info, 10).text, "");     // no front-end firmware texts
    EXPECT_EQ(as<uint32_t>(info, 12), 1002u);   // serial number
    EXPECT_EQ(as<uint16_t>(info, 13), 14);      // family
    EXPECT_EQ(as<uint16_t>(info, 17), 14);      // ADC resolution
    EXPECT_EQ(as<uint16_t>(info, 18), 4000);    // sampling period in ps
}

TEST_F(ServerBoards, InvalidHandlesAreRefusedBeforeAnyWork) {
    ASSERT_EQ(call(client_, 4, connection(0, 0)).result, 0);
    // With one board added only handle 0 is valid: 1 is the first empty slot, -1 lies below the
    // range, and 20 is the first index past the 20 slots.
    for (int32_t handle : {1, -1, 20, 1 << 20})
        EXPECT_EQ(call(client_, 6, {handle}).result, -11) << handle;
    EXPECT_NE(server_.log("SRV_CommonLog.txt").find("Invalid Handle 1"), std::string::npos);
}

TEST_F(ServerBoards, InvalidConnectionRecordsAreRefused) {
    // The add and the check share the code -51 for a bad record, but each writes its own log line.
    EXPECT_EQ(call(client_, 4, connection(0, -1, -1)).result, -51);
    EXPECT_EQ(call(client_, 4, connection(9, 0)).result, -51);
    EXPECT_NE(server_.serverLog().find("No Adding, invalid connection parameters"), std::string::npos);
    const Reply check = call(client_, 34, connection(0, -1, -1));
    EXPECT_EQ(check.result, -51);
    EXPECT_EQ(check.values.size(), 3u) << "command 34 always carries its values";
    EXPECT_NE(server_.serverLog().find("No Checking, invalid connection parameters"),
              std::string::npos);
    EXPECT_EQ(call(client_, 34, connection(4, 0)).result, -51) << "no record leads to an analyser";
}

TEST_F(ServerBoards, BoardThatCannotOpenAnswersMappedCode) {
    // The record itself is well formed, so it passes the parameter check and fails only when the
    // board is opened, as the log line with T=0, L=7 shows.
    const Reply reply = call(client_, 4, connection(0, 7)); // nothing on link 7
    EXPECT_NE(reply.result, 0);
    EXPECT_TRUE(reply.values.empty());
    EXPECT_NE(server_.serverLog().find("opening digitizer with parameters T=0, L=7"),
              std::string::npos);
    EXPECT_EQ(call(client_, 4, connection(0, 0)).result, 0) << "a failed add leaves the slot free";
    // Had the failed add kept slot 0, the two later boards would get handles 1 and 2 instead of 0
    // and 1.
    EXPECT_EQ(as<uint16_t>(call(client_, 4, connection(0, 1)), 0), 1);
}

TEST_F(ServerBoards, CheckBoardReportsIdentityWithoutAdding) {
    const Reply check = call(client_, 34, connection(0, 1));
    ASSERT_EQ(check.result, 0);
    EXPECT_EQ(as<uint32_t>(check, 0), 1002u);
    EXPECT_EQ(as<Text>(check, 1).text, "SIMC16PHA");
    // This is the first half of the channel firmware 139.140 that command 6 reports for the same
    // board.
    EXPECT_EQ(as<int32_t>(check, 2), 139);
    // Handle 0 is still refused, which proves that the check filled no slot.
    EXPECT_EQ(call(client_, 6, {int32_t{0}}).result, -11);
    EXPECT_EQ(call(client_, 34, connection(0, 0)).result, 0); // firmware 131 is accepted
}

TEST_F(ServerBoards, CloseBoardsEmptiesEverySlot) {
    ASSERT_EQ(call(client_, 4, connection(0, 0)).result, 0);
    ASSERT_EQ(call(client_, 4, connection(0, 1)).result, 0);
    EXPECT_EQ(call(client_, 19).result, 0);
    EXPECT_EQ(call(client_, 6, {int32_t{0}}).result, -11);
    const Reply again = call(client_, 4, connection(0, 1));
    // The closed boards had 8 + 16 = 24 channels; a total that survived closing would make this
    // board start at 24.
    EXPECT_EQ(as<uint16_t>(again, 0), 0);
    EXPECT_EQ(as<uint16_t>(again, 2), 0) << "channel totals restart after closing";
    EXPECT_EQ(call(client_, 19).result, 0);
    EXPECT_EQ(call(client_, 19).result, 0) << "closing no boards";
}

TEST_F(ServerBoards, BoardStatusAndStubCalibration) {
    ASSERT_EQ(call(client_, 4, connection(0, 0)).result, 0);
    const Reply status = call(client_, 33, {int32_t{0}});
    ASSERT_EQ(status.result, 0);
    EXPECT_EQ(as<int8_t>(status, 0), 0);
    EXPECT_EQ(as<int32_t>(status, 2), 0);
    // The value itself is not fixed, so both calls are held only to the range 0 to 16383, the span
    // of a 14-bit sample.
    for (int i = 0; i < 2; ++i) {
        const Reply cal = call(client_, 16, {int32_t{0}, int32_t{3}});
        ASSERT_EQ(cal.result, 0);
        EXPECT_GE(as<int16_t>(cal, 0), 0);
        EXPECT_LE(as<int16_t>(cal, 0), 16383);
    }
    EXPECT_EQ(call(client_, 15, {int32_t{0}, int32_t{3}}).result, 0);
    EXPECT_EQ(call(client_, 18, {int32_t{0}, int32_t{3}}).result, 0);
    // Even these stub commands look at the handle first: slot 1 is empty, so the answer is -11 and
    // not 0.
    EXPECT_EQ(call(client_, 15, {int32_t{1}, int32_t{3}}).result, -11);
    EXPECT_NE(server_.serverLog().find("Get Automatic Param. Algo status for board 0:3."),
              std::string::npos);
}

TEST_F(ServerBoards, FreeValueOnAnUnknownPathFails) {
    ASSERT_EQ(call(client_, 4, connection(0, 0)).result, 0);
    const Reply get = call(client_, 8, {int32_t{0}, Text{"no/such/register", 256}});
    // A failed read answers -1 without values, while a failed write to the same path answers -10,
    // so a client can't treat the two codes alike.
    EXPECT_EQ(get.result, -1);
    EXPECT_TRUE(get.values.empty());
    EXPECT_EQ(call(client_, 7, {int32_t{0}, Text{"no/such/register", 256}, Text{"1", 256}}).result,
              -10);
    EXPECT_NE(server_.serverLog().find("Unable to freely get value [path: 'no/such/register']"),
              std::string::npos);
}

TEST_F(ServerBoards, ReplayBoardFromAMissingFileIsRefused) {
    const std::string path = server_.dir().file("missing.dat");
    // The path travels as an int8 array without a terminating zero, not as a text value.
    const Reply reply = call(client_, 20, {std::vector<int8_t>(path.begin(), path.end())});
    EXPECT_EQ(reply.result, -7);
    EXPECT_NE(server_.serverLog().find("Adding board from file " + path + "."), std::string::npos);
    EXPECT_NE(server_.serverLog().find("opening digitizer from file " + path + "."),
              std::string::npos);
    // One character over the limit gives -6, the code for values that cannot be read, rather than
    // the -7 of a file that cannot be opened.
    EXPECT_EQ(call(client_, 20, {std::vector<int8_t>(220, 'a')}).result, -6) << "path over 219";
}

// A bench of 21 small boards on links 0..20.
std::string benchOf21() {
    std::string bench;
    // One board more than there are slots, each with its own link and serial number, so the last
    // add meets a board that exists.
    for (int link = 0; link < 21; ++link)
        bench += "[board]\nlink = " + std::to_string(link) +
                 "\nmodel = SIMT2PSD\nmodel_number = 5702\nserial = " + std::to_string(2000 + link) +
                 "\nfamily = 3\nroc = 4.22\namc = 131.12\nchannels = 2\nadc_bits = 12\n"
                 "sampling_ns = 4\nmemory_code = 2\n\n";
    return bench;
}

TEST(ServerBoardLimit, TwentyFirstBoardFindsNoSlot) {
    // Declared before the server, so the directory is removed only after the server object is
    // destroyed.
    TempDir benchDir;
    writeFile(benchDir.file("bench.ini"), benchOf21());
    ServerProcess server(Env{{"VELKSIM_BENCH", benchDir.file("bench.ini")}});
    ASSERT_TRUE(server.startReady());
    auto client = server.connect();
    for (int16_t link = 0; link < 20; ++link) {
        const Reply reply = call(client, 4, connection(0, link));
        ASSERT_EQ(reply.result, 0) << link;
        EXPECT_EQ(as<uint16_t>(reply, 0), link);
        // With two channels a board, the first channel is twice the handle: board 19 starts at 38.
        EXPECT_EQ(as<uint16_t>(reply, 2), 2 * link);
    }
    // Link 20 has a board on the bench, so -12 means that the slots are full, not that opening
    // failed.
    EXPECT_EQ(call(client, 4, connection(0, 20)).result, -12);
    // The refused add must leave the last slot usable and must not make handle 20 valid.
    EXPECT_EQ(call(client, 6, {int32_t{19}}).result, 0);
    EXPECT_EQ(call(client, 6, {int32_t{20}}).result, -11);
}

} // namespace
} // namespace srvtest
