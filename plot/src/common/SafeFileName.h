#pragma once

#include <QString>

// A run id or label made fit to stand inside a file name: path separators
// and NUL become "_", so the name cannot leave the folder it is put in.
QString safeFileNamePart(const QString &text);
