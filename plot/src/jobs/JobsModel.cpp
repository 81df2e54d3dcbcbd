/*
 * Presents a tree of JobItems to Qt's views and turns the same tree into the states of a run. The
 * root item is never shown: it stands behind the invalid index as parent of the top-level rows.
 * Other indexes carry a raw item pointer, which getItem() turns back. createJobState() ties each
 * state to its index, so the status of a run comes in through setData(), the same way as edited
 * settings.
 */
#include "jobs/JobsModel.h"

#include "jobs/JobItem.h"
#include "jobs/JobState.h"
#include "jobs/JobType.h"
#include "jobs/JobsMimeData.h"
#include "jobs/creators/AbstractJobCreator.h"

JobsModel::JobsModel(QObject *parent) : QAbstractItemModel(parent) {}

JobsModel::~JobsModel() { delete rootItem; }

// Takes ownership of the root; null empties the model. The reset also invalidates all persistent
// indexes, so states built from the former tree no longer update anything here.
void JobsModel::setRoot(JobItem *root) {
    if (root == rootItem)
        return;
    beginResetModel();
    delete rootItem;
    rootItem = root;
    endResetModel();
}

JobItem *JobsModel::getItem(const QModelIndex &index) const {
    if (index.isValid()) {
        if (auto *item = static_cast<JobItem *>(index.internalPointer()))
            return item;
    }
    // May be null when no job is loaded, so callers have to check it.
    return rootItem;
}

QModelIndex JobsModel::index(int row, int column, const QModelIndex &parent) const {
    if (!hasIndex(row, column, parent))
        return {};
    JobItem *item = getItem(parent);
    JobItem *child = item ? item->child(row) : nullptr;
    return child ? createIndex(row, column, child) : QModelIndex();
}

QModelIndex JobsModel::parent(const QModelIndex &index) const {
    if (!index.isValid())
        return {};
    JobItem *parentItem = getItem(index)->parentItem();
    // Top-level rows report an invalid parent, because the root has no index of its own.
    if (!parentItem || parentItem == rootItem)
        return {};
    return createIndex(parentItem->row(), 0, parentItem);
}

int JobsModel::rowCount(const QModelIndex &parent) const {
    // By Qt's convention for trees, only column 0 has children.
    if (parent.column() > 0)
        return 0;
    JobItem *item = getItem(parent);
    return item ? item->childrenCount() : 0;
}

int JobsModel::columnCount(const QModelIndex &parent) const {
    JobItem *item = getItem(parent);
    return item ? item->columnCount() : 0;
}

QVariant JobsModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid())
        return {};
    return getItem(index)->data(role);
}

bool JobsModel::setData(const QModelIndex &index, const QVariant &value, int role) {
    JobItem *item = getItem(index);
    if (!item || !item->setData(value, role))
        return false;
    // The empty role list means that any role may have changed: one status role can alter both
    // text and colour.
    emit dataChanged(index, index, {});
    // Run status must not mark the job as unsaved: JobActiveRole is 257 and stays below the limit
    // of 511, while settings start at 513.
    if (role > JobLastStatusRole)
        emit savableChanges();
    return true;
}

Qt::ItemFlags JobsModel::flags(const QModelIndex &index) const {
    const Qt::ItemFlags base = QAbstractItemModel::flags(index);
    // Accepting drops on the invalid index lets a step be dropped on the empty area, which puts it
    // at the top level.
    if (!index.isValid())
        return base | Qt::ItemIsDropEnabled;
    return base | Qt::ItemIsEditable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
}

Qt::DropActions JobsModel::supportedDropActions() const { return Qt::MoveAction; }

QMimeData *JobsModel::mimeData(const QModelIndexList &indexes) const {
    QList<JobItem *> items;
    for (const QModelIndex &index : indexes) {
        if (index.isValid())
            items.append(getItem(index));
    }
    return new JobsMimeData(items);
}

namespace {
// An item counts as within itself, so a step cannot be dropped onto itself either.
bool isWithin(const JobItem *item, const JobItem *ancestor) {
    for (; item; item = item->parentItem()) {
        if (item == ancestor)
            return true;
    }
    return false;
}
} // namespace

