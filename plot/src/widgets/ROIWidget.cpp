/*
 * Edits the regions of interest of the window's current channel and plot type in a table and shows
 * their fit results. DataProcess holds the list, and table row i stands for list entry i. A
 * changed cell goes through RoiCell_Changed into the list, which is sorted by begin once both
 * edges are filled, and then autosaved. Code that writes editable cells itself can disconnect that
 * slot first, so its writes are not taken for edits. updateHeader must run before rows are filled,
 * because the result columns are counted back from the last one. Signals announce changed edges,
 * fit modes and loaded lists.
 */
#include "widgets/ROIWidget.h"

#include "analysis/DataProcess.h"
#include "widgets/ChannelQComboBox.h"
#include "dpp/Channel.h"
#include "dpp/Configuration.h"
#include "root/CTHisto.h"
#include "widgets/Autosave.h"
#include "widgets/ExportROIDialog.h"
#include "widgets/FileChooser.h"
#include "widgets/SeparatorLine.h"
#include "canvas/HistoWindowView.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QListWidgetItem>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kResultColumns = 9;
// Exists only in the energy layout, after the two plain edges (0, 1) and the two converted edges
// (2, 3). In other plots column 4 is a result, so test isEnergy first.
constexpr int kEnergyColumn = 4;
const QColor kGrey(242, 242, 242);

// Offsets from the first result column.
enum Result { Centroid, Sigma, Chi2n, Fwhm, Fwtm, Resolution, Gross, Net, Background };

QString measurement(double value, double error) {
    if (value == 0.0)
        return QStringLiteral("---");
    return DataProcess::printMeasurementError({value, error}, QString(), false, 0);
}

} // namespace

ROIWidget::ROIWidget(QWidget *parent, HistoWindowView *window) : QWidget(parent), window(window) {
    buildForm();
    readonly = false;
    remove->setEnabled(false);
    setDeleteAllButtonEnablement(true);
    connect(add, &QPushButton::clicked, this, &ROIWidget::Add_RoiRow);
    connect(remove, &QPushButton::clicked, this, &ROIWidget::Delete_RoiRow);
    connect(removeAll, &QPushButton::clicked, this, &ROIWidget::Delete_RoiAll);
    connect(roiTable, &QTableWidget::itemSelectionChanged, this, &ROIWidget::update_deleteButton);
    connectCells();
    updateHeader();
    updateCells(false);
    buildMenus();
    connect(loadAllAct, &QAction::triggered, this, &ROIWidget::LoadAll_Clicked);
    connect(loadAct, &QAction::triggered, this, &ROIWidget::LoadSingle_Clicked);
    connect(saveAllAct, &QAction::triggered, this, &ROIWidget::SaveAll_Clicked);
    connect(saveAct, &QAction::triggered, this, &ROIWidget::SaveSingle_Clicked);
    connect(exportToChannels, &QPushButton::clicked, this, &ROIWidget::Export_Clicked);
    fillROIResults();
    // Opening a window resets its plot type's fit model to the default.
    if (isEnergy()) {
        // The mode is set and its button checked before the toggled signals are connected below,
        // so opening a window announces no FitMode_Changed.
        setFitMode(0);
        linear->setChecked(true);
    } else {
        setFitMode(3);
        gaussian->setChecked(true);
    }
    connect(linear, &QRadioButton::toggled, this, &ROIWidget::FitModeLinear_Toggled);
    connect(stepQuadratic, &QRadioButton::toggled, this, &ROIWidget::FitModeIso_Toggled);
    connect(noFit, &QRadioButton::toggled, this, &ROIWidget::FitModeNofit_Toggled);
    connect(gaussian, &QRadioButton::toggled, this, &ROIWidget::FitModeGauss_Toggled);
    linear->setVisible(isEnergy());
    stepQuadratic->setVisible(isEnergy());
    gaussian->setVisible(!isEnergy());
}

