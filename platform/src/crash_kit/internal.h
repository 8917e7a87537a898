#pragma once

// What the kit in the program and its handler program share: the layout of the scope file,
// the building of events and envelopes, the pending folder and the sending of envelopes, and
// the naming of stack frames.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <sys/types.h>

#include "ombi/platform/crash_kit.h"
#include "ombi/platform/crash_record.h"
#include "ombi/platform/file_io.h"
#include "ombi/platform/http.h"

namespace ombi::platform::crash_kit::detail {

// ---- the scope file -------------------------------------------------------------------------
// A fixed-size file mapped shared into the program. Breadcrumbs go into a ring of slots, each
// guarded by a sequence number (odd while being written), so that a crash in the middle of a
// write leaves the slot recognisably torn and the others intact. The rest of the scope is one
// JSON text in one of two areas; the header names the current one, switched after a write.

constexpr std::size_t crumb_type_size = 32;
constexpr std::size_t crumb_level_size = 16;
constexpr std::size_t crumb_category_size = 128;
constexpr std::size_t crumb_message_size = 2048;
constexpr std::size_t scope_text_size = 64 * 1024;
constexpr std::uint32_t scope_version = 1;

struct scope_crumb {
    std::uint64_t sequence; // 0 empty; 2n+1 while breadcrumb n is written; 2n+2 once written
    double timestamp;
    std::uint32_t type_length;
    std::uint32_t level_length;
    std::uint32_t category_length;
    std::uint32_t message_length;
    char type[crumb_type_size];
    char level[crumb_level_size];
    char category[crumb_category_size];
    char message[crumb_message_size];
};

struct scope_text {
    std::uint64_t sequence; // odd while written
    std::uint32_t length;
    std::uint32_t reserved;
    char text[scope_text_size];
};

struct scope_layout {
    char magic[8]; // "OMBISCOP"
    std::uint32_t version;
    std::uint32_t size;
    std::uint32_t max_breadcrumbs;
    std::uint32_t current_text; // 0 or 1
    std::uint64_t next_breadcrumb;
    scope_text texts[2];
    scope_crumb crumbs[max_breadcrumbs_limit];
};

// Initialises a zeroed mapping.
void scope_format(scope_layout& scope, std::uint32_t max_breadcrumbs);
// Records one breadcrumb, replacing the oldest when the ring is full. One writer at a time.
void scope_write_breadcrumb(scope_layout& scope, const breadcrumb& crumb);
// The same with `timestamp` in place of the breadcrumb's own.
void scope_write_breadcrumb(scope_layout& scope, const breadcrumb& crumb, double timestamp);
// Replaces the scope text (false: too long; the previous stays). One writer at a time.
bool scope_write_text(scope_layout& scope, const std::string& text);

struct scope_snapshot {
    std::vector<breadcrumb> breadcrumbs; // oldest first
    nlohmann::json scope = nlohmann::json::object();
};
// Reads a scope file's bytes (the mapping, or the file read back after a crash). Torn slots
// and malformed parts are left out; nullopt with `why` when it is not a scope file at all.
std::optional<scope_snapshot> read_scope(const std::uint8_t* data, std::size_t size,
                                         std::string* why);

// ---- events and envelopes -------------------------------------------------------------------

std::string new_event_id();
double now_seconds();
// "/home/<x>/" and "/Users/<x>/" in a module path become "/home/<name>/" and "/Users/<name>/".
std::string mask_home_folder(const std::string& path);
// The JSON text of a value; invalid UTF-8 becomes U+FFFD, so texts of any bytes can go.
std::string dump_json(const nlohmann::json& value);

nlohmann::json frames_json(const std::vector<frame>& innermost_first);
// The event as the service takes it, with the scope (breadcrumbs, user, contexts, tags,
// release, environment) added; members of the event win.
nlohmann::json event_json(const event& what, const scope_snapshot& scope,
                          const std::string& event_id, double timestamp);
// The fatal event of a crash: an exception named after the signal with the crashing thread's
// stack and registers, the scope, the modules.
nlohmann::json crash_event_json(const crash_record& record, const std::vector<frame>& frames,
                                const scope_snapshot& scope, const std::string& event_id);

constexpr std::size_t max_attachment_bytes = 4 * 1024 * 1024;
// The envelope header line, then the event item and one item per attachment file that exists
// and is not longer than max_attachment_bytes.
std::string make_envelope(const std::string& event_id, const std::string& dsn_text,
                          const nlohmann::json& event,
                          const std::vector<std::filesystem::path>& attachments);

// ---- the pending folder ---------------------------------------------------------------------

using log_function = std::function<void(const std::string& line)>;

// The pending envelopes are kept in this folder of the database folder.
inline constexpr const char* pending_folder_name = "pending";
// Opens the pending folder of the database folder held open (not followed when it is a link;
// made 0700 when `create`). 0 or the error number.
int open_pending(const open_folder& database, bool create, open_folder& out);
// Writes the envelope as the newest pending one and drops the oldest beyond
// max_pending_envelopes, relative to the database folder held open. False (with a log line)
// when it cannot be written.
bool write_pending(const open_folder& database, const std::string& event_id,
                   const std::string& envelope, const log_function& log);
// The names of the pending envelopes, oldest first: every entry of the pending folder (not
// followed when it is a link) with an envelope's name that is no folder, links and FIFOs among
// them.
std::vector<std::string> list_pending(const open_folder& database);

constexpr std::size_t max_envelope_file_bytes = 64 * 1024 * 1024;
constexpr std::size_t max_answer_bytes = 64 * 1024;

struct send_outcome {
    bool sent = false;    // the service answered 2xx; the file is gone
    bool dropped = false; // the file could not be an envelope for the service; it is gone
    std::string text;     // for the log
};
// Why `envelope` (a pending file's bytes) may not go to the service `configured`, or empty
// text: its first line (at most 64 KiB) must be a JSON object whose "dsn" is a valid DSN of
// that service (the same envelope address and key).
std::string envelope_refusal(std::string_view envelope, const dsn& configured);
// Sends the pending envelope `name` of the open pending folder to the service `configured`;
// removes it on a 2xx answer. The file is opened without following a link, relative to the
// folder, and its size is taken from what was opened. What cannot be an envelope for that service
// (a link, a FIFO, a file with a second name, one too long, no header, a header naming another
// destination) is removed (only its name: a link goes, not what it points at) with a log line.
// A send that `cancel` gives up keeps the envelope for the next try.
send_outcome send_pending(const open_folder& pending, const std::string& name,
                          const dsn& configured, std::chrono::milliseconds timeout,
                          const log_function& log,
                          const std::shared_ptr<http::cancellation>& cancel = nullptr);
// Sends every pending envelope to `configured`, oldest first; stops at the first that fails to
// reach the service (it and the later ones wait for the next try), or once `cancel` gives the
// sending up. Returns how many were sent. A pending folder that is a link is not read (a line
// says so).
std::size_t send_all_pending(const open_folder& database, const dsn& configured,
                             std::chrono::milliseconds timeout, const log_function& log,
                             const std::shared_ptr<http::cancellation>& cancel = nullptr);

// ---- stack frames -----------------------------------------------------------------------------

constexpr std::size_t max_maps_bytes = 8 * 1024 * 1024;
// The text of /proc/<pid>/maps (at most max_maps_bytes); empty when it cannot be read.
std::string read_maps(pid_t pid);
// Names the addresses of a process whose memory map is `maps`: the module (file, base, build
// id) and the function with the offset into it. `adjust_return_addresses`: every frame but the
// first is a return address, looked up one byte earlier so that a call at a function's end
// is named for its caller.
std::vector<frame> name_frames(const std::string& maps, const std::vector<std::uint64_t>& addresses,
                               bool adjust_return_addresses);

} // namespace ombi::platform::crash_kit::detail
