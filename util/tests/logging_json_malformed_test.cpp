// "logging.json" texts that are not what the set-up expects. The parser refuses each with
// one of the errors it documents (the JSON library's, or a runtime_error for a top level
// that is no object), and the set-up then goes on with no console channels and one problem.
#include <ombi/util/logging_setup.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <typeinfo>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <ombi/platform/kit/logger_mgr.h>
#include <ombi/testing/test_root.h>
#include <ombi/util/feature_flags.h>

namespace fs = std::filesystem;
namespace kit = ombi::platform::kit;
namespace logging = ombi::util::logging;
using ombi::util::feature_flags::features;

namespace {

// What console_channels_from_json threw: "json", "runtime" or "other:<type>"; "none" when
// it returned.
std::string refusal_of(const std::string& text) {
    try {
        (void)logging::console_channels_from_json(text);
        return "none";
    } catch (const nlohmann::json::exception&) {
        return "json";
    } catch (const std::runtime_error&) {
        return "runtime";
    } catch (const std::exception& e) {
        return std::string("other:") + typeid(e).name();
    }
}

const char* const malformed[] = {
    "",
    "   \n",
    "{",
    "{\"console\": [\"api\"]",
    "{\"console\": [\"api\",]}",
    "{\"console\": [\"api\"]} trailing",
    "{'console': ['api']}",
    "{\"console\": \"\xff\xfe\"}",
    "{\"console\": \"\\ud800\"}",
    "{\"console\": [null]}",
    "{\"console\": [[\"api\"]]}",
    "{\"console\": [{\"name\": \"api\"}]}",
    "{\"console\": {\"a\": 1}}",
    "{\"console\": true}",
    "{\"console\": 1.5}",
    "\"api\"",
    "[{\"console\": \"api\"}]",
    "null",
    "7",
};

TEST(LoggingJsonMalformed, EachTextIsRefusedWithADocumentedError) {
    for (const char* text : malformed) {
        SCOPED_TRACE(testing::PrintToString(std::string(text)));
        const std::string refusal = refusal_of(text);
        EXPECT_TRUE(refusal == "json" || refusal == "runtime") << refusal;
    }
}

// Tens of thousands of nested arrays, well under the size cap: refused, not a stack overflow.
TEST(LoggingJsonMalformed, DeepNestingIsRefused) {
    const std::string open(50000, '['), close(50000, ']');
    for (const std::string& text :
         {open + close, "{\"console\":" + open + close + "}", "{\"console\":" + open}) {
        SCOPED_TRACE(text.substr(0, 20));
        const std::string refusal = refusal_of(text);
        EXPECT_TRUE(refusal == "json" || refusal == "runtime") << refusal;
    }
}

class LoggingJsonMalformedSetup : public ::testing::Test {
protected:
    void SetUp() override {
        kit::global_logger_mgr::reset();
        features::destroy();
        features::create()->set("logging_enabled", true);
    }
    void TearDown() override {
        features::destroy();
        kit::global_logger_mgr::reset();
    }

    ombi::testing::test_root root_;
};

TEST_F(LoggingJsonMalformedSetup, TheSetUpGoesOnWithoutChannels) {
    // The set-up's warnings go to standard error; they are not what is tested here.
    std::fflush(stderr);
    const int saved = ::dup(2);
    const int quiet = ::open("/dev/null", O_WRONLY);
    ::dup2(quiet, 2);
    ::close(quiet);
    for (const char* text : malformed) {
        SCOPED_TRACE(testing::PrintToString(std::string(text)));
        fs::create_directories(root_.program_data() / "Ombi");
        { std::ofstream(root_.program_data() / "Ombi" / "logging.json") << text; }
        logging::setup_options options;
        options.product_name = "OmbiQuen";
        options.process_name = "ui";
        logging::setup_result result;
        EXPECT_NO_THROW(result = logging::setup_logging(options));
        EXPECT_TRUE(result.enabled);
        EXPECT_TRUE(result.console_channels.empty());
        ASSERT_EQ(result.problems.size(), 1u);
        EXPECT_EQ(result.problems[0].rfind("logging.json not used: ", 0), 0u) << result.problems[0];
        kit::global_logger_mgr::reset();
    }
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
}

} // namespace