void ROIWidget::buildForm() {
    auto *frame = new QFrame(this);
    frame->setFrameShape(QFrame::Box);
    frame->setFrameShadow(QFrame::Plain);
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(frame);
    auto *row = new QHBoxLayout(frame);

    auto column = [&](std::initializer_list<QWidget *> widgets) {
        auto *stack = new QVBoxLayout;
        for (QWidget *w : widgets)
            stack->addWidget(w);
        row->addLayout(stack);
    };
    add = new QPushButton(tr("Add"), frame);
    remove = new QPushButton(tr("Delete"), frame);
    removeAll = new QPushButton(tr("Delete all"), frame);
    column({add, remove, removeAll});

    roiTable = new QTableWidget(frame);
    QHeaderView *header = roiTable->horizontalHeader();
    header->setMinimumSectionSize(50);
    header->setDefaultSectionSize(70);
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    header->setHighlightSections(true);
    header->setSortIndicatorShown(false);
    roiTable->verticalHeader()->setMinimumSectionSize(20);
    roiTable->verticalHeader()->setDefaultSectionSize(25);
    roiTable->setAlternatingRowColors(false);
    row->addWidget(roiTable, 1);
    row->addWidget(separatorLine(frame, QStringLiteral("line"), QFrame::VLine));

    linear = new QRadioButton(tr("Linear bkg"), frame);
    stepQuadratic = new QRadioButton(tr("Step + quadratic bkg"), frame);
    gaussian = new QRadioButton(tr("Gaussian"), frame);
    noFit = new QRadioButton(tr("No fit"), frame);
    linear->setChecked(true);
    column({linear, stepQuadratic, gaussian, noFit});
    row->addWidget(separatorLine(frame, QStringLiteral("line_2"), QFrame::VLine));

    load = new QPushButton(tr("Load"), frame);
    save = new QPushButton(tr("Save"), frame);
    exportToChannels = new QPushButton(tr("Export to channels"), frame);
    column({load, save, exportToChannels});
}

void ROIWidget::buildMenus() {
    loadMenu = new QMenu(this);
    saveMenu = new QMenu(this);
    loadAllAct = loadMenu->addAction(tr("Load project ROIs"));
    loadAct = loadMenu->addAction(tr("Load"));
    saveAllAct = saveMenu->addAction(tr("Save project ROIs"));
    saveAct = saveMenu->addAction(tr("Save"));
    load->setMenu(loadMenu);
    save->setMenu(saveMenu);
}

// QTableWidget and QHeaderView are QFrames too, so the first rule reaches them; the later rules
// take their border away again.
void ROIWidget::setStyle(const QString &frameStyle, const QString &textStyle) {
    setStyleSheet("QFrame {" + frameStyle + ";}" + "QFrame#line {border: 1px solid dimgray}" +
                  "QPushButton {" + textStyle + ";}" + "QRadioButton {" + textStyle + ";}" +
                  "QMenu {" + textStyle + ";}" +
                  "QTableWidget {border: none; selection-background-color: #D5F6FF; "
                  "selection-color: black}" +
                  "QHeaderView {border: none; " + textStyle + ";}" +
                  "QHeaderView::section {border: 1px solid gray; background-color: "
                  "Gainsboro}QTreeWidget {border: 2px groove gray; " +
                  textStyle + ";}");
}

bool ROIWidget::isEnergy() const {
    return plotType() == ENERGY;
}

// Read from the window at each call, so it follows a channel change at once, while the table keeps
// its old rows until updateCells runs.
unsigned ROIWidget::channel() const {
    return window->getCurrentHistoIndex();
}

plotType_t ROIWidget::plotType() const {
    return window->getType();
}

// Points into the store, so whoever clears the list must copy it first, as reorderByBegin and
// ExportCurrentROIsToChannel do. Null without a store, for a channel beyond the records, or for a
// plot type outside the range that may index the rois array.
QVector<RegionOfInterest> *ROIWidget::rois() const {
    DataProcess *store = DataProcess::i();
    const plotType_t type = plotType();
    if (store == nullptr || channel() >= store->channelRecords.size() || type < ENERGY ||
        type >= ONE_D_PLOT_COUNT)
        return nullptr;
    return &store->channelRecords[channel()].rois[type];
}

CTHisto *ROIWidget::energyHisto() const {
    DataProcess *store = DataProcess::i();
    if (store == nullptr || channel() >= store->channelRecords.size())
        return nullptr;
    return store->channelRecords[channel()].histograms[ENERGY].get();
}

