// The outline added to a finished PDF file: one entry per page, in order.
#include "PdfOutlineReader.h"

#include "canvas/PdfOutline.h"

#include <QFile>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using Outline = std::vector<std::pair<QString, int>>;

// A new QPdfWriter already stands on its first page, so newPage() is called only from the second
// on: 4 pages take 3 calls. The painter is destroyed before the writer, which ends the document,
// so the file is complete on return.
void writePages(const QString &fileName, int pages) {
    QPdfWriter writer(fileName);
    QPainter painter(&writer);
    for (int page = 1; page <= pages; ++page) {
        if (page > 1)
            writer.newPage();
        painter.drawText(100, 100, QStringLiteral("page %1").arg(page));
    }
}

TEST(PdfOutline, EveryPageIsListedInOrderAndAnUntitledOneByItsNumber) {
    QTemporaryDir dir;
    const QString pdf = dir.filePath("report.pdf");
    writePages(pdf, 4);
    QString error;
    ASSERT_TRUE(PdfOutline::add(pdf, {"Run information", "ch0@A", "", "Énergie ch1"}, error))
        << error.toStdString();
    // The empty third title falls back to its page number, and the accented one must survive the
    // PDF's text encoding.
    EXPECT_EQ(readPdfOutline(pdf), (Outline{{"Run information", 1},
                                            {"ch0@A", 2},
                                            {"Page 3", 3},
                                            {"Énergie ch1", 4}}));
    // A second pass replaces the outline, and pages past the titles are untitled.
    ASSERT_TRUE(PdfOutline::add(pdf, {"Run information"}, error)) << error.toStdString();
    // One title for four pages: entries 2 to 4 are made from the page numbers, and none of the
    // first pass's titles remain.
    EXPECT_EQ(readPdfOutline(pdf),
              (Outline{{"Run information", 1}, {"Page 2", 2}, {"Page 3", 3}, {"Page 4", 4}}));
}

TEST(PdfOutline, AFileThatIsNoPdfIsLeftAsItWas) {
    QTemporaryDir dir;
    const QString path = dir.filePath("notes.pdf");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a PDF\n");
    // Closing flushes the text to disk before add() opens the file by its path.
    file.close();
    QString error;
    EXPECT_FALSE(PdfOutline::add(path, {"Run information"}, error));
    EXPECT_FALSE(error.isEmpty());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "not a PDF\n");
}

} // namespace
