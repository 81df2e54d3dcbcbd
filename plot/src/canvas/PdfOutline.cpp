/*
 * Adds bookmarks to an existing PDF by loading it with qpdf, building a new outline in memory and
 * writing the result over the old file. add drives the steps: buildOutline makes one entry per
 * page through outlineItem, then chains the entries into a linked list under the document's root.
 * The complete new document is held in memory before replaceWhole touches the disk, so an
 * exception from qpdf leaves the file as it was.
 */
#include "canvas/PdfOutline.h"

#include <QSaveFile>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <exception>
#include <vector>

namespace {

QPDFObjectHandle outlineItem(QPDF &pdf, const QString &title, QPDFObjectHandle page,
                             QPDFObjectHandle parent) {
    // Indirect, because the outline root and the neighbouring entries all point to this one
    // object.
    QPDFObjectHandle item = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
    item.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(title.toStdString()));
    item.replaceKey("/Parent", parent);
    QPDFObjectHandle destination = QPDFObjectHandle::newArray();
    destination.appendItem(page);
    destination.appendItem(QPDFObjectHandle::newName("/Fit"));
    item.replaceKey("/Dest", destination);
    return item;
}

// The document's outline, replacing any it had.
void buildOutline(QPDF &pdf, const QStringList &titles) {
    const std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
    QPDFObjectHandle outlines = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
    outlines.replaceKey("/Type", QPDFObjectHandle::newName("/Outlines"));
    std::vector<QPDFObjectHandle> items;
    items.reserve(pages.size());
    for (size_t i = 0; i < pages.size(); ++i) {
        // With three pages and the titles "A" and "", the entries are "A", "Page 2" and "Page 3".
        const QString title = i < size_t(titles.size()) && !titles[int(i)].isEmpty()
                                  ? titles[int(i)]
                                  : QStringLiteral("Page %1").arg(i + 1);
        items.push_back(outlineItem(pdf, title, pages[i].getObjectHandle(), outlines));
    }
    // The first entry gets no /Prev and the last no /Next, which marks the ends of the list.
    for (size_t i = 1; i < items.size(); ++i) {
        items[i - 1].replaceKey("/Next", items[i]);
        items[i].replaceKey("/Prev", items[i - 1]);
    }
    if (!items.empty()) {
        outlines.replaceKey("/First", items.front());
        outlines.replaceKey("/Last", items.back());
        // The entries are all top level, so the count is simply their number.
        outlines.replaceKey("/Count", QPDFObjectHandle::newInteger(static_cast<long long>(items.size())));
    }
    QPDFObjectHandle root = pdf.getRoot();
    root.replaceKey("/Outlines", outlines);
    // Viewers open with the outline shown.
    root.replaceKey("/PageMode", QPDFObjectHandle::newName("/UseOutlines"));
}

// Writes the bytes into a copy that then takes the file's place. The reason
// is taken as each step fails: a short write names none (the next one does),
// and a failed commit forgets it.
bool replaceWhole(const QString &fileName, const char *bytes, qint64 size, QString &error) {
    QSaveFile file(fileName);
    bool written = file.open(QIODevice::WriteOnly);
    // A write may take fewer bytes than asked: if 600 of 1000 go out, the next pass offers the
    // other 400. A result of zero or less ends the loop as a failure.
    for (qint64 done = 0, n = 0; written && done < size; done += n)
        written = (n = file.write(bytes + done, size - done)) > 0;
    if (!written || !file.flush()) {
        error = file.errorString();
        return false;
    }
    if (!file.commit()) {
        error = QStringLiteral("the written copy could not replace it");
        return false;
    }
    return true;
}

} // namespace

namespace PdfOutline {

bool add(const QString &fileName, const QStringList &titles, QString &error) {
    // Declared outside the try block so that the bytes outlive the QPDF object, which keeps the
    // input file open; the replacement starts only after that object is gone.
    std::shared_ptr<Buffer> written;
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processFile(fileName.toStdString().c_str());
        buildOutline(pdf, titles);
        QPDFWriter writer(pdf);
        writer.setOutputMemory();
        writer.write();
        written = writer.getBufferSharedPointer();
    } catch (const std::exception &e) {
        error = QString::fromStdString(e.what());
        return false;
    }
    return replaceWhole(fileName, reinterpret_cast<const char *>(written->getBuffer()),
                        qint64(written->getSize()), error);
}

} // namespace PdfOutline
