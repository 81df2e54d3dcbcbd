#pragma once

#include "windows/HistoWindow1D.h"

// The PSD spectrum of a channel of a PSD board.
class PSDHistoWindow : public HistoWindow1D {
    Q_OBJECT

public:
    PSDHistoWindow(QWidget *parent, int idx);

protected:
    bool passesCreationTest(unsigned ch) const override;
    bool passesKeepTest(unsigned ch) const override;

private:
    void Initialize();
};
