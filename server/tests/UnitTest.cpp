// Pieces of the server that need no process: connection records, reply
// framing, the list.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "SRVConnection.h"
#include "SRVList.h"
#include "SRVProtocol.h"

namespace {

// Builds a zeroed record with the given fields. The chain node is fixed at 3, so the conversion
// test can see it come through unchanged. An address that is too long is cut and still ends with a
// null byte.
ConnectionRecord record(int16_t type, int16_t link, int32_t pid, uint32_t base,
                        const char *address = "") {
    ConnectionRecord r{};
    r.linkType = type;
    r.linkNumber = link;
    r.pid = pid;
    r.chainNode = 3;
    r.vmeBaseAddress = base;
    std::snprintf(r.address, sizeof r.address, "%s", address);
    return r;
}

// A record and the library link type, link number and path it must turn into.
struct Conversion {
    ConnectionRecord in;
    uint32_t linkType;
    uint32_t linkNumber;
    const char *path;
};

TEST(ServerConnection, RecordsConvertToLibraryParameters) {
    // A link number of -1 makes the PID take its place, while a real link number wins over the
    // PID: link 2 with PID 9 gives 2. For types 0 and 3 a non-zero base address changes the
    // library link type, and without one the path can get a kor2 prefix. With both numbers at -1
    // the unsigned result is 0xFFFFFFFF.
    const std::vector<Conversion> cases = {
        {record(0, 2, 9, 0), 0, 2, ""},
        {record(0, -1, 5, 0x32100000), 7, 5, ""},
        {record(0, -1, 5, 0), 0, 5, "kor2://localhost/usb/5"},
        {record(1, 1, 0, 0x1000), 1, 1, ""},
        {record(1, -1, 4, 0), 1, 4, ""},
        {record(2, -1, 3, 0), 5, 3, ""},
        {record(3, 0, 0, 0, "10.0.0.7"), 0, 0, "kor2://10.0.0.7"},
        {record(3, 0, 0, 0x5000, "10.0.0.7"), 6, 0, "10.0.0.7"},
        {record(1, -1, -1, 0), 1, 0xFFFFFFFFu, ""},
    };
    for (const auto &c : cases) {
        const ConnectionParameters p = toConnectionParameters(c.in);
        EXPECT_EQ(p.LinkType, c.linkType) << c.in.linkType << "/" << c.in.linkNumber;
        EXPECT_EQ(p.LinkNum, c.linkNumber);
        EXPECT_STREQ(p.Path, c.path);
        EXPECT_EQ(p.ChainNode, 3u);
        EXPECT_EQ(p.VMEBaseAddress, c.in.vmeBaseAddress);
    }
}

TEST(ServerConnection, InvalidRecordsAreRecognised) {
    // Neither a link number nor a PID is given. PID 0, in the last check, does count as given.
    EXPECT_FALSE(describeConnection(record(0, -1, -1, 0), "Adding"));
    EXPECT_FALSE(describeConnection(record(5, 0, 0, 0), "Adding"));
    EXPECT_TRUE(describeConnection(record(4, 0, 0, 0), "Adding")) << "multichannel analyser";
    EXPECT_TRUE(describeConnection(record(0, -1, 0, 0), "Checking"));
}

TEST(ServerReply, FramingIsByteExact) {
    ReplyWriter reply;
    reply.u16(7);
    const std::vector<uint8_t> ok = reply.finish(6, 0, true);
    // The length field, 6, counts the bytes after it: 03 and a 16-bit result, then 04 and the
    // 16-bit value 7. The failed reply below drops the value, so its length is 3, and -11 is sent
    // as FF F5.
    EXPECT_EQ(ok, (std::vector<uint8_t>{0xB5, 0xC0, 0, 0, 0, 6, 0, 0, 0, 6, 0x03, 0, 0, 0x04, 0, 7}));
    ReplyWriter failed;
    failed.u16(7);
    EXPECT_EQ(failed.finish(6, -11, false),
              (std::vector<uint8_t>{0xB5, 0xC0, 0, 0, 0, 6, 0, 0, 0, 3, 0x03, 0xFF, 0xF5}));
}

TEST(ServerReply, ReplyOverTheLimitIsAnsweredWithSerializeError) {
    ReplyWriter reply;
    reply.u16(1);
    uint8_t one = 0;
    // Refused before a byte is read: the array would exceed the reply limit.
    reply.u8Array(&one, C_PACKET_REPLY_MAX);
    EXPECT_FALSE(reply.ok());
    // The overflow replaces the result 0 passed in with -5 (FF FB), and the value already written
    // is dropped.
    EXPECT_EQ(reply.finish(25, 0, true),
              (std::vector<uint8_t>{0xB5, 0xC0, 0, 0, 0, 25, 0, 0, 0, 3, 0x03, 0xFF, 0xFB}));
}

TEST(ServerList, AppendKeepsOrderAndEndsEverywhere) {
    List_t *list = listNew();
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(listEmpty(list));
    int values[3] = {1, 2, 3};
    for (int &v : values)
        ASSERT_EQ(listAppend(list, &v), 0);
    std::vector<int> seen;
    for (List_t *n = list->first; n != nullptr; n = n->next) {
        seen.push_back(*static_cast<int *>(n->data));
        // The list handle is itself a List_t without data in this walk: nodes point back to it
        // through first, and its own first is the first node.
        EXPECT_EQ(n->first, list);
        // Nodes appended early must also follow the end of the list, so an append has to update
        // all of them.
        EXPECT_EQ(*static_cast<int *>(n->last->data), 3);
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(listAppend(list, nullptr), -1);
    // The data are elements of a local array and must not be freed with the list.
    listFree(list, nullptr);
}

} // namespace
