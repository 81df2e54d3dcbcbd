/*
 * Connects the job panel's buttons and tree to a replaceable JobsManager. The constructor wires
 * the widget's own slots once, while setManager() rebuilds the connections that depend on the
 * current manager. Status, load and selection changes lead to updateDisabledButtons(), which
 * decides what the user may do. The add and remove slots edit the manager's model directly; new,
 * load and save go through job files and the manager.
 */
#include "jobs/JobsWidget.h"

#include "jobs/JobItem.h"
#include "jobs/JobSelectionDialog.h"
#include "jobs/JobsDelegate.h"
#include "jobs/JobsMachine.h"
#include "jobs/JobsManager.h"
#include "jobs/JobsModel.h"
#include "jobs/NewJobDialog.h"
#include "jobs/creators/JobCreatorFactory.h"
#include "jobs/io/JobFile.h"
#include "ui_JobsWidget.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

#include <memory>

JobsWidget::JobsWidget(QWidget *parent) : QWidget(parent), ui(std::make_unique<Ui_JobsWidget>()) {
    ui->setupUi(this);
    // A view does not own its delegate, so the delegate is parented to the tree view to be deleted
    // with it.
    ui->treeView->setItemDelegate(new JobsDelegate(ui->treeView));
    if (QIcon::hasThemeIcon(QStringLiteral("call-start")))
        ui->addButton->setIcon(QIcon::fromTheme(QStringLiteral("call-start")));
    setViewEditable(true);
    connect(ui->addButton, &QPushButton::clicked, this, &JobsWidget::onAddButtonClicked);
    connect(ui->removeButton, &QPushButton::clicked, this, &JobsWidget::onRemoveButtonClicked);
    connect(ui->saveButton, &QPushButton::clicked, this, &JobsWidget::onSaveButtonClicked);
    connect(ui->selectComboBox, &SelectComboBox::newClicked, this, &JobsWidget::onNewButtonClicked);
    connect(ui->selectComboBox, &SelectComboBox::loadClicked, this, &JobsWidget::onLoadButtonClicked);
}

JobsWidget::~JobsWidget() = default;

void JobsWidget::setManager(JobsManager *newManager) {
    // Connections from the previous manager must go first, or the run buttons would still drive it
    // as well as the new one.
    for (const auto &connection : managerConnections)
        disconnect(connection);
    managerConnections.clear();
    manager = newManager;
    // Setting the model gives the view a new selection model, so this has to come before the
    // selectionChanged connection below.
    ui->treeView->setModel(manager ? manager->model() : nullptr);
    ui->selectComboBox->setManager(manager);
    // Called by hand, as no signal announces the switch itself; it also covers a null manager, for
    // which the function returns next.
    updateDisabledButtons();
    if (!manager)
        return;
    // The handles are kept so that the next call can drop exactly these connections and leave the
    // constructor's alone.
    managerConnections = {
        connect(ui->playButton, &QPushButton::clicked, manager, &JobsManager::play),
        connect(ui->pauseButton, &QPushButton::clicked, manager, &JobsManager::pause),
        connect(ui->stopButton, &QPushButton::clicked, manager, &JobsManager::stop),
        connect(manager, &JobsManager::unsavedChangesChanged, this,
                &JobsWidget::onUnsavedChangesChanged),
        connect(manager, &JobsManager::loadedChanged, this, &JobsWidget::updateDisabledButtons),
        connect(manager->machine(), &JobsMachine::statusChanged, this,
                &JobsWidget::updateDisabledButtons),
        connect(ui->treeView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                &JobsWidget::updateDisabledButtons),
    };
}

void JobsWidget::setViewEditable(bool editable) {
    // Only dragging and in-place editing are switched; rows can still be selected while the tree
    // is locked.
    ui->treeView->setDragEnabled(editable);
    ui->treeView->setEditTriggers(editable ? QAbstractItemView::DoubleClicked |
                                                 QAbstractItemView::EditKeyPressed
                                           : QAbstractItemView::NoEditTriggers);
}

