#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devio/core/feature_cache_file.h"
#include "ombi/testing/files.h"
#include "ombi/testing/golden.h"
#include "ombi/testing/test_root.h"
#include "support/firmware_ids.h"

namespace {

using devio::testing::k_fw;
namespace fs = std::filesystem;
using devio::Byte;
using devio::ResponseTable;
using Bytes = std::vector<Byte>;

// A long answer to `cmd`: its head, then `payload` padded to 20 bytes.
Bytes answer(const Bytes& cmd, Bytes payload) {
    Bytes rsp(20, 0);
    rsp[0] = 0x11;
    for (std::size_t i = 1; i < 4; ++i)
        rsp[i] = cmd[i];
    for (std::size_t i = 0; i < payload.size() && 4 + i < rsp.size(); ++i)
        rsp[4 + i] = payload[i];
    return rsp;
}

const Bytes k_get_0003 = {0x10, 0xFF, 0x00, 0x0A, 0x00, 0x03, 0x00};
const Bytes k_get_count = {0x10, 0xFF, 0x02, 0x0A, 0x00, 0x00, 0x00};
const Bytes k_get_entity0 = {0x10, 0xFF, 0x02, 0x1A, 0x00, 0x00, 0x00};

ResponseTable mouse_table() {
    ResponseTable t;
    t[k_get_0003] = answer(k_get_0003, {0x02, 0x00, 0x03});
    t[k_get_count] = answer(k_get_count, {0x03, 0x1A, 0x2B, 0x3C, 0x4D});
    t[k_get_entity0] = answer(k_get_entity0, {0x00, 'M', 'P', 'M', 0x12, 0x05, 0x00, 0x49, 0x01});
    return t;
}

const std::string k_hid_path = "\\\\?\\hid#vid_7a50&pid_6a82&mi_02&col01#8&2a7c&0&0000#{4d1e55b2}";

TEST(CacheFilePrint, MatchesGoldenFiles) {
    struct row {
        const char* golden;
        std::string fw;
        std::string path;
        ResponseTable table;
    };
    ResponseTable ordered;
    // Unsigned order, a prefix before its extensions: 10 < 10FF < 10FF00 < 11 < 80.
    for (const Bytes& key : {Bytes{0x80, 0xFF, 0x01, 0x0A}, Bytes{0x10, 0xFF, 0x01, 0x0A, 0x7F},
                             Bytes{0x10, 0xFF, 0x01, 0x0A}, Bytes{0x11, 0xFF, 0x01, 0x0A},
                             Bytes{0x10, 0xFF, 0x01, 0x0A, 0x00}})
        ordered[key] = answer(key, {0x01});
    const std::vector<row> rows = {
        {"cache/mouse.xml", k_fw, "sim:mouse", mouse_table()},
        {"cache/empty_table.xml", k_fw, "sim:mouse", {}},
        // HID collection paths carry ampersands; a text with a double quote is put in single
        // quotes, and then a single quote inside becomes an entity.
        {"cache/escaped.xml", "1A&B<C>\"D'", k_hid_path, mouse_table()},
        {"cache/ordered.xml", "0BOT01020007", "sim:order", ordered},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.golden);
        ombi::testing::expect_matches_golden(r.golden,
                                             devio::printFeatureCacheFile(r.fw, r.path, r.table));
    }
}

TEST(CacheFilePrint, ReadsBackWhatItWrote) {
    for (const std::string& fw : {k_fw, std::string("a&b\"c'd<e>")}) {
        SCOPED_TRACE(fw);
        const ResponseTable table = mouse_table();
        auto file = devio::parseFeatureCacheFile(
            devio::printFeatureCacheFile(fw, k_hid_path, table), nullptr);
        ASSERT_TRUE(file);
        EXPECT_TRUE(file->hasCache);
        EXPECT_EQ(file->fw, fw);
        EXPECT_EQ(file->dropped, 0u);
        EXPECT_EQ(ResponseTable(file->entries.begin(), file->entries.end()), table);
    }
}

TEST(CacheFileNames, ProductIdAndPathDigest) {
    struct row {
        unsigned pid;
        std::string path;
        std::string specific;
        std::string generic;
    };
    const std::vector<row> rows = {
        // SHA-256 of "abc" is the standard's own example.
        {0x00AB, "abc",
         "/c/AB_ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad.xml", "/c/AB.xml"},
        {0, "", "/c/0_e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855.xml",
         "/c/0.xml"},
        {0x6A82, "abc",
         "/c/6A82_ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad.xml",
         "/c/6A82.xml"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.specific);
        EXPECT_EQ(devio::cacheFileName("/c/", r.pid, r.path), r.specific);
        EXPECT_EQ(devio::genericCacheFileName("/c/", r.pid), r.generic);
    }
}

