#include <nlohmann/json.hpp>

#include <ombi/protocol/crash_reporting.pb.h>
#include <ombi/protocol/settings.pb.h>

#include "settings_fixture.h"

using namespace settings_test;
using nlohmann::json;
using ombi::protocol::settings::KeyValue;

namespace {

const char* stored_document = R"({
  "a": ["x", "y"],
  "b": true,
  "bad_list": ["x", 1],
  "f": 1.0,
  "i": 1,
  "n": null,
  "neg": -5,
  "o": {"k": [1, 2], "s": "t"},
  "s": "text",
  "u": 18446744073709551615
})";

KeyValue kv_bool(const std::string& key, bool v) {
    KeyValue kv;
    kv.set_key(key);
    kv.set_bool_value(v);
    return kv;
}
KeyValue kv_int(const std::string& key, std::int64_t v) {
    KeyValue kv;
    kv.set_key(key);
    kv.set_int_value(v);
    return kv;
}
KeyValue kv_double(const std::string& key, double v) {
    KeyValue kv;
    kv.set_key(key);
    kv.set_double_value(v);
    return kv;
}
KeyValue kv_string(const std::string& key, const std::string& v) {
    KeyValue kv;
    kv.set_key(key);
    kv.set_string_value(v);
    return kv;
}
KeyValue kv_none(const std::string& key) {
    KeyValue kv;
    kv.set_key(key);
    return kv;
}

class SettingsValues : public SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        put(settings_file(), stored_document);
        store_ = make_store();
    }
    void TearDown() override {
        store_.reset();
        SettingsTest::TearDown();
    }
    std::unique_ptr<ombi::settings> store_;
};

} // namespace

TEST_F(SettingsValues, GettersTakeOnlyTheirOwnKind) {
    struct row {
        const char* key;
        bool as_bool;          // default false
        std::int64_t as_int;   // default -1
        std::string as_string; // default "def"
    };
    const row rows[] = {
        {"b", true, -1, "def"},
        {"i", false, 1, "def"},
        {"neg", false, -5, "def"},
        {"f", false, -1, "def"}, // 1.0 is a floating-point number, not an integer
        {"s", false, -1, "text"},
        {"o", false, -1, R"({"k":[1,2],"s":"t"})"}, // objects as compact JSON
        {"a", false, -1, "def"},
        {"n", false, -1, "def"},
        {"u", false, -1, "def"}, // too large for a signed 64-bit value
        {"missing", false, -1, "def"},
        {"", false, -1, "def"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(store_->get_bool(r.key, false), r.as_bool) << r.key;
        EXPECT_EQ(store_->get_int64(r.key, -1), r.as_int) << r.key;
        EXPECT_EQ(store_->get_string(r.key, "def"), r.as_string) << r.key;
    }
    EXPECT_TRUE(store_->get_bool("missing", true));
}

TEST_F(SettingsValues, StringListsAndTheirTypeErrors) {
    using list = std::vector<std::string>;
    EXPECT_EQ(store_->get_string_list("a", {"d"}), (list{"x", "y"}));
    EXPECT_EQ(store_->get_string_list("missing", {"d"}), list{"d"});
    const std::pair<const char*, const char*> refused[] = {
        {"s", "type must be array, but is string"},
        {"o", "type must be array, but is object"},
        {"n", "type must be array, but is null"},
        {"bad_list", "type must be string, but is number"},
    };
    for (const auto& [key, text] : refused) {
        try {
            store_->get_string_list(key, {});
            ADD_FAILURE() << key << ": no exception";
        } catch (const json::type_error& e) {
            EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << e.what();
        }
    }
}

TEST_F(SettingsValues, GetJsonAndKeyValueCopies) {
    EXPECT_EQ(store_->get_json("o"), json::parse(R"({"k":[1,2],"s":"t"})"));
    EXPECT_TRUE(store_->get_json("missing").is_null());

    const KeyValue fallback = kv_string("fallback", "unchanged");
    struct row {
        const char* key;
        KeyValue expected;
    };
    const row rows[] = {
        {"b", kv_bool("b", true)},     {"i", kv_int("i", 1)},
        {"neg", kv_int("neg", -5)},    {"f", kv_double("f", 1.0)},
        {"s", kv_string("s", "text")}, {"o", kv_string("o", R"({"k":[1,2],"s":"t"})")},
        {"a", kv_none("a")},           {"missing", fallback},
    };
    for (const auto& r : rows) {
        const KeyValue got = store_->get_key_value(r.key, fallback);
        EXPECT_EQ(got.SerializeAsString(), r.expected.SerializeAsString())
            << r.key << ": " << got.DebugString();
    }
}

TEST_F(SettingsValues, SettersReplaceAnyKindAndRefuseBadInput) {
    store_->set_bool("s", true); // a string becomes a boolean
    EXPECT_TRUE(store_->get_bool("s", false));
    EXPECT_EQ(store_->get_string("s", "gone"), "gone");
    store_->set_key_value(kv_int("b", 7));
    EXPECT_EQ(store_->get_int64("b", 0), 7);
    store_->set_key_value(kv_double("i", 2.5));
    EXPECT_EQ(store_->get_key_value("i", {}).double_value(), 2.5);
    store_->set_string_list("o", {"p", "q"});
    EXPECT_EQ(store_->get_string_list("o", {}), (std::vector<std::string>{"p", "q"}));
    ombi::protocol::crash_reporting::Status status;
    status.set_enabled(true);
    store_->set_message("crash_reporting", status);
    EXPECT_EQ(store_->get_json("crash_reporting"), json::parse(R"({"enabled":true})"));

    try {
        store_->set_key_value(kv_none("i"));
        ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "invalid key value type");
    }
    EXPECT_EQ(store_->get_key_value("i", {}).double_value(), 2.5)
        << "a refused value changes nothing";

    const std::function<void()> empty_key_calls[] = {
        [&] { store_->set_bool("", true); },
        [&] { store_->set_string("", "x"); },
        [&] { store_->set_key_value(kv_int("", 1)); },
        [&] { store_->set_key_value(kv_none("")); },
        [&] { store_->set_string_list("", {}); },
        [&] { store_->set_message("", status); },
        [&] { store_->remove(""); },
    };
    for (const auto& call : empty_key_calls) {
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "key is empty");
        }
    }
}

