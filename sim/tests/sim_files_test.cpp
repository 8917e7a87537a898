// The files the simulator reads (scenarios and the device descriptions they name): whole
// regular files within one size and depth limit, never through a symbolic link, and never
// waiting on a FIFO.

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ombi/sim/device_description.h"
#include "ombi/sim/scenario.h"
#include "ombi/testing/fifo_guard.h"
#include "ombi/testing/test_root.h"
#include "sim_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace ombi::sim;
using ombi::sim::testing::k_minimal_device;

// A description whose firmware entity type is a value nested `levels` deep: the loader copies
// that value before it checks it.
std::string deep_description(std::size_t levels) {
    return R"({"product_id": 1, "name": "D", "features": [{"id": 0}], "firmware": {"entities": )"
           R"([{"type": )" +
           std::string(levels, '[') + std::string(levels, ']') + "}]}}";
}

// A valid description padded with spaces to `size` bytes.
std::string description_of_size(std::size_t size) {
    std::string text = k_minimal_device;
    text.resize(size, ' ');
    return text;
}

class sim_files : public ::testing::Test {
public:
    // A fresh folder for each row of a table.
    fs::path dir() const { return root.temp() / std::to_string(row_); }
    void next_row() {
        ++row_;
        fs::create_directories(dir());
    }
    void write(const fs::path& name, const std::string& text) {
        fs::create_directories((dir() / name).parent_path());
        std::ofstream(dir() / name, std::ios::binary) << text;
    }
    // A scenario with one cabled device whose description is the file `name`.
    void write_scenario(const std::string& name) {
        write("setup.json", R"({"devices": [{"path": "sim:pad", "device": ")" + name + R"("}]})");
    }
    ombi::testing::test_root root;

private:
    int row_ = 0;
};

struct refused_case {
    const char* what;
    std::function<void(sim_files&)> make; // lays out what "pad.json" or "sub/pad.json" is
    const char* name;                     // the name the scenario gives
    const char* message;                  // part of the refusal
};

// Each case is refused for a description file named by a scenario, and for the same file
// loaded as a description or as the scenario itself where that applies.
const refused_case k_refused[] = {
    {"a symbolic link to a description",
     [](sim_files& t) {
         t.write("real.json", k_minimal_device);
         fs::create_symlink(t.dir() / "real.json", t.dir() / "pad.json");
     },
     "pad.json", "is a symbolic link"},
    {"a symbolic link to a file outside the folder",
     [](sim_files& t) {
         t.write("../outside.json", "\"secret-token-value");
         fs::create_symlink(t.dir() / ".." / "outside.json", t.dir() / "pad.json");
     },
     "pad.json", "is a symbolic link"},
    {"a folder in the name that is a symbolic link",
     [](sim_files& t) {
         t.write("real/pad.json", k_minimal_device);
         fs::create_symlink(t.dir() / "real", t.dir() / "sub");
     },
     "sub/pad.json", "is a symbolic link"},
    {"a folder in the name that is a file", [](sim_files& t) { t.write("sub", k_minimal_device); },
     "sub/pad.json", "is not a folder"},
    {"a FIFO", [](sim_files& t) { make_fifo(t.dir() / "pad.json"); }, "pad.json",
     "is not a regular file"},
    {"a folder", [](sim_files& t) { fs::create_directories(t.dir() / "pad.json"); }, "pad.json",
     "is not a regular file"},
    {"a file larger than the limit",
     [](sim_files& t) { t.write("pad.json", description_of_size(max_file_size + 1)); }, "pad.json",
     "is larger than 1048576 bytes"},
    {"a file nested too deep", [](sim_files& t) { t.write("pad.json", deep_description(100000)); },
     "pad.json", "nested deeper than 32 levels"},
    {"a missing file", [](sim_files&) {}, "pad.json", "No such file"},
};

TEST_F(sim_files, DescriptionFilesNamedByAScenarioAreRefusedUnlessPlainAndSmall) {
    for (const refused_case& c : k_refused) {
        SCOPED_TRACE(c.what);
        next_row();
        c.make(*this);
        write_scenario(c.name);
        expect_no_wait_on_fifos({dir() / "pad.json"}, [&] {
            try {
                (void)load_scenario(dir() / "setup.json");
                ADD_FAILURE() << "accepted";
            } catch (const scenario_error& e) {
                const std::string what = e.what();
                EXPECT_NE(what.find("devices[0].device: "), std::string::npos) << what;
                EXPECT_NE(what.find(c.message), std::string::npos) << what;
                EXPECT_EQ(what.find("secret"), std::string::npos) << what;
            }
        });
    }
}

