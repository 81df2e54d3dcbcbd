#pragma once

#include <QString>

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

} // namespace plotstyle
