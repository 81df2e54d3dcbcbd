/*
 * Builds the panel's controls and moves values both ways between them and the store. An edit
 * reaches a slot that writes the record of the window's current channel, or the shared view mode,
 * and then emits parameterChanged, so that listeners find the new value already stored; the dwell
 * time is stored without that signal. In the other direction updateValues copies the store into
 * the controls, and it has to be called when the current channel changes, as nothing here watches
 * for that. Channel values go through record(), which looks the record up afresh each time.
 */
#include "widgets/SettingsGraphWidget.h"

#include "analysis/DataProcess.h"
#include "widgets/SeparatorLine.h"
#include "canvas/GraphWindowView.h"

#include <QButtonGroup>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLocale>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <limits>

namespace {

constexpr int kMinimumHeight = 30;

} // namespace

SettingsGraphWidget::SettingsGraphWidget(QWidget *parent, GraphWindowView *window)
    : QWidget(parent), window(window) {
    // Has to come first: the groups and connections below use the control pointers that buildForm
    // sets.
    buildForm();
    // "." as the decimal separator and no group separators, whatever the system's.
    setLocale(QLocale(QLocale::C, QLocale::AnyCountry));
    // All four radio buttons share one parent, so without separate groups Qt would make them
    // exclusive as a single set, and choosing a view would uncheck the X-axis mode.
    xAxisGroup = new QButtonGroup(this);
    xAxisGroup->addButton(mostRecent);
    xAxisGroup->addButton(timeInterval);
    viewGroup = new QButtonGroup(this);
    viewGroup->addButton(graph);
    viewGroup->addButton(histogram);
    if (DataProcess *store = DataProcess::i())
        store->mcsViewMode = 0;
    connect(dwellTime, &QDoubleSpinBox::editingFinished, this,
            &SettingsGraphWidget::DwellTime_Changed);
    connect(timeInterval, &QRadioButton::toggled, this,
            &SettingsGraphWidget::XaxisInterval_Toggled);
    connect(t0, &QSpinBox::editingFinished, this, &SettingsGraphWidget::T0_Changed);
    connect(t1, &QSpinBox::editingFinished, this, &SettingsGraphWidget::T1_Changed);
    connect(mostRecent, &QRadioButton::toggled, this, &SettingsGraphWidget::XaxisRecent_Toggled);
    connect(recent, &QSpinBox::editingFinished, this, &SettingsGraphWidget::Trecent_Changed);
    connect(graph, &QRadioButton::toggled, this, &SettingsGraphWidget::ViewGraph_Toggled);
    connect(histogram, &QRadioButton::toggled, this, &SettingsGraphWidget::ViewHisto_Toggled);
}

