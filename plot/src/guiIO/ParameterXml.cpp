/*
 * Attributes are kept as name and value pairs in the order they were added, and a lookup searches
 * them from the front.
 */
#include "ParameterXml.h"

// A repeated name is added as a second pair, and AttributeValue keeps giving the earlier value.
void ParameterXml::AddAttribute(const QString &name, const QString &value) {
    attributes.append(qMakePair(name, value));
}

QString ParameterXml::AttributeValue(const QString &name) const {
    for (const auto &attribute : attributes) {
        if (attribute.first == name)
            return attribute.second;
    }
    return QString();
}
