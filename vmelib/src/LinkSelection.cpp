/*
 * Turns a running link number into a link kind, controller and port by counting the controllers
 * present. The number of PCI links comes from a proc entry and the number of PCIe controllers from
 * device names; selectCountedLink subtracts them in turn to see which range the link falls in. The
 * result therefore depends on the hardware found at the time of the call.
 */
#include "LinkSelection.h"

#include "Settings.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <string>

namespace velkvme {
namespace {

constexpr int kMaxPcieControllers = 8;
constexpr int kLinksPerController = 4;
constexpr int kMinorsPerController = 64;

// The read permission that applies to the effective user and group.
bool effectiveUserMayRead(const struct stat &st) {
    // The first class that matches decides: an owner without read permission is refused even if
    // others may read.
    if (st.st_uid == geteuid())
        return st.st_mode & S_IRUSR;
    if (st.st_gid == getegid())
        return st.st_mode & S_IRGRP;
    return st.st_mode & S_IROTH;
}

// Links of the PCI controllers from the last line of "/proc/ronvik": the
// count, 0 when there is no entry, -1 when the entry cannot be used.
long pciLinkCount() {
    const std::string path = systemPath("/proc/ronvik");
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return 0;
    if (!S_ISREG(st.st_mode) || !effectiveUserMayRead(st))
        return -1;
    std::ifstream in(path);
    if (!in)
        return -1;
    std::string line, last;
    while (std::getline(in, line))
        last = line;
    if (last.empty() || !std::isdigit(static_cast<unsigned char>(last[0])))
        return -1;
    try {
        // Parsing stops at the first non-digit, so a last line of "3 links" gives 3; an overflow
        // throws and becomes -1.
        return std::stol(last);
    } catch (...) {
        return -1;
    }
}

bool isCharDevice(const std::string &dir, const dirent *entry) {
    // Some file systems do not fill in d_type, so stat has to decide then.
    if (entry->d_type != DT_UNKNOWN)
        return entry->d_type == DT_CHR;
    struct stat st {};
    return stat((dir + "/" + entry->d_name).c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

// Distinct PCIe controllers seen as "ronsel_N" devices; -1 on failure.
int pcieControllerCount() {
    const std::string dir = systemPath("/dev");
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        return -1;
    std::array<int, kMaxPcieControllers> seen{};
    int count = 0;
    bool failed = false;
    while (const dirent *entry = readdir(d)) {
        int number = 0;
        char extra = 0;
        // A result of exactly 1 means that nothing follows the number; a suffix would fill extra
        // and give 2.
        if (std::sscanf(entry->d_name, "ronsel_%d%c", &number, &extra) != 1 || number < 0 ||
            !isCharDevice(dir, entry))
            continue;
        // Numbers 0 to 63 belong to controller 0, so ronsel_3 and ronsel_70 count as controllers 0
        // and 1.
        const int controller = number / kMinorsPerController;
        if (std::find(seen.begin(), seen.begin() + count, controller) != seen.begin() + count)
            continue;
        seen[count++] = controller;
        if (count == kMaxPcieControllers) {
            failed = true;
            break;
        }
    }
    closedir(d);
    return failed ? -1 : count;
}

} // namespace

bool selectCountedLink(VMELinkRecord &record) {
    long link = static_cast<unsigned>(record.linkNumber);
    const long pciLinks = pciLinkCount();
    if (pciLinks < 0)
        return false;
    // With 2 PCI links and 1 PCIe controller, link 1 is kind 4 on controller 1, link 4 is kind 5
    // on controller 0 port 2, and link 7 is kind 7 on controller 0 port 1.
    if (link < pciLinks) {
        record.linkKind = 4;
        record.controller = int32_t(link);
        record.port = 0;
        return true;
    }
    link -= pciLinks;
    const int pcie = pcieControllerCount();
    if (pcie < 0)
        return false;
    if (link >= long(kLinksPerController) * pcie) {
        link -= long(kLinksPerController) * pcie;
        record.linkKind = 7;
    } else {
        record.linkKind = 5;
    }
    record.controller = int32_t(link / kLinksPerController);
    record.port = int32_t(link % kLinksPerController);
    return true;
}

} // namespace velkvme
