#pragma once

#include <QString>

class QComboBox;
class QLabel;
class QToolBar;
class QWidget;

// The look the plot windows share: the "Titillium Web" font declaration,
// the selector border, the bar and side-panel frame and the channel
// selector's combo style.
namespace plotstyle {

// "font: <px>px \"Titillium Web\";"
QString font(int px);
QString border();
QString frame();
// Rounded white combo box with the border and the 10 px font, a light blue
// hover and a grey selected item.
QString combo();

// The frames' pieces the windows share: the "Source" caption over the
// channel selector (moved into the panel), and the cursor read-out with
// its "x:" and "y:" labels, both borderless.
QWidget *sourcePanel(QWidget *parent, const QString &labelStyle, QComboBox *selector);
QWidget *readoutBox(QWidget *parent, const QString &labelStyle, QLabel *&x, QLabel *&y);
// An expanding blank that pushes what the bar gets after it to its right end.
QWidget *addToolBarSpacer(QToolBar *bar);

} // namespace plotstyle