// Decides the scaling of the energy column: with MeV a typed 1.3325 is stored as 1332.5 and shown
// times 0.001, while with any other unit the number is stored as typed.
bool ROIWidget::unitIsMeV() const {
    DataProcess *store = DataProcess::i();
    return store != nullptr && channel() < store->channelRecords.size() &&
           store->channelRecords[channel()].energyCalibration.unit == QLatin1String("MeV");
}

// Energy plots have 14 columns, so the results start at 14 - 9 = 5; other plots have 11, so they
// start at 2.
int ROIWidget::firstResultColumn() const {
    return roiTable->columnCount() - kResultColumns;
}

// The test of cellRules keeps the slot from being connected twice, which would run each edit
// twice. Calls do not nest: one connectCells makes the rules active again after several
// disconnectCells.
void ROIWidget::connectCells() {
    if (!cellRules)
        cellRules =
            connect(roiTable, &QTableWidget::cellChanged, this, &ROIWidget::RoiCell_Changed);
}

void ROIWidget::disconnectCells() {
    disconnect(cellRules);
    cellRules = QMetaObject::Connection();
}

void ROIWidget::updateHeader() {
    QStringList titles = {QStringLiteral("Begin"), QStringLiteral("End")};
    if (isEnergy()) {
        DataProcess *store = DataProcess::i();
        const QString unit = store != nullptr && channel() < store->channelRecords.size()
                                 ? store->channelRecords[channel()].energyCalibration.unit
                                 : QStringLiteral("keV");
        titles << "Begin (" + unit + ")"
               << "End (" + unit + ")"
               << "Energy (" + unit + ")";
    }
    titles << "Centroid"
           << "Sigma"
           << "Chi2n"
           << "FWHM"
           << "FWTM"
           << "Resolution"
           << "Gross Cnt"
           << "Net Cnt"
           << "Bkg Cnt";
    roiTable->setColumnCount(static_cast<int>(titles.size()));
    roiTable->setHorizontalHeaderLabels(titles);
}

void ROIWidget::retitleRows() {
    QStringList titles;
    for (int r = 0; r < roiTable->rowCount(); ++r)
        titles << QStringLiteral("ROI %1").arg(r + 1);
    roiTable->setVerticalHeaderLabels(titles);
}

// Gives each cell of the row a fresh item, owned by the table, since setCellText and
// fillROIResults skip cells without one. Result cells are grey and not editable in either case;
// greyAll locks the edges and the energy as well.
void ROIWidget::putEmptyItems(int row, bool greyAll) {
    for (int c = 0; c < roiTable->columnCount(); ++c) {
        auto *item = new QTableWidgetItem();
        if (greyAll || c >= firstResultColumn()) {
            item->setBackground(QBrush(kGrey, Qt::SolidPattern));
            item->setFlags(item->flags() & ~Qt::ItemIsEditable);
        }
        roiTable->setItem(row, c, item);
    }
}

// Keeps six significant digits: 12345.678 becomes 12345.7. cellNumber reads this text back, so a
// value that passes through a cell loses the rest.
void ROIWidget::setCellText(int row, int column, double value) {
    if (QTableWidgetItem *item = roiTable->item(row, column))
        item->setText(QString::number(value, 'g', 6));
}

// Blank or unreadable text counts as 0; to tell a blank from a typed 0, ask cellEmpty.
double ROIWidget::cellNumber(int row, int column) const {
    const QTableWidgetItem *item = roiTable->item(row, column);
    return item ? item->text().toDouble() : 0.0;
}

bool ROIWidget::cellEmpty(int row, int column) const {
    const QTableWidgetItem *item = roiTable->item(row, column);
    return item == nullptr || item->text().isEmpty();
}

