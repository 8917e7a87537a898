#include "ombi/updates/pending_updates.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <system_error>

#include <unistd.h>

#include <pugixml.hpp>

#include <ombi/platform/file_io.h>
#include <ombi/util/app_config.h>
#include <ombi/util/logging.h>

#include "ombi/updates/held_folder.h"
#include "xml_record.h"

namespace ombi::updater::records::pending_updates {

namespace fs = std::filesystem;

namespace {

constexpr const char* pending_channel = "provider_updates";

// As strtol with base 10 reads it (white space and a sign first, digits up to the first other
// character, none giving 0), held to the range of the field.
std::int32_t pending_number(const pugi::xml_node& node, const char* name) {
    const char* text = node.attribute(name).value();
    errno = 0;
    const long value = std::strtol(text, nullptr, 10);
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<std::int32_t>(value);
}

_record pending_read(const pugi::xml_node& node) {
    _record r;
    r.name = node.attribute("name").value();
    r.version = node.attribute("version").value();
    r.extension = node.attribute("extension").value();
    r.path = node.attribute("path").value();
    r.success = node.attribute("success").value();
    r.cancel = node.attribute("cancel").value();
    r.failure = node.attribute("failure").value();
    r.rank = pending_number(node, "rank");
    r.status = pending_number(node, "status");
    r.attempt = pending_number(node, "attempt");
    r.result = pending_number(node, "result");
    r.force = ombi::updater::xml_flag(node, "force");
    return r;
}

// An attribute that exists keeps its place; a missing one is appended.
void pending_set(pugi::xml_node& node, const char* name, const std::string& value) {
    pugi::xml_attribute attribute = node.attribute(name);
    if (!attribute)
        attribute = node.append_attribute(name);
    attribute.set_value(value.c_str());
}

void pending_set_text(pugi::xml_node& node, const char* name, const std::string& value) {
    if (!value.empty())
        pending_set(node, name, value);
}

} // namespace

bool _record::operator==(const _record& o) const {
    return name == o.name && version == o.version && extension == o.extension && path == o.path &&
           success == o.success && cancel == o.cancel && failure == o.failure && rank == o.rank &&
           status == o.status && attempt == o.attempt && result == o.result && force == o.force;
}

class pending_updates::state {
public:
    state(fs::path file, held_folder held)
        : path(std::move(file)), name(path.filename().string()), folder(std::move(held)) {}

    fs::path path;
    std::string name;
    // The updates folder, held from its first use on: the record is read, kept aside and
    // replaced in it, never through a link swapped in at its name or above it since.
    held_folder folder;
    pugi::xml_document document;
    bool loaded = false;  // a load has succeeded: from now on the document is the record
    bool damaged = false; // the file could not be used: it is moved aside before the next write
    pugi::xml_node cursor;

    void load() {
        if (loaded)
            return;
        cursor = pugi::xml_node();
        std::string content;
        const ombi::platform::open_folder* opened = nullptr;
        std::string refusal;
        if (const int err = folder.open(false, opened, refusal)) {
            // No folder yet is no record yet; a refused folder is read from no more than it is
            // written to.
            if (err != ENOENT)
                OMBI_LOG_ERROR(pending_channel, "cannot read %s: %s\n", path.c_str(),
                               refusal.c_str());
            ombi::updater::xml_reset_record(document, "pending");
            return;
        }
        const int error =
            ombi::platform::read_private_file_in(*opened, name, content, max_file_size);
        if (error == 0) {
            const pugi::xml_parse_result parsed = document.load_buffer(
                content.data(), content.size(), pugi::parse_default | pugi::parse_declaration,
                pugi::encoding_auto);
            if (parsed && document.child("pending")) {
                loaded = true;
                return;
            }
            damaged = true;
            if (!parsed)
                OMBI_LOG_ERROR(pending_channel,
                               "%s does not parse (%s at offset %lld): it is kept aside as "
                               "\"pending_updates.xml.bad\" before the next write\n",
                               path.c_str(), parsed.description(),
                               static_cast<long long>(parsed.offset));
            else
                OMBI_LOG_ERROR(pending_channel,
                               "%s holds no \"pending\" element: it is kept aside as "
                               "\"pending_updates.xml.bad\" before the next write\n",
                               path.c_str());
        } else if (error != ENOENT) {
            damaged = true;
            OMBI_LOG_ERROR(pending_channel,
                           "%s cannot be read (%s): it is kept aside as "
                           "\"pending_updates.xml.bad\" before the next write\n",
                           path.c_str(), std::strerror(error));
        }
        ombi::updater::xml_reset_record(document, "pending");
    }

