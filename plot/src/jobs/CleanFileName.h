#pragma once

#include <QString>

// A file name for a job name: characters no file system takes become
// blanks, blank runs one "-"; at most 255 characters before the extension.
QString cleanFileName(const QString &name, const QString &extension);
