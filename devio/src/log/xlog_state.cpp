/*
 * Holds the settings, the tag rules and the log file record that log calls share. A rule string is
 * parsed into a filter flag plus an enabled and a disabled set, tag_passes() checks one tag
 * against them, and tag_rules_text() writes them back in the same syntax. One non-recursive mutex
 * guards the rules; file() takes no lock, so its callers hold file_mutex() themselves.
 */
#include "log/xlog_state.h"

#include <set>

namespace devio::xlog_state {

namespace {

using tag_set = std::set<std::string, std::less<>>;

struct tag_rules {
    std::mutex mutex;
    bool filter_on = true;
    tag_set* enabled = nullptr; // null once freed: behaves as an empty set
    tag_set* disabled = nullptr;
};

tag_rules& rules() {
    static tag_rules* instance = new tag_rules;
    return *instance;
}

bool contains(const tag_set* set, std::string_view tag) {
    return set != nullptr && set->find(tag) != set->end();
}

} // namespace

settings& current() {
    static settings* instance = new settings;
    return *instance;
}

void create_tag_sets() {
    tag_rules& r = rules();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.enabled == nullptr)
        r.enabled = new tag_set;
    if (r.disabled == nullptr)
        r.disabled = new tag_set;
}

void free_tag_sets() {
    tag_rules& r = rules();
    std::lock_guard<std::mutex> lock(r.mutex);
    delete r.enabled;
    delete r.disabled;
    r.enabled = nullptr;
    r.disabled = nullptr;
}

// Later tokens win, since naming a tag in one set takes it out of the other. The first token
// switches the filter off; "-*" switches it on again and empties both sets, dropping what stood
// before it. From empty sets, "-Hid" lets through all tags but Hid, while "-* +Hid" lets through
// Hid alone. A blank string changes no rule.
void apply_log_tags(std::string_view tokens) {
    tag_rules& r = rules();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.enabled == nullptr)
        r.enabled = new tag_set;
    if (r.disabled == nullptr)
        r.disabled = new tag_set;

    bool first = true;
    while (!tokens.empty()) {
        const std::size_t blank = tokens.find(' ');
        const std::string_view token = tokens.substr(0, blank);
        tokens.remove_prefix(blank == std::string_view::npos ? tokens.size() : blank + 1);
        if (token.empty())
            continue;
        if (first) {
            r.filter_on = false;
            first = false;
        }
        if (token == "-*") {
            r.filter_on = true;
            r.enabled->clear();
            r.disabled->clear();
        } else if (token.size() > 1 && token[0] == '+') {
            const std::string name(token.substr(1));
            r.disabled->erase(name);
            r.enabled->insert(name);
        } else if (token.size() > 1 && token[0] == '-') {
            const std::string name(token.substr(1));
            r.enabled->erase(name);
            r.disabled->insert(name);
        }
    }
}

bool tag_passes(std::string_view tag) {
    tag_rules& r = rules();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (contains(r.disabled, tag))
        return false;
    // With the filter on and nothing enabled, which is the start state, no tag passes.
    if (r.filter_on && !contains(r.enabled, tag))
        return false;
    return true;
}

std::string tag_rules_text() {
    tag_rules& r = rules();
    std::lock_guard<std::mutex> lock(r.mutex);
    std::string text;
    if (r.filter_on)
        text += " -*";
    if (r.enabled != nullptr) {
        for (const std::string& tag : *r.enabled)
            text += " +" + tag;
    }
    if (r.disabled != nullptr) {
        for (const std::string& tag : *r.disabled)
            text += " -" + tag;
    }
    return text;
}

void reset_tag_rules() {
    // Has to come before the lock below: free_tag_sets() takes the same mutex, and locking it
    // twice on one thread is not allowed.
    free_tag_sets();
    tag_rules& r = rules();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.filter_on = true;
}

std::recursive_mutex& file_mutex() {
    static std::recursive_mutex* mutex = new std::recursive_mutex;
    return *mutex;
}

log_file& file() {
    static log_file* instance = new log_file;
    return *instance;
}

} // namespace devio::xlog_state
