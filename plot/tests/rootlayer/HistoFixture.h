/*
 * Installs a Configuration with two boards as the global instance for each CTHisto test and offers
 * helpers that bring edges and coefficients into comparable form.
 */
#pragma once

#include "LogCapture.h"
#include "TestBoards.h"

#include "dpp/Configuration.h"
#include "root/CTHisto.h"

#include <gtest/gtest.h>

#include <vector>

// Board 0: 8 PHA channels (absolute 0-7); board 1: 8 PSD channels (8-15).
class HistoFixture : public ::testing::Test {
protected:
    void SetUp() override {
        Configuration::initialize_i(&config);
        // The order matters: the board added first gets the lower channel numbers.
        config.AddBoardAndChannels(
            makeTestBoard({.id = QStringLiteral("A"), .label = QStringLiteral("A")}));
        config.AddBoardAndChannels(makeTestBoard(
            {.id = QStringLiteral("B"), .label = QStringLiteral("B"), .firmware = DPP_PSD}));
    }
    void TearDown() override { Configuration::initialize_i(nullptr); }

    static std::vector<double> edges(const QVector<double> &v) { return {v.begin(), v.end()}; }
    static std::vector<double> histoEdges(const velk::root::Axis &a) {
        std::vector<double> e;
        // The low edge of the overflow bin, nbins + 1, is the upper edge of the last bin, so 4
        // bins give 5 edges.
        for (int i = 1; i <= a.GetNbins() + 1; ++i)
            e.push_back(a.GetBinLowEdge(i));
        return e;
    }
    static CalibrationCoefficient coefficients(double c0, double c1, double c2) {
        CalibrationCoefficient c;
        c.setCoefficient({c0, c1, c2}, QStringLiteral("keV"));
        return c;
    }

    LogCapture log;
    Configuration config;
};
