#pragma once

#include "common/Enumerations.h"

#include <QString>
#include <QWidget>

class QLabel;

// The read-only cut display of a histogram window's tool bar: which cut the
// plot is subject to and the low and high edges of the current channel's
// cut, each with its unit (red while the channel's energy axis is
// calibrated). It keeps no cut state: every refresh reads the store.
class CCutDefinitionPanel : public QWidget {
public:
    CCutDefinitionPanel(QWidget *parent, const QString &styleSheet);

    // "CUTS->" for the PSD-energy and energy-energy plots, "CUT->" otherwise.
    void setCutText(plotType_t plot);
    // The edge texts of the plot type's cut variables for the channel; a
    // channel or partner outside the store is left out.
    void setCutxLxH(plotType_t plot, unsigned int channel);
    void resetCutxLxH();

    QString cutText() const;
    QString lowText() const;
    QString highText() const;

private:
    QLabel *cutLabel;
    QLabel *lowLabel;
    QLabel *highLabel;
};