// Rebuilds the rows from the list. With connectFirst false the cells are filled silently and the
// converted edges are written here; with true each written edge runs RoiCell_Changed, which fills
// the converted cell itself. The result cells come out blank, so fillROIResults has to follow to
// show them.
void ROIWidget::updateCells(bool connectFirst) {
    disconnectCells();
    const QVector<RegionOfInterest> *list = rois();
    const int n = list ? static_cast<int>(list->size()) : 0;
    roiTable->setRowCount(n);
    retitleRows();
    for (int r = 0; r < n; ++r)
        putEmptyItems(r, readonly);
    if (connectFirst)
        connectCells();
    // With the rules connected an edit may reorder the list and rebuild the
    // table: every value is read from the list as it is at that moment.
    const CTHisto *histo = energyHisto();
    // All begins are written before the first end. With the rules connected, the end cells are
    // thus still blank while the begins go in, and RoiCell_Changed finds no complete pair to
    // reorder.
    for (int c = 0; c < 2; ++c) {
        for (int r = 0; r < n && list && r < list->size(); ++r) {
            const double edge = c == 0 ? (*list)[r].lowEdge : (*list)[r].highEdge;
            setCellText(r, c, edge);
            if (isEnergy() && !connectFirst && histo != nullptr)
                setCellText(r, c + 2, histo->getConvertedValue(edge, AXIS_X));
        }
    }
    if (isEnergy() && n > 0) {
        const double factor = unitIsMeV() ? 0.001 : 1.0;
        for (int r = 0; r < n && r < list->size(); ++r)
            setCellText(r, kEnergyColumn, (*list)[r].energy * factor);
    }
    if (!connectFirst)
        connectCells();
}

void ROIWidget::fillROIResults() {
    const QVector<RegionOfInterest> *list = rois();
    if (list == nullptr)
        return;
    const int first = firstResultColumn();
    auto put = [&](int row, int offset, const QString &text) {
        if (QTableWidgetItem *item = roiTable->item(row, first + offset))
            item->setText(text);
    };
    // Another window on the same plot may have changed the list: rows
    // without a ROI and ROIs without a row are skipped.
    const int rows = std::min(static_cast<int>(list->size()), roiTable->rowCount());
    for (int i = 0; i < rows; ++i) {
        const RegionOfInterest &roi = (*list)[i];
        put(i, Centroid, measurement(roi.centroid, roi.centroidError));
        put(i, Sigma, measurement(roi.sigma, roi.sigmaError));
        put(i, Chi2n,
            roi.chi2n == 0.0 ? QStringLiteral("---") : QString::number(roi.chi2n, 'g', 6));
        put(i, Fwhm, measurement(roi.fwhm, roi.fwhmError));
        put(i, Fwtm, measurement(roi.fwtm, roi.fwtmError));
        if (!isEnergy())
            put(i, Resolution, QStringLiteral("N/A"));
        else if (roi.resolution == 0.0)
            put(i, Resolution, QStringLiteral("---"));
        else
            put(i, Resolution,
                measurement(100.0 * roi.resolution, 100.0 * roi.resolutionError) +
                    QStringLiteral(" %"));
        put(i, Gross, measurement(roi.grossCounts, roi.grossCountsError));
        put(i, Net, measurement(roi.netCounts, roi.netCountsError));
        put(i, Background, measurement(roi.bkgCounts, roi.bkgCountsError));
    }
}

