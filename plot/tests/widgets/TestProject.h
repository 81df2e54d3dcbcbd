#pragma once

#include "dpp/Configuration.h"

#include "velktest/TempDir.h"

#include <QDir>

#include <memory>

// A project folder with its hidden ".merovix" folder, opened online so that
// the store's autosave writes there. The run output lies two levels below
// it, so the file dialogs start in this test's own folder.
class TestProject {
public:
    explicit TestProject(Configuration &config) {
        QDir(path()).mkpath(".merovix");
        config.projectFolder = std::make_unique<QDir>(path());
        config.runningMode = ONLINE;
        config.SetOutputPath(file("output/run"));
    }
    QString path() const { return QString::fromStdString(folder.path()); }
    QString file(const QString &name) const { return path() + "/" + name; }
    // The autosave then fails: its folder is gone.
    void removeHiddenFolder() const { QDir(file(".merovix")).removeRecursively(); }

private:
    velktest::TempDir folder;
};