TEST(CacheFileNames, FolderIsTheUserDataFoldersDevioCache) {
    ombi::testing::test_root root;
    EXPECT_EQ(devio::defaultCacheFolder(), (root.local_app_data() / "devio_cache").string() + "/");
}

// Documents that are no cache file at all: refused whole, never a crash or a partial read.
TEST(CacheFileParse, RefusesMalformedDocuments) {
    const std::string good = devio::printFeatureCacheFile(k_fw, "sim:mouse", mouse_table());
    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    std::string hidden_deep = "<cache fw=\"x\">";
    for (int i = 0; i < 50000; ++i)
        hidden_deep += "<b q='/>'>";
    // Nesting behind text that a scan of its own could read otherwise than the parser: a
    // quote that belongs to an element's name, an unknown "<!" node with a bracket. Each
    // stays under the size limit and would overflow the stack if it reached the parser's
    // descent unbounded.
    std::string levels;
    for (int i = 0; i < 80000; ++i)
        levels += "<a>";
    std::string seventeen = "<cache fw=\"x\">";
    for (std::size_t i = 1; i <= devio::max_cache_xml_depth; ++i)
        seventeen += "<a>";
    for (std::size_t i = 1; i <= devio::max_cache_xml_depth; ++i)
        seventeen += "</a>";
    seventeen += "</cache>";
    const std::vector<std::pair<const char*, std::string>> rows = {
        {"not XML", "this is not a cache file"},
        {"cut in the middle", good.substr(0, good.size() / 2)},
        {"cut inside an attribute", good.substr(0, good.find("rsp=\"") + 7)},
        {"unclosed root", "<cache fw=\"x\"><command cmd=\"10\" rsp=\"10\"/>"},
        {"control character in fw", "<cache fw=\"a&#10;b\"/>"},
        {"NUL byte", std::string("<cache fw=\"x\"/>\0<cache/>", 24)},
        {"deeply nested", deep},
        {"nesting behind quoted markup", hidden_deep},
        {"nesting behind a quote in a name", "<x\">" + levels + "\""},
        {"nesting behind an unknown <! node", "<!x[>" + levels},
        {"one level deeper than the limit", seventeen},
        {"larger than the limit",
         "<cache fw=\"x\">" + std::string(devio::max_cache_file_size, ' ') + "</cache>"},
    };
    for (const auto& [what, text] : rows) {
        SCOPED_TRACE(what);
        std::string why;
        EXPECT_FALSE(devio::parseFeatureCacheFile(text, &why));
        EXPECT_FALSE(why.empty());
    }
}

