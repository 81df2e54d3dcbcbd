/*
 * Stands in for the histogram window in panel tests: its getters return public fields that a test
 * sets directly, while cut selection is fixed to false and the two commands do nothing.
 */
#pragma once

#include "widgets/ChannelQComboBox.h"
#include "root/CTHisto.h"
#include "canvas/HistoWindowView.h"

// What the panels ask of their window, set by the test.
class FakeHistoWindow : public HistoWindowView {
public:
    unsigned getCurrentHistoIndex() const override { return channel; }
    CTHisto *getHistoFreeze() const override { return frozen; }
    plotType_t getType() const override { return type; }
    ChannelQComboBox *getComSourceChannel() const override { return source; }
    bool is_initialize_state() const override { return initializing; }
    bool is_roiSelection_state() const override { return roiSelection; }
    bool is_cutSelection_state() const override { return false; }
    void rootMouseReleased() override {}
    void exit_calib_cut_roi_states() override {}

    unsigned channel = 0;
    plotType_t type = ENERGY;
    // Not owned; this pointer and `source` stay null until a test sets them.
    CTHisto *frozen = nullptr;
    ChannelQComboBox *source = nullptr;
    bool initializing = false;
    bool roiSelection = false;
};
