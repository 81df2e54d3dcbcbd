#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QVariant>

class AbstractJobCreator;

// One node of a job tree: a step's settings (its creator) and, while a job
// runs, the step's status as the view shows it.
class JobItem {
public:
    static const QColor ACTIVE_COLOR;
    static const QColor ERROR_COLOR;
    static const QColor OK_COLOR;

    explicit JobItem(AbstractJobCreator *creator);
    ~JobItem();
    JobItem(const JobItem &) = delete;
    JobItem &operator=(const JobItem &) = delete;

    JobItem *child(int row) const;
    QList<JobItem *> children() const { return childItems; }
    int childrenCount() const { return static_cast<int>(childItems.size()); }
    int columnCount() const { return 1; }
    int row() const;
    JobItem *parentItem() const { return parent; }
    AbstractJobCreator *creator() const { return jobCreator; }

    bool canInsertChildren(int count) const;
    // Whether insertChildren(row, items) would take the items.
    bool acceptsChildren(int row, const QList<JobItem *> &items) const;
    // Takes the items over only when it returns true.
    bool insertChildren(int row, const QList<JobItem *> &items);
    bool appendChild(JobItem *item);
    bool removeChildren(int row, int count);
    // A copy of the subtree with fresh status; null when a part cannot be
    // copied.
    JobItem *clone() const;

    bool setData(const QVariant &value, int role);
    QVariant data(int role) const;

private:
    QString displayText() const;
    QVariant statusColor() const;

    AbstractJobCreator *jobCreator;
    QList<JobItem *> childItems;
    JobItem *parent = nullptr;
    bool active = false;
    int finishedCount = 0;
    bool failed = false;
    QString errorText;
};
