/*
 * Checks how the program's deployment settings are found, read and refused. Two routes lead to a
 * configuration: parse() takes JSON text plus a name for its origin, while load() and instance()
 * go through a file, which the tests put below a temporary test_root. instance() holds on to what
 * it read, so a test that changes the file or the environment afterwards has to call reset()
 * before asking again. An absent setting yields the caller's fallback or an empty result, whereas
 * a value of the wrong type or malformed text raises deployment_error.
 */
#include <ombi/platform/deployment_config.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include <ombi/platform/file_io.h>
#include <ombi/platform/kit/logger_mgr.h>
#include <ombi/testing/log_capture.h>
#include <ombi/testing/test_root.h>

namespace fs = std::filesystem;
using ombi::platform::deployment_config;
using ombi::platform::deployment_error;

namespace {

// The temporary stream closes at the end of the statement, so the text is in the file before the
// caller loads it. An existing file is replaced, but a missing folder is not created and a failed
// write goes unreported; callers create the folders first.
void write(const fs::path& file, const std::string& text) {
    std::ofstream(file) << text;
}

TEST(DeploymentConfig, MissingFileGivesTheDefaults) {
    ombi::testing::test_root root;
    const auto& config = deployment_config::instance();
    EXPECT_FALSE(config.loaded_from_file());
    // The source is the path that was looked up, even though no file was found there.
    EXPECT_EQ(config.source(), root.deployment_file());
    EXPECT_EQ(config.brand_service_url(), deployment_config::default_brand_service_url);
    // The 42 is merely this caller's fallback, so getting it back shows that the key has no
    // built-in value.
    EXPECT_EQ(config.get_int("hardware.vendor_id", 42), 42);
    EXPECT_TRUE(config.get_string_list("nothing").empty());
}

TEST(DeploymentConfig, TypedValuesAtDottedPaths) {
    auto config = deployment_config::parse(
        R"({"brand":{"service_url":"http://127.0.0.1:1/b"},"hardware":{"vendor_id":1234,
            "ids":["a","b"],"sim":true}})",
        "test");
    EXPECT_EQ(config.brand_service_url(), "http://127.0.0.1:1/b");
    EXPECT_EQ(config.get_int("hardware.vendor_id", 0), 1234);
    EXPECT_EQ(config.get_string_list("hardware.ids"), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(config.get_bool("hardware.sim", false));
    EXPECT_TRUE(config.has("hardware"));
    // The path goes on through a number, which has no members; that counts as absent and is not an
    // error.
    EXPECT_FALSE(config.has("hardware.vendor_id.x"));
    EXPECT_EQ(config.get_string("brand.other", "fallback"), "fallback");
}

TEST(DeploymentConfig, WrongTypesAndMalformedFilesAreErrors) {
    // The getters do not convert: text is no integer, and 5 is neither text nor a boolean. For "l"
    // the container is right but its element is a number, so the elements are checked too.
    auto config = deployment_config::parse(R"({"a":"text","n":5,"l":[1]})", "test");
    EXPECT_THROW(config.get_int("a", 0), deployment_error);
    EXPECT_THROW(config.get_string("n", ""), deployment_error);
    EXPECT_THROW(config.get_bool("n", false), deployment_error);
    EXPECT_THROW(config.get_string_list("l"), deployment_error);
    // A number beyond a double is no JSON the program can hold either.
    for (const char* text :
         {"", "{", "[1,2]", "\"x\"", "{\"a\":}", "{\"a\":1e400}", "{\"a\":[-1e400]}"})
        EXPECT_THROW(deployment_config::parse(text, "test"), deployment_error) << text;
}

