// Reads a PDF's outline back: each top-level entry's title and the number
// of the page it opens (1-based; 0 when it opens none).
#pragma once

#include <QString>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFOutlineDocumentHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <utility>
#include <vector>

inline std::vector<std::pair<QString, int>> readPdfOutline(const QString &fileName) {
    QPDF pdf;
    pdf.processFile(fileName.toStdString().c_str());
    const std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
    QPDFOutlineDocumentHelper outline(pdf);
    std::vector<std::pair<QString, int>> entries;
    for (QPDFOutlineObjectHelper &item : outline.getTopLevelOutlines()) {
        const QPDFObjGen target = item.getDestPage().getObjGen();
        int number = 0;
        for (size_t i = 0; i < pages.size(); ++i)
            if (pages[i].getObjectHandle().getObjGen() == target)
                number = int(i) + 1;
        entries.emplace_back(QString::fromStdString(item.getTitle()), number);
    }
    return entries;
}
