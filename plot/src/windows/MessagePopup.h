#pragma once

// A message box that stays on top, with the program's icon.

#include <QMessageBox>

class MessagePopup : public QMessageBox {
    Q_OBJECT

public:
    // Runs the box modally at once.
    MessagePopup(const QString &title, const QString &text, QMessageBox::Icon icon);
    // A question with these buttons; the caller runs exec() and reads the answer.
    MessagePopup(const QString &title, const QString &text, const QString &informativeText,
                 QMessageBox::StandardButtons buttons);
};
