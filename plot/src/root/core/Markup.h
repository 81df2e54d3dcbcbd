// The part of ROOT's title markup the titles use, rendered as plain UTF-8 text
// for display: #-keywords (Greek letters, #upoint, #times, #pm, ...), ^{...}
// superscripts and _{...} subscripts, and #it/#bf/#font/#color wrappers.
// Names keep the raw text; only what is shown goes through this.
#pragma once

#include <string>
#include <string_view>

namespace velk::root {

// "#DeltaT (ns)" -> "ΔT (ns)"; "cps #upoint bin^{ -1}" -> "cps · bin⁻¹".
// Unknown keywords stay as written.
std::string renderMarkup(std::string_view markup);

} // namespace velk::root
