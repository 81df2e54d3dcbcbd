/*
 * Opens a descriptor first and tests that with fstat, so the file checked is the very one the
 * QFile then reads, even if the path changes meanwhile.
 */
#include "common/RegularFile.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool openRegularFile(QFile &file, QIODevice::OpenMode mode) {
    const int fd = ::open(QFile::encodeName(file.fileName()).constData(),
                          O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    // O_NONBLOCK served only the open and is cleared before reading.
    if (!regular || ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 ||
        !file.open(fd, mode | QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        // Saved first because close() may overwrite errno.
        const int error = regular ? errno : EINVAL;
        ::close(fd);
        errno = error;
        return false;
    }
    return true;
}
