/*
 * Keeps a tree of job steps in which a node owns its children and its creator, and lays the status
 * of a run over the creator's own data. Additions pass one check, acceptsChildren(), before a
 * single pointer moves, so a refused insertion leaves both sides untouched. setData() turns the
 * status roles into flags and a counter, and data() renders these as text and background colour.
 */
#include "jobs/JobItem.h"

#include "jobs/JobType.h"
#include "jobs/creators/AbstractJobCreator.h"

#include <memory>

const QColor JobItem::ACTIVE_COLOR = QColor(205, 227, 253);
const QColor JobItem::ERROR_COLOR = QColor(255, 204, 203);
const QColor JobItem::OK_COLOR = QColor(221, 238, 220);

namespace {
// Up to five completions show as one mark each; a count of 7 shows five marks, an ellipsis and
// "(7)".
constexpr int maxCheckMarks = 5;
}

JobItem::JobItem(AbstractJobCreator *creator) : jobCreator(creator) {}

JobItem::~JobItem() {
    qDeleteAll(childItems);
    delete jobCreator;
}

JobItem *JobItem::child(int row) const {
    if (row < 0 || row >= childrenCount())
        return nullptr;
    return childItems.at(row);
}

int JobItem::row() const {
    if (!parent)
        return 0;
    return static_cast<int>(parent->childItems.indexOf(const_cast<JobItem *>(this)));
}

// A limit of -1 means any number of children, and so does a missing creator. With a limit of 1 and
// one child present, one more gives 1 >= 2 and is refused.
bool JobItem::canInsertChildren(int count) const {
    if (!jobCreator || jobCreator->nSupportedChildren() == -1)
        return true;
    return jobCreator->nSupportedChildren() >= childrenCount() + count;
}

bool JobItem::acceptsChildren(int row, const QList<JobItem *> &items) const {
    if (row < 0 || row > childrenCount() || !canInsertChildren(static_cast<int>(items.size())))
        return false;
    // An item with a parent is still in that parent's list; taking it here as well would make two
    // nodes delete it.
    for (const JobItem *item : items) {
        if (item->parent)
            return false;
    }
    return true;
}

bool JobItem::insertChildren(int row, const QList<JobItem *> &items) {
    if (!acceptsChildren(row, items))
        return false;
    // row advances with each item to keep their order: A and B inserted at row 1 land at rows 1
    // and 2.
    for (JobItem *item : items) {
        item->parent = this;
        childItems.insert(row++, item);
    }
    return true;
}

bool JobItem::appendChild(JobItem *item) { return insertChildren(childrenCount(), {item}); }

bool JobItem::removeChildren(int row, int count) {
    if (row < 0 || row + count > childrenCount())
        return false;
    // Each removal shifts the later children down, so the same index is taken every time. Deleting
    // a child deletes its subtree.
    for (int i = 0; i < count; ++i)
        delete childItems.takeAt(row);
    return true;
}

JobItem *JobItem::clone() const {
    auto copy = std::make_unique<JobItem>(jobCreator ? jobCreator->clone() : nullptr);
    for (const JobItem *item : childItems) {
        // The pointer guards the child's copy until the new parent has it. A failure at any depth
        // returns null and frees what was built so far.
        std::unique_ptr<JobItem> childCopy(item->clone());
        if (!childCopy || !copy->appendChild(childCopy.get()))
            return nullptr;
        childCopy.release();
    }
    return copy.release();
}

bool JobItem::setData(const QVariant &value, int role) {
    switch (role) {
    case JobActiveRole: active = true; return true;
    case JobInactiveRole: active = false; return true;
    // errorText may stay behind, as it is shown only while failed is set.
    case JobResetRole:
        active = false;
        finishedCount = 0;
        failed = false;
        return true;
    case JobFinishedRole: ++finishedCount; return true;
    case JobErrorRole:
        failed = true;
        errorText = value.toString();
        return true;
    default: return jobCreator && jobCreator->setData(value, role);
    }
}

QVariant JobItem::data(int role) const {
    // This check also covers displayText() and statusColor(), which use the creator without
    // testing it.
    if (!jobCreator)
        return {};
    if (role == Qt::DisplayRole)
        return displayText();
    if (role == Qt::BackgroundRole)
        return statusColor();
    return jobCreator->data(role);
}

QString JobItem::displayText() const {
    QString text = jobCreator->data(Qt::DisplayRole).toString() + QLatin1Char(' ');
    text += QString(qMin(finishedCount, maxCheckMarks), QChar(0x2713));
    if (finishedCount > maxCheckMarks)
        text += QChar(0x2026) + QStringLiteral("(%1)").arg(finishedCount);
    // Only a null text becomes "unknown"; an empty but non-null one leaves the brackets empty.
    if (failed)
        text += QStringLiteral(" %1 (%2)")
                    .arg(QString(QChar(0x2717)),
                         errorText.isNull() ? QStringLiteral("unknown") : errorText);
    if (active)
        text += QChar(0x2022);
    return text;
}

QVariant JobItem::statusColor() const {
    // The order sets the priority: a step that runs again after a failure shows as active, and a
    // failure outranks completions until a reset.
    if (active)
        return ACTIVE_COLOR;
    if (failed)
        return ERROR_COLOR;
    if (finishedCount > 0)
        return OK_COLOR;
    return jobCreator->data(Qt::BackgroundRole);
}
