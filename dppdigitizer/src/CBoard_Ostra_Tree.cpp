// The device tree of a second-generation board read into two path maps, the
// lookups over them, and the board's collections and endpoints built from it.
#include <cstdio>
#include <vector>

#include "CBoard_Ostra.h"
#include "CBoard_Ostra_Internal.h"
#include "VELKBoard_GENERIC.h"
#include "VELK_Ostra.h"

#define JSMN_STATIC
#include <jsmn.h>

namespace ostra {

// Number of slots asked for in each of the two maps, nodes and values.
inline constexpr size_t kMapSlots = 65536;

namespace {

// First guess of 8 MiB plus 16 bytes for the tree text; readTree asks again with a larger buffer
// when the text does not fit.
constexpr size_t kFirstTreeBuffer = 0x800000 + 16;
// Fixed budget: a tree that needs more tokens makes jsmn_parse return a negative count, and
// readTree fails.
constexpr unsigned kMaxTokens = 500000;
// Bounds the recursion of walkObject, and with it the stack a deeply nested tree can use.
constexpr int kMaxDepth = 64;
constexpr int kMaxLeaf = 300;

// ---- device tree walk ----

struct Walk {
    // The tokens hold offsets into this text, and neither is owned here, so both must outlive the
    // walk.
    const char *json;
    const jsmntok_t *tokens;
    int count;
    TreeMaps &maps;
    // Once nonzero it ends the member loop at every level of the recursion.
    int error = 0;
};

// Expects the key already in lower case. Zero means the key says nothing about its node, and
// walkObject then records no flag.
uint32_t keyFlag(std::string_view key) {
    if (key == "increment")
        return kFlagRange;
    if (key == "allowedvalues")
        return kFlagList;
    if (key == "uom")
        return kFlagUnit;
    if (key == "setinrun")
        return kFlagRunFlag;
    if (key == "name")
        return kFlagName;
    return 0;
}

// Flags live in the nodes map under the bare path, next to the handles stored under path plus
// "/handle". A node with both "uom" and "increment" passes here twice and ends with kFlagUnit and
// kFlagRange set, which is why the old value is merged in.
void orFlag(TreeMaps &maps, const std::string &path, uint32_t flag) {
    const std::string key = lowered(path);
    uint32_t flags = flag;
    if (const auto *old = static_cast<const uint32_t *>(_map_get(maps.nodes, key.c_str())))
        flags |= *old;
    _map_set(maps.nodes, key.c_str(), &flags, sizeof flags);
}

// Tokens spanned by token i with its contents.
int skipToken(const Walk &w, int i) {
    // pending counts tokens still to be passed. Each one removes itself and adds its children: for
    // the array [1,2] it goes 1, 2, 1, 0, so three tokens are skipped. The count test stops the
    // loop if the tokens run out first.
    int pending = 1;
    while (pending > 0 && i < w.count)
        pending += w.tokens[i++].size - 1; // a key has its value as its one child
    return i;
}

// Walks the object at token i under path; returns the index after it.
int walkObject(Walk &w, int i, const std::string &path, int depth) {
    // Returning the token count as the next index leaves the callers no members to read, besides
    // the error that stops their loops.
    if (depth > kMaxDepth) {
        w.error = -1;
        return w.count;
    }
    // For an object, jsmn gives the number of keys as size, and the tokens come as key, value,
    // key, value, with nested contents directly after their value.
    const int members = w.tokens[i].size;
    ++i;
    // Both the key and its value must exist, so the loop needs i + 1 inside the token array.
    for (int m = 0; m < members && i + 1 < w.count && w.error == 0; ++m) {
        const jsmntok_t &keyToken = w.tokens[i];
        const jsmntok_t &value = w.tokens[i + 1];
        const std::string key(w.json + keyToken.start,
                              static_cast<size_t>(keyToken.end - keyToken.start));
        // The root path is empty, so top level children read "/ch" and deeper ones "/ch/0".
        const std::string child = path + "/" + key;
        // The flag goes to the object that holds the key, not to the child. The key is still
        // walked below, because its own subtree may carry handles and values.
        if (const uint32_t flag = keyFlag(lowered(key)); flag != 0)
            orFlag(w.maps, path, flag);
        if (value.type == JSMN_OBJECT) {
            // The nested call starts at the value token and returns the index after its whole
            // subtree, which is the next key of this object.
            i = walkObject(w, i + 1, child, depth + 1);
            continue;
        }
        if (value.type == JSMN_PRIMITIVE || value.type == JSMN_STRING) {
            const int length = value.end - value.start;
            const std::string lowerKey = lowered(key);
            // Only these two leaves are kept; any other text or number is reported and dropped
            // without stopping the walk.
            if (lowerKey != "handle" && lowerKey != "value") {
                OLOG(DPPL_LOG_WARNING, "Skipping unsupported key for JSMN_PRIMITIVE, %s",
                     child.c_str());
            } else if (length > kMaxLeaf) {
                OLOG(DPPL_LOG_WARNING, "Too big handle or value for path '%s': %i. Skipping",
                     child.c_str(), length);
            } else {
                const std::string text(w.json + value.start, static_cast<size_t>(length));
                const std::string mapKey = lowered(child);
                // Handles are stored as 32-bit numbers in nodes, values as text in values. Keys
                // are lowered in both, which makes the later lookups independent of case.
                if (lowerKey == "handle") {
                    int64_t number = 0;
                    // The range test comes before the cast to 32 bits, which would otherwise cut a
                    // larger or negative number to a wrong handle.
                    if (velk::parseAutoBase(text.c_str(), true, &number) && number >= 0 &&
                        number <= UINT32_MAX) {
                        const uint32_t h = static_cast<uint32_t>(number);
                        _map_set(w.maps.nodes, mapKey.c_str(), &h, sizeof h);
                    } else {
                        OLOG(DPPL_LOG_WARNING, "Skipping unsupported key for JSMN_PRIMITIVE, %s",
                             child.c_str());
                    }
                } else {
                    // The extra byte stores the terminating zero, since nodeValue reads the entry
                    // back as a C string.
                    _map_set(w.maps.values, mapKey.c_str(), text.c_str(), text.size() + 1);
                }
            }
            // A key and a leaf value take one token each.
            i += 2;
            continue;
        }
        OLOG(DPPL_LOG_WARNING, "Skipping unsupported json token type");
        // Arrays end up here. The index moves past the value together with its contents, so the
        // next round starts on a key again.
        i = skipToken(w, i + 1);
    }
    return i;
}

// Reads the tree text, growing the buffer until it fits, splits it into tokens and lets walkObject
// fill the maps. Text and tokens are local, so they are gone on return and later lookups work on
// the maps alone.
int readTree(DigitizerContext *ctx, TreeMaps &maps) {
    std::vector<char> text;
    size_t size = kFirstTreeBuffer;
    int length = 0;
    for (;;) {
        try {
            // assign zeroes the buffer on each round, so nothing of a shorter earlier read
            // remains.
            text.assign(size, '\0');
        } catch (const std::bad_alloc &) {
            OBLOG(ctx, DPPL_LOG_ERROR, "Can't allocate %zu characters for device tree", size);
            return DPPL_OUT_OF_MEMORY;
        }
        length = VELK_Ostra_GetDeviceTree(ctx->OstraDevHandle, text.data(), size);
        if (length < 0)
            return report(ctx, length, "Error getting device tree size");
        // Only a length strictly below the buffer size is taken as complete. A length of 9000000
        // does not fit the first 8388624 bytes, so the next round asks with 9000016.
        if (static_cast<size_t>(length) < size)
            break;
        size = static_cast<size_t>(length) + 16;
    }
    std::vector<jsmntok_t> tokens;
    try {
        tokens.resize(kMaxTokens);
    } catch (const std::bad_alloc &) {
        OBLOG(ctx, DPPL_LOG_ERROR, "Can't allocate %i json tokens", static_cast<int>(kMaxTokens));
        return DPPL_OUT_OF_MEMORY;
    }
    jsmn_parser parser;
    jsmn_init(&parser);
    // The count includes the root token, so a usable tree gives at least 1 and has an object at
    // token 0, where the walk starts.
    const int count =
        jsmn_parse(&parser, text.data(), static_cast<size_t>(length), tokens.data(), kMaxTokens);
    if (count < 1 || tokens[0].type != JSMN_OBJECT) {
        // A report line, not standard output: that belongs to the server's controller.
        OBLOG(ctx, DPPL_LOG_ERROR, "Failed to parse JSON: %i", count);
        return DPPL_OUT_OF_MEMORY;
    }
    Walk walk{text.data(), tokens.data(), count, maps};
    // An empty starting path gives every stored path exactly one leading slash.
    walkObject(walk, 0, "", 0);
    if (walk.error != 0) {
        OBLOG(ctx, DPPL_LOG_ERROR, "Failed to parse device tree json: %i", walk.error);
        return DPPL_GENERIC;
    }
    return DPPL_SUCCESS;
}

} // namespace

// Logs nothing and leaves value as it was on failure, so the caller decides whether a missing
// value is an error.
bool libraryValue(DigitizerContext *ctx, const std::string &path, std::string &value) {
    char text[kValueSize];
    const int rc = VELK_Ostra_GetValue(ctx->OstraDevHandle, path.c_str(), text, sizeof text);
    if (rc != VELK_Ostra_Success)
        return false;
    value = text;
    return true;
}

// Looks in the values map first and asks the device library only for a path the map lacks. The map
// key is lowered, while the library receives the path as the caller wrote it. An error is reported
// only when both fail, and value is then unchanged.
bool nodeValue(DigitizerContext *ctx, const TreeMaps &maps, const std::string &path,
               std::string &value) {
    const std::string key = lowered(path) + "/value";
    if (const char *text = static_cast<const char *>(_map_get(maps.values, key.c_str()))) {
        value = text;
        return true;
    }
    OLOG(DPPL_LOG_INFO, "Can't find value for path '%s' in map. Trying to query the library.",
         path.c_str());
    if (libraryValue(ctx, path, value))
        return true;
    report(ctx, -1, "Can't get value for path '%s'", path.c_str());
    return false;
}

// The tree holds a number relative to the device, and the full handle is that number plus
// OstraDevHandle. With no entry the output is not written, so callers must test the result.
bool nodeHandle(DigitizerContext *ctx, const TreeMaps &maps, const std::string &path,
                int64_t *handle) {
    const std::string key = lowered(path) + "/handle";
    const auto *number = static_cast<const uint32_t *>(_map_get(maps.nodes, key.c_str()));
    if (number == nullptr) {
        OBLOG(ctx, DPPL_LOG_ERROR, "Can't find handle for path '%s'", path.c_str());
        return false;
    }
    *handle = static_cast<int64_t>(ctx->OstraDevHandle + *number);
    return true;
}

// An unknown path and a node without flags both give 0; callers cannot tell them apart here.
uint32_t nodeFlags(const TreeMaps &maps, const std::string &path) {
    const auto *flags = static_cast<const uint32_t *>(_map_get(maps.nodes, lowered(path).c_str()));
    return flags != nullptr ? *flags : 0;
}

} // namespace ostra

