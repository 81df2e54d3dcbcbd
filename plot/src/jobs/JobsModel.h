#pragma once

#include "jobs/CommandHub.h"

#include <QAbstractItemModel>

class JobItem;
class JobState;
class QState;

// The job tree for the view and the editors. The root item is hidden: the
// top-level rows are its children.
class JobsModel : public QAbstractItemModel {
    Q_OBJECT

public:
    explicit JobsModel(QObject *parent = nullptr);
    ~JobsModel() override;

    JobItem *root() const { return rootItem; }
    // Takes the new root over and deletes the old tree.
    void setRoot(JobItem *root);
    JobItem *getItem(const QModelIndex &index) const;

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &index) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    Qt::DropActions supportedDropActions() const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;
    bool canDropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                         const QModelIndex &parent) const override;
    bool dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                      const QModelIndex &parent) override;
    bool removeRows(int row, int count, const QModelIndex &parent = {}) override;
    // Takes the items over only when it returns true.
    using QAbstractItemModel::insertRows;
    bool insertRows(int row, const QList<JobItem *> &items, const QModelIndex &parent = {});
    bool appendRow(JobItem *item, const QModelIndex &parent = {});

    // The runnable state of the item and its subtree, each state wired to
    // show its status on its item; every item's status starts fresh.
    JobState *createJobState(CommandHub *hub, const QModelIndex &index, QState *parent);

signals:
    void savableChanges();

private:
    void wireStatus(JobState *state, const QPersistentModelIndex &index);

    JobItem *rootItem = nullptr;
};
