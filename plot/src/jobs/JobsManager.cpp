/*
 * Ties together the job file, the model that edits it and the machine that runs it. load() puts a
 * file's tree into the model, edits there raise the unsaved mark, and save() writes the tree back
 * to the loaded path. Each start from the stopped status builds a new state tree from the model.
 */
#include "jobs/JobsManager.h"

#include "jobs/JobItem.h"
#include "jobs/JobState.h"
#include "jobs/JobsMachine.h"
#include "jobs/JobsModel.h"
#include "jobs/creators/SequentialJobCreator.h"
#include "jobs/io/JobFile.h"

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>

#include <memory>

JobsManager::JobsManager(QObject *parent)
    : QObject(parent), jobsModel(new JobsModel(this)), jobsMachine(new JobsMachine(this)) {
    connect(jobsModel, &JobsModel::savableChanges, this, &JobsManager::onSavableChanges);
}

void JobsManager::play() {
    switch (jobsMachine->status()) {
    case JobsMachine::Running: return;
    case JobsMachine::Paused: emit jobsMachine->resume(); return;
    case JobsMachine::Stopped:
        // The invalid index stands for the model's root, so the whole job is built. It has no
        // parent because setRootState() takes it over, which must happen before start(). With no
        // job loaded the result finishes at once.
        jobsMachine->setRootState(jobsModel->createJobState(commandsApi, {}, nullptr));
        jobsMachine->start();
        return;
    }
}

// Only the root's transition listens to this signal, so it has no effect while the job is paused
// or stopped.
void JobsManager::pause() { emit jobsMachine->interrupt(); }

void JobsManager::stop() { emit jobsMachine->terminate(); }

bool JobsManager::save() {
    if (loaded.isEmpty() || !jobsModel->root())
        return false;
    JobFile file(loaded);
    if (!file.write(jobsModel->root()))
        return false;
    // Reached only after a successful write, so a failed one keeps the unsaved mark.
    setUnsavedChanges(false);
    return true;
}

bool JobsManager::load(const QString &path) {
    if (unsavedChanges &&
        QMessageBox::warning(nullptr, tr("Discard Unsaved Changes?"),
                             tr("You have unsaved changes. Continue without saving?"),
                             QMessageBox::Yes | QMessageBox::No,
                             QMessageBox::NoButton) != QMessageBox::Yes)
        return false;
    // The new tree is read in full before the model changes: if reading fails, the current job,
    // its path and its unsaved mark stay as they were.
    std::unique_ptr<JobItem> root;
    if (!path.isEmpty()) {
        root = std::make_unique<JobItem>(new SequentialJobCreator);
        JobFile file(path);
        if (!file.read(root.get(), false))
            return false;
    }
    // The model takes ownership here; for an empty path the pointer is null and clears the model.
    jobsModel->setRoot(root.release());
    loaded = path;
    // Files in the project folder are found by listing it, and remembering them too would show
    // them twice.
    if (!path.isEmpty() && !isInProjectFolder(path) && !rememberedPaths.contains(path))
        rememberedPaths.append(path);
    setUnsavedChanges(false);
    emit loadedChanged(loaded);
    return true;
}

QStringList JobsManager::availableJobsPaths() const {
    QStringList paths;
    const QDir folder = projectDir();
    const QStringList names =
        folder.entryList({QStringLiteral("*.mjf")}, QDir::Files, QDir::Name);
    for (const QString &name : names)
        paths.append(folder.absoluteFilePath(name));
    // A missing file is skipped but not forgotten, so it is listed again once it is back.
    for (const QString &path : rememberedPaths) {
        if (QFileInfo::exists(path))
            paths.append(path);
    }
    return paths;
}

bool JobsManager::isInProjectFolder(const QString &path) const {
    // Only the direct folder counts: a file in a subfolder is outside, in line with the listing,
    // which does not descend.
    return QFileInfo(path).absoluteDir() == projectDir();
}

QDir JobsManager::projectDir() const {
    return QDir(projectFolder.isEmpty() ? QDir::currentPath() : projectFolder);
}

void JobsManager::onSavableChanges() { setUnsavedChanges(true); }

void JobsManager::setUnsavedChanges(bool unsaved) {
    // Emits on every call, even when the flag keeps its value.
    unsavedChanges = unsaved;
    emit unsavedChangesChanged(unsaved);
}