    // The element after `from` (or the first, from an empty node) that `accept` takes.
    pugi::xml_node search(pugi::xml_node from, const predicate& accept) const {
        if (!loaded)
            return {};
        pugi::xml_node node =
            from ? from.next_sibling("request") : document.child("pending").child("request");
        for (; node; node = node.next_sibling("request"))
            if (!accept || accept(pending_read(node)))
                return node;
        return {};
    }

    bool save() {
        // Only this user's programs keep their updates here (0700 when made). A link in the
        // folder's place would have the record written wherever it points: it is refused.
        const ombi::platform::open_folder* opened = nullptr;
        std::string refusal;
        if (folder.open(true, opened, refusal) != 0) {
            OMBI_LOG_ERROR(pending_channel, "cannot write %s: %s\n", path.c_str(), refusal.c_str());
            return false;
        }
        if (damaged) {
            if (!ombi::platform::move_aside_damaged_in(*opened, name, ".bad", path.parent_path()))
                return false; // the damaged file stays for someone to look at
            damaged = false;
        }
        std::ostringstream text;
        document.save(text, "    ", pugi::format_default, pugi::encoding_utf8);
        // Within the folder held: a link swapped in at its name since is not followed.
        const int error = ombi::platform::write_file_atomically_in(*opened, name, text.str(), 0600,
                                                                   path.string());
        if (error != 0) {
            OMBI_LOG_ERROR(pending_channel, "cannot write %s: %s\n", path.c_str(),
                           std::strerror(error));
            return false;
        }
        return true;
    }

    static bool same_package(const _record& a, const _record& b) {
        return a.name == b.name && a.version == b.version && a.extension == b.extension;
    }

    bool add_or_update(const _record& record, bool overwrite) {
        load();
        pugi::xml_node node = search({}, [&](const _record& r) { return same_package(r, record); });
        if (node && !overwrite)
            return false;
        if (!node)
            node = document.child("pending").append_child("request");
        pending_set(node, "name", record.name);
        pending_set(node, "version", record.version);
        pending_set(node, "extension", record.extension);
        pending_set(node, "result", std::to_string(record.result));
        pending_set(node, "rank", std::to_string(record.rank));
        pending_set(node, "status", std::to_string(record.status));
        pending_set(node, "attempt", std::to_string(record.attempt));
        pending_set_text(node, "path", record.path);
        pending_set_text(node, "success", record.success);
        pending_set_text(node, "cancel", record.cancel);
        pending_set_text(node, "failure", record.failure);
        pending_set(node, "force", record.force ? "1" : "0");
        return save();
    }
};

pending_updates::pending_updates()
    : state_(std::make_unique<state>(ombi::app_config::updates_folder() / "pending_updates.xml",
                                     held_folder::program_updates())) {}

pending_updates::pending_updates(fs::path file)
    : state_(std::make_unique<state>(file, held_folder::by_path(file.parent_path()))) {}

pending_updates::~pending_updates() = default;

const fs::path& pending_updates::path() const {
    return state_->path;
}

bool pending_updates::find_first(_record& out, const predicate& accept) {
    state_->load();
    state_->cursor = state_->search({}, accept);
    if (!state_->cursor)
        return false;
    out = pending_read(state_->cursor);
    return true;
}

bool pending_updates::find_next(_record& out, const predicate& accept) {
    state_->load();
    if (!state_->cursor)
        return false;
    state_->cursor = state_->search(state_->cursor, accept);
    if (!state_->cursor)
        return false;
    out = pending_read(state_->cursor);
    return true;
}

bool pending_updates::add_or_update(const _record& record, bool overwrite) {
    return state_->add_or_update(record, overwrite);
}

bool pending_updates::update_matching(const predicate& accept, const change& apply) {
    state_->load();
    const pugi::xml_node node = state_->search({}, accept);
    if (!node)
        return false;
    _record record = pending_read(node);
    if (apply)
        apply(record);
    return state_->add_or_update(record, true);
}

bool pending_updates::remove_first(const predicate& accept) {
    state_->load();
    const pugi::xml_node node = state_->search({}, accept);
    if (!node)
        return false;
    if (state_->cursor == node)
        state_->cursor = pugi::xml_node();
    state_->document.child("pending").remove_child(node);
    return state_->save();
}

} // namespace ombi::updater::records::pending_updates