// Variations a well-formed file may show; only "fw" of the first "cache" and "cmd"/"rsp" of
// its "command" children count.
TEST(CacheFileParse, AcceptsWellFormedVariations) {
    const std::string cmd = devio::cacheBytesToHex(k_get_count);
    const std::string rsp = devio::cacheBytesToHex(mouse_table().at(k_get_count));
    struct row {
        const char* what;
        std::string text;
        bool has_cache;
        std::string fw;
        std::size_t entries;
    };
    const std::vector<row> rows = {
        {"byte order mark",
         "\xEF\xBB\xBF<cache fw=\"F\"><command cmd=\"" + cmd + "\" rsp=\"" + rsp + "\"/></cache>",
         true, "F", 1},
        {"attributes reversed and spaced",
         "<?xml version='1.0'?>\n  <cache   path = 'p' fw = 'F' >\n<command rsp='" + rsp +
             "' cmd='" + cmd + "' />\n</cache>",
         true, "F", 1},
        {"lower-case hex",
         "<cache fw=\"F\"><command cmd=\"" + devio::cacheBytesToHex(k_get_count) + "\" rsp=\"" +
             [&] {
                 std::string s = rsp;
                 for (char& c : s)
                     c = static_cast<char>(std::tolower(c));
                 return s;
             }() +
             "\"/></cache>",
         true, "F", 1},
        {"comment and other elements",
         "<!-- x < y --><cache fw=\"F\"><other/><command cmd=\"" + cmd + "\" rsp=\"" + rsp +
             "\"/>text</cache>",
         true, "F", 1},
        {"no cache element", "<other fw=\"F\"/>", false, "", 0},
        {"cache without fw", "<cache/>", true, "", 0},
        {"second cache ignored", "<cache fw=\"A\"/><cache fw=\"B\"/>", true, "A", 0},
        {"entities in fw", "<cache fw=\"a&amp;b&lt;&gt;&quot;&apos;\"/>", true, "a&b<>\"'", 0},
        {"nested as deep as the limit",
         [] {
             std::string s = "<cache fw=\"F\">";
             for (std::size_t i = 1; i < devio::max_cache_xml_depth; ++i)
                 s += "<a>";
             for (std::size_t i = 1; i < devio::max_cache_xml_depth; ++i)
                 s += "</a>";
             return s + "</cache>";
         }(),
         true, "F", 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::string why;
        auto file = devio::parseFeatureCacheFile(r.text, &why);
        ASSERT_TRUE(file) << why;
        EXPECT_EQ(file->hasCache, r.has_cache);
        EXPECT_EQ(file->fw, r.fw);
        EXPECT_EQ(file->entries.size(), r.entries);
        EXPECT_EQ(file->dropped, 0u);
    }
}

// Entries are device answers the engine would hand out as if the device had said them: one
// that cannot be the answer to its command is dropped, the rest of the file still loads.
TEST(CacheFileParse, DropsEntriesThatDoNotAnswerTheirCommand) {
    const std::string cmd = devio::cacheBytesToHex(k_get_count);
    const std::string rsp = devio::cacheBytesToHex(mouse_table().at(k_get_count));
    const std::vector<std::pair<const char*, std::string>> rows = {
        {"other feature index", "cmd=\"" + cmd + "\" rsp=\"11FF031A0300\""},
        {"other function", "cmd=\"" + cmd + "\" rsp=\"11FF021A0300\""},
        {"other device index", "cmd=\"" + cmd + "\" rsp=\"1101021A0300\""},
        {"error answer", "cmd=\"" + cmd + "\" rsp=\"10FFFF020A0700\""},
        {"no rsp", "cmd=\"" + cmd + "\""},
        {"no cmd", "rsp=\"" + rsp + "\""},
        {"empty rsp", "cmd=\"" + cmd + "\" rsp=\"\""},
        {"answer shorter than a head", "cmd=\"" + cmd + "\" rsp=\"11FF02\""},
        {"odd hex", "cmd=\"" + cmd + "\" rsp=\"" + rsp + "0\""},
        {"not hex", "cmd=\"" + cmd + "\" rsp=\"11FF020AZZ\""},
        {"hex with prefix", "cmd=\"0x" + cmd + "\" rsp=\"0x" + rsp + "\""},
        {"unknown report id", "cmd=\"20FF020A\" rsp=\"20FF020A00\""},
        {"another software id", "cmd=\"10FF0205\" rsp=\"11FF020500\""},
        {"oversized answer", "cmd=\"" + cmd + "\" rsp=\"" + rsp + std::string(2 * 64, '0') + "\""},
    };
    for (const auto& [what, attributes] : rows) {
        SCOPED_TRACE(what);
        const std::string text = "<cache fw=\"F\"><command cmd=\"" + cmd + "\" rsp=\"" + rsp +
                                 "\"/><command " + attributes + "/></cache>";
        auto file = devio::parseFeatureCacheFile(text, nullptr);
        ASSERT_TRUE(file);
        EXPECT_EQ(file->dropped, 1u);
        ASSERT_EQ(file->entries.size(), 1u);
        EXPECT_EQ(file->entries[0].first, k_get_count);
    }
}

TEST(CacheFileHex, StrictPairsOnly) {
    struct row {
        const char* text;
        bool valid;
        Bytes bytes;
    };
    const std::vector<row> rows = {
        {"", true, {}},
        {"00FF1A", true, {0x00, 0xFF, 0x1A}},
        {"0a1B", true, {0x0A, 0x1B}},
        {"0A 1B", false, {}},
        {"0", false, {}},
        {"0x1A", false, {}},
        {"G0", false, {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        auto bytes = devio::cacheHexToBytes(r.text);
        ASSERT_EQ(bytes.has_value(), r.valid);
        if (bytes) {
            EXPECT_EQ(*bytes, r.bytes);
        }
    }
    EXPECT_EQ(devio::cacheBytesToHex({0x00, 0xFF, 0x1A}), "00FF1A");
}

class CacheFileDisk : public ::testing::Test {
protected:
    ombi::testing::test_root root;
    fs::path folder = root.local_app_data() / "devio_cache";
    std::string name = (folder / "6A82.xml").string();
    std::string leaf = "6A82.xml";
    devio::DataFolder held() const { return devio::DataFolder(folder.string()); }
};

TEST_F(CacheFileDisk, WritesThroughATemporaryFileAndCreatesTheFolder) {
    std::string why;
    const devio::DataFolder data = held();
    ASSERT_TRUE(devio::writeCacheFile(data, leaf, "first", &why)) << why;
    ASSERT_TRUE(devio::writeCacheFile(data, leaf, "second", &why)) << why;
    EXPECT_EQ(ombi::testing::read_file(name), "second");
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(name).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // Nothing is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

    std::string text;
    EXPECT_EQ(devio::readCacheFile(data, leaf, text, &why), devio::CacheFileStatus::Read);
    EXPECT_EQ(text, "second");
}

// A cache folder that others may enter is narrowed to the user's own when it is taken.
TEST_F(CacheFileDisk, AnOpenCacheFolderIsNarrowedToTheUsersOwn) {
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::all);
    std::string why;
    ASSERT_TRUE(devio::writeCacheFile(held(), leaf, "text", &why)) << why;
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
}

// A reader that has the old file open keeps reading the old text whole while the new one is
// written: the new text never goes into the old file.
TEST_F(CacheFileDisk, AReaderOfTheOldFileNeverSeesTheNewText) {
    const devio::DataFolder data = held();
    ASSERT_TRUE(devio::writeCacheFile(data, leaf, "old text", nullptr));
    std::FILE* reader = std::fopen(name.c_str(), "rb");
    ASSERT_NE(reader, nullptr);
    ASSERT_TRUE(devio::writeCacheFile(data, leaf, "new", nullptr));
    char buffer[32] = {};
    const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, reader);
    std::fclose(reader);
    EXPECT_EQ(std::string(buffer, n), "old text");
    EXPECT_EQ(ombi::testing::read_file(name), "new");
}

TEST_F(CacheFileDisk, AFailedWriteLeavesTheOldFile) {
    const devio::DataFolder data = held();
    ASSERT_TRUE(devio::writeCacheFile(data, leaf, "old", nullptr));
    // A folder where the file would go: the rename fails whoever runs the test.
    fs::create_directories(folder / "blocked.xml" / "inside");
    std::string why;
    EXPECT_FALSE(devio::writeCacheFile(data, "blocked.xml", "new", &why));
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);
    // A folder that is a file.
    EXPECT_FALSE(devio::writeCacheFile(devio::DataFolder(name), "x.xml", "new", &why));
    EXPECT_EQ(ombi::testing::read_file(name), "old");
}

