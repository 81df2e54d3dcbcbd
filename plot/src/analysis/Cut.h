#pragma once

#include "common/Enumerations.h"

// One cut of one channel and one cut variable: the user's switch and the two
// edges, each with whether it has been set (both zero leaves it undefined).
class Cut {
public:
    void setDefined(cutLevel_t level, bool flag) {
        if (level == CUT_LOW)
            lowDefined = flag;
        else if (level == CUT_HIGH)
            highDefined = flag;
    }
    bool isDefined(cutLevel_t level) const {
        if (level == CUT_LOW)
            return lowDefined;
        if (level == CUT_HIGH)
            return highDefined;
        return false;
    }

    bool apply = false;
    bool lowDefined = false;
    bool highDefined = false;
    double low = 0.0; // in the unit of the compared quantity
    double high = 0.0;
};
