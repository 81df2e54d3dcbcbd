#pragma once

#include <QFile>
#include <QObject>
#include <QTextStream>
#include <QTimer>
#include <QVector>

// The count-rate files of a run: one CSV per prefix of the project, a line
// a second with the two particle-class rates of every enabled, active DPP
// channel. Project prefixes name a new file each run; a global prefix
// appends to the newest file of its name. GUI thread only.
class CMCSOutput : public QObject {
    Q_OBJECT
public:
    CMCSOutput();
    ~CMCSOutput() override;

    bool isTimerRunning() const { return lineTimer->isActive(); }

public slots:
    void addLine();

private:
    // Creates the file and writes its header; false (logged) when it cannot.
    bool createFile(const QString &prefix, QFile *&file, QTextStream *&stream);
    void closeAll(QVector<QFile *> &files, QVector<QTextStream *> &streams);

    QVector<QFile *> projectFiles;
    QVector<QFile *> globalFiles;
    QVector<QTextStream *> projectStreams;
    QVector<QTextStream *> globalStreams;
    QTimer *lineTimer;
};