TEST_F(CacheFileDisk, ReadsOnlyRegularFilesOfThisUser) {
    fs::create_directories(folder);
    ombi::testing::write_file(folder / "target.xml", "<cache/>");
    fs::create_symlink(folder / "target.xml", folder / "link.xml");
    ASSERT_EQ(::mkfifo((folder / "fifo.xml").c_str(), 0600), 0);
    fs::create_directory(folder / "dir.xml");
    ombi::testing::write_file(folder / "big.xml", std::string(devio::max_cache_file_size + 1, ' '));
    struct row {
        const char* file;
        devio::CacheFileStatus status;
    };
    const std::vector<row> rows = {
        {"target.xml", devio::CacheFileStatus::Read},
        {"missing.xml", devio::CacheFileStatus::Missing},
        {"link.xml", devio::CacheFileStatus::Refused},
        {"fifo.xml", devio::CacheFileStatus::Refused},
        {"dir.xml", devio::CacheFileStatus::Refused},
        {"big.xml", devio::CacheFileStatus::Refused},
    };
    const devio::DataFolder data = held();
    for (const row& r : rows) {
        SCOPED_TRACE(r.file);
        std::string text, why;
        EXPECT_EQ(devio::readCacheFile(data, r.file, text, &why), r.status);
        EXPECT_EQ(text.empty(), r.status != devio::CacheFileStatus::Read);
    }
}

