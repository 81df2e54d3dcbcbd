#pragma once
// The streamer-info record: the member-wise description of every class a file holds,
// which ROOT readers (jsroot among them) need to decode the objects.

#include "RootBuffer.h"

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace rootfile {

// ROOT's element type codes.
enum RootType : int {
    kBase = 0,
    kChar = 1,
    kShort = 2,
    kInt = 3,
    kFloat = 5,
    kCounter = 6,
    kDouble = 8,
    kUChar = 11,
    kUShort = 12,
    kUInt = 13,
    kBits = 15,
    kLong64 = 16,
    kULong64 = 17,
    kBool = 18,
    kOffsetL = 20,
    kOffsetP = 40,
    kObject = 61,
    kAny = 62,
    kObjectp = 63,
    kObjectP = 64,
    kTString = 65,
    kTObject = 66,
    kTNamed = 67,
};

struct StreamerElement {
    enum class Kind { Base, Basic, BasicPointer, Object, ObjectPointer, ObjectAny, String };
    Kind kind;
    std::string name;  // member name, or the base class name
    std::string title; // ROOT's comment; "[fN]" names the count of a pointer member
    int type = 0;
    int size = 0;
    std::string typeName;
    int arrayLength = 0;   // fixed one-dimensional arrays
    std::string countName; // pointer members: the member holding the length
};

struct StreamerClass {
    std::string name;
    int version = 0;
    std::vector<StreamerElement> elements;
    uint32_t checksum = 0; // filled by the table
};

// The description of a class this module writes; null for unknown names.
const StreamerClass *findStreamerClass(std::string_view name);

// ROOT's class checksum (the one it compares on reading) computed from a description.
uint32_t streamerChecksum(const StreamerClass &cls);

// Every class needed to describe the given ones: the classes, their bases and the
// classes of their object members, each once.
std::vector<const StreamerClass *> streamerClosure(const std::set<std::string, std::less<>> &used);

// The TList "StreamerInfo" record body for those classes.
void writeStreamerInfoList(RootWriteBuffer &buf, const std::vector<const StreamerClass *> &classes);

} // namespace rootfile
