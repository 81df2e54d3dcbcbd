/*
 * Keeps the open PDF documents in one map keyed by file name, so callers print by name and hold no
 * handle. A document lives from open, through addPage calls that paint plots with one long-lived
 * painter, to close. Closing ends the painter, checks the file for errors, drops the entry, and
 * then reopens the finished file by name to add the outline. The map has no lock, so calls must
 * come from one thread.
 */
#include "canvas/CanvasPdf.h"

#include "common/Logger.h"
#include "canvas/PdfOutline.h"

#include <qcustomplot.h>

#include <QFile>
#include <QPdfWriter>
#include <QStringList>

#include <map>
#include <memory>

namespace {

// The writer reports no failed write: the file is ours, so its errors show.
struct Document {
    // Members are destroyed in reverse order, painter, writer, then file, so none outlives the
    // device it draws or writes to.
    std::unique_ptr<QFile> file;
    std::unique_ptr<QPdfWriter> writer;
    std::unique_ptr<QCPPainter> painter;
    QStringList titles; // one a page
};

std::map<QString, Document> &documents() {
    static std::map<QString, Document> open;
    return open;
}

} // namespace

namespace CanvasPdf {

bool open(const QString &fileName) {
    // A document still open under this name is finished first, since truncating its file
    // underneath it would ruin both.
    close(fileName);
    Document doc;
    doc.file = std::make_unique<QFile>(fileName);
    if (!doc.file->open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    doc.writer = std::make_unique<QPdfWriter>(doc.file.get());
    doc.writer->setResolution(96);
    doc.writer->setPageSize(QPageSize(QPageSize::A4));
    doc.writer->setPageOrientation(QPageLayout::Landscape);
    doc.writer->setPageMargins(QMarginsF(0, 0, 0, 0));
    doc.writer->setCreator(QStringLiteral("Merovix Plot"));
    doc.painter = std::make_unique<QCPPainter>();
    if (!doc.painter->begin(doc.writer.get()))
        return false;
    documents()[fileName] = std::move(doc);
    return true;
}

bool isOpen(const QString &fileName) {
    return documents().count(fileName) != 0;
}

QSize pageSize(const QString &fileName) {
    auto it = documents().find(fileName);
    if (it == documents().end())
        return {};
    const QPdfWriter &writer = *it->second.writer;
    return writer.pageLayout().paintRectPixels(writer.resolution()).size();
}

bool addPage(const QString &fileName, QCustomPlot &plot, const QString &title) {
    auto it = documents().find(fileName);
    if (it == documents().end())
        return false;
    Document &doc = it->second;
    // The writer starts on its first page, so a page break is needed from the second title on.
    if (!doc.titles.isEmpty() && !doc.writer->newPage())
        return false;
    const QSize page = pageSize(fileName);
    plot.toPainter(doc.painter.get(), page.width(), page.height());
    doc.titles.append(title);
    return true;
}

bool close(const QString &fileName) {
    auto it = documents().find(fileName);
    if (it == documents().end())
        return false;
    Document &doc = it->second;
    // Ending the painter writes the rest of the PDF, so the flush and error check must follow it.
    const bool ended = doc.painter->end();
    const bool written = doc.file->flush() && doc.file->error() == QFileDevice::NoError;
    // Taken out before the erase below, which destroys doc.
    const QStringList titles = std::move(doc.titles);
    documents().erase(it); // the writer lets go of the file
    if (!ended || !written)
        return false;
    // The outline is rewritten into a copy: a failure leaves the pages as they are.
    QString error;
    if (!titles.isEmpty() && !PdfOutline::add(fileName, titles, error))
        Logger::LogString(LoggerSeverity::ERROR, __LINE__, QStringLiteral(__FILE__),
                          QStringLiteral("The outline could not be added to PDF file %1: %2. "
                                         "Its pages are whole")
                              .arg(fileName, error));
    return true;
}

} // namespace CanvasPdf