void JobsWidget::updateDisabledButtons() {
    // No manager counts as stopped. A status that is neither Stopped nor Running leaves play and
    // stop enabled and pause disabled.
    const auto status = manager ? manager->machine()->status() : JobsMachine::Stopped;
    const bool stopped = status == JobsMachine::Stopped;
    ui->playButton->setEnabled(status != JobsMachine::Running);
    ui->stopButton->setEnabled(!stopped);
    ui->pauseButton->setEnabled(status == JobsMachine::Running);
    setViewEditable(stopped);

    // Changing the tree's rows needs a stopped machine and a loaded file.
    const bool editing = stopped && manager && !manager->loadedPath().isEmpty();
    const QModelIndexList selected = ui->treeView->selectionModel()
                                         ? ui->treeView->selectionModel()->selectedIndexes()
                                         : QModelIndexList();
    ui->removeButton->setEnabled(editing && !selected.isEmpty());
    bool canAdd = editing;
    // The first selected item becomes the new step's parent in onAddButtonClicked(), so it must
    // accept one more child. Without a selection the step goes to the top level and this check is
    // skipped.
    if (canAdd && !selected.isEmpty() && selected.first().isValid())
        canAdd = manager->model()->getItem(selected.first())->canInsertChildren(1);
    ui->addButton->setEnabled(canAdd);
}

void JobsWidget::onUnsavedChangesChanged(bool unsaved) { ui->saveButton->setEnabled(unsaved); }

void JobsWidget::onAddButtonClicked() {
    JobSelectionDialog dialog;
    // The dialog runs its own event loop, during which the manager can be deleted; the QPointer is
    // therefore tested after exec().
    if (dialog.exec() != QDialog::Accepted || !manager)
        return;
    AbstractJobCreator *creator = jobCreatorFactory(dialog.selected());
    if (!creator)
        return;
    const QModelIndexList selected = ui->treeView->selectionModel()->selectedIndexes();
    auto item = std::make_unique<JobItem>(creator);
    // The model owns the item only when appendRow() returns true. On a refusal the unique_ptr
    // still holds it and deletes it.
    if (manager->model()->appendRow(item.get(), selected.isEmpty() ? QModelIndex() : selected.first()))
        item.release();
}

void JobsWidget::onRemoveButtonClicked() {
    if (!manager)
        return;
    // Each removal shifts the rows after it, so plain indexes would go stale. With rows 1 and 2
    // selected, removing row 1 moves the other to row 1, and its persistent index follows.
    QList<QPersistentModelIndex> selected;
    for (const QModelIndex &index : ui->treeView->selectionModel()->selectedIndexes())
        selected.append(index);
    for (const QPersistentModelIndex &index : selected) {
        // An index turns invalid when its row went away with an already removed parent, so
        // selecting a group and its child is fine.
        if (index.isValid())
            manager->model()->removeRows(index.row(), 1, index.parent());
    }
}

void JobsWidget::onNewButtonClicked() {
    if (!manager)
        return;
    NewJobDialog dialog(manager->projectFolderPath());
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QString path = dialog.path();
    // An existing file is replaced only after an explicit Yes; No or closing the box leaves it
    // untouched.
    if (QFileInfo::exists(path) &&
        QMessageBox::warning(this, tr("Job file exists"),
                             tr("A job file with the same path already exists. Do you want to "
                                "override it?"),
                             QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    JobFile file(path);
    // The new file becomes the loaded job only if init() succeeded.
    if (file.init(dialog.name()))
        manager->load(path);
}

void JobsWidget::onLoadButtonClicked() {
    if (!manager)
        return;
    const QString path = QFileDialog::getOpenFileName(this, tr("Load job"),
                                                      manager->projectFolderPath(),
                                                      tr("Merovix Job Files (*.mjf)"));
    if (!manager->load(path))
        QMessageBox::critical(this, tr("Load error"), tr("Error loading job file."));
}

void JobsWidget::onSaveButtonClicked() {
    if (manager && !manager->save())
        QMessageBox::critical(this, tr("Save error"), tr("Error saving job file."));
}
