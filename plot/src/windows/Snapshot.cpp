/*
 * Writes a canvas to a time-stamped PNG and tells the user how it went. take() cleans the plot
 * name and hands over to takeAs(), which builds the path, makes the folder, saves and confirms.
 * Failures are logged and forwarded as a pop-up line, and give an empty path. Clock and
 * confirmation box can be replaced beforehand.
 */
#include "windows/Snapshot.h"

#include "common/Logger.h"
#include "common/SafeFileName.h"
#include "dpp/Configuration.h"
#include "guiIO/StdOut.h"
#include "canvas/RootCanvas.h"
#include "windows/MessagePopup.h"

#include <QDir>

namespace snapshot {

namespace {

// A static inside the function exists from the first call on, whatever the start-up order of other
// files. The returned reference lets setClock() and takeAs() work on the same object.
Clock &clockSeam() {
    static Clock clock;
    return clock;
}

Popup &popupSeam() {
    static Popup popup;
    return popup;
}

const QString kFailureKey = QStringLiteral("services.handlers.popupoutputhandler.error.snapshot");

QString twoDigits(unsigned value) {
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

void fail(const QString &logSource, const QString &text) {
    Logger::LogString(LoggerSeverity::ERROR, __LINE__, logSource, text);
    CommandSTDout::forwardPopup(QMessageBox::Critical, kFailureKey, text);
}

} // namespace

void setClock(Clock clock) { clockSeam() = std::move(clock); }

void setPopup(Popup popup) { popupSeam() = std::move(popup); }

// Numbers are padded with zeros to a fixed width, so names sort by time: 5 March 2024, 09:07:02
// gives "20240305_090702".
QString stamp(const SYSTEMTIME_t &t) {
    return QStringLiteral("%1%2%3_%4%5%6")
        .arg(t.year, 4, 10, QLatin1Char('0'))
        .arg(twoDigits(t.month), twoDigits(t.day), twoDigits(t.hour), twoDigits(t.minute),
             twoDigits(t.second));
}

QString cleanName(const QString &plotName) {
    QString name = plotName;
    name.remove(QLatin1Char(' '));
    name.remove(QLatin1Char('-'));
    // A label may carry separators; the file must stay in SCREENSHOTS.
    return safeFileNamePart(name);
}

QString folder() {
    const QString output = Configuration::i()->outputPath.absolutePath();
    // The comparison is one of texts, and the current folder is asked for anew at each call.
    if (output == QDir::currentPath())
        return QString::fromLocal8Bit(qgetenv("LOCALAPPDATA")) +
               QStringLiteral("/Merovix/SCREENSHOTS");
    return output + QStringLiteral("/SCREENSHOTS");
}

QString take(RootCanvas &canvas, const QString &plotName, const QString &logSource) {
    return takeAs(canvas, cleanName(plotName), logSource, QStringLiteral("Snapshot"),
                  QStringLiteral("Snapshot saved on file: "));
}

QString takeAs(RootCanvas &canvas, const QString &fileBase, const QString &logSource,
               const QString &title, const QString &textPrefix) {
    // The time is read once, so log, file and message name the same path. Two snapshots with the
    // same base within one second get the same path.
    SYSTEMTIME_t now{};
    if (clockSeam())
        clockSeam()(&now);
    else
        GetLocalTime_t(&now);
    const QString dir = folder();
    const QString path = dir + QLatin1Char('/') + fileBase + QLatin1Char('_') +
                         stamp(now) + QStringLiteral(".png");
    // mkpath() also succeeds when the folder exists already, and makes missing parents.
    if (!QDir().mkpath(dir)) {
        fail(logSource, QStringLiteral("Cannot create snapshot folder ") + dir);
        return QString();
    }
    Logger::LogString(LoggerSeverity::INFO, __LINE__, logSource,
                      QStringLiteral("Saving snapshot file ") + path);
    if (!canvas.SaveAs(path.toUtf8().constData(), "")) {
        fail(logSource, QStringLiteral("Cannot write snapshot file ") + path);
        return QString();
    }
    const QString text = textPrefix + path;
    if (popupSeam())
        popupSeam()(title, text, QMessageBox::Information);
    else
        MessagePopup(title, text, QMessageBox::Information);
    return path;
}

} // namespace snapshot