namespace {

using ostra::TreeMaps;

// The maps are needed only while the tree is being built. Tying them to this object releases them
// on every return of Ostra_BuildParameterTree, so its error exits need no cleanup of their own.
struct MapsHolder {
    TreeMaps maps;
    ~MapsHolder() {
        _map_deinit(maps.nodes);
        _map_deinit(maps.values);
    }
};

// One kind of entity: count instances at "<base>/<i>", each collection into slot(i).
template <typename Owner, typename Slot>
int buildEntities(DigitizerContext *ctx, const TreeMaps &maps, const char *base, const char *entity,
                  const char *kind, uint32_t count, uint32_t capacity, Owner owner, Slot slot) {
    // owner(i) and slot(i) index fixed arrays in ctx, so the count is checked before either is
    // called.
    if (count > capacity) {
        OBLOG(ctx, DPPL_LOG_ERROR, "Too many %s entities (%u): at most %u", kind, count, capacity);
        return DPPL_NOT_SUPPORTED;
    }
    for (uint32_t i = 0; i < count; ++i) {
        char path[64];
        // For base "/ch" and i = 3 this gives "/ch/3", whose handle nodeHandle finds under
        // "/ch/3/handle".
        std::snprintf(path, sizeof path, "%s/%u", base, i);
        int64_t handle = 0;
        if (!ostra::nodeHandle(ctx, maps, path, &handle)) {
            OBLOG(ctx, DPPL_LOG_ERROR, "Cannot get handle for %s %u", kind, i);
            return DPPL_GENERIC;
        }
        ParameterCollection *c =
            ostra::createCollection(ctx, handle, entity, owner(i), static_cast<int>(i), maps);
        // The slot is filled only with a built collection. On failure the ones made for lower
        // indices stay in ctx.
        if (c == nullptr) {
            OBLOG(ctx, DPPL_LOG_ERROR, "Cannot create parameters for %s %u", kind, i);
            return DPPL_GENERIC;
        }
        *slot(i) = c;
    }
    return DPPL_SUCCESS;
}

int buildCollections(DigitizerContext *ctx, const TreeMaps &maps) {
    const c_BoardDescriptor_t &d = ctx->BrdDescr;
    // The board itself needs no lookup in the tree: its handle is the device handle.
    ctx->BoardParams = ostra::createCollection(ctx, static_cast<int64_t>(ctx->OstraDevHandle),
                                               "BoardParameters", ctx, VELK_NO_ENTITY_INDEX, maps);
    if (ctx->BoardParams == nullptr) {
        OBLOG(ctx, DPPL_LOG_ERROR, "Cannot create board parameters");
        return DPPL_GENERIC;
    }
    // The two lambdas tell buildEntities who owns a collection and where its pointer goes. A
    // channel's collection is owned by its channel record; for kinds without a record of their
    // own, such as groups, the owner is the address of the slot.
    int rc = buildEntities(
        ctx, maps, "/ch", "ChannelParameters", "channel", d.ChannelCount, VELK_MAX_CHANNELS,
        [ctx](uint32_t i) { return static_cast<void *>(&ctx->Channels[i]); },
        [ctx](uint32_t i) { return &ctx->Channels[i].Params; });
    if (rc == 0)
        rc = buildEntities(
            ctx, maps, "/lvds", "LVDSGroupParameters", "LVDS group", d.LVDSGroupCount,
            VELK_MAX_LVDS_GROUPS,
            [ctx](uint32_t i) { return static_cast<void *>(&ctx->LVDSGroupParams[i]); },
            [ctx](uint32_t i) { return &ctx->LVDSGroupParams[i]; });
    if (rc == 0)
        rc = buildEntities(
            ctx, maps, "/grp", "GroupParameters", "group", d.GroupCount, VELK_MAX_GROUPS,
            [ctx](uint32_t i) { return static_cast<void *>(&ctx->GroupParams[i]); },
            [ctx](uint32_t i) { return &ctx->GroupParams[i]; });
    if (rc == 0)
        rc = buildEntities(
            ctx, maps, "/hvch", "HVChannelParameters", "HV channel", d.HVChannelCount,
            VELK_MAX_HV_CHANNELS,
            [ctx](uint32_t i) { return static_cast<void *>(&ctx->HVChannels[i]); },
            [ctx](uint32_t i) { return &ctx->HVChannels[i].Params; });
    if (rc == 0)
        rc = buildEntities(
            ctx, maps, "/monout", "MonOutParameters", "monitor output", d.MonOutCount, 1,
            [ctx](uint32_t i) { return static_cast<void *>(&ctx->MonOutParams[i]); },
            [ctx](uint32_t i) { return &ctx->MonOutParams[i]; });
    if (rc == 0)
        rc = buildEntities(
            ctx, maps, "/vga", "VGAParameters", "VGA", d.VGACount, VELK_MAX_VGAS,
            [ctx](uint32_t i) { return static_cast<void *>(&ctx->VGAParams[i]); },
            [ctx](uint32_t i) { return &ctx->VGAParams[i]; });
    if (rc != 0)
        return rc;
    // Analog and digital traces share one numbering and one array, so the limit applies to their
    // sum.
    const uint32_t traces = d.AnalogTraceCount + d.DigitalTraceCount;
    if (traces > VELK_MAX_TRACES) {
        OBLOG(ctx, DPPL_LOG_ERROR, "Too many virtual traces (%u): at most %u", traces,
              VELK_MAX_TRACES);
        return DPPL_NOT_SUPPORTED;
    }
    int64_t channel0 = 0;
    // Traces have no node of their own here; all of them are built on the handle of channel 0. A
    // board without traces skips the lookup and cannot fail on it.
    if (traces > 0 && !ostra::nodeHandle(ctx, maps, "/ch/0", &channel0)) {
        OBLOG(ctx, DPPL_LOG_ERROR, "Cannot get handle for virtual traces");
        return DPPL_GENERIC;
    }
    for (uint32_t t = 0; t < traces; ++t) {
        // Each trace gets its own entry as owner, so owners have distinct addresses while all of
        // them lead back to ctx. It is set before the entry's address is passed on.
        ctx->TraceOwners[t] = ctx;
        ctx->TraceParams[t] =
            ostra::createCollection(ctx, channel0, "VirtualTraceParameters", &ctx->TraceOwners[t],
                                    static_cast<int>(t), maps);
        if (ctx->TraceParams[t] == nullptr) {
            OBLOG(ctx, DPPL_LOG_ERROR, "Cannot create parameters for virtual trace %u", t);
            return DPPL_GENERIC;
        }
    }
    return buildEntities(
        ctx, maps, "/watchdog", "WatchDogParameters", "watchdog", d.WatchDogCount, 1,
        [ctx](uint32_t i) { return static_cast<void *>(&ctx->WatchDogParams[i]); },
        [ctx](uint32_t i) { return &ctx->WatchDogParams[i]; });
}

// Makes the one endpoint that is not raw the active one and stores its data and statistics handles
// in ctx.
int selectEndpoint(DigitizerContext *ctx, const TreeMaps &maps) {
    const char *base = "/endpoint/par/activeendpoint";
    int count = 0;
    // Counts allowed values by probing indices upward from 0, so the first missing index ends the
    // count. The base is written in lower case to match the map keys directly.
    for (;; ++count) {
        char key[96];
        std::snprintf(key, sizeof key, "%s/allowedvalues/%i/handle", base, count);
        if (_map_get(maps.nodes, key) == nullptr)
            break;
    }
    // Exactly two choices are accepted, because the loop below expects one raw endpoint beside one
    // for events.
    if (count != 2) {
        OBLOG(ctx, DPPL_LOG_ERROR,
              "Number of allowed values for /endpoint/par/activeendpoint not supported");
        return DPPL_NOT_SUPPORTED;
    }
    std::string events;
    for (int i = 0; i < count; ++i) {
        char path[96];
        std::snprintf(path, sizeof path, "%s/allowedvalues/%d", base, i);
        std::string v;
        if (!ostra::nodeValue(ctx, maps, path, v))
            return DPPL_GENERIC;
        // Only the first three letters are compared, ignoring case, so both "RAW" and "rawx" count
        // as raw.
        if (c_strncasecmp(v.c_str(), "raw", 3) == 0)
            continue;
        if (!events.empty()) {
            OBLOG(ctx, DPPL_LOG_ERROR,
                  "More then one activeendpoint value different from 'raw' is not supported");
            return DPPL_NOT_SUPPORTED;
        }
        events = v;
    }
    int rc = VELK_Ostra_SetValue(ctx->OstraDevHandle, base, events.c_str());
    if (rc != VELK_Ostra_Success)
        return ostra::report(ctx, rc, "Error setting active endpoint to value %s", events.c_str());
    // If the allowed values are "RAW" and "Scope", events is "Scope" and the handles come from
    // "/endpoint/Scope" and "/endpoint/Scope/stats".
    const std::string endpoint = "/endpoint/" + events;
    rc = VELK_Ostra_GetHandle(ctx->OstraDevHandle, endpoint.c_str(), &ctx->OstraDataHandle);
    if (rc != VELK_Ostra_Success)
        return ostra::report(ctx, rc, "Error getting endpoint handle");
    rc = VELK_Ostra_GetHandle(ctx->OstraDevHandle, (endpoint + "/stats").c_str(),
                              &ctx->OstraStatsHandle);
    if (rc != VELK_Ostra_Success)
        return ostra::report(ctx, rc, "Error getting stats endpoint handle");
    return DPPL_SUCCESS;
}
} // namespace

