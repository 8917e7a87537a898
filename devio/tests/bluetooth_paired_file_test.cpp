// "paired.xml": the text byte for byte, the reader's rules, and the file's safe handling.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>

#include "devio/bluetooth/paired_file.h"
#include "ombi/testing/fifo_guard.h"
#include "ombi/testing/files.h"
#include "ombi/testing/golden.h"
#include "ombi/testing/test_root.h"

namespace {

using devio::bluetooth::formatPairedFile;
using devio::bluetooth::PairedDevice;
using devio::bluetooth::PairedFile;
using devio::bluetooth::parsePairedFile;

// Any text that is not empty would do for the file: a device with an empty radio is not written.
const std::string kRadio = "/org/bluez/hci0";

// One golden file and the devices that must produce it. `golden` is a name under "paired/", and
// its part before the dot also names the test.
struct GoldenCase {
    const char* golden;
    std::vector<PairedDevice> devices;
};

class PairedFileGolden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(PairedFileGolden, IsWrittenByteForByte) {
    const GoldenCase& c = GetParam();
    const std::string text = formatPairedFile(c.devices);
    ombi::testing::expect_matches_golden(std::string("paired/") + c.golden, text);
    // What is written reads back as the devices written (those with a radio, in path order).
    const auto back = parsePairedFile(text);
    ASSERT_TRUE(back.wellFormed()) << back.error;
    // The expected list is built here without the writer's help: devices with no radio are left
    // out, then the rest are sorted by path. Paths compare by byte value, so "/dev/B" comes before
    // "/dev/a" and "/dev/b".
    std::vector<PairedDevice> expected;
    for (const auto& d : c.devices)
        if (!d.radio.empty())
            expected.push_back(d);
    std::stable_sort(expected.begin(), expected.end(),
                     [](const auto& a, const auto& b) { return a.path < b.path; });
    EXPECT_EQ(back.devices, expected);
}

// In pid.xml, 0 and 0xFFFF are the ends of what four hex digits hold, and 0 is a pid like the
// others, not a sign of a missing one.
INSTANTIATE_TEST_SUITE_P(
    Files, PairedFileGolden,
    ::testing::Values(
        GoldenCase{"empty.xml", {}},
        // Plugged in the other order, written in byte-wise path order (upper case first).
        GoldenCase{"ordering.xml",
                   {{"/dev/b", 0x4F1C, "Mouse B", kRadio, "bluetooth"},
                    {"/dev/a", 0x00AB, "Mouse a", kRadio, "bluetooth"},
                    {"/dev/B", 0x1, "Mouse upper", kRadio, "bluetooth"}}},
        GoldenCase{"pid.xml",
                   {{"p1", 0x4F1C, "n", kRadio, "bluetooth"},
                    {"p2", 0x00AB, "n", kRadio, "bluetooth"},
                    {"p3", 0, "n", kRadio, "bluetooth"},
                    {"p4", 0xFFFF, "n", kRadio, "bluetooth"}}},
        GoldenCase{"interface.xml",
                   {{"c", 0x5D01, "Classic", kRadio, "bluetooth"},
                    {"g", 0x5D02, "Over GATT", kRadio, "blevex"},
                    {"h", 0x5D03, "Over HID", kRadio, "blevexil"}}},
        GoldenCase{"escaping.xml",
                   {{"a&b", 1, "<Tom's> mouse", kRadio, "bluetooth"},
                    {"b", 2, "the \"big\" one's", kRadio, "bluetooth"},
                    {"c", 3, "tab\there", kRadio, "bluetooth"},
                    {"d", 4, "Souris \xC3\xA9t\xC3\xA9", kRadio, "bluetooth"}}},
        // No radio: not written; "unknown" is a radio not resolved yet, and is written.
        GoldenCase{"skip.xml",
                   {{"gone", 1, "Unpaired", "", "bluetooth"},
                    {"later", 2, "Unresolved", "unknown", "bluetooth"}}}),
    [](const auto& info) {
        // GoogleTest takes only letters, digits and underscores in these names, so the extension
        // has to go: "ordering.xml" becomes "ordering". Two golden files that differ only after
        // the dot would clash.
        std::string name = info.param.golden;
        return name.substr(0, name.find('.'));
    });

TEST(PairedFileReader, AByteOrderMarkReadsLikeNone) {
    const std::string plain =
        ombi::testing::read_file(ombi::testing::test_data_path("paired/interface.xml"));
    const auto without = parsePairedFile(plain);
    const auto with = parsePairedFile("\xEF\xBB\xBF" + plain);
    ASSERT_TRUE(with.wellFormed()) << with.error;
    EXPECT_EQ(with.devices, without.devices);
    // Without the count, two empty lists would also compare equal.
    EXPECT_EQ(with.devices.size(), 3u);
}

TEST(PairedFileReader, SkipsWhatTheFileRulesSkip) {
    const std::string text =
        ombi::testing::read_file(ombi::testing::test_data_path("paired/skip_rules.xml"));
    const auto read = parsePairedFile(text);
    ASSERT_TRUE(read.wellFormed()) << read.error;
    // Missing attributes are skipped; other elements and a second "devices" root are ignored;
    // LF-only line ends read like CR LF; an extra attribute does no harm.
    ASSERT_EQ(read.devices.size(), 2u);
    EXPECT_EQ(read.devices[0], (PairedDevice{"kept", 0x4F1C, "Kept & fine", "r", "blevex"}));
    EXPECT_EQ(read.devices[1], (PairedDevice{"extra", 0xAB, "n", "r", "whatever"}));
    // The interface text is kept as read even when it is not a known one; `isBlevex` is true for
    // "blevex" and false for "whatever".
    EXPECT_TRUE(read.devices[0].isBlevex());
    EXPECT_FALSE(read.devices[1].isBlevex());
    // Skipping is no error: the text stays well-formed and only this count tells of it.
    EXPECT_EQ(read.skipped, 2);
}

TEST(PairedFileReader, PidsReadAsBase16NumbersHaveAlwaysRead) {
    struct row {
        const char* text;
        // No value means the text is refused, which differs from 0, a pid that can be written and
        // read.
        std::optional<unsigned long> pid;
    };
    // Leading blanks and a "0x" prefix are passed over and reading stops at the first character
    // that is no hex digit, so " 7z" gives 7. With no digit at all there is no value. The last
    // text has 17 hex digits and needs 65 bits, more than a 64-bit number holds, and is refused
    // rather than clamped.
    const row rows[] = {
        {"4F1C", 0x4F1C},
        {"ab", 0xAB},
        {"0x12", 0x12},
        {" 7z", 7},
        {"", std::nullopt},
        {"zz", std::nullopt},
        {"123456789ABCDEF01", std::nullopt},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(devio::bluetooth::parsePairedPid(r.text), r.pid);
    }
}

TEST(PairedFileReader, MalformedTextIsRefusedWithAReason) {
    // A complete, valid device line, so a row that contains it whole owes its fault to something
    // else in the text.
    const std::string d =
        "\t<device path=\"p\" pid=\"1\" name=\"n\" radio=\"r\" interface=\"i\"/>\r\n";
    const std::string head = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<devices>\r\n";
    struct row {
        const char* why;
        std::string text;
        std::size_t kept; // devices read before the fault
    };
    // A fault in the XML itself yields no devices, even when a whole device line stands before it,
    // as in "root not closed". The last row is sound XML with a bad pid, and there the device
    // before it is kept. The cut row ends inside a tag: `head` is 51 characters, so 60 leaves the
    // tab, "<device" and a blank. The raw NUL is added as a counted string because a literal
    // passed as a C string would end at it.
    const row rows[] = {
        {"empty", "", 0},
        {"not XML", "hello", 0},
        {"declaration only", "<?xml version=\"1.0\"?>", 0},
        {"unterminated declaration", "<?xml version=\"1.0\"", 0},
        {"root not closed", head + d, 0},
        {"wrong end tag", head + d + "</device>\r\n", 0},
        {"unterminated attribute", head + "\t<device path=\"p/>\r\n</devices>\r\n", 0},
        {"attribute without value", head + "\t<device path/>\r\n</devices>\r\n", 0},
        {"< in a value", head + "\t<device path=\"<\"/>\r\n</devices>\r\n", 0},
        {"bad character reference", head + "\t<device path=\"&#xZZ;\"/>\r\n</devices>\r\n", 0},
        {"NUL character reference", head + "\t<device path=\"&#0;\"/>\r\n</devices>\r\n", 0},
        {"raw NUL character",
         head + "\t<device path=\"a" + std::string(1, '\0') + "b\"/>\r\n</devices>\r\n", 0},
        {"deep nesting", std::string(200, '<'), 0},
        {"cut in the middle", (head + d).substr(0, 60), 0},
        {"bad pid after a good device",
         head + d + "\t<device path=\"q\" pid=\"zz\" name=\"n\" radio=\"r\" interface=\"i\"/>\r\n" +
             "</devices>\r\n",
         1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.why);
        const auto read = parsePairedFile(r.text);
        EXPECT_FALSE(read.wellFormed());
        EXPECT_EQ(read.devices.size(), r.kept);
    }
}

TEST(PairedFileReader, NestingMadeOfRealElementsIsBounded) {
    // None of the 5000 elements is closed, so the text is malformed at whatever depth reading
    // stops. The reader has to return that answer; one that recursed for each level without a
    // limit could run out of stack first.
    std::string text;
    for (int i = 0; i < 5000; ++i)
        text += "<a>";
    const auto read = parsePairedFile(text);
    EXPECT_FALSE(read.wellFormed());
}

// Whatever a radio named a device, the file written for it reads back, with every character
// XML can carry kept as it was.
TEST(PairedFileWriter, EveryNameReadsBack) {
    struct row {
        const char* why;
        std::string name;
        std::string read_back;
    };
    // The control character literals are split because a hex escape takes in all the hex digits
    // after it: "\x01b" would be the single character 0x1B. The NUL row gives its length, 4, or
    // the string would end after "ab". A conforming XML reader turns raw line ends in an attribute
    // into blanks, so "\r\n" survives such a reader only if written as character references.
    const row rows[] = {
        {"control characters",
         "a\x01"
         "b\x1F"
         "c",
         "a\x01"
         "b\x1F"
         "c"},
        {"line ends", "one\r\ntwo\n", "one\r\ntwo\n"},
        {"a NUL, which XML cannot hold", std::string("ab\0c", 4), "abc"},
        {"nothing but NULs", std::string(3, '\0'), ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.why);
        const auto read =
            parsePairedFile(formatPairedFile({{"/dev/a", 1, r.name, kRadio, "bluetooth"}}));
        ASSERT_TRUE(read.wellFormed()) << read.error;
        // A name left empty once its NULs are dropped is still a present attribute, so the device
        // is not skipped.
        ASSERT_EQ(read.devices.size(), 1u);
        EXPECT_EQ(read.devices[0].name, r.read_back);
    }
}

class PairedFileOnDisk : public ::testing::Test {
protected:
    // Two levels below the test's root, so that the folder and the one above it can each be
    // missing or swapped. Nothing is created here. With the final slash, `parent_path()` of this
    // text gives the folder "devio" itself, not "data"; the link tests rely on that.
    std::string dir() const { return (root_.path() / "data" / "devio").string() + "/"; }
    ombi::testing::test_root root_;
};

TEST_F(PairedFileOnDisk, TheNameIsTheDirectoryFollowedByTheFileName) {
    EXPECT_EQ(PairedFile("/x/y/").path(), "/x/y/paired.xml");
    EXPECT_EQ(PairedFile("/x/y").path(), "/x/y/paired.xml");
    // An empty directory means no file at all: the path stays empty and `save` fails, rather than
    // using "paired.xml" in the current directory.
    EXPECT_EQ(PairedFile("").path(), "");
    EXPECT_FALSE(PairedFile("").save({}));
}

TEST_F(PairedFileOnDisk, SaveCreatesAPrivateFolderAndLeavesNoTemporary) {
    PairedFile file(dir());
    const std::vector<PairedDevice> devices{{"p", 0x4F1C, "n", kRadio, "blevex"}};
    // The test makes no folder first, so `save` has to create it.
    ASSERT_TRUE(file.save(devices));
    struct stat st {};
    ASSERT_EQ(::stat(dir().c_str(), &st), 0);
    // The mask leaves out the file type bits that `st_mode` also holds. 0700 gives the owner full
    // access and the group and others none.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(ombi::testing::read_file(file.path()), formatPairedFile(devices));
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir())) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1) << "only paired.xml, no temporary left";
    EXPECT_EQ(file.load().devices, devices);
}