// Commands in the file's order, their words as they stand; every other shape is refused.
TEST(DeploymentConfig, CommandListsKeepTheirOrderAndRefuseOtherShapes) {
    using commands = std::vector<std::vector<std::string>>;
    auto config = deployment_config::parse(
        R"({"d":{"c":[["first","-a","with blank"],["second"],[]],"none":[]}})", "test");
    // The empty inner list survives as an empty command, so code that runs these commands has to
    // expect one without a first word.
    EXPECT_EQ(config.get_command_list("d.c"),
              (commands{{"first", "-a", "with blank"}, {"second"}, {}}));
    // An empty list and a missing key give the same result; a key that is present but null is
    // refused below.
    EXPECT_TRUE(config.get_command_list("d.none").empty());
    EXPECT_TRUE(config.get_command_list("d.missing").empty());
    for (const char* value :
         {R"("first")", R"(["first"])", R"([["first"], "second"])", R"([["first", 2]])",
          R"([[["nested"]]])", R"({"a":["b"]})", R"(null)", R"([null])"}) {
        SCOPED_TRACE(value);
        // The value is spliced in as raw JSON, e.g. null becomes {"d":{"c":null}}. This is
        // well-formed, so parse() has to succeed and the refusal has to come from the getter.
        auto wrong = deployment_config::parse(std::string(R"({"d":{"c":)") + value + "}}", "test");
        EXPECT_THROW((void)wrong.get_command_list("d.c"), deployment_error);
    }
}

// A FIFO in place of the file is refused at once. Were the open to wait for a writer, the test
// plays that writer after a generous limit so that it fails instead of hanging.
TEST(DeploymentConfig, AFifoInPlaceOfTheFileIsRefusedWithoutWaiting) {
    ombi::testing::test_root root;
    ASSERT_EQ(::mkfifo(root.deployment_file().c_str(), 0600), 0);
    // The load runs on its own thread so that this one can time it. The task uses root by
    // reference, so root must outlive it.
    auto done = std::async(std::launch::async, [&] {
        EXPECT_THROW(deployment_config::load(root.deployment_file()), deployment_error);
    });
    if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "the load waits for a writer of the FIFO";
        // With O_NONBLOCK, opening a FIFO for writing fails at once if nobody is reading, so this
        // rescue cannot hang either.
        const int fd = ::open(root.deployment_file().c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd); // the reader's open returns and reads the end of the file
        // The task must be finished before the FIFO and its folder go away with root.
        done.wait();
    }
}

