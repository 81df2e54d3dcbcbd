#pragma once

#include <QWidget>

class DataProcessCh;
class GraphWindowView;
class QButtonGroup;
class QDoubleSpinBox;
class QRadioButton;
class QSpinBox;

// The settings panel of a count-rate graph window: dwell time, X-axis mode
// with its interval, and the view mode shared by every graph window. Each
// change goes straight to the store (the current channel's record, the view
// mode to the store itself); the panel keeps no copy.
class SettingsGraphWidget : public QWidget {
    Q_OBJECT
public:
    // Switches the view of every graph window back to rate versus time.
    SettingsGraphWidget(QWidget *parent, GraphWindowView *window);

    void setStyle(const QString &frameStyle, const QString &fontStyle);
    // The controls from the store, for the window's current channel.
    void updateValues();
    void setViewModeEnabled(bool on);

    QDoubleSpinBox *dwellTimeBox() const { return dwellTime; }
    QSpinBox *t0Box() const { return t0; }
    QSpinBox *t1Box() const { return t1; }
    QSpinBox *recentBox() const { return recent; }
    QRadioButton *timeIntervalButton() const { return timeInterval; }
    QRadioButton *mostRecentButton() const { return mostRecent; }
    QRadioButton *graphButton() const { return graph; }
    QRadioButton *histogramButton() const { return histogram; }

signals:
    // Every stored change but the dwell time.
    void parameterChanged();

public slots:
    void DwellTime_Changed();
    void T0_Changed();
    void T1_Changed();
    void Trecent_Changed();
    void XaxisRecent_Toggled(bool on);
    void XaxisInterval_Toggled(bool on);
    void ViewGraph_Toggled(bool on);
    void ViewHisto_Toggled(bool on);

private:
    void buildForm();
    // The window's channel record of the store; null when it has none.
    DataProcessCh *record() const;
    // Stores the X-axis mode (0 interval, 1 most recent) and enables its spin boxes.
    void setXAxisMode(int mode);

    GraphWindowView *window;
    QDoubleSpinBox *dwellTime;
    QSpinBox *t0;
    QSpinBox *t1;
    QSpinBox *recent;
    QRadioButton *timeInterval;
    QRadioButton *mostRecent;
    QRadioButton *graph;
    QRadioButton *histogram;
    QButtonGroup *xAxisGroup;
    QButtonGroup *viewGroup;
};
