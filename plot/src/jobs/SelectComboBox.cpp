/*
 * Lists the manager's job files and turns the user's choice into a load or a signal. populate()
 * rebuilds the rows and records where the two action rows landed, which onActivate() relies on.
 */
#include "jobs/SelectComboBox.h"

#include "jobs/JobsManager.h"
#include "jobs/io/JobFile.h"


SelectComboBox::SelectComboBox(QWidget *parent) : QComboBox(parent) {
    populate();
    connect(this, qOverload<int>(&QComboBox::activated), this, &SelectComboBox::onActivate);
}

void SelectComboBox::setManager(JobsManager *newManager) {
    if (manager)
        disconnect(manager, nullptr, this, nullptr);
    manager = newManager;
    if (manager)
        connect(manager, &JobsManager::loadedChanged, this, &SelectComboBox::populate);
    populate();
}

void SelectComboBox::showPopup() {
    // Rebuilt at each opening, so the list reflects the files available now.
    populate();
    QComboBox::showPopup();
}

namespace {
QString rowText(const QString &path, const JobsManager &manager) {
    const QString name = JobFile(path).readJobName();
    if (name.isNull())
        return SelectComboBox::tr("<invalid-file> (%1)").arg(path);
    if (manager.isInProjectFolder(path))
        return name;
    return SelectComboBox::tr("%1 (%2)").arg(name, path);
}
} // namespace

void SelectComboBox::populate() {
    clear();
    newRow = loadRow = -1;
    if (!manager)
        return;
    addItem(QString());
    // The path is kept as item data, since the shown text may be only the job's name.
    for (const QString &path : manager->availableJobsPaths())
        addItem(rowText(path, *manager), path);
    insertSeparator(count());
    newRow = count();
    addItem(tr("New..."));
    loadRow = count();
    addItem(tr("Load..."));
    updateCurrentIndex();
}

void SelectComboBox::updateCurrentIndex() {
    if (!manager || manager->loadedPath().isEmpty()) {
        // Row 0 is the empty row; without a manager there are no rows, hence -1.
        setCurrentIndex(manager ? 0 : -1);
        return;
    }
    setCurrentIndex(findData(manager->loadedPath(), Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive));
}

void SelectComboBox::onActivate(int row) {
    if (row == newRow) {
        // Activation has already made the action row current, so the loaded job's row is restored
        // before anyone reacts to the signal.
        updateCurrentIndex();
        emit newClicked();
    } else if (row == loadRow) {
        updateCurrentIndex();
        emit loadClicked();
    } else if (manager && !manager->load(itemData(row).toString())) {
        updateCurrentIndex();
    }
}