// Applies an edited cell to the list entry of the same row. The list holds the plain edges only,
// so an edge typed in calibrated units is inverted first: a change in column 3 rewrites column 1
// and stores that as the high edge. Changes in result columns match no branch and store nothing.
void ROIWidget::RoiCell_Changed(int row, int column) {
    QVector<RegionOfInterest> *list = rois();
    if (list == nullptr || row < 0 || row >= list->size() || row >= roiTable->rowCount())
        return;
    const bool energy = isEnergy();
    const bool edgeColumn = column == 0 || column == 1 || (energy && (column == 2 || column == 3));
    RegionOfInterest &roi = (*list)[row];
    const CTHisto *histo = energyHisto();
    auto storeEdge = [&roi](int edge, double value) {
        (edge == 0 ? roi.lowEdge : roi.highEdge) = value;
    };
    if (energy && (column == 0 || column == 1)) {
        const double x = cellNumber(row, column);
        disconnectCells();
        if (histo != nullptr)
            setCellText(row, column + 2, histo->getConvertedValue(x, AXIS_X));
        connectCells();
        storeEdge(column, x);
    } else if (energy && (column == 2 || column == 3)) {
        const double y = cellNumber(row, column);
        disconnectCells();
        if (histo != nullptr)
            setCellText(row, column - 2, histo->getInvertedValue(y, AXIS_X));
        connectCells();
        // The edge is read back from the plain column, so the list gets the six digits shown
        // there; without a histogram it gets what that cell already held.
        storeEdge(column - 2, cellNumber(row, column - 2));
    } else if (energy && column == kEnergyColumn) {
        roi.energy = cellNumber(row, column) * (unitIsMeV() ? 1000.0 : 1.0);
    } else if (!energy && (column == 0 || column == 1)) {
        storeEdge(column, cellNumber(row, column));
    }

    if (window->is_roiSelection_state() && edgeColumn) {
        // The ROI being selected is taken to be the last row, where Add_RoiRow puts a new one, so
        // that row's edge is sent even if another row was edited.
        const int last = roiTable->rowCount() - 1;
        const bool begin = column == 0 || column == 2;
        emit RoiEdge_Typed(cellNumber(last, begin ? 0 : 1), begin ? 0 : 1);
        if (!cellEmpty(last, 0) && !cellEmpty(last, 1))
            emit roiSelectionDone();
    }

    // The row count is tested again because slots of the signals above may have changed the table.
    // Reordering clears and refills the list, so the reference roi must not be used after it.
    if (edgeColumn && row < roiTable->rowCount() && !cellEmpty(row, 0) && !cellEmpty(row, 1))
        reorderByBegin();

    // Columns up to this one hold ROI data: 0 to 4 for energy plots, 0 and 1 for the others. The
    // writes of fillROIResults lie beyond it and so trigger no save.
    const int lastSaved = energy ? kEnergyColumn : 1;
    if (column >= 0 && column <= lastSaved)
        autosaveUnlessSelecting();
}

// Sorts the list by ascending begin, so 300, 100, 200 becomes 100, 200, 300, and rebuilds the
// table to keep row and entry numbers equal. A list that is not null also proves that the store
// exists.
void ROIWidget::reorderByBegin() {
    QVector<RegionOfInterest> *list = rois();
    if (list == nullptr)
        return;
    // Equal begins keep their order.
    QVector<RegionOfInterest> ordered = *list;
    std::stable_sort(
        ordered.begin(), ordered.end(),
        [](const RegionOfInterest &a, const RegionOfInterest &b) { return a.lowEdge < b.lowEdge; });
    DataProcess *store = DataProcess::i();
    store->ClearAllROIs(channel(), plotType());
    for (const RegionOfInterest &roi : ordered)
        store->AddROI(channel(), plotType(), roi);
    updateCells(false);
    emit RoiEdge_Changed();
}

// Holds the save back while a ROI is being selected, when it may have only one edge, and while the
// window initializes.
void ROIWidget::autosaveUnlessSelecting() {
    if (!window->is_roiSelection_state() && !window->is_initialize_state())
        autosave();
}

void ROIWidget::autosave() {
    autosaveReportingFailure([] { DataProcess::i()->SaveROIs(QString(), -1, -1); });
}

// Appends a table row and a ROI from 0 to 0 together, so that both get the same index. The edge
// cells stay blank, which isLastRowEmpty recognises, until they are typed or RoiEdge_Defined fills
// them.
void ROIWidget::Add_RoiRow() {
    if (rois() == nullptr)
        return;
    disconnectCells();
    const int r = roiTable->rowCount();
    roiTable->setRowCount(r + 1);
    retitleRows();
    putEmptyItems(r, false);
    connectCells();
    DataProcess::i()->AddROI(channel(), plotType(), RegionOfInterest(0.0, 0.0));
    fillROIResults();
    emit AddRoi_Clicked();
}

void ROIWidget::Delete_RoiRow() {
    const int r = roiTable->currentRow();
    if (r < 0)
        return;
    roiTable->removeRow(r);
    roiTable->clearSelection();
    // Clearing the selection can run update_deleteButton, and the current row may outlast the
    // selection, so the button is switched off afterwards.
    remove->setEnabled(false);
    retitleRows();
    QVector<RegionOfInterest> *list = rois();
    if (list != nullptr && r < list->size())
        DataProcess::i()->RemoveROI(channel(), plotType(), static_cast<unsigned>(r));
    autosaveUnlessSelecting();
    setDeleteAllButtonEnablement(true);
}

