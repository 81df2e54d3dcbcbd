/*
 * Keeps one process-wide record of failed outputs, guarded by a mutex and cleared by beginRun().
 * report() updates the record under the lock, decides there what is to be announced, and does the
 * logging and the pop-up after releasing it. refused() and any() touch only the overall failure
 * flag.
 */
#include "output/RunOutputFailures.h"

#include "common/Logger.h"
#include "guiIO/StdOut.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSet>

#include <cstring>

namespace {

const QString kPopupKey = QStringLiteral("services.handlers.popupoutputhandler.error.output.write");

struct Record {
    QMutex mutex;
    QSet<QString> named;
    bool failed = false;      // the run's outputs are not whole
    bool writeFailed = false; // the write pop-up has gone out
    bool quiet = false; // the named files are full: the rest goes unlogged
};

Record &record() {
    // A function-local static is built on first use, and the language makes that safe when several
    // threads arrive together.
    static Record r;
    return r;
}

void logError(int line, const QString &message) {
    Logger::LogString(LoggerSeverity::ERROR, line, QStringLiteral(__FILE__), message);
}

} // namespace

void RunOutputFailures::beginRun() {
    Record &r = record();
    QMutexLocker lock(&r.mutex);
    r.named.clear();
    r.failed = false;
    r.writeFailed = false;
    r.quiet = false;
}

void RunOutputFailures::report(const QString &file, const QString &reason) {
    Record &r = record();
    bool first = false;
    bool named = false;
    bool silenced = false;
    {
        QMutexLocker lock(&r.mutex);
        // Separate from failed, so a refusal earlier in the run does not swallow the pop-up of the
        // first real write failure.
        first = !r.writeFailed;
        r.writeFailed = true;
        r.failed = true;
        // A file already named is not logged again, even with another reason. Files 1 to 256 are
        // logged by name, the 257th gives the single closing notice, and from the 258th on nothing
        // is logged.
        if (!r.named.contains(file)) {
            if (r.named.size() < kNamedFiles) {
                r.named.insert(file);
                named = true;
            } else if (!r.quiet) {
                r.quiet = true;
                silenced = true;
            }
        }
    }
    // Logged and sent outside the lock: both take locks of their own.
    const QString text = QStringLiteral("Cannot write output file %1: %2").arg(file, reason);
    if (named)
        logError(__LINE__, text);
    if (silenced)
        logError(__LINE__, QStringLiteral("More than %1 output files of this run failed: the "
                                          "others are not logged")
                               .arg(kNamedFiles));
    if (first)
        CommandSTDout::forwardPopup(QMessageBox::Critical, kPopupKey, text);
}

void RunOutputFailures::report(const QString &file, int error) {
    // Takes the errno value as an argument, so the caller must save it before other calls can
    // change it.
    report(file, QString::fromLocal8Bit(std::strerror(error)));
}

void RunOutputFailures::refused() {
    Record &r = record();
    QMutexLocker lock(&r.mutex);
    // Sets neither the pop-up flag nor a name: any() turns true, but nothing is announced from
    // here.
    r.failed = true;
}

bool RunOutputFailures::any() {
    Record &r = record();
    QMutexLocker lock(&r.mutex);
    return r.failed;
}
