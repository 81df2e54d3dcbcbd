/*
 * Copies the given ranges and titles into the record without checking their order; drawn
 * histograms change only when their owner applies the record.
 */
#include "root/CAxis.h"

CAxis::CAxis(double x0, double x1, double y0, double y1, const QString &xTitle,
             const QString &yTitle, float xTitleOffset, float yTitleOffset)
    : x0(x0), x1(x1), y0(y0), y1(y1), xTitle(xTitle), yTitle(yTitle), xTitleOffset(xTitleOffset),
      yTitleOffset(yTitleOffset) {}

void CAxis::setRanges(double newX0, double newX1, double newY0, double newY1) {
    x0 = newX0;
    x1 = newX1;
    y0 = newY0;
    y1 = newY1;
}
