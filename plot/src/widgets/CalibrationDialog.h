#pragma once

#include "common/CalibrationCoefficient.h"
#include "common/CalibrationPoint.h"
#include "core/Function.h"
#include "core/Graph.h"
#include "core/Pad.h"
#include "core/PaveStats.h"

#include <QDialog>
#include <QMetaObject>
#include <QString>
#include <QVector>

#include <array>
#include <memory>
#include <vector>

class CalibFitWindow;
class CellQCheckBox;
class ChannelQComboBox;
class HistoWindowView;
class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QPushButton;
class QTableWidget;
class QTimer;
class RootCanvas;

// The energy calibration of one channel from calibration points: the points
// table mirrors the channel's list in the store row for row and writes every
// edit through (each followed by the project autosave); the used points are
// fitted with a straight line or a parabola at once and the coefficients
// shown; a separate window shows the points with the fitted curve. The
// coefficients reach the store only when the energy window applies them.
class CalibrationDialog : public QDialog {
    Q_OBJECT
public:
    // The controls, by their form names.
    struct Form {
        QComboBox *comboBox_Type;
        QComboBox *comboBox_Um;
        QPushButton *pushButton_Add;
        QPushButton *pushButton_Remove;
        QPushButton *pushButton_RemoveAll;
        QPushButton *pushButton_fromROIs;
        QPushButton *pushButton_Import;
        QPushButton *pushButton_Export;
        QTableWidget *tableWidget_points;
        QTableWidget *tableWidget_coeffs;
        QCheckBox *checkBox_viewfit;
        QDialogButtonBox *buttonBox;
    };

    explicit CalibrationDialog(QWidget *parent = nullptr);
    ~CalibrationDialog() override;

    // Builds the fit window and its canvas; called once by the window.
    void createFitCanvas(ChannelQComboBox *selector);
    void setTitle(const QString &text);
    void setParentHistoWindow(HistoWindowView *window) { parentWindow = window; }
    void setCurrentCh(unsigned int channel) { currentCh = channel; }
    void resetButtonEnablements();
    void setCoefficients(const CalibrationCoefficient &coefficients);
    // By value: the cell rules rewrite the store's list while the table fills.
    void setPoints(QVector<CalibrationPoint> points);
    // {C0, C1, C2} as the cells show them; the unit into `unit`.
    std::vector<double> getCalibrationCoeff(QString *unit) const;

    const Form &form() const { return ui; }
    CalibFitWindow *fitWindow() const { return fitWin.get(); }
    RootCanvas *fitCanvas() const { return canvas; }
    const velk::root::Graph &fitGraph() const { return graph; }
    const velk::root::PaveStats &statsBox() const { return stats; }
    // The fitted polynomial; null while there is none.
    const velk::root::Function *fitFunction() const { return fit.get(); }

signals:
    void addCalibrationLine(int id, double x);
    void delCalibrationLine(int id);

public slots:
    void fitPoints();
    void showFit(int state);
    void uncheckviewfit();
    void setXCoordinate(double x);
    void update_removeButton();
    void handle_refresh_Canvas();
    void PointCell_Changed(int row);
    void UsedCell_Changed(int row, int column, int state);
    void QPushButton_Add_Clicked();
    void QPushButton_Remove_Clicked();
    void QPushButton_RemoveAll_Clicked();
    void QPushButton_FromROIs_Clicked();
    void QPushButton_Export_Clicked();
    void QPushButton_Import_Clicked();

private:
    void buildForm();
    void connectCells();
    void disconnectCells();
    // A row with empty right-aligned cells and a "Use" box.
    int appendRow(bool used);
    CellQCheckBox *useBox(int row) const;
    // Row numbers of the "Use" boxes after a removal.
    void renumberUseBoxes();
    void setPointText(int row, int column, double value);
    double cellNumber(int row, int column) const;
    bool rowComplete(int row) const;
    // Point `row` of the channel rebuilt from its row.
    void storeRow(int row, bool used);
    void writeCoefficients(double c0, double c1, double c2);
    // The table emptied with its calibration lines, coefficients 0, 1, 0.
    void clearTable();
    void autosave();
    bool channelInStore() const;
    QVector<CalibrationPoint> channelPoints() const;
    void drawFit();

    Form ui{};
    unsigned int currentCh = 0;
    HistoWindowView *parentWindow = nullptr;
    std::unique_ptr<CalibFitWindow> fitWin;
    RootCanvas *canvas = nullptr;
    ChannelQComboBox *selector = nullptr;
    velk::root::Graph graph;
    velk::root::GraphFrame frame;
    velk::root::PadText title;
    std::unique_ptr<velk::root::Function> fit;
    velk::root::PaveStats stats{0.1, 0.75, 0.3, 0.9};
    std::vector<velk::root::Latex> statsLines;
    QTimer *refresh = nullptr;
    QMetaObject::Connection cellRules;
};
