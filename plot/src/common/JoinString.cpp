/*
 * Puts the separator before every part but the first, so an empty list gives an empty string and a
 * single part comes back unchanged.
 */
#include "JoinString.h"

std::string joinString(const std::vector<std::string> &parts, const std::string &separator) {
    std::string joined;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            joined += separator;
        joined += parts[i];
    }
    return joined;
}