void SettingsGraphWidget::buildForm() {
    setWindowTitle(QStringLiteral("Form"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("SettingsGraphFrame"));
    frame->setFrameShape(QFrame::Box);
    outer->addWidget(frame);
    auto *grid = new QGridLayout(frame);

    auto *dwellLabel = new QLabel(tr("Dwell Time (s)"), frame);
    dwellLabel->setObjectName(QStringLiteral("label_dwellTime"));
    dwellLabel->setStyleSheet(QStringLiteral("border: none"));
    dwellTime = new QDoubleSpinBox(frame);
    dwellTime->setObjectName(QStringLiteral("doubleSpinBox_dwellTime"));
    dwellTime->setMinimumSize(80, 30);
    dwellTime->setDecimals(1);
    dwellTime->setRange(0.1, 3600.0);
    dwellTime->setSingleStep(0.1);
    dwellTime->setValue(1.0);
    grid->addWidget(dwellLabel, 0, 0);
    grid->addWidget(dwellTime, 0, 1, 1, 2);
    grid->addWidget(separatorLine(frame, QStringLiteral("line"), QFrame::HLine), 1, 0, 1, 3);

    auto *xAxisLabel = new QLabel(tr("MCS x axis mode"), frame);
    xAxisLabel->setObjectName(QStringLiteral("label_xAxis"));
    xAxisLabel->setMinimumHeight(kMinimumHeight);
    grid->addWidget(xAxisLabel, 2, 0, 1, 3);
    timeInterval = new QRadioButton(tr("Time interval (s)"), frame);
    timeInterval->setObjectName(QStringLiteral("radioButton_timeInterval"));
    grid->addWidget(timeInterval, 3, 0, 1, 3);
    t0 = new QSpinBox(frame);
    t0->setObjectName(QStringLiteral("spinBox_t0"));
    // The two ranges are shifted by one, so that even the largest T0 leaves a larger T1 that can
    // be entered.
    t0->setRange(0, std::numeric_limits<int>::max() - 1);
    t0->setValue(0);
    t1 = new QSpinBox(frame);
    t1->setObjectName(QStringLiteral("spinBox_t1"));
    t1->setRange(1, std::numeric_limits<int>::max());
    t1->setValue(100);
    grid->addWidget(t0, 4, 0);
    grid->setColumnStretch(1, 1); // the spacer between T0 and T1
    grid->addWidget(t1, 4, 2);
    mostRecent = new QRadioButton(tr("Most recent (s)"), frame);
    mostRecent->setObjectName(QStringLiteral("radioButton_mostRecent"));
    grid->addWidget(mostRecent, 5, 0, 1, 3);
    recent = new QSpinBox(frame);
    recent->setObjectName(QStringLiteral("spinBox_recent"));
    recent->setRange(0, std::numeric_limits<int>::max());
    recent->setValue(100);
    recent->setGroupSeparatorShown(false);
    grid->addWidget(recent, 6, 0);
    grid->addWidget(separatorLine(frame, QStringLiteral("line_2"), QFrame::HLine), 7, 0, 1, 3);

    auto *viewLabel = new QLabel(tr("MCS view mode"), frame);
    viewLabel->setObjectName(QStringLiteral("label_view"));
    grid->addWidget(viewLabel, 8, 0, 1, 3);
    graph = new QRadioButton(tr("cps vs time"), frame);
    graph->setObjectName(QStringLiteral("radioButton_graph"));
    histogram = new QRadioButton(tr("cps histogram"), frame);
    histogram->setObjectName(QStringLiteral("radioButton_histo"));
    grid->addWidget(graph, 9, 0, 1, 3);
    grid->addWidget(histogram, 10, 0, 1, 3);
    for (QWidget *w : std::initializer_list<QWidget *>{t0, t1, recent, timeInterval, mostRecent,
                                                       graph, histogram})
        w->setMinimumHeight(kMinimumHeight);
    grid->setRowStretch(11, 1);
}

void SettingsGraphWidget::setStyle(const QString &frameStyle, const QString &fontStyle) {
    // A QLabel is also a QFrame, so the first rule matches the labels too; the QLabel rule comes
    // later and takes the border off them again. Both arguments must be plain declarations without
    // selectors.
    setStyleSheet("QFrame {" + frameStyle + ";}" + "QRadioButton {" + fontStyle + ";}" +
                  "QLabel {border: none; " + fontStyle + ";}");
}

// The bounds check covers a window index that has no record in the store. Callers must test for
// null, and the window itself must exist.
DataProcessCh *SettingsGraphWidget::record() const {
    DataProcess *store = DataProcess::i();
    const unsigned ch = window->getCurrentGraphIndex();
    return store != nullptr && ch < store->channelRecords.size() ? &store->channelRecords[ch]
                                                                 : nullptr;
}

// Setting a spin box does not emit editingFinished, so loading writes no box value back. The boxes
// round and clamp what they show: a stored dwell time of 1.26 appears as 1.3, while the record
// keeps 1.26 until the box is edited.
void SettingsGraphWidget::updateValues() {
    DataProcessCh *r = record();
    if (r == nullptr)
        return;
    dwellTime->setValue(r->dwellTime);
    t0->setValue(static_cast<int>(r->t0));
    t1->setValue(static_cast<int>(r->t1));
    recent->setValue(static_cast<int>(r->tRecent));
    // Checking a button that was unchecked fires its toggled slot, which stores the same mode
    // again, enables the matching boxes and emits parameterChanged. A mode other than 0 or 1
    // leaves the buttons as they are.
    if (r->xAxisMode == 0)
        timeInterval->setChecked(true);
    else if (r->xAxisMode == 1)
        mostRecent->setChecked(true);
    // The store exists here, since record() returned a record from it.
    const int view = DataProcess::i()->mcsViewMode;
    if (view == 0)
        graph->setChecked(true);
    else if (view == 1)
        histogram->setChecked(true);
}

void SettingsGraphWidget::setViewModeEnabled(bool on) {
    graph->setEnabled(on);
    histogram->setEnabled(on);
}

void SettingsGraphWidget::DwellTime_Changed() {
    // Takes the keyboard focus off the box once the entry is finished with Return; the value is
    // read afterwards.
    dwellTime->clearFocus();
    if (DataProcessCh *r = record())
        r->dwellTime = dwellTime->value();
}

void SettingsGraphWidget::T0_Changed() {
    t0->clearFocus();
    if (DataProcessCh *r = record())
        r->t0 = t0->value();
    emit parameterChanged();
}

void SettingsGraphWidget::T1_Changed() {
    t1->clearFocus();
    if (DataProcessCh *r = record())
        r->t1 = t1->value();
    emit parameterChanged();
}

void SettingsGraphWidget::Trecent_Changed() {
    recent->clearFocus();
    if (DataProcessCh *r = record())
        r->tRecent = recent->value();
    emit parameterChanged();
}

// The mode is stored before the signal, so that a directly connected listener already reads the
// new one. Mode 1, for example, enables the most recent box and disables T0 and T1; mode 0 does
// the reverse. The signal goes out even when the channel has no record.
void SettingsGraphWidget::setXAxisMode(int mode) {
    if (DataProcessCh *r = record())
        r->xAxisMode = mode;
    emit parameterChanged();
    recent->setEnabled(mode == 1);
    t0->setEnabled(mode == 0);
    t1->setEnabled(mode == 0);
}

// Switching buttons in the exclusive group toggles one off and the other on. Acting only on the
// one turned on stores the mode once per switch.
void SettingsGraphWidget::XaxisInterval_Toggled(bool on) {
    if (on)
        setXAxisMode(0);
}

void SettingsGraphWidget::XaxisRecent_Toggled(bool on) {
    if (on)
        setXAxisMode(1);
}

// Works like the X-axis slots, but writes to the store itself, so the choice does not depend on
// the current channel.
void SettingsGraphWidget::ViewGraph_Toggled(bool on) {
    if (!on)
        return;
    DataProcess::i()->mcsViewMode = 0;
    emit parameterChanged();
}

void SettingsGraphWidget::ViewHisto_Toggled(bool on) {
    if (!on)
        return;
    DataProcess::i()->mcsViewMode = 1;
    emit parameterChanged();
}
