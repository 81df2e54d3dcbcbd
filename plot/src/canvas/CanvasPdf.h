#pragma once

#include <QSize>
#include <QString>

class QCustomPlot;

// Multi-page PDF documents that canvases print into by file name, as ROOT's
// "name[" / "name" / "name]" print targets: open, add a page, close. Pages
// are A4 landscape at 96 dpi (finer resolutions lose the axis labels); the
// closed document lists its pages' titles in its outline.
namespace CanvasPdf {

// False when the file cannot be opened for writing.
bool open(const QString &fileName);
bool isOpen(const QString &fileName);
// The page in device pixels; empty without an open document.
QSize pageSize(const QString &fileName);
// Paints the plot, laid out for pageSize, as the document's next page,
// named `title` in the outline; false without an open document.
bool addPage(const QString &fileName, QCustomPlot &plot, const QString &title);
// Ends the document and writes its outline; false when it was not open or a
// write failed. An outline that could not be added is logged and leaves the
// document as it was, pages whole: still true.
bool close(const QString &fileName);

} // namespace CanvasPdf
