/*
 * Stores run parameters as strings by role and sends those that are set as one key-to-value hash.
 * parametersInfo() ties roles to keys, and the reading, writing and sending code all go through
 * it. A null string means not set, while an empty string counts as a value.
 */
#include "jobs/creators/CmdSetParametersJobCreator.h"

#include "jobs/CommandJobState.h"
#include "jobs/JobType.h"

const QMap<CmdSetParametersJobCreator::Role, CmdSetParametersJobCreator::ParameterInfo> &
parametersInfo() {
    // Built on the first call and shared afterwards, so returning a reference is valid.
    static const QMap<CmdSetParametersJobCreator::Role, CmdSetParametersJobCreator::ParameterInfo>
        info{{JobDataRole, {QStringLiteral("runId")}},
             {JobDataRole + 1, {QStringLiteral("autoIncrementRunId")}},
             {JobDataRole + 2, {QStringLiteral("timedRunEnabled")}},
             {JobDataRole + 3, {QStringLiteral("timedRunDuration")}},
             {JobDataRole + 4, {QStringLiteral("loadConfigFile")}}};
    return info;
}

void setCmdSetParameterCreatorData(CmdSetParametersJobCreator &creator,
                                   const QList<QPair<QString, QString>> &pairs) {
    const auto &info = parametersInfo();
    for (const auto &pair : pairs) {
        // The table is keyed by role, so finding a role by its key takes a walk through it.
        for (auto it = info.cbegin(); it != info.cend(); ++it) {
            if (it->key == pair.first)
                creator.setData(pair.second, it.key());
        }
    }
}

QVariant CmdSetParametersJobCreator::data(int role) const {
    if (parametersInfo().contains(role)) {
        const QString value = values.value(role);
        // An unset role gives an invalid QVariant, which callers can tell from an empty string.
        return value.isNull() ? QVariant() : QVariant(value);
    }
    if (role != Qt::DisplayRole)
        return {};
    const QList<Role> set = getNotNullValuesRoles();
    // One set value reads like "Set runId = 5"; none or several give a count, such as "Set 0
    // parameters". The two-argument arg() fills both places in one pass, so a "%1" inside the
    // value stays as it is.
    if (set.size() == 1)
        return QStringLiteral("Set %1 = %2")
            .arg(parametersInfo().value(set.first()).key, values.value(set.first()));
    return QStringLiteral("Set %1 parameters").arg(set.size());
}

bool CmdSetParametersJobCreator::setData(const QVariant &value, int role) {
    if (!parametersInfo().contains(role))
        return false;
    // An invalid QVariant converts to a null string, which unsets the parameter although its role
    // stays in the map. That is why getNotNullValuesRoles() filters.
    values.insert(role, value.toString());
    return true;
}

QList<CmdSetParametersJobCreator::Role> CmdSetParametersJobCreator::getNotNullValuesRoles() const {
    QList<Role> roles;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        if (!it->isNull())
            roles.append(it.key());
    }
    return roles;
}

QHash<QString, QString> CmdSetParametersJobCreator::parameters() const {
    QHash<QString, QString> set;
    for (Role role : getNotNullValuesRoles())
        set.insert(parametersInfo().value(role).key, values.value(role));
    return set;
}

JobState *CmdSetParametersJobCreator::create(CommandHub *hub, const QList<JobState *> &,
                                             QState *parent) const {
    const QHash<QString, QString> set = parameters();
    // The lambda holds its own copy of the hash, so later edits to this creator do not alter a
    // state already made.
    const CommandStep step{[set](CommandHub *h) {
                               QMetaObject::invokeMethod(h, "CmdSetParameters",
                                                         QGenericArgument("QHash<QString,QString>", &set));
                           },
                           {QStringLiteral("Forbidden"), QStringLiteral("Abort")},
                           QStringLiteral("Success"),
                           QStringLiteral("CmdSetParameters error: %1")};
    return createCommandJobState(hub, step, parent);
}

AbstractJobCreator *CmdSetParametersJobCreator::clone() const {
    return new CmdSetParametersJobCreator(*this);
}
