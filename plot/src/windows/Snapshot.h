#pragma once

#include "common/LocalTime.h"

#include <QMessageBox>
#include <QString>

#include <functional>

class RootCanvas;

// The PNG snapshot every plot window takes of its canvas: a file named from
// the plot's name and the local time in the "SCREENSHOTS" folder of the
// output folder (or of "Merovix" under LOCALAPPDATA when the output folder
// is the current folder), confirmed in a "Snapshot" box. A folder that
// cannot be made or a PNG that cannot be written is logged and reported as
// an error pop-up line instead.
namespace snapshot {

// Test seams: the local clock and the modal box.
using Clock = std::function<void(SYSTEMTIME_t *)>;
using Popup = std::function<void(const QString &title, const QString &text, QMessageBox::Icon)>;
void setClock(Clock clock); // empty: GetLocalTime_t
void setPopup(Popup popup); // empty: MessagePopup

// "%1%2%3_%4%5%6": year, month, day, hour, minute, second.
QString stamp(const SYSTEMTIME_t &time);
// Blanks and '-' removed, path separators and NUL made harmless.
QString cleanName(const QString &plotName);
QString folder();

// Saves the canvas; logSource names the caller in the log line. Returns the
// path written, or the empty text on failure.
QString take(RootCanvas &canvas, const QString &plotName, const QString &logSource);

// The same for a file name base used as given (it must be safe already,
// see safeFileNamePart), confirmed in a box of that title whose text is
// `textPrefix` and the path: the windows whose snapshots read otherwise.
QString takeAs(RootCanvas &canvas, const QString &fileBase, const QString &logSource,
               const QString &title, const QString &textPrefix);

} // namespace snapshot
