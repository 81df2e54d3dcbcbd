#pragma once

#include <QApplication>
#include <QFileDialog>
#include <QTimer>

#include <functional>

// Answers the next modal dialog of type D once it runs: polls the active
// modal widget from the event loop the dialog's exec() spins.
template <typename D> void answerNextDialog(std::function<void(D &)> answer) {
    auto *poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, answer] {
        if (auto *dialog = qobject_cast<D *>(QApplication::activeModalWidget())) {
            poll->stop();
            poll->deleteLater();
            answer(*dialog);
        }
    });
    poll->start(10);
}

// Chooses `file` in the next file dialog, or cancels it for an empty name.
inline void answerFileDialog(const QString &file, QString *title = nullptr,
                             QStringList *proposed = nullptr) {
    answerNextDialog<QFileDialog>([=](QFileDialog &dialog) {
        if (title)
            *title = dialog.windowTitle();
        if (proposed)
            *proposed = dialog.selectedFiles();
        if (file.isEmpty()) {
            dialog.reject();
            return;
        }
        dialog.selectFile(file);
        QMetaObject::invokeMethod(&dialog, "accept");
    });
}
