/*
 * Edits a step in a dialog picked by the class of its creator. The view asks createEditor() for
 * the dialog, has setEditorData() fill it, and calls setModelData() to commit. The editor's
 * roles() drive both copies, so the delegate knows nothing of single settings.
 */
#include "jobs/JobsDelegate.h"

#include "jobs/CmdSetParametersJobEditor.h"
#include "jobs/CmdStartJobEditor.h"
#include "jobs/JobItem.h"
#include "jobs/RepeatJobEditor.h"
#include "jobs/SequentialJobEditor.h"
#include "jobs/SleepJobEditor.h"
#include "jobs/creators/CmdSetParametersJobCreator.h"
#include "jobs/creators/CmdStartJobCreator.h"
#include "jobs/creators/RepeatJobCreator.h"
#include "jobs/creators/SequentialJobCreator.h"
#include "jobs/creators/SleepJobCreator.h"

#include <QMap>

QWidget *JobsDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &,
                                    const QModelIndex &index) const {
    if (!index.isValid())
        return nullptr;
    // The internal pointer is taken for a JobItem without a check, so the index must come from
    // JobsModel itself; one from a proxy model would not do.
    const AbstractJobCreator *creator = static_cast<JobItem *>(index.internalPointer())->creator();
    if (dynamic_cast<const SequentialJobCreator *>(creator))
        return new SequentialJobEditor(parent);
    if (dynamic_cast<const RepeatJobCreator *>(creator))
        return new RepeatJobEditor(parent);
    if (dynamic_cast<const SleepJobCreator *>(creator))
        return new SleepJobEditor(parent);
    if (dynamic_cast<const CmdStartJobCreator *>(creator))
        return new CmdStartJobEditor(parent);
    if (dynamic_cast<const CmdSetParametersJobCreator *>(creator))
        return new CmdSetParametersJobEditor(parent);
    // Reached for a kind without settings and for an item without a creator, since dynamic_cast
    // passes null through. The view then opens nothing.
    return nullptr;
}

void JobsDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const {
    auto *jobEditor = qobject_cast<AbstractJobEditor *>(editor);
    if (!jobEditor)
        return;
    for (int role : jobEditor->roles())
        jobEditor->setData(index.data(role), role);
}

void JobsDelegate::setModelData(QWidget *editor, QAbstractItemModel *model,
                                const QModelIndex &index) const {
    const auto *jobEditor = qobject_cast<AbstractJobEditor *>(editor);
    // The view commits whenever the dialog hides, Cancel included.
    if (!jobEditor || jobEditor->result() != QDialog::Accepted)
        return;
    // All values are read before the first is written: each write makes the model emit
    // dataChanged, on which the view may refill the open editor and replace values not yet read.
    QMap<int, QVariant> values;
    for (int role : jobEditor->roles())
        values.insert(role, jobEditor->data(role));
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        model->setData(index, *it, it.key());
}
