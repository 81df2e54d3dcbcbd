#pragma once

#include <QFile>
#include <QIODevice>

// Opens the file named by `file` for reading only when it names a regular
// file. A FIFO would block the open until a writer comes, and a device or a
// folder is no file to read: both are refused (false, errno EINVAL) without
// waiting.
bool openRegularFile(QFile &file, QIODevice::OpenMode mode = QIODevice::ReadOnly);