// A devio_cache that is a link to another folder: nothing is read from it or written into
// it, whatever the link points at.
TEST_F(CacheFileDisk, ALinkedFolderIsNeitherReadNorWritten) {
    const fs::path elsewhere = root.path() / "elsewhere";
    fs::create_directories(elsewhere);
    ombi::testing::write_file(elsewhere / "6A82.xml", "<cache/>");
    fs::create_directories(folder.parent_path());
    fs::create_directory_symlink(elsewhere, folder);

    std::string text, why;
    EXPECT_EQ(devio::readCacheFile(held(), leaf, text, &why), devio::CacheFileStatus::Refused);
    EXPECT_NE(why.find("symbolic link"), std::string::npos) << why;
    EXPECT_TRUE(text.empty());
    why.clear();
    EXPECT_FALSE(devio::writeCacheFile(held(), leaf, "new", &why));
    EXPECT_NE(why.find("symbolic link"), std::string::npos) << why;
    why.clear();
    EXPECT_FALSE(devio::writeCacheFile(held(), "6A83.xml", "new", &why));
    EXPECT_EQ(ombi::testing::read_file(elsewhere / "6A82.xml"), "<cache/>");
    EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()), 1);

    // A link that points nowhere is no folder to create either.
    fs::remove(folder);
    fs::create_directory_symlink(root.path() / "nowhere", folder);
    EXPECT_FALSE(devio::writeCacheFile(held(), leaf, "new", &why));
    EXPECT_FALSE(fs::exists(root.path() / "nowhere"));
}

// The folders swapped for a link after the cache folder was given, not before: the cache
// folder itself (it was there), or the user's data folder above it (the cache folder was not
// made yet). The writes still go to the folders given, and nothing appears where the link
// points, not even a temporary.
TEST_F(CacheFileDisk, AFolderSwappedForALinkAfterItWasGivenIsNotGoneThrough) {
    const fs::path data_folder = root.local_app_data() / "OmbiQuen";
    const fs::path cache = data_folder / "devio_cache";
    struct row {
        const char* what;
        bool cache_there; // the cache folder was there when it was given
        fs::path swapped; // the folder swapped for a link
    };
    const row rows[] = {
        {"the cache folder", true, cache},
        {"the user's data folder, the cache folder there", true, data_folder},
        {"the user's data folder, the cache folder not made yet", false, data_folder},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        fs::remove_all(root.path() / "moved");
        fs::remove_all(root.path() / "target");
        fs::remove_all(data_folder);
        fs::create_directories(r.cache_there ? cache : data_folder);
        if (r.cache_there)
            ombi::testing::write_file(cache / "6A82.xml", "given");
        const devio::DataFolder given(cache.string());

        // The swap: the folder goes elsewhere, and a link to a folder of the user's stands in
        // its place. The target holds a planted file of the same name.
        const fs::path moved = root.path() / "moved";
        const fs::path target = root.path() / "target";
        fs::create_directories(target / "devio_cache");
        ombi::testing::write_file(target / "6A82.xml", "planted");
        ombi::testing::write_file(target / "devio_cache" / "6A82.xml", "planted");
        fs::rename(r.swapped, moved);
        fs::create_directory_symlink(target, r.swapped);

        std::string text, why;
        const devio::CacheFileStatus read = devio::readCacheFile(given, leaf, text, &why);
        EXPECT_NE(text, "planted");
        EXPECT_EQ(read,
                  r.cache_there ? devio::CacheFileStatus::Read : devio::CacheFileStatus::Missing);
        EXPECT_TRUE(devio::writeCacheFile(given, leaf, "written", &why)) << why;
        EXPECT_TRUE(devio::writeCacheFile(given, "6A83.xml", "written", &why)) << why;

        // Under the link's target: only what was planted, as it was.
        std::vector<std::string> in_target;
        for (const auto& e : fs::recursive_directory_iterator(target))
            in_target.push_back(fs::relative(e.path(), target).string());
        std::sort(in_target.begin(), in_target.end());
        EXPECT_EQ(in_target,
                  (std::vector<std::string>{"6A82.xml", "devio_cache", "devio_cache/6A82.xml"}));
        EXPECT_EQ(ombi::testing::read_file(target / "6A82.xml"), "planted");
        EXPECT_EQ(ombi::testing::read_file(target / "devio_cache" / "6A82.xml"), "planted");
        // In the folder given, moved along with the one swapped: the two files, no temporary.
        const fs::path now = r.swapped == cache ? moved : moved / "devio_cache";
        std::vector<std::string> in_given;
        for (const auto& e : fs::directory_iterator(now))
            in_given.push_back(e.path().filename().string());
        std::sort(in_given.begin(), in_given.end());
        EXPECT_EQ(in_given, (std::vector<std::string>{"6A82.xml", "6A83.xml"}));
        EXPECT_EQ(ombi::testing::read_file(now / "6A82.xml"), "written");
        EXPECT_EQ(fs::status(now).permissions() & fs::perms::all, fs::perms::owner_all);
        fs::remove(r.swapped);
    }
}

} // namespace