// Also ends read-only mode, which does not switch this button off. Unlike Delete_RoiRow it saves
// even while a ROI is being selected.
void ROIWidget::Delete_RoiAll() {
    roiTable->setRowCount(0);
    roiTable->clearSelection();
    remove->setEnabled(false);
    removeAll->setEnabled(false);
    if (rois() != nullptr)
        DataProcess::i()->ClearAllROIs(channel(), plotType());
    autosave();
    setReadonlyMode(false);
}

void ROIWidget::update_deleteButton() {
    remove->setEnabled(roiTable->currentRow() >= 0 && !window->is_roiSelection_state() &&
                       !readonly);
}

// Writes an edge supplied from outside the table into the last row, 0 meaning begin and 1 end.
// Storing it is left to RoiCell_Changed, which the cell write triggers while the rules are
// connected.
void ROIWidget::RoiEdge_Defined(double x, int edge) {
    const int rows = roiTable->rowCount();
    if (rows == 0 || (edge != 0 && edge != 1))
        return;
    setCellText(rows - 1, edge, x);
}

// The mode is kept per plot type, not per channel, so windows of the same type share it. The
// numbers are 0 linear, 1 step plus quadratic, 2 no fit and 3 Gaussian; fitModeButton maps them
// back.
void ROIWidget::setFitMode(int mode) {
    DataProcess *store = DataProcess::i();
    const plotType_t type = plotType();
    if (store != nullptr && type >= ENERGY && type < ONE_D_PLOT_COUNT)
        store->roiFitModes[type] = mode;
}

// Choosing another model toggles two buttons, one off and one on. Ignoring the one that goes off
// announces the change once.
void ROIWidget::fitModeToggled(bool on, int mode) {
    if (!on)
        return;
    setFitMode(mode);
    emit FitMode_Changed();
}

void ROIWidget::FitModeLinear_Toggled(bool on) {
    fitModeToggled(on, 0);
}

void ROIWidget::FitModeIso_Toggled(bool on) {
    fitModeToggled(on, 1);
}

void ROIWidget::FitModeNofit_Toggled(bool on) {
    fitModeToggled(on, 2);
}

void ROIWidget::FitModeGauss_Toggled(bool on) {
    fitModeToggled(on, 3);
}

QRadioButton *ROIWidget::fitModeButton(int mode) const {
    switch (mode) {
    case 0:
        return linear;
    case 1:
        return stepQuadratic;
    case 2:
        return noFit;
    default:
        return gaussian;
    }
}

// Tests for blank text instead of zero, because 0 is a valid edge and a ROI just added already
// holds zeros in the list.
bool ROIWidget::isLastRowEmpty() const {
    const int rows = roiTable->rowCount();
    return rows > 0 && cellEmpty(rows - 1, 0) && cellEmpty(rows - 1, 1);
}

void ROIWidget::clearTableSelection() {
    roiTable->clearSelection();
}

// Switching it on rebuilds the rows so that putEmptyItems locks each cell, which also blanks the
// results. Save, export and "Delete all" are left as they are. Switching it off sets the buttons
// only; cells get their flags when updateCells next builds them.
void ROIWidget::setReadonlyMode(bool on) {
    readonly = on;
    if (on) {
        for (QWidget *w : std::initializer_list<QWidget *>{add, remove, linear, stepQuadratic,
                                                           gaussian, noFit, load})
            w->setEnabled(false);
        updateCells(false);
        return;
    }
    for (QWidget *w :
         std::initializer_list<QWidget *>{add, linear, stepQuadratic, gaussian, noFit, load})
        w->setEnabled(true);
    remove->setEnabled(roiTable->currentRow() >= 0);
}

void ROIWidget::setAddButtonEnablement(bool on) {
    add->setEnabled(on && !readonly);
}

