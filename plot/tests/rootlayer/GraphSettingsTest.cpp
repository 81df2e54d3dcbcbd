/*
 * Checks that DataProcess keeps one record per channel, virtual channels included.
 * DefineVectorsSize is called after each change in the channel count: it adds records with
 * defaults, keeps the existing ones and drops the surplus.
 */
#include "LogCapture.h"
#include "TestBoards.h"

#include "analysis/DataProcess.h"
#include "dpp/VirtualChannel.h"
#include "dpp/Configuration.h"

#include <gtest/gtest.h>

TEST(GraphSettings, RecordsFollowTheChannelCountWithDefaults) {
    LogCapture log;
    Configuration config;
    Configuration::initialize_i(&config);
    DataProcess store(config);
    DataProcess::initialize_i(&store);
    EXPECT_EQ(DataProcess::i(), &store);
    EXPECT_EQ(store.mcsViewMode, 0);
    config.AddBoardAndChannels(makeTestBoard({.id = QStringLiteral("A"), .channels = 2}));
    store.DefineVectorsSize();
    ASSERT_EQ(store.channelRecords.size(), 2u);
    // This reference is used only before the next DefineVectorsSize, because a growing container
    // may move its records.
    const DataProcessCh &fresh = store.channelRecords[1];
    EXPECT_EQ(fresh.dwellTime, 1.0);
    EXPECT_EQ(fresh.xAxisMode, 1);
    EXPECT_EQ(fresh.t0, 0.0);
    EXPECT_EQ(fresh.t1, 100.0);
    EXPECT_EQ(fresh.tRecent, 100.0);

    store.channelRecords[1].dwellTime = 5.0;
    config.AddVirtualChannel(new VirtualChannel(0));
    store.DefineVectorsSize();
    ASSERT_EQ(store.channelRecords.size(), 3u);
    EXPECT_EQ(store.channelRecords[1].dwellTime, 5.0);
    EXPECT_EQ(store.channelRecords[2].dwellTime, 1.0);
    config.RemoveVirtualChannel(0);
    store.DefineVectorsSize();
    EXPECT_EQ(store.channelRecords.size(), 2u);
    // The global pointers are cleared before the locals they point to go out of scope.
    DataProcess::initialize_i(nullptr);
    Configuration::initialize_i(nullptr);
}
