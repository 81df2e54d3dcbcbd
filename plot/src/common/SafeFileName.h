#pragma once

#include <QString>

// A run id or label made fit to stand inside a file name: path separators
// and NUL become "_", so the name cannot leave the folder it is put in.
QString safeFileNamePart(const QString &text);

// A label made safe as above and cut, at a character boundary, so that the
// file name it goes into stays within what a file system takes (255 bytes),
// with room left for the number and extension added after the base name.
// `pathWithoutLabel` is the file's path built with an empty label.
QString fileNameLabel(const QString &label, const QString &pathWithoutLabel);
