// "$(NAME)" references, shared by c_getExpandedString and the log file names.
#pragma once

#include <string>
#include <string_view>

namespace velk::utility {

enum class UnsetVariable { Fail, Drop };

// Appends text with every "$(NAME)" replaced by the environment's NAME to
// out. False for an unclosed reference, or an unset one under Fail.
bool expandReferences(std::string_view text, UnsetVariable unset, std::string &out);

} // namespace velk::utility
