/*
 * Checks the small system helpers: text expansion, bit counts, random numbers, time, files, memory
 * and file names. The tests are independent of each other, but several touch state of the whole
 * process, namely the environment, the random seed, the current folder and errno, and set or
 * restore it themselves. Files are made in a TempDir. Text and memory handed out by the helpers go
 * back through c_free.
 */
#include "velk_sys.h"
#include "velktest/TempDir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

namespace {

using velktest::TempDir;

TEST(VelkSys, ExpandedStringFromEnvironment) {
    setenv("VELK_TEST_A", "/logs/", 1);
    setenv("VELK_TEST_EMPTY", "", 1);
    unsetenv("VELK_TEST_UNSET");
    struct Case {
        const char *text;
        const char *expanded; // null: no result
    };
    // An empty variable expands to nothing, while an unset one or a missing closing bracket gives
    // no result at all. A dollar sign not directly followed by a bracket is ordinary text.
    const Case cases[] = {
        {"$(VELK_TEST_A)VELKDPPServerPID", "/logs/VELKDPPServerPID"},
        {"$(VELK_TEST_A)x$(VELK_TEST_A)", "/logs/x/logs/"},
        {"$(VELK_TEST_EMPTY)plain", "plain"},
        {"no references $ ( )", "no references $ ( )"},
        {"$(VELK_TEST_UNSET)/x", nullptr},
        {"$(VELK_TEST_A", nullptr},
    };
    for (const auto &c : cases) {
        char *out = c_getExpandedString(c.text);
        if (c.expanded == nullptr) {
            EXPECT_EQ(out, nullptr) << c.text;
        } else {
            ASSERT_NE(out, nullptr) << c.text;
            EXPECT_STREQ(out, c.expanded);
        }
        c_free(out);
    }
    EXPECT_EQ(c_getExpandedString(nullptr), nullptr);
    unsetenv("VELK_TEST_A");
    unsetenv("VELK_TEST_EMPTY");
}

TEST(VelkSys, BitCounts) {
    // Zero has no set bit to stop at, and common compiler builtins leave that case undefined; here
    // the answer is the full width, 32.
    EXPECT_EQ(c_clz(0), 32);
    EXPECT_EQ(c_ctz(0), 32);
    EXPECT_EQ(c_clz(1), 31);
    EXPECT_EQ(c_clz(0x80000000u), 0);
    EXPECT_EQ(c_ctz(0x80000000u), 31);
    // 0x100 has just bit 8 set, so eight zeros lie below it.
    EXPECT_EQ(c_ctz(0x100u), 8);
    EXPECT_EQ(c_popcount(0xF0F0u), 8);
    EXPECT_EQ(c_popcount(0), 0);
}

TEST(VelkSys, RandomIsInUnitIntervalAndRepeatable) {
    c_rand32_seed(1234);
    double first[8];
    double sum = 0;
    for (double &v : first) {
        v = c_rand();
    }
    for (int i = 0; i < 100000; ++i) {
        const double v = c_rand();
        ASSERT_GE(v, 0.0);
        ASSERT_LT(v, 1.0);
        sum += v;
    }
    // The mean of 100000 even draws has a standard deviation of about 0.0009, so 0.01 leaves a
    // wide margin.
    EXPECT_NEAR(sum / 100000, 0.5, 0.01);
    // The same seed must replay the sequence bit for bit, so the doubles are compared exactly.
    c_rand32_seed(1234);
    for (double v : first) {
        EXPECT_EQ(c_rand(), v);
    }
}

TEST(VelkSys, TimeRepresentationHasAtMost14Digits) {
    const uint64_t t = c_getCurrentTimeRepresentation();
    EXPECT_LT(t, 100000000000000ull);
    // The digits are year, month, day, hour, minute and second, so the bound is the first midnight
    // of 2000. Dividing by 10^10 drops the ten digits behind the year: 20260228235959 becomes
    // 2026.
    EXPECT_GE(t, 20000101000000ull);
    c_systemtime_t now;
    c_GetSystemTime(&now);
    EXPECT_EQ(t / 10000000000ull, now.year); // same year, barring New Year's midnight
}

TEST(VelkSys, SystemTimeDifference) {
    c_systemtime_t a{2026, 2, 0, 28, 23, 59, 59, 500};
    c_systemtime_t b{2026, 3, 0, 1, 0, 0, 1, 0};
    // The result is the second time minus the first. February 2026 has 28 days, so from
    // 23:59:59.500 to 00:00:01.000 on 1 March is 1.5 seconds.
    EXPECT_DOUBLE_EQ(c_DiffSystemTime_sec(&a, &b), 1.5);
    EXPECT_DOUBLE_EQ(c_DiffSystemTime_sec(&b, &a), -1.5);
    const uint64_t before = c_get_time();
    c_sleep(20);
    EXPECT_GE(c_get_time() - before, 19u);
}

TEST(VelkSys, FilesAndFolders) {
    TempDir dir;
    // Three levels are missing and one separator is doubled; the call creates the parents too and
    // takes the double slash as one.
    const std::string deep = dir.file("a/b//c");
    EXPECT_EQ(c_mkdirp(deep.c_str()), 0);
    EXPECT_EQ(c_mkdirp(deep.c_str()), 0); // already there
    EXPECT_EQ(c_checkFileExists(deep.c_str()), 1);
    // c_access answers 0 for a path that exists, c_checkFileExists answers 1: the two must not be
    // swapped.
    EXPECT_EQ(c_access(deep.c_str()), 0);
    EXPECT_EQ(c_checkFileExists(dir.file("none").c_str()), 0);
    EXPECT_EQ(c_access(dir.file("none").c_str()), -1);
    std::ofstream(dir.file("file")) << "x";
    EXPECT_EQ(c_mkdirp(dir.file("file/sub").c_str()), -1);
    EXPECT_EQ(c_mkdirp(dir.file("file").c_str()), -1); // exists, but no folder
    EXPECT_EQ(c_mkdirp(""), -1);

    char saved[4096];
    // The current folder belongs to the whole process, so it is saved here and put back before the
    // temporary folder is removed.
    ASSERT_NE(c_getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(c_chdir(deep.c_str()), 0);
    char here[4096];
    ASSERT_NE(c_getcwd(here, sizeof here), nullptr);
    // Only the tail is compared, since the system may report the temporary folder under another
    // path, for instance behind a symbolic link.
    EXPECT_NE(std::string(here).find("/a/b/c"), std::string::npos);
    char tiny[2];
    // A path that does not fit gives null instead of a cut path.
    EXPECT_EQ(c_getcwd(tiny, sizeof tiny), nullptr);
    EXPECT_EQ(c_chdir(saved), 0);
    EXPECT_EQ(c_chdir(dir.file("none").c_str()), -1);
    EXPECT_EQ(c_getpid(), static_cast<int32_t>(getpid()));
}

TEST(VelkSys, MemoryAndText) {
    auto *zeroed = static_cast<unsigned char *>(c_calloc(16, 4));
    ASSERT_NE(zeroed, nullptr);
    for (int i = 0; i < 64; ++i) {
        ASSERT_EQ(zeroed[i], 0);
    }
    // After a successful c_realloc the old pointer is dead, so only the new one is freed.
    auto *grown = static_cast<unsigned char *>(c_realloc(zeroed, 128));
    ASSERT_NE(grown, nullptr);
    c_free(grown);
    char *copy = c_strdup("text");
    EXPECT_STREQ(copy, "text");
    c_free(copy);
    EXPECT_EQ(c_strcasecmp("ReadWrite", "READWRITE"), 0);
    EXPECT_NE(c_strcasecmp("a", "b"), 0);
    // The texts differ in the ninth character, just behind the 8 compared.
    EXPECT_EQ(c_strncasecmp("UOM_ADIMx", "uom_adimy", 8), 0);
}

TEST(VelkSys, OnlyRegularFilesAreOpened) {
    TempDir dir;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const char *mode : {"r", "rb", "w", "ab"}) {
        // Cleared first, so that the value checked below comes from this call. An ordinary fopen
        // of a FIFO for reading would wait for a writer.
        errno = 0;
        EXPECT_EQ(c_fopen_regular(fifo.c_str(), mode), nullptr) << mode << ": never blocks";
        EXPECT_EQ(errno, EINVAL) << mode;
    }
    EXPECT_EQ(c_fopen_regular(dir.path().c_str(), "r"), nullptr) << "a folder";

    const std::string file = dir.file("plain");
    std::ofstream(file) << "old contents";
    FILE *f = c_fopen_regular(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("new", f);
    std::fclose(f);
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "new") << "w truncates";
    errno = 0;
    // The x asks for a new file, so an existing one is refused with EEXIST, while the fresh name
    // below is created.
    EXPECT_EQ(c_fopen_regular(file.c_str(), "wbx"), nullptr);
    EXPECT_EQ(errno, EEXIST);
    f = c_fopen_regular(dir.file("fresh").c_str(), "wbx");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
}

TEST(VelkSys, FileNameSafeText) {
    // Blanks, slashes, backslashes and control characters, 0x7F included, each become one
    // underscore; dots stay.
    const std::pair<std::string, std::string> cases[] = {
        {"SIMT8PSD", "SIMT8PSD"}, {"A B", "A_B"},          {"../x/y", ".._x_y"},
        {"a\\b", "a_b"},          {"t\tn\nr\r", "t_n_r_"}, {"\x7F\x01z", "__z"},
    };
    for (const auto &[in, out] : cases) {
        std::string text = in;
        // The text is changed in place and keeps its length, hence the writable copy of the
        // constant case.
        c_filename_safe(text.data());
        EXPECT_EQ(text, out) << in;
    }
    c_filename_safe(nullptr);
}

} // namespace
