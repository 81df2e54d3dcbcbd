#pragma once

#include <QDomNode>
#include <QPair>
#include <QString>
#include <QVector>

// One XML element as a record: what the settings reader returns, and what
// the N42 reader builds with attributes added.
class ParameterXml {
public:
    void AddAttribute(const QString &name, const QString &value);
    // Value of the first attribute of that name; a null text when none.
    QString AttributeValue(const QString &name) const;

    QDomNode node;      // valid while the reader that made it lives
    QString parentName; // "NULL" for the document's root element
    QString name;
    QString content;       // the element's own text; empty when it has none
    int boardOrdinal = -1; // "board" elements begun at or before this one
    int depth = -1;        // 0 for the root element
    QVector<QPair<QString, QString>> attributes;
};
