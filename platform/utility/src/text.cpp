// Memory and text services.
#include "expand.h"
#include "velk_sys.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

namespace velk::utility {

// Copies text to out, replacing each $(NAME) with the environment value. Values are appended as
// they are and not scanned for further references. With HOME set to /u, "$(HOME)/x" has open 0 and
// close 6, so the name is the 4 characters from 2, and the result is "/u/x". Without
// UnsetVariable::Fail an unset name expands to nothing. On false, out may already hold the part
// before the fault.
bool expandReferences(std::string_view text, UnsetVariable unset, std::string &out) {
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t open = text.find("$(", pos);
        if (open == std::string_view::npos) {
            out.append(text.substr(pos));
            break;
        }
        out.append(text.substr(pos, open - pos));
        const size_t close = text.find(')', open + 2);
        if (close == std::string_view::npos) {
            return false;
        }
        // getenv needs a terminated string, which a view into text does not give.
        const std::string name(text.substr(open + 2, close - open - 2));
        const char *value = std::getenv(name.c_str());
        if (value != nullptr) {
            out.append(value);
        } else if (unset == UnsetVariable::Fail) {
            return false;
        }
        pos = close + 1;
    }
    return true;
}

} // namespace velk::utility

extern "C" {

void *c_malloc(size_t size) {
    return std::malloc(size);
}
void *c_calloc(size_t count, size_t size) {
    return std::calloc(count, size);
}
void *c_realloc(void *block, size_t size) {
    return std::realloc(block, size);
}
void c_free(void *block) {
    std::free(block);
}

char *c_strdup(const char *text) {
    return text != nullptr ? strdup(text) : nullptr;
}

int c_strcasecmp(const char *a, const char *b) {
    return strcasecmp(a, b);
}
int c_strncasecmp(const char *a, const char *b, size_t n) {
    return strncasecmp(a, b, n);
}

// Null stands for both null text and a failed expansion. Otherwise the caller owns the copy and
// frees it with c_free.
char *c_getExpandedString(const char *text) {
    if (text == nullptr) {
        return nullptr;
    }
    std::string out;
    if (!velk::utility::expandReferences(text, velk::utility::UnsetVariable::Fail, out)) {
        return nullptr;
    }
    return strdup(out.c_str());
}

} // extern "C"