void ROIWidget::setDeleteButtonEnablement(bool on) {
    remove->setEnabled(on && roiTable->currentRow() >= 0 && !readonly);
}

// Needs rows but does not look at readonly. Call it after the table is filled, since it counts the
// rows at that moment.
void ROIWidget::setDeleteAllButtonEnablement(bool on) {
    removeAll->setEnabled(on && roiTable->rowCount() > 0);
}

void ROIWidget::setFitModeButtonsEnablement(bool on) {
    for (QRadioButton *b : {linear, stepQuadratic, gaussian, noFit})
        b->setEnabled(on && !readonly);
}

// Loading changes the store behind the table, so the rows are rebuilt first; the results and the
// button both depend on them. The rebuild runs with the cell rules disconnected, hence the
// explicit autosave.
void ROIWidget::afterLoad() {
    updateCells(false);
    fillROIResults();
    setDeleteAllButtonEnablement(true);
    autosave();
    emit ROIs_Loaded();
}

void ROIWidget::LoadAll_Clicked() {
    const QString file = chooseFileToOpen(tr("Load ROIs"), tr("Merovix global ROI files (*.groi)"));
    if (file.isEmpty())
        return;
    DataProcess::i()->LoadROIs(file, -1, -1);
    afterLoad();
}

void ROIWidget::LoadSingle_Clicked() {
    const QString file = chooseFileToOpen(tr("Load ROI"), tr("Merovix channel ROI files (*.croi)"));
    if (file.isEmpty())
        return;
    DataProcess::i()->LoadROIs(file, static_cast<int>(channel()), plotType());
    afterLoad();
}

void ROIWidget::SaveAll_Clicked() {
    const QString file = chooseFileToSave(tr("Save ROIs"), tr("Merovix global ROI files (*.groi)"));
    if (!file.isEmpty())
        DataProcess::i()->SaveROIs(file, -1, -1);
}

void ROIWidget::SaveSingle_Clicked() {
    const Configuration *config = Configuration::i();
    const Channel *c = config ? config->GetChannel(channel()) : nullptr;
    // A missing channel or configuration leaves its part of the name empty; the underscore
    // remains, so some name is proposed in each case.
    const QString proposed =
        (c ? c->GetName() : QString()) + QStringLiteral("_") +
        (config ? Configuration::nameOf(config->plotTypeShortNames, plotType()) : QString());
    const QString file =
        chooseFileToSave(tr("Save ROI"), tr("Merovix channel ROI files (*.croi)"), proposed);
    if (!file.isEmpty())
        DataProcess::i()->SaveROIs(file, static_cast<int>(channel()), plotType());
}

void ROIWidget::Export_Clicked() {
    exportNames.clear();
    if (const ChannelQComboBox *selector = window->getComSourceChannel()) {
        for (int i = 0; i < selector->count(); ++i) {
            if (selector->itemText(i) != selector->currentText())
                exportNames << selector->itemText(i);
        }
    }
    ExportROIDialog dialog(this);
    dialog.setItemList(exportNames);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const Configuration *config = Configuration::i();
    // The items belong to the dialog's list, so they are read while the dialog still exists. A
    // name that yields a negative index is skipped.
    for (const QListWidgetItem *item : dialog.selectedItems()) {
        const int target = config ? config->GetAbsoluteChIdxFromName(item->text()) : -1;
        if (target >= 0)
            ExportCurrentROIsToChannel(static_cast<unsigned>(target));
    }
}

// Replaces the target's ROIs of this plot type instead of adding to them. Edges and energy are
// taken over, but not the fit results, which were obtained from the source channel.
void ROIWidget::ExportCurrentROIsToChannel(unsigned int target) {
    DataProcess *store = DataProcess::i();
    const QVector<RegionOfInterest> *list = rois();
    if (store == nullptr || list == nullptr || target >= store->channelRecords.size())
        return;
    const QVector<RegionOfInterest> source = *list;
    store->ClearAllROIs(target, plotType());
    for (const RegionOfInterest &roi : source) {
        RegionOfInterest copy(roi.lowEdge, roi.highEdge);
        copy.energy = roi.energy;
        store->AddROI(target, plotType(), copy);
    }
}
