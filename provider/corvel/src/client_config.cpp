/*
 * Holds the process's one configuration document, built on first use, and supplies the built-in
 * default configuration and two fixed names.
 */
#include "client_config.h"

#include <memory>
#include <mutex>

namespace ombi::corvel::client_config {

namespace {

// A static inside a function is built on first call, thread-safely, so the lock is ready even for
// callers that run during static initialization.
std::mutex& config_doc_lock() {
    static std::mutex m;
    return m;
}
std::unique_ptr<json_config_doc>& config_doc_slot() {
    static std::unique_ptr<json_config_doc> doc;
    return doc;
}

} // namespace

// The lock covers only finding or building the document. The reference is used after it is
// released, so it must not outlive a call to destroy_config_doc.
json_config_doc& config_doc() {
    std::lock_guard<std::mutex> lock(config_doc_lock());
    auto& slot = config_doc_slot();
    if (!slot)
        slot = std::make_unique<json_config_doc>();
    return *slot;
}

// A later config_doc() call builds a new document; references to the old one dangle.
void destroy_config_doc() {
    std::lock_guard<std::mutex> lock(config_doc_lock());
    config_doc_slot().reset();
}

// The adjacent literals join into one JSON text, so each piece must keep its trailing comma.
const char* default_client_config_text() {
    return R"({"maxBatchSizeKB":1024,"minDurationMin":10,"targetDurationMin":480,"enabled":true,)"
           R"("unconsented":{"events":[{"cat":"app","id":"install"},{"cat":"app","id":"uninstall"},)"
           R"({"cat":"app","id":"update"},{"cat":"app","id":"analytics"},)"
           R"({"cat":"app","id":"subscribe"},{"cat":"app","id":"run"},)"
           R"({"cat":"rating","id":"new-user-prompt"},{"cat":"device","id":"deviceonconnect"}],)"
           R"("properties":["bid","ord","typ","cat","id","iver","sdkver","grp","app","ver",)"
           R"("hstid","os","osver","osbit","sts","its","ts","cont","cntry","eu","tz","cts",)"
           R"("dursec","bundle","evts","consent","optin","pid","extid","parent_bundle","role",)"
           R"("trigger","sessid_ui"]}})";
}

// Text that does not parse gives null instead of an exception.
nlohmann::json default_client_config() {
    nlohmann::json doc = nlohmann::json::parse(default_client_config_text(), nullptr, false);
    return doc.is_discarded() ? nlohmann::json() : doc;
}

std::string application_id_text(bool test) {
    return test ? "test" : "wemb";
}

// The ingest service's name for this system; its owner has yet to confirm the vocabulary.
std::string os_name_text() {
    return "linux";
}

} // namespace ombi::corvel::client_config
