// String-keyed maps of copied values, iterated in insertion order.
#include "velk_map.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <functional>
#include <unordered_map>
#include <vector>

namespace {

// Lets lookups by const char * run without building a std::string.
struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
};

} // namespace

// The index holds, for each key, its position in entries, so the two must grow together. Nothing
// here removes a single entry, so a stored position stays right for the life of the map.
struct c_map {
    struct Entry {
        std::string key;
        std::unique_ptr<std::max_align_t[]> value; // aligned for any scalar
    };
    std::vector<Entry> entries;
    std::unordered_map<std::string, size_t, KeyHash, std::equal_to<>> index;
};

extern "C" {

c_map_t *_map_init(size_t sizeHint) {
    auto *map = new (std::nothrow) c_map;
    if (map == nullptr) {
        return nullptr;
    }
    try {
        map->entries.reserve(sizeHint);
        map->index.reserve(sizeHint);
    } catch (const std::bad_alloc &) {
        delete map;
        return nullptr;
    }
    return map;
}

int _map_set(c_map_t *map, const char *key, const void *value, size_t size) {
    if (map == nullptr || key == nullptr || (value == nullptr && size > 0)) {
        return -1;
    }
    // Rounds up to whole cells: were a cell 32 bytes, a 33-byte value would take (33 + 31) / 32 =
    // 2. A value of size 0 still gets one cell, so _map_get answers it with a non-null pointer.
    // The size itself is not kept.
    const size_t cells = (size + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t);
    std::unique_ptr<std::max_align_t[]> copy(new (std::nothrow)
                                                 std::max_align_t[cells ? cells : 1]);
    if (copy == nullptr) {
        return -1;
    }
    if (size > 0) {
        std::memcpy(copy.get(), value, size);
    }
    try {
        auto found = map->index.find(std::string_view(key));
        if (found != map->index.end()) {
            // The old copy is freed here, which ends the life of pointers _map_get gave out for
            // this key. The key keeps its place in the order.
            map->entries[found->second].value = std::move(copy);
            return 0;
        }
        map->entries.push_back({key, std::move(copy)});
        try {
            map->index.emplace(key, map->entries.size() - 1);
        } catch (const std::bad_alloc &) {
            // Without its index record the new entry would be iterated but never found, so it is
            // taken out again.
            map->entries.pop_back();
            return -1;
        }
    } catch (const std::bad_alloc &) {
        return -1;
    }
    return 0;
}

void *_map_get(c_map_t *map, const char *key) {
    if (map == nullptr || key == nullptr) {
        return nullptr;
    }
    auto found = map->index.find(std::string_view(key));
    return found != map->index.end() ? map->entries[found->second].value.get() : nullptr;
}

c_map_iter_t _map_iter(const c_map_t *) {
    return c_map_iter_t{0};
}

const char *_map_next(const c_map_t *map, c_map_iter_t *iter) {
    if (map == nullptr || iter == nullptr || iter->next >= map->entries.size()) {
        return nullptr;
    }
    // The text belongs to the entry, and a later _map_set that adds a key may move it.
    return map->entries[iter->next++].key.c_str();
}

void _map_deinit(c_map_t *map) {
    delete map;
}

} // extern "C"
