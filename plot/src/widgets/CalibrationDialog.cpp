/*
 * Edits a channel's calibration points in a table, keeps the store in step with the edits and fits
 * a line or parabola through the points marked as used. An edit runs storeRow, fitPoints and
 * autosave in that order, because the fit reads the store and not the cells. Table row and store
 * index are meant to match, so rows are added and removed on both sides together. The cellRules
 * connection makes a cell write count as an edit; code that creates rows detaches it first.
 * createFitCanvas adds the fit window, without which drawFit does nothing.
 */
#include "widgets/CalibrationDialog.h"

#include "analysis/DataProcess.h"
#include "widgets/CalibFitWindow.h"
#include "widgets/CellQCheckBox.h"
#include "widgets/ChannelQComboBox.h"
#include "core/Fitter.h"
#include "core/Model.h"
#include "dpp/Channel.h"
#include "dpp/Configuration.h"
#include "guiIO/StdOut.h"
#include "root/CTHisto.h"
#include "canvas/RootCanvas.h"
#include "widgets/Autosave.h"
#include "widgets/FileChooser.h"
#include "widgets/SeparatorLine.h"
#include "canvas/HistoWindowView.h"

#include <QCheckBox>
#include <QMouseEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

enum PointColumn { AdcColumn = 0, EnergyColumn = 1, UseColumn = 2 };
// The coefficient cells, highest power first.
enum CoefficientColumn { C2Column = 0, C1Column = 1, C0Column = 2 };

const QString kFitTitle = QStringLiteral("Energy calibration fit ");
QString pointsFilter() {
    return CalibrationDialog::tr("Merovix channel CalibPts files (*.ccalpts)");
}

// Five significant digits. getCalibrationCoeff parses this text back, so it hands out 0.12346 for
// a fitted 0.123456.
QString coefficientText(double value) {
    return QString::number(value, 'E', 4);
}

// Least squares leave residues near 1e-16 of the energies where a
// coefficient is 0 (the line through one point and the origin): a term that
// stays below this fraction of the largest energy over the points is 0.
constexpr double kFitPrecision = 1e-9;

// Weighs a coefficient by the largest contribution it can make, its size times adcMax to the power
// k. With adcMax 1000 and energyMax 500 the bound is 5e-7: an offset of 1e-13 becomes 0, while a
// quadratic coefficient of 1e-9 contributes 1e-3 and stays, small as it looks. Unused points are
// skipped, as the fit did not see them either.
void dropResidues(velk::root::Function &fit, const QVector<CalibrationPoint> &points) {
    double adcMax = 0.0;
    double energyMax = 0.0;
    for (const CalibrationPoint &p : points) {
        if (!p.IsUsed())
            continue;
        adcMax = std::max(adcMax, std::abs(p.AdcChannel()));
        energyMax = std::max(energyMax, std::abs(p.Energy()));
    }
    for (int k = 0; k < fit.GetNpar(); ++k) {
        if (std::abs(fit.GetParameter(k)) * std::pow(adcMax, k) <= kFitPrecision * energyMax)
            fit.SetParameter(k, 0.0);
    }
}

QFont controlFont(bool bold) {
    QFont font(QStringLiteral("Calibri Light"));
    font.setPointSize(10);
    font.setBold(bold);
    return font;
}

} // namespace

// The type box is connected only after buildForm has filled it, since adding its first items
// changes the current index and would start a fit.
CalibrationDialog::CalibrationDialog(QWidget *parent) : QDialog(parent) {
    buildForm();
    connectCells();
    connect(ui.tableWidget_points, &QTableWidget::itemSelectionChanged, this,
            &CalibrationDialog::update_removeButton);
    connect(ui.pushButton_Add, &QPushButton::clicked, this,
            &CalibrationDialog::QPushButton_Add_Clicked);
    connect(ui.pushButton_Remove, &QPushButton::clicked, this,
            &CalibrationDialog::QPushButton_Remove_Clicked);
    connect(ui.pushButton_RemoveAll, &QPushButton::clicked, this,
            &CalibrationDialog::QPushButton_RemoveAll_Clicked);
    connect(ui.pushButton_fromROIs, &QPushButton::clicked, this,
            &CalibrationDialog::QPushButton_FromROIs_Clicked);
    connect(ui.pushButton_Export, &QPushButton::clicked, this,
            &CalibrationDialog::QPushButton_Export_Clicked);
    connect(ui.pushButton_Import, &QPushButton::clicked, this,
            &CalibrationDialog::QPushButton_Import_Clicked);
    connect(ui.comboBox_Type, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &CalibrationDialog::fitPoints);
}