TEST_F(PairedFileOnDisk, SaveReplacesTheFileRatherThanWritingIntoIt) {
    PairedFile file(dir());
    ASSERT_TRUE(file.save({{"p", 1, "n", kRadio, "bluetooth"}}));
    // A reader holding the old file keeps seeing the old text whole.
    struct stat before {};
    ASSERT_EQ(::stat(file.path().c_str(), &before), 0);
    ASSERT_TRUE(file.save({}));
    struct stat after {};
    ASSERT_EQ(::stat(file.path().c_str(), &after), 0);
    // Writing into the existing file would keep its inode number; a different number shows that
    // another file took over the name.
    EXPECT_NE(before.st_ino, after.st_ino);
    EXPECT_EQ(ombi::testing::read_file(file.path()), formatPairedFile({}));
}

TEST_F(PairedFileOnDisk, AMissingFileIsEmptyAndAMalformedOneIsMovedAside) {
    PairedFile file(dir());
    // A missing file is the normal first start: it reads as well-formed with no devices, so a
    // caller can tell it from a damaged one.
    const auto missing = file.load();
    EXPECT_TRUE(missing.wellFormed());
    EXPECT_TRUE(missing.devices.empty());

    std::filesystem::create_directories(dir());
    const std::string bad =
        ombi::testing::read_file(ombi::testing::test_data_path("paired/malformed.xml"));
    ASSERT_TRUE(ombi::testing::write_file(file.path(), bad));
    const auto read = file.load();
    EXPECT_FALSE(read.wellFormed());
    // After a malformed read the name is free and the bytes live on, unchanged, under the suffix.
    // The `save` below then writes a good file without touching that copy.
    EXPECT_FALSE(std::filesystem::exists(file.path()));
    EXPECT_EQ(ombi::testing::read_file(file.path() + PairedFile::malformedSuffix), bad);
    ASSERT_TRUE(file.save(read.devices));
    EXPECT_TRUE(file.load().wellFormed());
}

