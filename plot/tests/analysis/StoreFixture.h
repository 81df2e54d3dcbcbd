#pragma once

#include "LogCapture.h"
#include "TestBoards.h"

#include "analysis/DataProcess.h"
#include "dpp/VirtualChannel.h"
#include "dpp/Configuration.h"
#include "guiIO/StdOut.h"

#include <gtest/gtest.h>

#include <memory>

// Board A: 8 PHA channels (absolute 0-7); board B: 8 PSD channels (8-15);
// both sample every 2 ns. The store is installed with every channel built;
// controller lines are collected in `reports`.
class StoreFixture : public ::testing::Test {
protected:
    StoreFixture() {
        CommandSTDout::setSink([this](const QByteArray &bytes) {
            reports += QString::fromUtf8(bytes);
            return true;
        });
        reporter = std::make_unique<CommandSTDout>();
        reports.clear(); // the ready sign
        Configuration::initialize_i(&config);
        config.AddBoardAndChannels(makeTestBoard({.id = "A", .label = "A"}));
        config.AddBoardAndChannels(makeTestBoard({.id = "B", .label = "B", .firmware = DPP_PSD}));
        DataProcess::initialize_i(&store);
    }
    ~StoreFixture() override {
        store.EmptyVectors();
        DataProcess::initialize_i(nullptr);
        Configuration::initialize_i(nullptr);
        reporter.reset();
        CommandSTDout::setSink({});
    }

    void build() {
        store.DefineVectorsSize();
        for (unsigned ch = 0; ch < config.GetTotalNumberOfChannels(); ++ch)
            store.InitializeChannel(ch);
    }
    void addVirtualChannel() { addTestVirtualChannel(config); }
    DPPBoard &board(int i) { return *config.boards[i]; }

    LogCapture log;
    QString reports;
    std::unique_ptr<CommandSTDout> reporter;
    Configuration config;
    DataProcess store{config};
};
