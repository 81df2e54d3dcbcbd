#pragma once

#include <QFrame>
#include <QString>

// A sunken separator line of a form (QFrame::HLine or QFrame::VLine), named
// so that style sheets can address it.
QFrame *separatorLine(QWidget *parent, const QString &objectName, QFrame::Shape shape);
