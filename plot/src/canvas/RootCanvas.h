#pragma once

#include "common/Enumerations.h"
#include "core/Histogram1D.h"
#include "core/Pad.h"
#include "canvas/PadPainter.h"

#include <QAction>
#include <QMutex>
#include <QPoint>
#include <QVector>
#include <QWidget>

#include <memory>

class CTHisto;
class HistoWindowView;
class HistoWindow2DView;
class QCustomPlot;
class QMouseEvent;

// The widget every plot is drawn on: a pad (the list of what was drawn, in
// order, with draw options) painted by a QCustomPlot that fills the widget.
// On top of the plot the pointer defines cut edges and bands, ROI edges and
// calibration points, a cursor line follows it, dragging along an axis
// zooms, and a right click offers to add and delete ROIs.
//
// Update marks the canvas for the next repaint tick (RootApplication); Print
// and SaveAs paint at once. GUI thread only; canvasMutex guards every use of
// the pad.
class RootCanvas : public QWidget {
    Q_OBJECT
public:
    // Pointer events handed to the pad's own handling (the axis zoom), as
    // ROOT numbers them.
    enum InputEvent {
        kButton1Down = 1,
        kButton3Down = 3,
        kButton1Up = 11,
        kButton3Up = 13,
        kButton1Motion = 21,
        kButton2Motion = 22,
        kButton3Motion = 23,
        kMouseMotion = 51,
    };

    RootCanvas(plotType_t type, QWidget *parent, QWidget *ownerWindow);
    ~RootCanvas() override;

    // The pad drawing operations put their objects on (ROOT's cd).
    velk::root::Pad &cd(int subpad = 0);
    const velk::root::Pad &pad() const { return canvas; }

    void Update(bool force = false);
    void Resize(const char *option = "");
    void Clear(const char *option = "");
    void SetLogy(bool on);
    bool GetLogy() const { return view.logY; }
    // PNG or PDF by the file's extension; false when nothing was written.
    bool SaveAs(const char *fileName, const char *option = "");
    // Multi-page PDF: "name[" opens, "name" adds a page (option "Title:..."
    // names it in the outline, else the canvas's window title), "name]"
    // closes; a name without an open document is written as a one-page file.
    bool Print(const char *fileName, const char *option = "pdf");
    double GetUxmin() const;
    double GetUxmax() const;
    double GetUymin() const; // log-Y: decimal logarithms
    double GetUymax() const;
    void SetBorderMode(short mode);
    void SetGrid(int x = 1, int y = 1);
    void Modified();

    void resetYAutoscale();
    void resetXAutoscale();
    bool getYAutoscale() const { return yAutoscale; }
    bool getXAutoscale() const { return xAutoscale; }

    void DrawCutLine(double x, cutLevel_t level);
    void DrawHCutLine(double y, cutLevel_t level);
    void createCUTBox();
    void DrawCutBox(double x1, double x2);
    void DrawHCutBox(double y1, double y2);

    // Repaints every canvas updated since the last call (the repaint tick).
    static void repaintModified();
    // Paints the pad now (for grabs and tests).
    void repaintNow();
    QCustomPlot *plotWidget() const { return plot; }
    const QVector<velk::root::Line *> &calibrationLineList() const { return calibrationLines; }
    const velk::root::Line *cutLine(cutLevel_t level) const { return cutLines[level].get(); }
    const velk::root::Box *cutBand() const { return cutBox.get(); }
    const velk::root::Line *cursor() const { return cursorLine.get(); }
    const velk::root::Histogram1D &highlight() const { return roiHighlight; }

signals:
    void mousePressed(QMouseEvent *_e);
    void mouseReleased();
    void Xcoordinate(double x);
    void send_xy(QPointF xy);
    void cutSelectionDone();
    void roiEdge(double _x, int _lh);
    void addRoiTableRow();

public slots:
    void drawCalibrationLine(int id, double x);
    void clearCalibrationLine(int id);
    void clearCursorLine();
    void clearCutLines();
    void clearCutBox();
    void mousePressed_afterDraw(QMouseEvent *_e);
    void resetCUTdefinition();
    void roiEdge_typed(double _x, int _lh);
    void resetROIdefinition();
    void DeleteRoi_Clicked();
    void DeleteAllRois_Clicked();
    void AddRoi_Clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Frame {
        double xmin, xmax, ymin, ymax; // log-Y: real values
    };
    struct AxisDrag {
        int axis = -1; // -1 none, 0 X, 1 Y
        int from = 0;  // pixel where the drag began
    };

    // The pad's own pointer handling: the axis zoom.
    void HandleInput(InputEvent event, int px, int py);
    // Shows the range on one axis (0 X, 1 Y): the user range of the
    // histogram that frames the pad when the pad may change it, else the
    // view's own.
    void zoom(int axis, PadView::Range range);
    // The user position of the last handed-over event (log-Y: log10 of y).
    QPointF userPosition() const;
    Frame frame() const;
    bool strictlyInside(const QPointF &xy) const;
    bool isTwoDWithYCut() const;
    // Adds a line or box the canvas owns to the pad and repaints.
    void drawOwned(velk::root::Drawable object);
    void removeOwned(velk::root::Drawable object);
    std::unique_ptr<velk::root::Line> verticalLine(double x, short color) const;
    std::unique_ptr<velk::root::Line> horizontalLine(double y, short color) const;
    void leftPress(QMouseEvent *e);
    void rightPress(QMouseEvent *e);
    void reportCut();
    void moveHighlight(double x);
    CTHisto *shownHisto() const;
    void saveRoisAndRefresh();
    void paint();

    // The pad stands in for the canvas: what was drawn, in order.
    velk::root::Pad canvas;
    bool yAutoscale = true;
    bool xAutoscale = false;
    bool cutEdgeDefined[2] = {false, false};
    double cutEdges[2] = {0.0, 0.0};
    std::unique_ptr<velk::root::Line> cutLines[2];
    std::unique_ptr<velk::root::Box> cutBox;
    bool roiEdgeDefined[2] = {false, false};
    double roiEdges[2] = {0.0, 0.0};
    velk::root::Histogram1D roiHighlight;
    QAction *addRoiAction;
    QAction *deleteRoiAction;
    QAction *deleteAllRoisAction;
    int menuRoiIndex = -1;
    QVector<velk::root::Line *> calibrationLines;
    std::unique_ptr<velk::root::Line> calibrationMarker;
    std::unique_ptr<velk::root::Line> cursorLine;
    HistoWindowView *histoWindow;
    HistoWindow2DView *histoWindow2D;
    plotType_t plotType;
    QRecursiveMutex canvasMutex;

    QCustomPlot *plot;
    PadView view;
    QPoint lastEvent;
    AxisDrag drag;
};
