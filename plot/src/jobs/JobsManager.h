#pragma once

#include "jobs/CommandHub.h"

#include <QDir>
#include <QObject>
#include <QStringList>

class JobsMachine;
class JobsModel;

// The jobs facade of the main window: the loaded job file, its model and
// the machine that runs it.
class JobsManager : public QObject {
    Q_OBJECT

public:
    explicit JobsManager(QObject *parent = nullptr);

    JobsModel *model() const { return jobsModel; }
    JobsMachine *machine() const { return jobsMachine; }
    void setCommandsApi(CommandHub *hub) { commandsApi = hub; }
    void setProjectFolderPath(const QString &path) { projectFolder = path; }
    QString projectFolderPath() const { return projectFolder; }
    QString loadedPath() const { return loaded; }

    void play();
    void pause();
    void stop();
    bool save();
    // An empty path unloads the job.
    bool load(const QString &path);
    // The project folder's job files by name, then the remembered ones that
    // still exist.
    QStringList availableJobsPaths() const;
    // Without a project folder, the working directory stands for it.
    bool isInProjectFolder(const QString &path) const;

signals:
    void loadedChanged(const QString &path);
    void unsavedChangesChanged(bool unsaved);

private:
    void onSavableChanges();
    void setUnsavedChanges(bool unsaved);
    QDir projectDir() const;

    JobsModel *jobsModel;
    JobsMachine *jobsMachine;
    CommandHub *commandsApi = nullptr;
    QString loaded;
    QString projectFolder;
    QStringList rememberedPaths;
    bool unsavedChanges = false;
};