TEST(DeploymentConfig, ReadOnceUntilReset) {
    ombi::testing::test_root root;
    write(root.deployment_file(), R"({"brand":{"service_url":"http://127.0.0.1:2/one"}})");
    EXPECT_EQ(deployment_config::instance().brand_service_url(), "http://127.0.0.1:2/one");
    // The file now says "two", yet the next call still has to answer "one", because the
    // configuration in memory is not compared with the file.
    write(root.deployment_file(), R"({"brand":{"service_url":"http://127.0.0.1:2/two"}})");
    EXPECT_EQ(deployment_config::instance().brand_service_url(), "http://127.0.0.1:2/one");
    deployment_config::reset();
    EXPECT_EQ(deployment_config::instance().brand_service_url(), "http://127.0.0.1:2/two");

    write(root.deployment_file(), "{ broken");
    // Without this reset, instance() would hand back the configuration read before and the broken
    // text would go unnoticed.
    deployment_config::reset();
    try {
        deployment_config::instance();
        FAIL() << "a malformed file must not load";
    } catch (const deployment_error& e) {
        EXPECT_NE(std::string(e.what()).find(root.deployment_file().string()), std::string::npos);
    }
}

// An installed program's folder deep enough below the test root that the installed
// deployment folder, found relative to it, lies below the root too.
fs::path staged_program_dir(const ombi::testing::test_root& root) {
    // Six levels below the root: a relative path that climbs five of them still ends in "stage".
    const fs::path program = root.path() / "stage" / "a" / "b" / "usr" / "libexec" / "ombiquen";
    fs::create_directories(program);
    return program;
}

// Which file the program reads: the one beside it (a build), else the installed one, which
// `cmake --install` puts in the configuration folder relative to the program's folder.
TEST(DeploymentConfig, TheFileBesideTheProgramElseTheInstalledOne) {
    struct row {
        const char* what;
        bool beside;    // a file beside the program
        bool installed; // a file where the installation puts it
        bool named;     // OMBI_DEPLOYMENT_FILE names a third file
        const char* expected_url;
    };
    // The rows fix the order of precedence: the file named by the variable, then the one beside
    // the program, then the installed one, then the defaults.
    const row rows[] = {
        {"installed only", false, true, false, "http://127.0.0.1:2/installed"},
        {"beside wins over installed", true, true, false, "http://127.0.0.1:2/beside"},
        {"beside only", true, false, false, "http://127.0.0.1:2/beside"},
        {"the variable wins over both", true, true, true, "http://127.0.0.1:2/named"},
        {"none: the defaults", false, false, false, deployment_config::default_brand_service_url},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        ombi::testing::test_root root;
        const fs::path program = staged_program_dir(root);
        root.set_env("OMBI_EXE_DIR", program.string());
        const fs::path named = root.path() / "named.json";
        // An empty variable counts as naming no file, so the lookup goes on to the program's
        // folder.
        root.set_env("OMBI_DEPLOYMENT_FILE", r.named ? named.string() : "");
        const fs::path installed = deployment_config::installed_file(program);
        ASSERT_NE(installed.parent_path(), program);
        ASSERT_EQ(installed.filename(), deployment_config::file_name);
        // A starts-with test. The added slash keeps a sibling such as /tmp/ab from passing for
        // /tmp/a, and the assertion stops the test before it writes outside its root.
        ASSERT_EQ(installed.string().rfind(root.path().string() + "/", 0), 0u) << installed;
        // Each file carries its own place in the URL, so the URL that comes back tells which file
        // was read.
        const auto url = [](const char* name) {
            return std::string(R"({"brand":{"service_url":"http://127.0.0.1:2/)") + name + "\"}}";
        };
        if (r.beside)
            write(program / deployment_config::file_name, url("beside"));
        if (r.installed) {
            fs::create_directories(installed.parent_path());
            write(installed, url("installed"));
        }
        if (r.named)
            write(named, url("named"));
        // Comes after the variables and files are in place; otherwise the configuration held from
        // the previous row would answer.
        deployment_config::reset();
        EXPECT_EQ(deployment_config::instance().brand_service_url(), r.expected_url);
        EXPECT_EQ(deployment_config::instance().loaded_from_file(),
                  r.beside || r.installed || r.named);
    }
}

// A link beside the program is refused, not passed over for the installed file.
TEST(DeploymentConfig, ALinkBesideTheProgramIsNotPassedOver) {
    ombi::testing::test_root root;
    root.set_env("OMBI_DEPLOYMENT_FILE", "");
    const fs::path program = staged_program_dir(root);
    root.set_env("OMBI_EXE_DIR", program.string());
    const fs::path installed = deployment_config::installed_file(program);
    fs::create_directories(installed.parent_path());
    // Both this file and the link's target hold valid JSON, so an error can only come from the
    // link itself.
    write(installed, "{}");
    write(root.path() / "elsewhere.json", "{}");
    fs::create_symlink(root.path() / "elsewhere.json", program / deployment_config::file_name);
    // Choosing the path and reading it are separate steps: the link is chosen like a file, and
    // refused when it is loaded.
    EXPECT_EQ(deployment_config::default_file(), program / deployment_config::file_name);
    EXPECT_THROW(deployment_config::instance(), deployment_error);
}

TEST(DeploymentConfig, TheShippedFileNamesALoopbackBrandService) {
    const char* source = std::getenv("OMBI_TEST_SOURCE_DIR");
    // Stops here because building a path from a null pointer is undefined.
    ASSERT_NE(source, nullptr);
    auto config =
        deployment_config::load(fs::path(source) / ".." / "deploy" / "ombiquen-deployment.json");
    ASSERT_TRUE(config.loaded_from_file());
    // The colon ends the host, so a longer host name that merely begins with these digits does not
    // match; port and path stay free.
    EXPECT_EQ(config.brand_service_url().rfind("http://127.0.0.1:", 0), 0u)
        << config.brand_service_url();
}

} // namespace

namespace {

using ombi::platform::max_store_file_size;

// The program's own file is not read through a link, and one larger than any real deployment
// file is refused before it is read whole.
TEST(DeploymentConfig, ALinkOrAnOversizedFileIsRefused) {
    // Each case plants something at the path to be loaded, may use a second path as a link's
    // target, and names a fragment the error must contain.
    const struct {
        const char* name;
        std::function<void(const fs::path& file, const fs::path& elsewhere)> plant;
        const char* error;
    } cases[] = {
        {"a link to a good file",
         [](const fs::path& file, const fs::path& elsewhere) {
             write(elsewhere, R"({"brand":{"service_url":"http://127.0.0.1:2/x"}})");
             fs::create_symlink(elsewhere, file);
         },
         "symbolic link"},
        {"a link to nothing",
         [](const fs::path& file, const fs::path& elsewhere) {
             // The target is not created. A check that follows links would see no file here, so
             // the error must speak of the link.
             fs::create_symlink(elsewhere, file);
         },
         "symbolic link"},
        {"one byte over the cap",
         [](const fs::path& file, const fs::path&) {
             // The text is valid JSON, which leaves its size as the one reason to refuse it.
             const std::string head = R"({"brand":{"service_url":"http://127.0.0.1:2/x"},"pad":")";
             write(file,
                   head + std::string(max_store_file_size + 1 - head.size() - 2, 'x') + "\"}");
         },
         "larger than"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh root for each case, since a link cannot be created where the previous case left
        // one.
        ombi::testing::test_root root;
        c.plant(root.deployment_file(), root.path() / "elsewhere.json");
        try {
            (void)deployment_config::load(root.deployment_file());
            ADD_FAILURE() << "loaded";
        } catch (const deployment_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
            // The message names the path that was asked for, not the link's target.
            EXPECT_NE(std::string(e.what()).find(root.deployment_file().string()),
                      std::string::npos);
        }
    }
    ombi::testing::test_root root;
    // These are 8 characters and the closing quote and brace are 2, so the filler is the cap less
    // 10 and the file is exactly the cap.
    const std::string head = R"({"pad":")";
    write(root.deployment_file(),
          head + std::string(max_store_file_size - head.size() - 2, 'x') + "\"}");
    EXPECT_TRUE(deployment_config::load(root.deployment_file()).loaded_from_file())
        << "a file of exactly the cap is read";
}

// Text that is not a deployment file is refused with an error naming the file, never a crash,
// however deep it nests.
TEST(DeploymentConfig, MalformedTextIsRefused) {
    // Deep enough that a parser recursing once per bracket could exhaust the stack.
    const std::string deep(100000, '[');
    // Strings with a length, not C strings, because one row contains a NUL that would otherwise
    // cut it short.
    const std::string rows[] = {
        "",
        "{",
        "{\"brand\":}",
        "[]",
        "\"text\"",
        "7",
        "null",
        "{\"a\":1} trailing",
        std::string("{\"a\":\"\0\"}", 10),
        deep + std::string(100000, ']'),
        "{\"a\":" + deep + std::string(100000, ']') + "}",
        "{\"a\":" + deep,
    };
    for (const std::string& text : rows) {
        // Shortened so that a failure does not print the 100000 brackets.
        SCOPED_TRACE(text.substr(0, 40));
        try {
            (void)deployment_config::parse(text, "the-origin");
            ADD_FAILURE() << "accepted";
        } catch (const deployment_error& e) {
            EXPECT_NE(std::string(e.what()).find("the-origin"), std::string::npos) << e.what();
        }
    }
}

// A key the program does not read is most likely misspelt: it is named in the log, once.
TEST(DeploymentConfig, UnknownKeysAreLogged) {
    // Must exist before parse(), which is where the warnings are logged.
    ombi::testing::log_capture log;
    // Three keys are unknown. "extra" is reported as a whole and not again for "deeper", and the
    // "x" inside a receivers entry brings no warning.
    const auto config = deployment_config::parse(R"({
        "brand": {"service_url": "http://127.0.0.1:2/x", "colour": "blue"},
        "hardware": {"hid_backend": "sim", "hid_backnd": "hidraw",
                     "receivers": [{"product_id": 1, "kind": "varrow", "slots": 6, "x": 1}]},
        "corvel": {"host": "h"},
        "crash_reporting": {"dsn": "d"},
        "api": {"trusted_client_folders": ["/opt/ombi/plugins"]},
        "extra": {"deeper": 1}})",
                                                 "the-origin");
    EXPECT_EQ(config.get_string("hardware.hid_backend", ""), "sim") << "the file is still used";
    std::vector<std::string> warned;
    for (const auto& line : log.lines())
        if (line.channel == "deployment" && line.level == ombi::platform::kit::LOG_LEVEL_WARNING)
            warned.push_back(line.message);
    // Sorted so that the order of the warnings does not matter; comparing the whole list still
    // catches a key reported twice.
    std::sort(warned.begin(), warned.end());
    EXPECT_EQ(warned, (std::vector<std::string>{
                          "deployment file the-origin: unknown key \"brand.colour\" is not used\n",
                          "deployment file the-origin: unknown key \"extra\" is not used\n",
                          "deployment file the-origin: unknown key \"hardware.hid_backnd\" is not "
                          "used\n",
                      }));
}

TEST(DeploymentConfig, TheDfuGuardIsSixHexadecimalDigits) {
    using guard = std::array<std::uint8_t, 3>;
    EXPECT_EQ(deployment_config().dfu_guard(), (guard{0xD0, 0xF6, 0xA5})) << "the default";
    const struct {
        const char* json;
        std::optional<guard> expected;
    } rows[] = {
        {R"({"hardware":{"dfu_guard":"0a1B2c"}})", guard{0x0A, 0x1B, 0x2C}},
        {R"({"hardware":{"dfu_guard":"000000"}})", guard{0, 0, 0}},
        {R"({"hardware":{"dfu_guard":"0a1b2"}})", std::nullopt},
        {R"({"hardware":{"dfu_guard":"0a1b2c3d"}})", std::nullopt},
        {R"({"hardware":{"dfu_guard":"0x1b2c"}})", std::nullopt},
        {R"({"hardware":{"dfu_guard":"zz1b2c"}})", std::nullopt},
        {R"({"hardware":{"dfu_guard":""}})", std::nullopt},
        {R"({"hardware":{"dfu_guard":1234}})", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.json);
        // Parsing accepts every row. The digits are checked when the guard is read: two make a
        // byte, in either case, so "0a1B2c" gives 0A, 1B, 2C. "0x1b2c" has six characters, but x
        // is no digit, and empty text is an error, not the default.
        const auto config = deployment_config::parse(row.json, "test");
        if (row.expected)
            EXPECT_EQ(config.dfu_guard(), *row.expected);
        else
            EXPECT_THROW((void)config.dfu_guard(), deployment_error);
    }
}

} // namespace

namespace {

TEST(DeploymentConfig, AModelsProductIdIsOptional) {
    auto config = deployment_config::parse(
        R"({"hardware":{"per_key_info_flag_quirk_pid":"0x6a0b","per_key_filter_pid":""}})", "test");
    // Text with a 0x prefix is read as hexadecimal; a plain JSON number, as with 100 below, is
    // taken as it is.
    EXPECT_EQ(config.optional_product_id(deployment_config::per_key_info_flag_quirk_pid_key),
              std::optional<std::uint16_t>(0x6A0B));
    EXPECT_FALSE(config.optional_product_id(deployment_config::per_key_filter_pid_key))
        << "empty text is none";
    EXPECT_FALSE(config.optional_product_id("hardware.nothing"));
    auto numbered = deployment_config::parse(R"({"hardware":{"per_key_filter_pid":100}})", "test");
    EXPECT_EQ(numbered.optional_product_id(deployment_config::per_key_filter_pid_key),
              std::optional<std::uint16_t>(100));
    // 0x10000 is 65536, one more than 16 bits hold; it must raise an error and not wrap to 0.
    auto wrong =
        deployment_config::parse(R"({"hardware":{"per_key_filter_pid":"0x10000"}})", "test");
    EXPECT_THROW(wrong.optional_product_id(deployment_config::per_key_filter_pid_key),
                 deployment_error);
}

} // namespace
