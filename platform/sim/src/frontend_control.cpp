/*
 * C-callable test controls that let a test arm faults, read the write log and alter the tree of a
 * simulated board. Apart from arming the next open, which belongs to the registry, the calls look
 * up a board by its link number and forward to it. The lookup covers closed boards too, so a test
 * can prepare a board before the code under test opens it.
 */
#include "velksim/frontend_control.h"

#include "frontend_board.h"
#include "frontend_registry.h"
#include "velksim/control.h"
#include "velksim/simulator.h"

#include <cstdio>

using velksim::Simulator;

namespace {

// The returned shared pointer keeps the board alive for the whole call, even if the registry
// replaces its boards meanwhile.
std::shared_ptr<velksim::FrontEndBoard> board(int link) {
    return Simulator::instance().frontEnd().byLink(link);
}

} // namespace

extern "C" {

void velksim_fe_fail_next_open(int code) {
    Simulator::instance().frontEnd().failNextOpen(code);
}

int velksim_fe_fail_call(int link, unsigned n, int code, const char *text) {
    auto b = board(link);
    if (!b)
        return VELKSIM_ERR_NO_BOARD;
    // A null text becomes an empty one, because a std::string must not be built from a null
    // pointer.
    b->failCall(n, code, text != nullptr ? text : "");
    return VELKSIM_OK;
}

long velksim_fe_call_count(int link) {
    auto b = board(link);
    return b ? b->calls() : VELKSIM_ERR_NO_BOARD;
}

int velksim_fe_set_error_flags(int link, uint32_t flags) {
    auto b = board(link);
    if (!b)
        return VELKSIM_ERR_NO_BOARD;
    b->setErrorFlags(flags);
    return VELKSIM_OK;
}

long velksim_fe_write_count(int link) {
    auto b = board(link);
    return b ? static_cast<long>(b->writes().size()) : VELKSIM_ERR_NO_BOARD;
}

// Works on its own copy of the log, so an index taken from an earlier count is checked again and
// fails with the argument error if the log was cleared in between.
int velksim_fe_write_entry(int link, long index, char *path, size_t pathSize, char *value,
                           size_t valueSize) {
    auto b = board(link);
    if (!b)
        return VELKSIM_ERR_NO_BOARD;
    const auto writes = b->writes();
    if (index < 0 || static_cast<size_t>(index) >= writes.size() || path == nullptr ||
        value == nullptr)
        return VELKSIM_ERR_ARGUMENT;
    // Longer texts are cut to the buffer size and still end in a null character; a size of 0
    // writes nothing.
    std::snprintf(path, pathSize, "%s", writes[static_cast<size_t>(index)].path.c_str());
    std::snprintf(value, valueSize, "%s", writes[static_cast<size_t>(index)].value.c_str());
    return VELKSIM_OK;
}

int velksim_fe_clear_writes(int link) {
    auto b = board(link);
    if (!b)
        return VELKSIM_ERR_NO_BOARD;
    b->clearWrites();
    return VELKSIM_OK;
}

int velksim_fe_add_node(int link, const char *parentPath, const char *name, const char *value) {
    auto b = board(link);
    if (!b)
        return VELKSIM_ERR_NO_BOARD;
    if (parentPath == nullptr || name == nullptr)
        return VELKSIM_ERR_ARGUMENT;
    // A null value is passed on unchecked, unlike the other two texts; whatever code the board
    // fails with becomes the argument error.
    return b->addNode(parentPath, name, value) == velksim::kFeOk ? VELKSIM_OK
                                                                 : VELKSIM_ERR_ARGUMENT;
}

int velksim_fe_force_value(int link, const char *path, const char *value) {
    auto b = board(link);
    if (!b)
        return VELKSIM_ERR_NO_BOARD;
    if (path == nullptr || value == nullptr)
        return VELKSIM_ERR_ARGUMENT;
    return b->forceValue(path, value) == velksim::kFeOk ? VELKSIM_OK : VELKSIM_ERR_ARGUMENT;
}

int velksim_fe_force_tree_text(int link, const char *text) {
    auto b = board(link);
    if (!b)
        return VELKSIM_ERR_NO_BOARD;
    b->forceTreeText(text);
    return VELKSIM_OK;
}

} // extern "C"
