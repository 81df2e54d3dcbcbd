#pragma once

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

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
// The name goes into the dialog's name field itself: selectFile() leaves a
// field that has the focus alone, and the focus comes with the window's
// activation, whenever that is processed. A dialog that does not close on
// the answer (a question or a refusal of its own) fails the test instead of
// waiting for an answer nobody gives.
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
        auto *name = dialog.findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        if (name == nullptr) {
            ADD_FAILURE() << "no name field in the file dialog";
            dialog.reject();
            return;
        }
        dialog.setDirectory(QFileInfo(file).absolutePath());
        name->setText(QFileInfo(file).fileName());
        QTimer unexpected;
        QObject::connect(&unexpected, &QTimer::timeout, [&dialog] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (box == nullptr)
                return;
            ADD_FAILURE() << "the file dialog asked: " << box->text().toStdString();
            box->reject();
            dialog.reject();
        });
        unexpected.start(10);
        QMetaObject::invokeMethod(&dialog, "accept");
        if (dialog.isVisible()) {
            ADD_FAILURE() << "the file dialog stayed open with "
                          << dialog.selectedFiles().join(QLatin1Char(' ')).toStdString();
            dialog.reject();
        }
    });
}
