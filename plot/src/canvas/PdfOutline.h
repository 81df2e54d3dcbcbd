#pragma once

#include <QString>
#include <QStringList>

// The outline (bookmarks) of a finished PDF file, which Qt's PDF writer cannot
// write: one entry per page, in page order, each opening its page. A page
// without a title is listed as "Page N".
namespace PdfOutline {

// Rewrites the file with `titles[i]` as the entry of page i + 1; titles past
// the last page are ignored, pages past the last title are untitled. The
// file is replaced whole or not at all; on failure `error` says why.
bool add(const QString &fileName, const QStringList &titles, QString &error);

} // namespace PdfOutline
