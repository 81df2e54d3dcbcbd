/*
 * Builds modal boxes in two ways: one constructor shows the box and returns only when the user has
 * closed it, the other just prepares a question for the caller to run.
 */
#include "windows/MessagePopup.h"

#include <QIcon>

namespace {

void decorate(QMessageBox &box) {
    // Adds to the existing flags, so the box keeps its dialog type.
    box.setWindowFlags(box.windowFlags() | Qt::WindowStaysOnTopHint);
    box.setWindowIcon(QIcon(QStringLiteral(":gui/src/main/resources/images/icon32x32.png")));
}

} // namespace

MessagePopup::MessagePopup(const QString &title, const QString &text, QMessageBox::Icon icon)
    : QMessageBox() {
    setWindowTitle(title);
    setText(text);
    setIcon(icon);
    decorate(*this);
    exec();
}

MessagePopup::MessagePopup(const QString &title, const QString &text,
                           const QString &informativeText, QMessageBox::StandardButtons buttons)
    : QMessageBox() {
    setWindowTitle(title);
    setText(text);
    setInformativeText(informativeText);
    setIcon(QMessageBox::Question);
    setStandardButtons(buttons);
    decorate(*this);
}
