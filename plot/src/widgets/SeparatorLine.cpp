/*
 * Builds a sunken, named line frame that its parent widget, when given, owns.
 */
#include "widgets/SeparatorLine.h"

QFrame *separatorLine(QWidget *parent, const QString &objectName, QFrame::Shape shape) {
    auto *line = new QFrame(parent);
    line->setObjectName(objectName);
    line->setFrameShape(shape);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}