// A second malformed file must not write over the copy of the first.
TEST_F(PairedFileOnDisk, EachMalformedFileKeepsItsOwnCopy) {
    PairedFile file(dir());
    std::filesystem::create_directories(dir());
    const std::string aside = file.path() + PairedFile::malformedSuffix;
    for (const char* text : {"first: not XML", "second: not XML"}) {
        ASSERT_TRUE(ombi::testing::write_file(file.path(), text));
        EXPECT_FALSE(file.load().wellFormed());
    }
    // The newest copy has the plain suffix and the older one a number. The first text goes to
    // `aside`; when the second is loaded, the first is found at ".1" and the second at `aside`.
    EXPECT_EQ(ombi::testing::read_file(aside), "second: not XML");
    EXPECT_EQ(ombi::testing::read_file(aside + ".1"), "first: not XML");
}

// The bus's queue reads the file: a FIFO in its place must not hold it until a writer comes.
TEST_F(PairedFileOnDisk, AFifoInTheFilesPlaceIsRefusedWithoutWaiting) {
    PairedFile file(dir());
    make_fifo(file.path());
    // Opening a FIFO for reading normally blocks until some process opens it for writing, and none
    // does here. The answer has to be a refusal, not the empty well-formed result of a missing
    // file.
    expect_no_wait_on_fifos({file.path()}, [&] {
        const auto read = file.load();
        EXPECT_FALSE(read.wellFormed());
        EXPECT_TRUE(read.devices.empty());
    });
    const std::vector<PairedDevice> devices{{"p", 1, "n", kRadio, "bluetooth"}};
    // The FIFO does not block saving either: afterwards the name holds a regular file that loads.
    ASSERT_TRUE(file.save(devices));
    EXPECT_EQ(file.load().devices, devices);
}