TEST_F(SettingsValues, ApplyJsonTakesMembersInKeyOrder) {
    store_->apply_json(json::parse(R"({"z": "last", "b": false, "i": 9, "f": 0.5, "new": "yes"})"));
    EXPECT_FALSE(store_->get_bool("b", true));
    EXPECT_EQ(store_->get_int64("i", 0), 9);
    EXPECT_EQ(store_->get_key_value("f", {}).double_value(), 0.5);
    EXPECT_EQ(store_->get_string("new", ""), "yes");
    EXPECT_EQ(store_->get_string("z", ""), "last");

    // An array member over a key that holds an array compares equal and is skipped.
    EXPECT_NO_THROW(store_->apply_json(json::parse(R"({"a": [1]})")));
    EXPECT_EQ(store_->get_string_list("a", {}), (std::vector<std::string>{"x", "y"}));

    // Members before a failing one stay applied; the rest are not.
    EXPECT_THROW(
        store_->apply_json(json::parse(R"({"aa": "applied", "ab": null, "ac": "not applied"})")),
        std::invalid_argument);
    EXPECT_EQ(store_->get_string("aa", ""), "applied");
    EXPECT_EQ(store_->get_string("ac", "none"), "none");

    EXPECT_NO_THROW(store_->apply_json(json()));
    try {
        store_->apply_json(json::parse("[1, 2]"));
        ADD_FAILURE() << "no exception";
    } catch (const json::invalid_iterator& e) {
        EXPECT_NE(std::string(e.what()).find("cannot use key() for non-object iterators"),
                  std::string::npos);
    }
}

TEST_F(SettingsValues, RemoveAndReset) {
    store_->remove("s");
    EXPECT_EQ(store_->get_string("s", "gone"), "gone");
    store_->reset();
    EXPECT_FALSE(store_->get_bool("b", false));
    EXPECT_TRUE(store_->get_json("o").is_null());
}

TEST_F(SettingsValues, ConcurrentChangesAreAllKept) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < 200; ++i) {
                store_->set_key_value(kv_int("t" + std::to_string(t) + "_" + std::to_string(i), i));
                (void)store_->get_int64("i", 0);
            }
        });
    }
    for (auto& th : threads)
        th.join();
    store_.reset();
    const json written = json::parse(ombi::testing::read_file(settings_file()));
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(written.at("t" + std::to_string(t) + "_199"), 199);
}
