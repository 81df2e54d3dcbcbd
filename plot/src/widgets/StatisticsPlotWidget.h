#pragma once

#include <QWidget>

#include <array>

class HistoWindowView;
class QAbstractButton;
class QButtonGroup;
class QLabel;
class QRadioButton;
class QTimer;

// The statistics side panel of a one-dimensional histogram window: real,
// live and dead time of the window's channel and its ten counters as
// counts, instantaneous or integral rates. It only formats what Statistics
// holds; data sources that do not carry a value show it as missing.
// Refreshes every 500 ms for as long as it exists.
class StatisticsPlotWidget : public QWidget {
    Q_OBJECT
public:
    // Counter rows in display order.
    enum Row {
        Input,
        PileUp,
        Saturation,
        EnergyCut,
        PsdCut,
        TimeCut,
        Singles,
        Output,
        ParticleBelow,
        ParticleAbove,
        RowCount
    };

    StatisticsPlotWidget(QWidget *parent, HistoWindowView *window);

    // Appends ";" and the font style to the time titles, counter titles and
    // mode buttons.
    void setLabelFont(const QString &fontStyle);

    QLabel *realTimeLabel() const { return timeValues[0]; }
    QLabel *liveTimeLabel() const { return timeValues[1]; }
    QLabel *deadTimeLabel() const { return timeValues[2]; }
    QLabel *titleLabel(Row row) const { return titles[row]; }
    QLabel *valueLabel(Row row) const { return values[row]; }
    QRadioButton *modeButton(int id) const { return modeButtons[id]; }

public slots:
    void updateStatisticsLabel();
    void statType_toggled(QAbstractButton *button, bool checked);

private:
    void buildForm();

    std::array<QLabel *, 3> timeTitles{};
    std::array<QLabel *, 3> timeValues{};
    std::array<QRadioButton *, 3> modeButtons{};
    std::array<QLabel *, RowCount> titles{};
    std::array<QLabel *, RowCount> values{};
    QButtonGroup *modes;
    QTimer *refresh;
    HistoWindowView *window;
};