CalibrationDialog::~CalibrationDialog() = default;

void CalibrationDialog::buildForm() {
    setWindowTitle(QStringLiteral("Dialog"));
    resize(415, 459);
    setFont(controlFont(false));
    auto label = [this](const QString &name, const QString &text) {
        auto *l = new QLabel(text, this);
        l->setObjectName(name);
        l->setFont(controlFont(true));
        return l;
    };
    auto button = [this](const QString &name, const QString &text) {
        auto *b = new QPushButton(text, this);
        b->setObjectName(name);
        return b;
    };

    ui.comboBox_Type = new QComboBox(this);
    ui.comboBox_Type->setObjectName(QStringLiteral("comboBox_Type"));
    ui.comboBox_Type->addItems({tr("Linear"), tr("Quadratic")});
    ui.comboBox_Um = new QComboBox(this);
    ui.comboBox_Um->setObjectName(QStringLiteral("comboBox_Um"));
    // Index 1, MeV, is what makes QPushButton_FromROIs_Clicked divide the energies by 1000.
    ui.comboBox_Um->addItems({QStringLiteral("keV"), QStringLiteral("MeV")});
    auto *top = new QHBoxLayout;
    top->addWidget(label(QStringLiteral("label"), tr("Type")));
    top->addWidget(ui.comboBox_Type);
    top->addWidget(label(QStringLiteral("label_2"), tr("Energy Units")));
    top->addWidget(ui.comboBox_Um);

    ui.pushButton_Add = button(QStringLiteral("pushButton_Add"), tr("Add"));
    ui.pushButton_Remove = button(QStringLiteral("pushButton_Remove"), tr("Remove"));
    ui.pushButton_Remove->setEnabled(false);
    ui.pushButton_RemoveAll = button(QStringLiteral("pushButton_RemoveAll"), tr("Remove All"));
    ui.pushButton_RemoveAll->setEnabled(false);
    ui.pushButton_fromROIs = button(QStringLiteral("pushButton_fromROIs"), tr("From ROIs"));
    ui.pushButton_Import = button(QStringLiteral("pushButton_Import"), tr("Import"));
    ui.pushButton_Export = button(QStringLiteral("pushButton_Export"), tr("Export"));
    auto *buttons = new QVBoxLayout;
    buttons->addWidget(ui.pushButton_Add);
    buttons->addWidget(ui.pushButton_Remove);
    buttons->addWidget(ui.pushButton_RemoveAll);
    buttons->addWidget(separatorLine(this, QStringLiteral("line"), QFrame::HLine));
    buttons->addWidget(ui.pushButton_fromROIs);
    buttons->addWidget(separatorLine(this, QStringLiteral("line_2"), QFrame::HLine));
    buttons->addWidget(ui.pushButton_Import);
    buttons->addWidget(ui.pushButton_Export);
    buttons->addStretch(1);

    QTableWidget *points = ui.tableWidget_points = new QTableWidget(0, 3, this);
    points->setObjectName(QStringLiteral("tableWidget_points"));
    points->setHorizontalHeaderLabels(QStringLiteral("ADC channel;Energy;Use").split(';'));
    points->setSelectionMode(QAbstractItemView::SingleSelection);
    points->setSelectionBehavior(QAbstractItemView::SelectRows);
    points->setShowGrid(true);
    points->verticalHeader()->hide();
    points->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    points->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    points->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    points->setMinimumWidth(points->sizeHint().width());
    auto *pointsColumn = new QVBoxLayout;
    pointsColumn->addWidget(label(QStringLiteral("label_5"), tr("Calibration Points")));
    pointsColumn->addWidget(points, 1);
    auto *middle = new QHBoxLayout;
    middle->addLayout(buttons);
    middle->addLayout(pointsColumn, 1);

    QTableWidget *coeffs = ui.tableWidget_coeffs = new QTableWidget(1, 3, this);
    coeffs->setObjectName(QStringLiteral("tableWidget_coeffs"));
    coeffs->setHorizontalHeaderLabels(QStringLiteral("C2;C1;C0").split(';'));
    // The identity: energy equals ADC channel until a fit or setCoefficients writes other values.
    const QStringList initial = {QStringLiteral("0.0"), QStringLiteral("1.0"),
                                 QStringLiteral("0.0")};
    for (int c = 0; c < 3; ++c) {
        auto *item = new QTableWidgetItem(initial[c]);
        item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        coeffs->setItem(0, c, item);
    }
    coeffs->setEditTriggers(QAbstractItemView::NoEditTriggers);
    coeffs->setSelectionMode(QAbstractItemView::NoSelection);
    coeffs->setShowGrid(false);
    coeffs->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    coeffs->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    coeffs->horizontalHeader()->setDefaultSectionSize(100);
    coeffs->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    coeffs->verticalHeader()->hide();
    coeffs->setMaximumSize(9999, 50);
    // One row under its header: never taller than the 50 pixels allowed.
    coeffs->setFixedHeight(std::min(coeffs->sizeHint().height(), coeffs->maximumHeight()));

    ui.checkBox_viewfit = new QCheckBox(tr("View fit"), this);
    ui.checkBox_viewfit->setObjectName(QStringLiteral("checkBox_viewfit"));
    ui.buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    ui.buttonBox->setObjectName(QStringLiteral("buttonBox"));
    ui.buttonBox->setCenterButtons(true);
    connect(ui.buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(ui.buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(middle, 1);
    layout->addWidget(coeffs);
    layout->addWidget(ui.checkBox_viewfit);
    layout->addWidget(ui.buttonBox);
    setTabOrder(ui.pushButton_Add, ui.pushButton_RemoveAll);
    setTabOrder(ui.pushButton_RemoveAll, ui.comboBox_Type);
    setTabOrder(ui.comboBox_Type, ui.comboBox_Um);
    setTabOrder(ui.comboBox_Um, ui.buttonBox);
    setTabOrder(ui.buttonBox, coeffs);
    resize(minimumSizeHint());
}

// Call once, before the fit window is needed. The window has no parent and belongs to fitWin,
// while the canvas is its child and goes with it. The check box is wired here because showFit has
// nothing to show earlier.
void CalibrationDialog::createFitCanvas(ChannelQComboBox *channelSelector) {
    selector = channelSelector;
    fitWin = std::make_unique<CalibFitWindow>();
    auto *layout = new QHBoxLayout(fitWin.get());
    layout->setContentsMargins(1, 1, 1, 1);
    canvas = new RootCanvas(CALIBRATION_FIT, fitWin.get(), nullptr);
    connect(canvas, &RootCanvas::mousePressed, fitWin.get(), &CalibFitWindow::rootMousePressed);
    connect(fitWin.get(), &CalibFitWindow::rootMousePressed_afterDraw, canvas,
            &RootCanvas::mousePressed_afterDraw);
    layout->addWidget(canvas, 1);
    connect(ui.checkBox_viewfit, &QCheckBox::stateChanged, this, &CalibrationDialog::showFit);
    // Closing the window by its frame unticks View fit, so box and window stay in step.
    connect(fitWin.get(), &CalibFitWindow::closed, this, &CalibrationDialog::uncheckviewfit);

    refresh = new QTimer(this);
    connect(refresh, &QTimer::timeout, this, &CalibrationDialog::handle_refresh_Canvas);
    refresh->setInterval(100);
    refresh->start();

    canvas->Clear("");
    canvas->SetBorderMode(0);
    canvas->SetGrid(1, 1);
    canvas->Update(false);
    fitWin->resize(800, 600);

    graph.Set(0);
    graph.SetPoint(0, 0.0, 0.0);
    velk::root::DrawAttributes &a = graph.Attributes();
    a.lineColor = 2;
    a.lineWidth = 4;
    a.markerColor = 600;
    a.markerSize = 1.3f;
    a.markerStyle = 20;
    frame.xTitle = "ADC channel";
    frame.yTitle = "Energy";
    stats.fillColor = 0;
    stats.borderSize = 2;
    drawFit();
}

void CalibrationDialog::setTitle(const QString &text) {
    setWindowTitle(QStringLiteral("Calibrate: ") + text);
}

// Returns the buttons to their state between edits, lifting the lock that Add sets until its row
// is complete. Remove waits for a selection.
void CalibrationDialog::resetButtonEnablements() {
    ui.pushButton_Add->setEnabled(true);
    ui.pushButton_Remove->setEnabled(false);
    ui.pushButton_RemoveAll->setEnabled(ui.tableWidget_points->rowCount() > 0);
    ui.pushButton_fromROIs->setEnabled(true);
    ui.buttonBox->button(QDialogButtonBox::Ok)->setEnabled(true);
}

// Arguments run from the lowest power up, the cells from the highest down, so the column names do
// the mapping.
void CalibrationDialog::writeCoefficients(double c0, double c1, double c2) {
    ui.tableWidget_coeffs->item(0, C0Column)->setText(coefficientText(c0));
    ui.tableWidget_coeffs->item(0, C1Column)->setText(coefficientText(c1));
    ui.tableWidget_coeffs->item(0, C2Column)->setText(coefficientText(c2));
}

void CalibrationDialog::setCoefficients(const CalibrationCoefficient &coefficients) {
    const auto &c = coefficients.coefficients;
    writeCoefficients(c[0], c[1], c[2]);
    // A unit that the box does not list gives index -1 and leaves it without a selection.
    ui.comboBox_Um->setCurrentIndex(
        ui.comboBox_Um->findText(coefficients.unit, Qt::MatchExactly | Qt::MatchCaseSensitive));
    // Set last: a changed type runs fitPoints, which takes the unit just chosen for its axis title
    // and, if the fit succeeds, replaces the coefficients written above with fitted ones.
    ui.comboBox_Type->setCurrentIndex(c[2] != 0.0 ? 1 : 0);
}

// Returns C0, C1, C2, lowest power first, with the rounding of the displayed text; a null unit
// pointer skips the unit.
std::vector<double> CalibrationDialog::getCalibrationCoeff(QString *unit) const {
    if (unit != nullptr)
        *unit = ui.comboBox_Um->currentText();
    auto cell = [this](int column) {
        return ui.tableWidget_coeffs->item(0, column)->text().toDouble();
    };
    return {cell(C0Column), cell(C1Column), cell(C2Column)};
}

// The guard prevents a second connection, which would store, fit and save an edit twice.
void CalibrationDialog::connectCells() {
    if (!cellRules)
        cellRules = connect(ui.tableWidget_points, &QTableWidget::cellChanged, this,
                            [this](int row, int) { PointCell_Changed(row); });
}

// Leaves an empty handle, the state in which connectCells attaches again. Calls are not counted:
// one connect undoes several disconnects.
void CalibrationDialog::disconnectCells() {
    disconnect(cellRules);
    cellRules = QMetaObject::Connection();
}

bool CalibrationDialog::channelInStore() const {
    const DataProcess *store = DataProcess::i();
    return store != nullptr && currentCh < store->channelRecords.size();
}

// Returns a copy, so a caller can go on reading it while the store's points change.
QVector<CalibrationPoint> CalibrationDialog::channelPoints() const {
    return channelInStore() ? DataProcess::i()->channelRecords[currentCh].calibrationPoints
                            : QVector<CalibrationPoint>();
}

// Call with the cell rule detached, because setItem raises cellChanged and would store the row
// while it is still empty. The box is told its row and passes it back with its signal, which is
// why a removal needs renumberUseBoxes.
int CalibrationDialog::appendRow(bool used) {
    QTableWidget *table = ui.tableWidget_points;
    const int row = table->rowCount();
    table->insertRow(row);
    for (int c : {AdcColumn, EnergyColumn}) {
        auto *item = new QTableWidgetItem();
        item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        table->setItem(row, c, item);
    }
    auto *box = new CellQCheckBox(used, row, UseColumn);
    connect(box, &CellQCheckBox::stateChanged, this, &CalibrationDialog::UsedCell_Changed);
    table->setCellWidget(row, UseColumn, box);
    table->setRowHeight(row, 20);
    return row;
}

CellQCheckBox *CalibrationDialog::useBox(int row) const {
    return qobject_cast<CellQCheckBox *>(ui.tableWidget_points->cellWidget(row, UseColumn));
}

// After row 1 of rows 0 to 3 is removed, the boxes numbered 2 and 3 become 1 and 2; with old
// numbers a click would change the wrong point.
void CalibrationDialog::renumberUseBoxes() {
    for (int r = 0; r < ui.tableWidget_points->rowCount(); ++r) {
        if (CellQCheckBox *box = useBox(r))
            box->setRow(r);
    }
}

// Six significant digits: 1234.5678 shows as 1234.57. With the cell rule attached this write
// counts as an edit and stores the rounded number; detached, it changes the display alone.
void CalibrationDialog::setPointText(int row, int column, double value) {
    if (QTableWidgetItem *item = ui.tableWidget_points->item(row, column))
        item->setText(QString::number(value, 'g', 6));
}

// Empty, missing or non-numeric text counts as 0.
double CalibrationDialog::cellNumber(int row, int column) const {
    const QTableWidgetItem *item = ui.tableWidget_points->item(row, column);
    return item ? item->text().toDouble() : 0.0;
}

// Asks only for text in both cells, not for valid numbers.
bool CalibrationDialog::rowComplete(int row) const {
    const QTableWidgetItem *adc = ui.tableWidget_points->item(row, AdcColumn);
    const QTableWidgetItem *energy = ui.tableWidget_points->item(row, EnergyColumn);
    return adc && energy && !adc->text().isEmpty() && !energy->text().isEmpty();
}

// Replaces the store's point by removal and insertion at the same index. The size is read after
// the removal, and the smaller of row and size keeps the index in range: with two points left, row
// 2 appends, and so would row 5.
void CalibrationDialog::storeRow(int row, bool used) {
    if (!channelInStore())
        return;
    DataProcess *store = DataProcess::i();
    store->RemoveCalibrationPoint(currentCh, row);
    CalibrationPoint point;
    point.SetPoint(cellNumber(row, AdcColumn), cellNumber(row, EnergyColumn));
    point.SetUsed(used);
    const int size = static_cast<int>(store->channelRecords[currentCh].calibrationPoints.size());
    store->InsertCalibrationPoint(currentCh, std::min(row, size), point);
}

// A save that fails with a LocalizedException ends in a pop-up, and the edit stays in table and
// store.
void CalibrationDialog::autosave() {
    autosaveReportingFailure([] { DataProcess::i()->SaveCalibrationPoints(QString(), -1); });
}

// Rows are created with the rule detached but filled with it attached, so a cell write goes
// through PointCell_Changed to store, fit and save. The store's points are thus rewritten from the
// displayed text while the loop runs, and the loop reads its own copy. A row's first write stores
// energy 0, because that cell is still empty; the second completes the point.
void CalibrationDialog::setPoints(QVector<CalibrationPoint> points) {
    disconnectCells();
    ui.tableWidget_points->setRowCount(0);
    for (const CalibrationPoint &p : points)
        appendRow(p.IsUsed());
    connectCells();
    for (int i = 0; i < points.size(); ++i) {
        setPointText(i, AdcColumn, points[i].AdcChannel());
        setPointText(i, EnergyColumn, points[i].Energy());
        emit addCalibrationLine(i, points[i].AdcChannel());
    }
    ui.pushButton_RemoveAll->setEnabled(!points.isEmpty());
}

void CalibrationDialog::PointCell_Changed(int row) {
    QTableWidget *table = ui.tableWidget_points;
    if (row < 0 || row >= table->rowCount())
        return;
    // A row without a box counts as used. The store comes first, since fitPoints reads it.
    const CellQCheckBox *box = useBox(row);
    storeRow(row, box == nullptr || box->checkBox()->isChecked());
    fitPoints();
    autosave();
    // One incomplete row is enough to keep the buttons that Add disabled locked, so OK cannot
    // accept a half-filled point.
    bool complete = true;
    for (int r = 0; r < table->rowCount(); ++r)
        complete = complete && rowComplete(r);
    if (complete) {
        ui.pushButton_Add->setEnabled(true);
        update_removeButton();
        ui.pushButton_RemoveAll->setEnabled(true);
        ui.pushButton_fromROIs->setEnabled(true);
        ui.buttonBox->button(QDialogButtonBox::Ok)->setEnabled(true);
    }
    emit addCalibrationLine(row, cellNumber(row, AdcColumn));
}

void CalibrationDialog::UsedCell_Changed(int row, int column, int state) {
    if (column != UseColumn || row < 0 || row >= ui.tableWidget_points->rowCount())
        return;
    storeRow(row, state == Qt::Checked);
    fitPoints();
    autosave();
}

// currentRow is -1 when there is no current cell. A half-filled row keeps the button off too.
void CalibrationDialog::update_removeButton() {
    const int row = ui.tableWidget_points->currentRow();
    ui.pushButton_Remove->setEnabled(row >= 0 && rowComplete(row));
}

// Fills the ADC cell of the last row, where Add puts the point being entered. With the rule
// attached the value is stored, fitted and saved as if typed; without rows it is dropped.
void CalibrationDialog::setXCoordinate(double x) {
    const int rows = ui.tableWidget_points->rowCount();
    if (rows > 0)
        setPointText(rows - 1, AdcColumn, x);
}

// Puts a default point into the store behind the empty row, so that row and index go on matching.
// The buttons then stay locked until PointCell_Changed finds text in both cells of all rows, which
// leaves one open row at a time.
void CalibrationDialog::QPushButton_Add_Clicked() {
    disconnectCells();
    const int row = appendRow(true);
    if (channelInStore()) {
        DataProcess *store = DataProcess::i();
        const int size =
            static_cast<int>(store->channelRecords[currentCh].calibrationPoints.size());
        store->InsertCalibrationPoint(currentCh, std::min(row, size), CalibrationPoint());
    }
    fitPoints();
    connectCells();
    ui.pushButton_Add->setEnabled(false);
    ui.pushButton_RemoveAll->setEnabled(false);
    ui.pushButton_fromROIs->setEnabled(false);
    ui.buttonBox->button(QDialogButtonBox::Ok)->setEnabled(false);
    autosave();
}

void CalibrationDialog::QPushButton_Remove_Clicked() {
    QTableWidget *table = ui.tableWidget_points;
    const int row = table->currentRow();
    if (row < 0)
        return;
    // Cut off first, so that the box, which still carries its old row number, can no longer write
    // to the store.
    if (CellQCheckBox *box = useBox(row))
        disconnect(box, nullptr, this, nullptr);
    table->removeRow(row);
    table->clearSelection();
    if (table->rowCount() == 0) {
        // fitPoints leaves the cells alone when no point is used, so an emptied table needs the
        // identity written here.
        writeCoefficients(0.0, 1.0, 0.0);
        ui.pushButton_RemoveAll->setEnabled(false);
    }
    // Has to follow clearSelection, whose signal runs update_removeButton and may enable the
    // button for the row that is now current.
    ui.pushButton_Remove->setEnabled(false);
    if (channelInStore())
        DataProcess::i()->RemoveCalibrationPoint(currentCh, row);
    emit delCalibrationLine(row);
    // A box below the removed row now stands in the row above.
    renumberUseBoxes();
    fitPoints();
    autosave();
}

// Empties the table but not the store; the callers handle the points themselves. Removal from the
// top makes index 0 right for each delCalibrationLine: three rows emit 0 three times.
void CalibrationDialog::clearTable() {
    QTableWidget *table = ui.tableWidget_points;
    while (table->rowCount() > 0) {
        if (CellQCheckBox *box = useBox(0))
            disconnect(box, nullptr, this, nullptr);
        table->removeRow(0);
        emit delCalibrationLine(0);
    }
    ui.pushButton_Remove->setEnabled(false);
    ui.pushButton_RemoveAll->setEnabled(false);
    writeCoefficients(0.0, 1.0, 0.0);
}

void CalibrationDialog::QPushButton_RemoveAll_Clicked() {
    clearTable();
    if (channelInStore())
        DataProcess::i()->ClearCalibrationPoints(currentCh);
    fitPoints();
    autosave();
}

void CalibrationDialog::QPushButton_Import_Clicked() {
    // The points are replaced only once a file was chosen: a cancelled
    // dialog keeps them.
    const QString file = chooseFileToOpen(tr("Load Calibration Points"), pointsFilter());
    if (file.isEmpty() || !channelInStore())
        return;
    // Order matters: the store loads first, clearTable leaves it alone, and setPoints then fills
    // the rows from a copy of the loaded points.
    DataProcess::i()->LoadCalibrationPoints(file, static_cast<int>(currentCh));
    clearTable();
    setPoints(channelPoints());
    // Covers an empty list, for which setPoints writes no cell and so starts no fit.
    fitPoints();
    autosave();
}

void CalibrationDialog::QPushButton_Export_Clicked() {
    const Configuration *config = Configuration::i();
    const Channel *channel = config ? config->GetChannel(currentCh) : nullptr;
    const QString file = chooseFileToSave(tr("Save Calibration Points"), pointsFilter(),
                                          channel ? channel->GetName() : QString());
    if (!file.isEmpty() && channelInStore())
        DataProcess::i()->SaveCalibrationPoints(file, static_cast<int>(currentCh));
}

void CalibrationDialog::QPushButton_FromROIs_Clicked() {
    if (parentWindow == nullptr || !channelInStore())
        return;
    CTHisto *frozen = parentWindow->getHistoFreeze();
    if (frozen == nullptr) {
        // The frozen copy is missing only after a copy ran out of memory.
        CommandSTDout::forwardPopup(
            QMessageBox::Warning,
            QStringLiteral("services.handlers.popupoutputhandler.warning.calibration.nofrozen"),
            QStringLiteral("No frozen spectrum to take the ROI centroids from"));
        return;
    }
    frozen->updateROIobjects();
    frozen->fitROIobjects();
    // Rows are filled with the rule detached, so the store gets the full numbers directly, once
    // per region, while the cells show six digits.
    disconnectCells();
    DataProcess *store = DataProcess::i();
    const QVector<RegionOfInterest> rois = store->channelRecords[currentCh].rois[ENERGY];
    // Region energies are in keV: 1332.5 stays as it is under keV and becomes 1.3325 under MeV.
    const double divisor = ui.comboBox_Um->currentIndex() == 1 ? 1000.0 : 1.0;
    for (const RegionOfInterest &roi : rois) {
        const int row = appendRow(true);
        setPointText(row, AdcColumn, roi.centroid);
        setPointText(row, EnergyColumn, roi.energy / divisor);
        CalibrationPoint point;
        point.SetPoint(roi.centroid, roi.energy / divisor);
        const int size =
            static_cast<int>(store->channelRecords[currentCh].calibrationPoints.size());
        store->InsertCalibrationPoint(currentCh, std::min(row, size), point);
        fitPoints();
        emit addCalibrationLine(row, cellNumber(row, AdcColumn));
    }
    connectCells();
    ui.pushButton_Add->setEnabled(true);
    ui.pushButton_RemoveAll->setEnabled(true);
    ui.pushButton_Remove->setEnabled(true);
    ui.pushButton_fromROIs->setEnabled(true);
    ui.buttonBox->button(QDialogButtonBox::Ok)->setEnabled(true);
    autosave();
}

// Rebuilds the graph from the store's used points and refits. The cells keep their coefficients
// when no point is used or the fit fails; the fit member then stays empty, and drawFit leaves out
// curve and box.
void CalibrationDialog::fitPoints() {
    graph.Set(0);
    const QVector<CalibrationPoint> points = channelPoints();
    int used = 0;
    for (const CalibrationPoint &p : points) {
        if (p.IsUsed())
            graph.SetPoint(used++, p.AdcChannel(), p.Energy());
    }
    const std::string name =
        (kFitTitle + (selector ? selector->currentText() : QString())).toStdString();
    graph.SetTitle(name);
    title.latex.text = name;
    frame.xTitle = "ADC channel";
    frame.xTitleOffset = 1.1f;
    frame.yTitleOffset = 1.3f;
    fit.reset();
    if (used == 0) {
        graph.SetPoint(0, 0.0, 0.0);
        frame.yTitle = "Energy";
        stats.x1 = stats.x2 = stats.y1 = stats.y2 = 0.0;
        drawFit();
        return;
    }
    // A single point: the line goes through the origin.
    if (used == 1)
        graph.SetPoint(1, 0.0, 0.0);
    frame.yTitle = ui.comboBox_Um->currentText().toStdString();
    const bool quadratic = ui.comboBox_Type->currentIndex() == 1;
    const velk::root::Frame range = graph.GetFrame();
    auto function = std::make_unique<velk::root::Function>(
        quadratic ? "pol2" : "pol1", velk::root::models::polynomial(quadratic ? 2 : 1), range.xmin,
        range.xmax);
    // For a linear fit, one used point at channel 500 and energy 250 plus the origin gives slope
    // 0.5 and offset 0, the latter once dropResidues has run.
    const velk::root::FitResult result = velk::root::Fit(*function, graph);
    if (result.ok()) {
        // Too few points for the degree leave the cells as they were.
        dropResidues(*function, points);
        // A linear fit has no third parameter and sets C2 to 0, which clears an earlier quadratic
        // term.
        writeCoefficients(function->GetParameter(0), function->GetParameter(1),
                          quadratic ? function->GetParameter(2) : 0.0);
        function->Attributes().lineColor = 2;
        function->Attributes().lineWidth = 2;
        fit = std::move(function);
        stats.x1 = 0.1;
        stats.x2 = 0.3;
        stats.y1 = 0.75;
        stats.y2 = 0.9;
    } else {
        stats.x1 = stats.x2 = stats.y1 = stats.y2 = 0.0;
    }
    drawFit();
}

// Redraws the whole pad from the graph, fit and stats members. Without a canvas it returns, so
// points can be fitted before createFitCanvas has run.
void CalibrationDialog::drawFit() {
    if (canvas == nullptr)
        return;
    const velk::root::Frame range = graph.GetFrame();
    frame.xLow = frame.xFirst = range.xmin;
    frame.xHigh = frame.xLast = range.xmax;
    frame.yLow = frame.yFirst = range.ymin;
    frame.yHigh = frame.yLast = range.ymax;
    title.latex.x = 0.5;
    title.latex.y = 0.99;
    title.latex.textSize = 0.04f;
    title.textAlign = 23;
    title.markup = false;

    // stats.lines points into statsLines, so both are emptied together. The pointers are taken
    // below only after the last line was added, as a growing list could move its entries.
    statsLines.clear();
    stats.lines.clear();
    if (fit) {
        // A curve through as many points as it has coefficients has no
        // degrees of freedom: neither a chi-square nor errors.
        const bool exact = fit->GetNDF() <= 0;
        // A line through two points has 0 degrees of freedom and gets the plain text; a third
        // point gives 1, and chi-square and errors appear.
        statsLines.push_back({0, 0,
                              exact ? std::string("no degrees of freedom")
                                    : QStringLiteral("#chi^{2} / ndf = %1 / %2")
                                          .arg(fit->GetChisquare(), 0, 'g', 4)
                                          .arg(fit->GetNDF())
                                          .toStdString()});
        for (int i = 0; i < fit->GetNpar(); ++i) {
            QString line =
                QStringLiteral("C%1 = %2").arg(i).arg(fit->GetParameter(i), 0, 'g', 4);
            if (!exact)
                line += QStringLiteral(" #pm %1").arg(fit->GetParError(i), 0, 'g', 4);
            statsLines.push_back({0, 0, line.toStdString()});
        }
        for (const velk::root::Latex &line : statsLines)
            stats.lines.push_back(&line);
    }
    // Starts from an empty pad, since curve and box are drawn only with a fit and must not linger
    // from an earlier one.
    canvas->Clear("");
    velk::root::Pad &pad = canvas->cd(0);
    pad.Draw(&frame, "");
    pad.Draw(&title, "");
    pad.Draw(&graph, "AP");
    if (fit) {
        pad.Draw(fit.get(), "");
        pad.Draw(&stats, "");
    }
    canvas->Update(false);
}

// State 0 is unchecked. Ticking the box redraws once the window is shown.
void CalibrationDialog::showFit(int state) {
    if (fitWin == nullptr)
        return;
    if (state == 0) {
        fitWin->hide();
        return;
    }
    fitWin->show();
    drawFit();
}

// Unticking raises stateChanged, so showFit hides the window; hiding sends no close event, and the
// chain ends there.
void CalibrationDialog::uncheckviewfit() {
    ui.checkBox_viewfit->setChecked(false);
}

// Updates the canvas without fitting or drawing anew; that is left to fitPoints and drawFit.
void CalibrationDialog::handle_refresh_Canvas() {
    if (canvas != nullptr)
        canvas->Update(false);
}