// The file is the program's own: a link in its place or in its folder's is not followed.
TEST_F(PairedFileOnDisk, LinksAreNotFollowed) {
    namespace fs = std::filesystem;
    const fs::path elsewhere = root_.path() / "elsewhere";
    fs::create_directories(elsewhere);
    // One device, so that an empty list from `load` shows the link was not read through, and an
    // unchanged text shows `save` did not write through it.
    const std::string kept = formatPairedFile({{"p", 1, "n", kRadio, "bluetooth"}});
    ASSERT_TRUE(ombi::testing::write_file(elsewhere / "paired.xml", kept));

    // The file a link to another file.
    fs::create_directories(dir());
    fs::create_symlink(elsewhere / "paired.xml", fs::path(dir()) / "paired.xml");
    PairedFile file(dir());
    EXPECT_TRUE(file.load().devices.empty());
    ASSERT_TRUE(file.save({}));
    EXPECT_FALSE(fs::is_symlink(file.path())) << "the link itself is replaced";
    EXPECT_EQ(ombi::testing::read_file(elsewhere / "paired.xml"), kept);

    // The folder a link to another folder.
    fs::remove_all(dir());
    // `file` was given its folder while that was a real one. The folder has since been deleted and
    // a link stands at its name, so `load` finds nothing and `save` fails instead of writing into
    // `elsewhere`.
    fs::create_directory_symlink(elsewhere, fs::path(dir()).parent_path());
    EXPECT_TRUE(file.load().devices.empty());
    EXPECT_FALSE(file.save({}));
    EXPECT_EQ(ombi::testing::read_file(elsewhere / "paired.xml"), kept);
    // A single entry means that the failed save left no temporary behind the link.
    EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()), 1);
}

