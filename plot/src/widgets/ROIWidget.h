#pragma once

#include "analysis/RegionOfInterest.h"
#include "common/Enumerations.h"

#include <QMetaObject>
#include <QStringList>
#include <QVector>
#include <QWidget>

class CTHisto;
class HistoWindowView;
class QAction;
class QMenu;
class QPushButton;
class QRadioButton;
class QTableWidget;

// The ROI panel of a one-dimensional histogram window: one table row per
// region of interest of the window's channel and plot type, edited in place
// in the store (row i is ROI i of the list), the fit model of the plot type,
// ROI files and the copy to other channels. Every edit is followed by the
// project autosave, except while a ROI is being selected or the window is
// still initialising.
class ROIWidget : public QWidget {
    Q_OBJECT
public:
    ROIWidget(QWidget *parent, HistoWindowView *window);

    void setStyle(const QString &frameStyle, const QString &textStyle);
    void updateHeader();
    // With connectFirst the cell rules run for every edge and energy cell
    // written (after a rebinning).
    void updateCells(bool connectFirst);
    void fillROIResults();
    void setReadonlyMode(bool on);
    bool isReadonlyMode() const { return readonly; }
    bool isLastRowEmpty() const;
    void clearTableSelection();
    void setAddButtonEnablement(bool on);
    void setDeleteButtonEnablement(bool on);
    void setDeleteAllButtonEnablement(bool on);
    void setFitModeButtonsEnablement(bool on);
    // Replaces the target's ROIs of the plot type by copies (edges, energy)
    // of the current channel's.
    void ExportCurrentROIsToChannel(unsigned int target);

    QTableWidget *table() const { return roiTable; }
    QPushButton *addButton() const { return add; }
    QPushButton *deleteButton() const { return remove; }
    QPushButton *deleteAllButton() const { return removeAll; }
    QPushButton *loadButton() const { return load; }
    QPushButton *saveButton() const { return save; }
    QPushButton *exportButton() const { return exportToChannels; }
    QRadioButton *fitModeButton(int mode) const;
    QList<QAction *> fileActions() const { return {loadAllAct, loadAct, saveAllAct, saveAct}; }

signals:
    void AddRoi_Clicked();
    void roiSelectionDone();
    void RoiEdge_Typed(double x, int edge);
    void RoiEdge_Changed();
    void FitMode_Changed();
    void ROIs_Loaded();

public slots:
    void Add_RoiRow();
    void Delete_RoiRow();
    void Delete_RoiAll();
    void RoiCell_Changed(int row, int column);
    void update_deleteButton();
    void LoadAll_Clicked();
    void LoadSingle_Clicked();
    void SaveAll_Clicked();
    void SaveSingle_Clicked();
    void Export_Clicked();
    void RoiEdge_Defined(double x, int edge);
    void FitModeLinear_Toggled(bool on);
    void FitModeIso_Toggled(bool on);
    void FitModeNofit_Toggled(bool on);
    void FitModeGauss_Toggled(bool on);

private:
    void buildForm();
    void buildMenus();
    bool isEnergy() const;
    unsigned channel() const;
    plotType_t plotType() const;
    // The list of (channel, plot type); null when the store has none.
    QVector<RegionOfInterest> *rois() const;
    CTHisto *energyHisto() const;
    bool unitIsMeV() const;
    int firstResultColumn() const;
    void connectCells();
    void disconnectCells();
    void retitleRows();
    // Row r's items: the result columns (and every column when `greyAll`)
    // grey and not editable.
    void putEmptyItems(int row, bool greyAll);
    void setCellText(int row, int column, double value);
    double cellNumber(int row, int column) const;
    bool cellEmpty(int row, int column) const;
    void reorderByBegin();
    void autosaveUnlessSelecting();
    void autosave();
    void afterLoad();
    void setFitMode(int mode);
    // A fit-mode button turned on stores its mode; turned off it does nothing.
    void fitModeToggled(bool on, int mode);

    HistoWindowView *window;
    QTableWidget *roiTable;
    QPushButton *add;
    QPushButton *remove;
    QPushButton *removeAll;
    QRadioButton *linear;
    QRadioButton *stepQuadratic;
    QRadioButton *gaussian;
    QRadioButton *noFit;
    QPushButton *load;
    QPushButton *save;
    QPushButton *exportToChannels;
    QMenu *loadMenu;
    QMenu *saveMenu;
    QAction *loadAllAct;
    QAction *loadAct;
    QAction *saveAllAct;
    QAction *saveAct;
    bool readonly = false;
    QStringList exportNames;
    QMetaObject::Connection cellRules;
};
