#pragma once

#include "jobs/creators/AbstractJobCreator.h"

#include <QHash>
#include <QMap>
#include <QPair>
#include <QString>

// Sends up to five run parameters, one per role from JobDataRole on.
class CmdSetParametersJobCreator : public AbstractJobCreator {
public:
    using Role = int;
    struct ParameterInfo {
        QString key;
    };

    QVariant data(int role) const override;
    bool setData(const QVariant &value, int role) override;
    JobState *create(CommandHub *hub, const QList<JobState *> &children,
                     QState *parent) const override;
    AbstractJobCreator *clone() const override;
    int nSupportedChildren() const override { return 0; }

    // Roles holding a value (an empty string is a value), in role order.
    QList<Role> getNotNullValuesRoles() const;
    // The key-to-value set the step sends.
    QHash<QString, QString> parameters() const;

private:
    QMap<Role, QString> values;
};

// The parameter of each role.
const QMap<CmdSetParametersJobCreator::Role, CmdSetParametersJobCreator::ParameterInfo> &
parametersInfo();

// Stores each (key, value) pair under its key's role; unknown keys are
// ignored, a later pair replaces an earlier one.
void setCmdSetParameterCreatorData(CmdSetParametersJobCreator &creator,
                                   const QList<QPair<QString, QString>> &pairs);