TEST_F(sim_files, ADescriptionOrScenarioFileIsRefusedUnlessPlainAndSmall) {
    const std::string scenario =
        R"({"devices": [{"path": "sim:pad", "device": )" + k_minimal_device + "}]}";
    struct row {
        const char* what;
        std::function<void(sim_files&, const std::string& good)> make; // makes "file.json"
        const char* message;
    };
    const row rows[] = {
        {"a symbolic link",
         [](sim_files& t, const std::string& good) {
             t.write("real.json", good);
             fs::create_symlink(t.dir() / "real.json", t.dir() / "file.json");
         },
         "is a symbolic link"},
        {"a FIFO", [](sim_files& t, const std::string&) { make_fifo(t.dir() / "file.json"); },
         "is not a regular file"},
        {"a folder",
         [](sim_files& t, const std::string&) { fs::create_directories(t.dir() / "file.json"); },
         "is not a regular file"},
        {"a file larger than the limit",
         [](sim_files& t, const std::string& good) {
             std::string text = good;
             text.resize(max_file_size + 1, ' ');
             t.write("file.json", text);
         },
         "is larger than 1048576 bytes"},
    };
    for (const row& r : rows) {
        for (const bool as_scenario : {false, true}) {
            SCOPED_TRACE(std::string(r.what) + (as_scenario ? " as a scenario" : " as a device"));
            next_row();
            r.make(*this, as_scenario ? scenario : k_minimal_device);
            const fs::path file = dir() / "file.json";
            expect_no_wait_on_fifos({file}, [&] {
                try {
                    if (as_scenario)
                        (void)load_scenario(file);
                    else
                        (void)load_description(file);
                    ADD_FAILURE() << "accepted";
                } catch (const std::runtime_error& e) {
                    EXPECT_NE(std::string(e.what()).find(r.message), std::string::npos) << e.what();
                }
            });
        }
    }
}

TEST_F(sim_files, FilesWithinTheLimitsAreRead) {
    next_row();
    write("sub/pad.json", description_of_size(max_file_size));
    write("setup.json", R"({"devices": [{"path": "sim:pad", "device": "sub/pad.json"}]})");
    const scenario s = load_scenario(dir() / "setup.json");
    ASSERT_EQ(s.devices.size(), 1u);
    EXPECT_EQ(s.devices[0].description.name, "D");
    EXPECT_EQ(load_description(dir() / "sub" / "pad.json").product_id, 1);
}

// Texts handed to the parsers directly keep the same limits as files.
TEST(SimTexts, OversizedOrDeeplyNestedTextsAreRefusedBeforeParsing) {
    struct row {
        const char* what;
        std::string text;
        const char* message;
    };
    const std::string deep = deep_description(100000);
    const row rows[] = {
        {"a description nested 100000 levels deep", deep, "nested deeper than 32 levels"},
        {"a description nested 33 levels deep", deep_description(33 - 4),
         "nested deeper than 32 levels"},
        {"a description larger than the limit", description_of_size(max_file_size + 1),
         "larger than 1048576 bytes"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        try {
            (void)parse_description(r.text);
            ADD_FAILURE() << "accepted";
        } catch (const description_error& e) {
            EXPECT_NE(std::string(e.what()).find(r.message), std::string::npos) << e.what();
        }
        const std::string scenario =
            R"({"devices": [{"path": "sim:pad", "device": )" + r.text + "}]}";
        try {
            (void)parse_scenario(scenario);
            ADD_FAILURE() << "accepted as a scenario";
        } catch (const scenario_error& e) {
            EXPECT_NE(std::string(e.what()).find(r.message), std::string::npos) << e.what();
        }
    }
    // 32 levels are within the limit: the description's own 4 and 28 in the value, which the
    // parser then refuses as not a number.
    try {
        (void)parse_description(deep_description(28));
        ADD_FAILURE() << "accepted";
    } catch (const description_error& e) {
        EXPECT_NE(std::string(e.what()).find("firmware.entities[0].type: expected a number"),
                  std::string::npos)
            << e.what();
    }
}

} // namespace
