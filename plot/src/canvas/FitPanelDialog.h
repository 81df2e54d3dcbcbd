#pragma once

#include "core/Function.h"
#include "core/Histogram1D.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <vector>

class CTHisto;
class QComboBox;
class QLabel;

// The fit panel of a frozen histogram or of a count-rate histogram: one of
// "gaus", "pol1", "pol2" and "expo" fitted over the range the histogram
// shows. The curve and a fit box join the histogram's drawing; the owning
// window redraws on `fitted` and removes them when it leaves its fit state.
class FitPanelDialog : public QDialog {
    Q_OBJECT

public:
    using Functions = std::vector<std::unique_ptr<velk::root::Function>>;
    // The histogram to fit, asked at each fit (null: nothing to fit).
    using Target = std::function<const velk::root::Histogram1D *()>;

    FitPanelDialog(CTHisto &histo, QWidget *parent = nullptr);
    // The fit replaces what `functions` holds.
    FitPanelDialog(Target target, Functions &functions, QWidget *parent = nullptr);

    QComboBox *functionChoice() const { return choice; }
    QLabel *resultLabel() const { return result; }

signals:
    void fitted();

public slots:
    // Fits the chosen function; a failed fit leaves the earlier one.
    void fit();

private:
    Target target;
    Functions &functions;
    QComboBox *choice;
    QLabel *result;
};