// The data folder (or the folder above it) swapped for a link after the file was given its
// folder, not before: the file is still read and written in the folder given, and nothing
// appears where the link points, not even a temporary.
TEST_F(PairedFileOnDisk, AFolderSwappedForALinkAfterItWasGivenIsNotGoneThrough) {
    namespace fs = std::filesystem;
    // `data` is the folder ".../data/devio" that holds the file, and `above` is ".../data".
    const fs::path data = fs::path(dir()).parent_path();
    const fs::path above = data.parent_path();
    // The two lists differ in path and pid, so what `load` returns tells which folder was read.
    const std::vector<PairedDevice> ours{{"ours", 1, "n", kRadio, "bluetooth"}};
    const std::string planted = formatPairedFile({{"planted", 2, "evil", kRadio, "bluetooth"}});
    struct row {
        const char* what;
        fs::path swapped;
    };
    for (const row& r : {row{"the data folder", data}, row{"the folder above it", above}}) {
        SCOPED_TRACE(r.what);
        // Each round starts afresh, since the round before left its moved folder and its target
        // behind. Removing `above` takes `data` with it.
        fs::remove_all(root_.path() / "moved");
        fs::remove_all(root_.path() / "target");
        fs::remove_all(above);
        fs::create_directories(data);
        ASSERT_TRUE(ombi::testing::write_file(data / "paired.xml", formatPairedFile(ours)));
        // This has to come after the folder exists and before the swap: the folder found now is
        // the one that `load` and `save` must keep to.
        PairedFile file(dir());

        const fs::path target = root_.path() / "target";
        fs::create_directories(target / data.filename());
        // A planted file waits at both places the old path can lead to. With `data` swapped it
        // resolves to target/paired.xml, with `above` swapped to target/devio/paired.xml.
        for (const fs::path& at : {target, target / data.filename()})
            ASSERT_TRUE(ombi::testing::write_file(at / "paired.xml", planted));
        // Renaming keeps the original folder alive under another name, so it can still be read and
        // written although its old path now leads to the target.
        fs::rename(r.swapped, root_.path() / "moved");
        fs::create_directory_symlink(target, r.swapped);

        EXPECT_EQ(file.load().devices, ours);
        EXPECT_TRUE(file.save({}));
        std::vector<std::string> in_target;
        for (const auto& e : fs::recursive_directory_iterator(target))
            in_target.push_back(fs::relative(e.path(), target).string());
        // Directory iteration has no fixed order, so the names are sorted before they are compared
        // with the full list.
        std::sort(in_target.begin(), in_target.end());
        EXPECT_EQ(in_target, (std::vector<std::string>{"devio", "devio/paired.xml", "paired.xml"}));
        for (const fs::path& at : {target, target / data.filename()})
            EXPECT_EQ(ombi::testing::read_file(at / "paired.xml"), planted);
        // Where the original folder is now: "moved" itself when `data` was renamed, or
        // "moved/devio" when the folder above it was.
        const fs::path held =
            r.swapped == data ? root_.path() / "moved" : root_.path() / "moved" / data.filename();
        EXPECT_EQ(ombi::testing::read_file(held / "paired.xml"), formatPairedFile({}));
        EXPECT_EQ(std::distance(fs::directory_iterator(held), fs::directory_iterator()), 1)
            << "no temporary is left";
        // This removes the link and not the folder it points to.
        fs::remove(r.swapped);
    }
}

} // namespace