bool JobsModel::canDropMimeData(const QMimeData *data, Qt::DropAction, int, int column,
                                const QModelIndex &parent) const {
    const auto *jobs = qobject_cast<const JobsMimeData *>(data);
    if (column > 0 || !jobs)
        return false;
    JobItem *target = getItem(parent);
    if (!target)
        return false;
    // Dropping a step into its own subtree would be removed with the
    // original once the move completes.
    for (const JobItem *dragged : jobs->items()) {
        if (isWithin(target, dragged))
            return false;
    }
    // The originals leave their place only after the drop, so the target needs room for the copies
    // beside them.
    return target->canInsertChildren(static_cast<int>(jobs->items().size()));
}

bool JobsModel::dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                             const QModelIndex &parent) {
    // Beyond repeating the view's question, this proves that data is a JobsMimeData, on which the
    // static_cast below relies.
    if (!canDropMimeData(data, action, row, column, parent))
        return false;
    if (action == Qt::IgnoreAction)
        return true;
    // Copies go in because the view removes the source rows itself after a move. The originals
    // would be refused anyway, as they still have a parent.
    QList<JobItem *> clones;
    for (const JobItem *dragged : static_cast<const JobsMimeData *>(data)->items()) {
        if (JobItem *copy = dragged->clone())
            clones.append(copy);
    }
    // Row -1 means a drop onto the parent itself and not between two rows; the copies then go to
    // the end.
    const int at = row == -1 ? rowCount(parent) : row;
    const bool inserted = insertRows(at, clones, parent);
    // insertRows() takes the copies over only on success, so refused ones are freed here.
    if (!inserted)
        qDeleteAll(clones);
    return inserted;
}

bool JobsModel::removeRows(int row, int count, const QModelIndex &parent) {
    JobItem *item = getItem(parent);
    if (!item || row < 0 || row + count > item->childrenCount())
        return false;
    // With a count of 0 the last row would lie before the first, which beginRemoveRows() does not
    // allow.
    if (count > 0) {
        beginRemoveRows(parent, row, row + count - 1);
        item->removeChildren(row, count);
        endRemoveRows();
    }
    emit savableChanges();
    return true;
}

bool JobsModel::insertRows(int row, const QList<JobItem *> &items, const QModelIndex &parent) {
    JobItem *item = getItem(parent);
    // The view must only hear of rows that really arrive.
    if (!item || !item->acceptsChildren(row, items))
        return false;
    if (!items.isEmpty()) {
        // Both bounds are inclusive: two items at row 3 announce rows 3 to 4.
        beginInsertRows(parent, row, row + static_cast<int>(items.size()) - 1);
        item->insertChildren(row, items);
        endInsertRows();
    }
    emit savableChanges();
    return true;
}

// On false the item still belongs to the caller.
bool JobsModel::appendRow(JobItem *item, const QModelIndex &parent) {
    return insertRows(rowCount(parent), {item}, parent);
}

// Works from the leaves up: the states of the children are built first, without a parent, and then
// passed to the item's creator together with the hub. An invalid index builds the whole job.
JobState *JobsModel::createJobState(CommandHub *hub, const QModelIndex &index, QState *parent) {
    JobItem *item = getItem(index);
    // Rows may be inserted or removed while the job runs; a persistent index follows its item and
    // turns invalid when the row goes, where a plain one would go stale.
    const QPersistentModelIndex persistent(index);
    QList<JobState *> children;
    for (int row = 0; row < rowCount(index); ++row)
        children.append(createJobState(hub, this->index(row, 0, index), nullptr));
    JobState *state = nullptr;
    if (item && item->creator()) {
        state = item->creator()->create(hub, children, parent);
    } else {
        // No creator is there to receive the child states, so they are freed.
        qDeleteAll(children);
        state = new NullJobState(parent);
    }
    wireStatus(state, persistent);
    // Clears the marks of the previous run; the recursion has already done so for the children.
    // The root has no index and is left out.
    if (persistent.isValid())
        setData(persistent, {}, JobResetRole);
    return state;
}

void JobsModel::wireStatus(JobState *state, const QPersistentModelIndex &index) {
    auto update = [this, index](int role, const QVariant &value) {
        // Without this check an invalid index would reach getItem() and change the root item
        // instead.
        if (index.isValid())
            setData(index, value, role);
    };
    connect(state, &QState::entered, this, [update] { update(JobActiveRole, {}); });
    // Pausing leaves the step's state too, so a paused step shows as inactive until resume enters
    // it again.
    connect(state, &QState::exited, this, [update] { update(JobInactiveRole, {}); });
    connect(state, &QState::finished, this, [update] { update(JobFinishedRole, {}); });
    // throwError() climbs through the enclosing steps, so these show the failure as well.
    connect(state, &JobState::error, this,
            [update](const QString &text) { update(JobErrorRole, text); });
}
