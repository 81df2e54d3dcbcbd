/*
 * Checks a map from text keys to values of a given byte size through its C functions. One test
 * fills a map past its starting size, replaces a value and walks the keys; the other passes null
 * where a map, key or value is due. Lookups return addresses that are read before _map_deinit
 * releases the map.
 */
#include "velk_map.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

TEST(VelkMap, CopiesValuesAndIteratesInInsertionOrder) {
    c_map_t *map = _map_init(2);
    ASSERT_NE(map, nullptr);
    uint8_t code = 3;
    const char *name = " name";
    ASSERT_EQ(_map_set(map, "READONLY", &code, sizeof code), 0);
    // The stored value is the pointer itself, not the text, so the lookup below returns the
    // address of a pointer.
    ASSERT_EQ(_map_set(map, "PTR", &name, sizeof name), 0);
    code = 9; // the map holds its own copy
    ASSERT_EQ(_map_set(map, "WRITEONLY", &code, sizeof code), 0);
    for (int i = 0; i < 50; ++i) { // growth keeps earlier values
        const int v = i;
        ASSERT_EQ(_map_set(map, ("k" + std::to_string(i)).c_str(), &v, sizeof v), 0);
    }

    EXPECT_EQ(*static_cast<uint8_t *>(_map_get(map, "READONLY")), 3);
    EXPECT_STREQ(*static_cast<const char **>(_map_get(map, "PTR")), " name");
    EXPECT_EQ(*static_cast<int *>(_map_get(map, "k49")), 49);
    EXPECT_EQ(_map_get(map, "MISSING"), nullptr);

    code = 5;
    ASSERT_EQ(_map_set(map, "READONLY", &code, sizeof code), 0); // replaces
    EXPECT_EQ(*static_cast<uint8_t *>(_map_get(map, "READONLY")), 5);

    std::vector<std::string> keys;
    c_map_iter_t it = _map_iter(map);
    while (const char *key = _map_next(map, &it)) {
        keys.emplace_back(key);
    }
    // Three named keys and k0 to k49 make 53: replacing READONLY added no entry and left it in
    // first place.
    ASSERT_EQ(keys.size(), 53u);
    EXPECT_EQ(keys[0], "READONLY");
    EXPECT_EQ(keys[1], "PTR");
    EXPECT_EQ(keys[2], "WRITEONLY");
    _map_deinit(map);
}

TEST(VelkMap, NullArgumentsAreRefused) {
    c_map_t *map = _map_init(0);
    EXPECT_EQ(_map_set(map, nullptr, "", 1), -1);
    EXPECT_EQ(_map_set(nullptr, "k", "", 1), -1);
    EXPECT_EQ(_map_set(map, "k", nullptr, 4), -1);
    EXPECT_EQ(_map_set(map, "empty", nullptr, 0), 0);
    // An entry of size 0 still gives a non-null address, so it can be told from a missing key.
    EXPECT_NE(_map_get(map, "empty"), nullptr);
    EXPECT_EQ(_map_get(nullptr, "k"), nullptr);
    c_map_iter_t it = _map_iter(nullptr);
    EXPECT_EQ(_map_next(nullptr, &it), nullptr);
    _map_deinit(map);
    _map_deinit(nullptr);
}

} // namespace
