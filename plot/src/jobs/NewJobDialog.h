#pragma once

#include <QDialog>

class QLineEdit;

// Asks for a new job's name and file; the path follows the name until the
// user edits it away.
class NewJobDialog : public QDialog {
    Q_OBJECT

public:
    explicit NewJobDialog(const QString &projectFolderPath, QWidget *parent = nullptr);
    QString name() const;
    QString path() const;
    QString generatePath(const QString &name) const;

public slots:
    void onNameChanged(const QString &name);
    void onPathEdited(const QString &text);
    void onNavigate();

private:
    QString projectFolder;
    bool autoPath = true;
    QLineEdit *nameLineEdit;
    QLineEdit *pathLineEdit;
};
