#pragma once

#include <QList>
#include <QMimeData>

class JobItem;

// The dragged steps, by pointer: they can only be dropped within this
// program. The items stay owned by their tree.
class JobsMimeData : public QMimeData {
    Q_OBJECT

public:
    explicit JobsMimeData(const QList<JobItem *> &items) : dragged(items) {}
    QList<JobItem *> items() const { return dragged; }

private:
    QList<JobItem *> dragged;
};