extern "C" {

// The order matters: the tree must be read before the collections and the endpoint can look up
// handles, and the parameters are set last, when both are in ctx. A failure returns at once and
// leaves what was already built in ctx.
int Ostra_BuildParameterTree(DigitizerContext *ctx) {
    MapsHolder holder;
    TreeMaps &maps = holder.maps;
    maps.nodes = _map_init(ostra::kMapSlots);
    if (maps.nodes == nullptr) {
        OBLOG(ctx, DPPL_LOG_ERROR, "Can't initialize treemap: %i", -1);
        return DPPL_OUT_OF_MEMORY;
    }
    maps.values = _map_init(ostra::kMapSlots);
    if (maps.values == nullptr) {
        OBLOG(ctx, DPPL_LOG_ERROR, "Can't initialize valuesmap: %i", -1);
        return DPPL_OUT_OF_MEMORY;
    }
    int rc = ostra::readTree(ctx, maps);
    if (rc != DPPL_SUCCESS)
        return rc;
    rc = buildCollections(ctx, maps);
    // Callers see only two failures from this step: not supported, for counts beyond the arrays,
    // and the generic one for everything else.
    if (rc != DPPL_SUCCESS)
        return rc == DPPL_NOT_SUPPORTED ? rc : DPPL_GENERIC;
    rc = selectEndpoint(ctx, maps);
    if (rc != DPPL_SUCCESS)
        return rc;
    rc = GENERIC_SetAllParameters(ctx);
    if (rc != DPPL_SUCCESS)
        return rc;
    // The precision limits the model name to its array, so the copy stops there even without a
    // terminating zero. Model "X" with serial 12 gives "RawData_X_12".
    std::snprintf(ctx->DumpWriter.BaseName, sizeof ctx->DumpWriter.BaseName, "%s_%.*s_%u",
                  "RawData", static_cast<int>(sizeof ctx->BrdDescr.BoardInfo.ModelName),
                  ctx->BrdDescr.BoardInfo.ModelName, ctx->BrdDescr.BoardInfo.SerialNumber);
    return DPPL_SUCCESS;
}

} // extern "C"
