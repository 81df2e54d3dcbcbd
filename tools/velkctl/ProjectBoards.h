// The boards a plot program's project expects from the server: the active
// boards of its settings file, in the file's order. The plot program reads
// the server's board slot as the position among these, so a controller adds
// exactly these boards, in this order.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velk::ctl {

struct ProjectBoard {
    unsigned long serial = 0;
    int link = 0;
    int node = 0;
};

// From each active board's "id" (serial-link-node); nothing, with the
// reason in error, for an unreadable file or an id of another form.
std::optional<std::vector<ProjectBoard>> activeProjectBoards(const std::string &settingsPath,
                                                             std::string &error);

// The add-board command of a board on an optical link, as velkctl words.
std::vector<std::string> addBoardWords(const ProjectBoard &board);

} // namespace velk::ctl
