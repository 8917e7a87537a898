// The websocket library and Boost.Asio stay in this file: their headers are heavy and noisy.
#include <ombi/api/websocket_server.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <thread>
#include <type_traits>
#include <unistd.h>
#include <vector>

#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/logger/levels.hpp>
#include <websocketpp/server.hpp>

#include <ombi/api/connection_limits.h>
#include <ombi/api/envelope_text.h>
#include <ombi/api/subscriptions.h>
#include <ombi/platform/accept_backoff.h>
#include <ombi/platform/line_budget.h>
#include <ombi/platform/tcp_peer.h>
#include <ombi/protocol/integrations.pb.h>
#include <ombi/protocol/message.pb.h>
#include <ombi/router/endpoint_base.h>
#include <ombi/router/message_protocol.h>
#include <ombi/router/request_group.h>
#include <ombi/router/router.h>
#include <ombi/util/background.h>
#include <ombi/util/feature_flags.h>
#include <ombi/util/logging.h>

#include "integration_records.h"
#include "pipe_connection.h"
#include "unfinished_budget.h"

// What the program keeps in the library's connections and messages: the connection limit,
// what connections hold of messages not yet whole, and what may wait unsent for them.
namespace ombi::api::ws_detail {

struct ws_connection_state;

// For all connections of one server; outlives them.
struct ws_accounting {
    ws_accounting(std::size_t unfinished_limit, std::size_t unread_limit)
        : unfinished(unfinished_limit, unfinished_budget::bytes_of::incoming),
          unread(unread_limit, unfinished_budget::bytes_of::outgoing) {}
    std::mutex mutex; // the members below but `unfinished`
    // This user's connections, counted from their TCP accept (once their peer is known) until
    // they go or are closed to make room.
    std::size_t connections = 0;
    std::map<const void*, websocketpp::connection_hdl> handles; // holder -> connection
    // In the order they were accepted: the counted connections still in their handshake, and
    // those past the limit being refused at theirs. A connection takes itself out as it goes.
    std::uint64_t last_accepted = 0;
    std::map<std::uint64_t, ws_connection_state*> handshaking;
    std::map<std::uint64_t, ws_connection_state*> refusing;
    // The counted connections past their handshake, in the order they were accepted.
    std::map<std::uint64_t, ws_connection_state*> established;
    // This user's counted connections by the process at the other end, of those whose process
    // is known (found: not 0).
    std::map<pid_t, std::size_t> of_process;
    unfinished_budget unfinished;
    // What waits unsent for the connections: the messages sent to them that the library
    // still holds.
    unfinished_budget unread;
    // On the I/O thread: ends a connection that holds too much of a message not yet whole.
    std::function<void(websocketpp::connection_hdl, std::size_t)> close_holder;
    // From any thread: has the I/O thread end a connection that holds too much unsent.
    std::function<void(websocketpp::connection_hdl, std::size_t)> close_unread_holder;
};

// A message the library reads whole in one read (it reads a buffer's worth at a time) is not
// counted.
constexpr std::size_t WS_READ_CHUNK = websocketpp::config::core::connection_read_buffer_size;

// One connection's message being read, as the budget counts it; shared by the connection and
// that message. What counts is what the message has taken of memory: the library reserves a
// frame's announced length at its header, and writes into that as the frame comes.
struct ws_incoming {
    std::shared_ptr<ws_accounting> accounting; // set once connected
    bool holding = false;
    // Bytes of the messages sent to the peer that the library still holds (queued or being
    // written).
    std::atomic<std::size_t> outgoing{0};

    void sent(std::size_t bytes) {
        const std::size_t now = outgoing += bytes;
        if (!accounting)
            return;
        close_each(accounting->unread.hold(this, now), accounting->close_unread_holder);
    }
    // The library lets a message go once it is written whole: for the budget, a peer reading a
    // large one moves at its end.
    void gone(std::size_t bytes) {
        const std::size_t now = outgoing -= bytes;
        if (accounting)
            accounting->unread.hold(this, now); // less: nobody is over for it
    }

    void report(std::size_t bytes) {
        if (!accounting || (!holding && bytes < WS_READ_CHUNK))
            return;
        holding = bytes != 0;
        close_each(accounting->unfinished.hold(this, bytes), accounting->close_holder);
    }

    // Hands each connection a budget named as over it to `close`, those still known.
    template <typename Over>
    void close_each(const Over& over,
                    const std::function<void(websocketpp::connection_hdl, std::size_t)>& close) {
        for (const auto& o : over) {
            websocketpp::connection_hdl h;
            {
                std::lock_guard<std::mutex> lock(accounting->mutex);
                auto it = accounting->handles.find(o.holder);
                if (it == accounting->handles.end())
                    continue;
                h = it->second;
            }
            if (close)
                close(h, o.bytes);
        }
    }
};

using ws_base_message =
    websocketpp::message_buffer::message<websocketpp::message_buffer::alloc::con_msg_manager>;

// The library's message, telling the connection's budget what it holds each time the
// library reads more into it.
class ws_message : public ws_base_message {
public:
    typedef std::shared_ptr<ws_message> ptr;
    explicit ws_message(std::shared_ptr<ws_incoming> incoming)
        : ws_base_message(nullptr), incoming_(std::move(incoming)) {}
    ws_message(std::shared_ptr<ws_incoming> incoming, websocketpp::frame::opcode::value op,
               std::size_t size)
        : ws_base_message(nullptr, op, size), incoming_(std::move(incoming)) {}
    ~ws_message() {
        if (incoming_)
            incoming_->report(0);
        if (outgoing_)
            outgoing_->gone(outgoing_size_);
    }
    // A message the library makes to send to the peer of `of` (the frame it prepares from
    // the program's message, or a control frame): counted as what waits unsent for it, once it
    // is whole, until the library lets it go.
    void count_as_sent_to(std::shared_ptr<ws_incoming> of) { sent_to_ = std::move(of); }
    // The library sets the header once the payload is in place.
    void set_header(const std::string& header) {
        ws_base_message::set_header(header);
        if (sent_to_ && !outgoing_) {
            outgoing_ = std::move(sent_to_);
            outgoing_size_ = ws_base_message::get_payload().size() + header.size();
            outgoing_->sent(outgoing_size_);
        }
    }
    ws_message(const ws_message&) = delete;
    ws_message& operator=(const ws_message&) = delete;

    // The library asks for this string before each read's worth that it appends, and before
    // it reserves room for a frame after the first.
    std::string& get_raw_payload() {
        std::string& payload = ws_base_message::get_raw_payload();
        if (incoming_)
            incoming_->report(payload.capacity());
        return payload;
    }

private:
    const std::shared_ptr<ws_incoming> incoming_;
    std::shared_ptr<ws_incoming> sent_to_;
    std::shared_ptr<ws_incoming> outgoing_;
    std::size_t outgoing_size_ = 0;
};

struct ws_connection_state;
// The connection whose members are being made on this thread: its message manager is made
// right after it (the library's connection has it as a base and the manager as a member), and
// takes the connection's budget from it.
thread_local ws_connection_state* ws_constructing = nullptr;

// The clock of the server whose library server is being made on this thread: its loggers,
// made with it, measure their line budget on it.
thread_local ombi::platform::clock* ws_constructing_clock = nullptr;

// What the program keeps in each of the library's connections (its connection_base).
struct ws_connection_state {
    ws_connection_state() : api_incoming(std::make_shared<ws_incoming>()) {
        ws_constructing = this;
    }
    ~ws_connection_state() {
        api_requests->withdraw();
        const auto& accounting = api_incoming->accounting;
        if (!accounting)
            return;
        accounting->unfinished.release(api_incoming.get());
        accounting->unread.release(api_incoming.get());
        std::lock_guard<std::mutex> lock(accounting->mutex);
        accounting->handles.erase(api_incoming.get());
        accounting->handshaking.erase(api_accepted);
        accounting->refusing.erase(api_accepted);
        accounting->established.erase(api_accepted);
        if (api_counted)
            uncount(*accounting);
    }
    // Under the accounting's mutex.
    void uncount(ws_accounting& a) {
        api_counted = false;
        --a.connections;
        if (api_pid == 0)
            return;
        auto it = a.of_process.find(api_pid);
        if (it != a.of_process.end() && --it->second == 0)
            a.of_process.erase(it);
    }
    // Under the accounting's mutex: the process at the other end is now known (0: none found).
    void process_found(ws_accounting& a, pid_t pid) {
        api_process_known = true;
        api_pid = pid;
        if (api_counted && pid != 0)
            ++a.of_process[pid];
    }
    ws_connection_state(const ws_connection_state&) = delete;
    ws_connection_state& operator=(const ws_connection_state&) = delete;

    const std::shared_ptr<ws_incoming> api_incoming;
    // Its place in the order of accepts (0 before), set once on the I/O thread.
    std::uint64_t api_accepted = 0;
    // Under the accounting's mutex: counted against the connection limit (until it goes, or
    // is closed to make room for a newer one).
    bool api_counted = false;
    // The I/O thread's, set at the accept: past the limit, refused at its handshake.
    bool api_over_limit = false;
    // The peer's socket, as the kernel names it at the accept (0: not known).
    std::uint64_t api_inode = 0;
    // Under the accounting's mutex: the process at the other end (0: none found), once it was
    // looked up; the look-up that was asked about it (0: none yet).
    bool api_process_known = false;
    pid_t api_pid = 0;
    std::uint64_t api_process_asked = 0;
    // The I/O thread's: when a message last came from the peer, in the order of all arrivals
    // (its accept before any).
    std::uint64_t api_last_active = 0;
    // Under the server's state mutex: the most that may wait unsent for the connection (what
    // was last seen waiting and all sent since), the replies handed to the I/O thread and not
    // yet sent there, and whether it was closed for what waits unread.
    std::size_t api_unsent_bound = 0;
    std::size_t api_handed_across = 0;
    bool api_closed_unread = false;
    // What the client has asked of the router; withdrawn as the connection goes, so that the
    // router drops what it has not served yet.
    const ombi::router::request_group_ptr api_requests =
        std::make_shared<ombi::router::request_group>(ombi::api::UNSERVED_REFUSAL);
};

// The library's per-connection message manager. The data messages it makes with an opcode
// are those read from the peer (the program makes what it sends itself), and count against
// the connection's budget.
class ws_message_manager : public std::enable_shared_from_this<ws_message_manager> {
public:
    typedef ws_message_manager type;
    typedef std::shared_ptr<ws_message_manager> ptr;
    typedef std::weak_ptr<ws_message_manager> weak_ptr;
    typedef ws_message::ptr message_ptr;

    ws_message_manager() {
        if (ws_constructing) {
            incoming_ = ws_constructing->api_incoming;
            ws_constructing = nullptr;
        }
    }
    // What the library sends: counted for the connection once prepared.
    message_ptr get_message() {
        auto message = std::make_shared<ws_message>(nullptr);
        if (incoming_)
            message->count_as_sent_to(incoming_);
        return message;
    }
    message_ptr get_message(websocketpp::frame::opcode::value op, std::size_t size) {
        return std::make_shared<ws_message>(
            websocketpp::frame::opcode::is_control(op) ? nullptr : incoming_, op, size);
    }
    bool recycle(ws_message*) { return false; }

private:
    std::shared_ptr<ws_incoming> incoming_;
};

} // namespace ombi::api::ws_detail

namespace websocketpp {
namespace log {

// Both of the library's log channels, into the program's log on channel "global".
template <typename concurrency, typename names>
class klogger {
public:
    explicit klogger(channel_type_hint::value hint = channel_type_hint::access)
        : klogger(0xffffffff, hint) {}
    klogger(level channels, channel_type_hint::value hint = channel_type_hint::access)
        : static_channels_(channels), dynamic_channels_(0), hint_(hint),
          lines_(ombi::api::ws_detail::ws_constructing_clock
                     ? *ombi::api::ws_detail::ws_constructing_clock
                     : ombi::platform::real_clock(),
                 ombi::api::REFUSAL_LINES_PER_PERIOD, ombi::api::REFUSAL_LINE_PERIOD) {}

    void set_channels(level channels) {
        if (channels == names::none) {
            clear_channels(names::all);
            return;
        }
        scoped_lock_type lock(lock_);
        dynamic_channels_ |= (channels & static_channels_);
    }
    void clear_channels(level channels) {
        scoped_lock_type lock(lock_);
        dynamic_channels_ &= ~channels;
    }
    void write(level channel, const std::string& message) { write(channel, message.c_str()); }
    // The library writes a line for each failed handshake or connection, which peers can
    // cause without end: the lines are bounded by a budget.
    void write(level channel, const char* message) {
        unsigned long long held = 0;
        bool may = false;
        {
            scoped_lock_type lock(lock_);
            if (!dynamic_test(channel))
                return;
            may = lines_.take(held);
        }
        if (held != 0)
            OMBI_LOG("global", ombi::util::logging::LEVEL_WARNING,
                     "[%s] %llu more lines of the websocket library were not logged\n",
                     names::channel_name(channel), held);
        // The library's lines quote what a client sent (a request's resource, its headers).
        if (may)
            OMBI_LOG("global", level_of(channel), "[%s] %s\n", names::channel_name(channel),
                     ombi::util::echo_of(message).c_str());
    }
    constexpr bool static_test(level channel) const { return (channel & static_channels_) != 0; }
    bool dynamic_test(level channel) { return (channel & dynamic_channels_) != 0; }

private:
    static std::uint32_t level_of(level channel) {
        namespace logging = ombi::util::logging;
        if constexpr (std::is_same<names, elevel>::value) {
            switch (channel) {
            case elevel::devel: return logging::LEVEL_DEVELOPMENT;
            case elevel::library: return logging::LEVEL_DEBUG;
            case elevel::info: return logging::LEVEL_INFO;
            case elevel::warn: return logging::LEVEL_WARNING;
            default: return logging::LEVEL_ERROR;
            }
        } else {
            return logging::LEVEL_INFO;
        }
    }

    using scoped_lock_type = typename concurrency::scoped_lock_type;
    using mutex_type = typename concurrency::mutex_type;
    mutex_type lock_;
    const level static_channels_;
    level dynamic_channels_;
    channel_type_hint::value hint_;
    ombi::platform::line_budget lines_; // under lock_
};

} // namespace log

namespace config {

// The library's Asio configuration without TLS, with the program's logger.
struct api_config : public core {
    typedef api_config type;
    typedef core base;
    typedef base::concurrency_type concurrency_type;
    typedef base::request_type request_type;
    typedef base::response_type response_type;
    typedef ombi::api::ws_detail::ws_message message_type;
    typedef ombi::api::ws_detail::ws_message_manager con_msg_manager_type;
    typedef websocketpp::message_buffer::alloc::endpoint_msg_manager<con_msg_manager_type>
        endpoint_msg_manager_type;
    typedef ombi::api::ws_detail::ws_connection_state connection_base;
    typedef websocketpp::log::klogger<concurrency_type, websocketpp::log::alevel> alog_type;
    typedef websocketpp::log::klogger<concurrency_type, websocketpp::log::elevel> elog_type;
    typedef base::rng_type rng_type;

    struct transport_config : public base::transport_config {
        typedef type::concurrency_type concurrency_type;
        typedef type::alog_type alog_type;
        typedef type::elog_type elog_type;
        typedef type::request_type request_type;
        typedef type::response_type response_type;
        typedef websocketpp::transport::asio::basic_socket::endpoint socket_type;
    };
    typedef websocketpp::transport::asio::endpoint<transport_config> transport_type;
};

} // namespace config
} // namespace websocketpp

namespace ombi::api {

namespace logging = ombi::util::logging;
using ombi::api::ws_detail::ws_accounting;
using ombi::api::ws_detail::ws_connection_state;
using ombi::protocol::Message;
using ombi::protocol::integrations::InstanceInfo;
using ombi::router::message_protocol;
using ombi::router::request_ptr;
using ws_server = websocketpp::server<websocketpp::config::api_config>;
using connection_hdl = websocketpp::connection_hdl;

namespace {

const char* const SUPPORTED_SUBPROTOCOLS[] = {"json", "protobuf"};
// Connections of this user being refused at their handshake (503) at once, past the limit;
// beyond, the oldest of them is closed.
constexpr std::size_t MAX_REFUSALS_AT_ONCE = 16;
const char* const FOREGROUND_PATH = "/plugin_foreground_notifier/notify/activate";

// Only paths under "/api/" are open to pages. A prefix test rather than the pattern
// "^\/api\/.*": the same paths, without a regular expression search on every message.
bool is_restricted_path(const std::string& path) {
    return path.compare(0, 5, "/api/") != 0;
}

bool origin_acceptable(const std::string& origin) {
    static const std::regex file_origin("^file://.*", std::regex::ECMAScript);
    if (origin.empty() || std::regex_search(origin, file_origin))
        return true;
    auto* flags = ombi::util::feature_flags::features::instance();
    return flags && flags->is_enabled(ombi::util::feature_flags::websocket_debug_enabled, false);
}

} // namespace

// ---- accept retries -------------------------------------------------------------------------

namespace {

// Calls `due` on a thread of its own once the time set by arm() has come on `clock`. Its
// thread is made with it, before the server serves: nothing then needs a new thread while
// descriptors or memory run short.
class accept_retry_thread {
public:
    accept_retry_thread(ombi::platform::clock& clock, std::function<void()> due)
        : clock_(clock), due_(std::move(due)), thread_([this] { run(); }) {}
    ~accept_retry_thread() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    accept_retry_thread(const accept_retry_thread&) = delete;
    accept_retry_thread& operator=(const accept_retry_thread&) = delete;

    void arm(std::chrono::milliseconds delay) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            at_ = clock_.deadline_after(delay);
        }
        wake_.notify_all();
    }

private:
    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stopping_) {
            if (!at_) {
                wake_.wait(lock, [&] { return stopping_ || at_.has_value(); });
                continue;
            }
            const auto at = *at_;
            if (clock_.wait_until(lock, wake_, at, [&] { return stopping_ || at_ != at; }))
                continue; // stopped, or armed again meanwhile
            at_.reset();
            lock.unlock();
            due_();
            lock.lock();
        }
    }

    ombi::platform::clock& clock_;
    const std::function<void()> due_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<ombi::platform::clock::time_point> at_;
    bool stopping_ = false;
    std::thread thread_; // last: it runs on the members above
};

// Finds the processes that hold the peers' sockets, on a thread of its own (made with it, before
// the server serves): the walk of /proc costs with what the machine holds, and the I/O thread
// serves clients meanwhile. The sockets of all asks since the last look are looked up in one,
// at most once in `interval` on `clock`; `found` gets what was found and the last ask answered.
class process_finder {
public:
    using lookup = std::function<std::map<std::uint64_t, pid_t>(const std::set<std::uint64_t>&)>;
    using answer = std::function<void(std::map<std::uint64_t, pid_t>, std::uint64_t)>;
    process_finder(ombi::platform::clock& clock, std::chrono::milliseconds interval, lookup look_up,
                   answer found)
        : clock_(clock), interval_(interval), look_up_(std::move(look_up)),
          found_(std::move(found)), thread_([this] { run(); }) {}
    ~process_finder() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    process_finder(const process_finder&) = delete;
    process_finder& operator=(const process_finder&) = delete;

    // Returns the number of this ask, which `found` names once it is answered.
    std::uint64_t ask(const std::vector<std::uint64_t>& inodes) {
        std::uint64_t number;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            asked_.insert(inodes.begin(), inodes.end());
            number = ++asks_;
        }
        wake_.notify_all();
        return number;
    }

private:
    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stopping_) {
            if (asks_ == answered_) {
                wake_.wait(lock, [&] { return stopping_ || asks_ != answered_; });
                continue;
            }
            if (last_look_ &&
                clock_.wait_until(lock, wake_, ombi::platform::clock::later(*last_look_, interval_),
                                  [&] { return stopping_; }))
                continue; // stopping
            std::set<std::uint64_t> inodes;
            inodes.swap(asked_);
            const std::uint64_t asks = asks_;
            last_look_ = clock_.now();
            lock.unlock();
            std::map<std::uint64_t, pid_t> found;
            try {
                found = look_up_(inodes);
            } catch (const std::exception& e) {
                OMBI_LOG_ERROR("api", "Cannot find the processes of websocket peers: %s\n",
                               e.what());
            }
            found_(std::move(found), asks);
            lock.lock();
            answered_ = asks;
        }
    }

    ombi::platform::clock& clock_;
    const std::chrono::milliseconds interval_;
    const lookup look_up_;
    const answer found_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::set<std::uint64_t> asked_;
    std::uint64_t asks_ = 0;
    std::uint64_t answered_ = 0;
    std::optional<ombi::platform::clock::time_point> last_look_;
    bool stopping_ = false;
    std::thread thread_; // last: it runs on the members above
};

} // namespace

// ---- replies on the I/O thread ---------------------------------------------------------------

namespace {

// Takes the jobs of the router's completion callbacks to the I/O loop while it runs: a reply
// is then written where it arrives, without first crossing from the router's callback queue.
// Shared with the callbacks, which may outlive a server.
class io_gate {
public:
    // As the loop starts, and as the server stops or its loop ends.
    void open(boost::asio::io_service& io) {
        std::lock_guard<std::mutex> lock(mutex_);
        io_ = &io;
    }
    void close() {
        std::lock_guard<std::mutex> lock(mutex_);
        io_ = nullptr;
    }
    // False once the server stops: the router's callback queue then runs the job, and the
    // reply finds no connection.
    bool post(const std::function<void()>& job) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!io_)
            return false;
        boost::asio::post(*io_, job);
        return true;
    }

private:
    std::mutex mutex_; // a leaf: nothing else is taken under it
    boost::asio::io_service* io_ = nullptr;
};

} // namespace

// ---- impl -----------------------------------------------------------------------------------

class websocket_server::impl : public std::enable_shared_from_this<impl> {
public:
    impl(std::uint16_t first_port, std::uint16_t last_port, bool restrict_paths,
         websocket_server_options options)
        : first_port_(first_port), last_port_(last_port), restrict_(restrict_paths),
          options_(std::move(options)),
          clock_(options_.clock ? *options_.clock : ombi::platform::real_clock()),
          accounting_(std::make_shared<ws_accounting>(options_.max_unfinished_bytes,
                                                      options_.max_unread_bytes)) {
        if (ombi::router::router::instance())
            subscriptions_ = std::make_unique<subscriptions>();
    }
    ~impl() { shutdown(); }

    void start() {
        std::lock_guard<std::mutex> lock(worker_mutex_);
        if (worker_.joinable() || shut_down_)
            return;
        {
            std::lock_guard<std::mutex> state(mutex_);
            stop_ = false;
            running_ = false;
            serving_ = false;
            port_ = 0;
        }
        worker_ = std::thread([this] { on_worker_thread(); });
    }

    bool is_shut_down() {
        std::lock_guard<std::mutex> lock(worker_mutex_);
        return shut_down_;
    }

    void stop() {
        std::lock_guard<std::mutex> state(mutex_);
        stop_ = true;
        // Replies completed from here on are not taken to a loop that will not run them (the
        // loop opens the gate under this mutex, and only while not stopped).
        replies_->close();
        running_ = false;
        port_ = 0;
        if (server_)
            server_->stop();
        changed_.notify_all();
    }

    void join() {
        std::lock_guard<std::mutex> lock(worker_mutex_);
        if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id())
            worker_.join();
    }

    bool wait_until_running(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> state(mutex_);
        return clock_.wait_for(state, changed_, limit, [&] { return running_ || stop_; }) &&
               running_;
    }

    void stop_accepting_new_connections() {
        std::lock_guard<std::mutex> state(mutex_);
        if (!server_)
            return;
        // The acceptor belongs to the I/O loop while it serves: closed from here, the loop
        // would restart its accept on a closed socket, again and again, while this thread
        // changes the acceptor under it. Otherwise the worker touches it only under the mutex.
        if (serving_) {
            ws_server* server = server_;
            boost::asio::post(server->get_io_service(), [server] { stop_listening(*server); });
        } else {
            stop_listening(*server_);
        }
    }

    std::uint16_t port() const {
        std::lock_guard<std::mutex> state(mutex_);
        return running_ ? port_ : 0;
    }

    std::size_t unfinished_bytes() const { return accounting_->unfinished.total(); }
    std::size_t unread_bytes() const { return accounting_->unread.total(); }

    // Stops for good: the worker is joined, the subscriptions go (after a broadcast being
    // handed out), and a reply being written is finished; later ones are dropped.
    void shutdown() {
        {
            std::lock_guard<std::mutex> lock(worker_mutex_);
            shut_down_ = true;
        }
        stop();
        join();
        std::unique_ptr<subscriptions> subs;
        {
            std::lock_guard<std::mutex> lock(lock_);
            subs = std::move(subscriptions_);
        }
        subs.reset();
        std::lock_guard<std::mutex> delivery(delivery_mutex_);
        delivering_ = false;
    }

private:
    static void stop_listening(ws_server& server) {
        websocketpp::lib::error_code ec;
        server.stop_listening(ec);
        if (ec)
            OMBI_LOG_ERROR("api", "%s",
                           "ignoring exception thrown while stopping to listen for "
                           "connections...\n");
    }

    struct connection_state {
        std::string client_id;
        std::vector<InstanceInfo> integrations;
    };

    void on_worker_thread() {
        try {
            ombi::api::ws_detail::ws_constructing_clock = &clock_;
            auto server = std::make_unique<ws_server>();
            ombi::api::ws_detail::ws_constructing_clock = nullptr;
            // However the loop ends (a throw included), what refers to the library's server
            // goes before the server does.
            struct forget_on_exit {
                impl& self;
                ~forget_on_exit() { self.forget_server(); }
            } forgetting{*this};
            server->clear_access_channels(websocketpp::log::alevel::all);
            server->set_error_channels(websocketpp::log::elevel::all ^
                                       websocketpp::log::elevel::devel);
            server->init_asio();
            server->set_reuse_addr(true);
            // The acceptor, for the server's own accept loop (accept_next): the library's
            // would try again at once, and at full speed, while descriptors run short.
            server->set_tcp_pre_bind_handler([this](ws_server::acceptor_ptr acceptor) {
                acceptor_ = std::move(acceptor);
                return websocketpp::lib::error_code();
            });
            // The pipe's frame limit; a handshake has no body.
            server->set_max_message_size(MAX_MESSAGE_BYTES);
            server->set_max_http_body_size(0);
            ws_server* io = server.get();
            accounting_->close_holder = [this, io](connection_hdl h, std::size_t bytes) {
                close_for_unfinished(*io, h, bytes);
            };
            accounting_->close_unread_holder = [this, io](connection_hdl h, std::size_t bytes) {
                boost::asio::post(io->get_io_service(),
                                  [this, io, h, bytes] { close_for_unread(*io, h, bytes); });
            };
            // Replies are small and written as they complete, several at once when a client
            // sends several requests: none may wait for the acknowledgement of the one before.
            // Once connected: the socket has no descriptor before.
            server->set_tcp_post_init_handler([this](connection_hdl h) { on_connected(h); });
            server->set_validate_handler([this](connection_hdl h) { return on_validate(h); });
            server->set_open_handler([this](connection_hdl h) { on_open(h); });
            server->set_ping_handler(
                [this](connection_hdl h, std::string payload) { return on_ping(h, payload); });
            server->set_close_handler([this](connection_hdl h) { on_close(h); });
            server->set_message_handler(
                [this](connection_hdl h, ws_server::message_ptr m) { on_message(h, m); });
            {
                std::lock_guard<std::mutex> state(mutex_);
                if (stop_)
                    return;
                server_ = server.get();
            }
            run(*server);
        } catch (const std::exception& e) {
            OMBI_LOG_ERROR("api", "websocketpp exception (what=%s)\n", e.what());
        }
    }

    // On the worker, before the library's server goes: replies and a retry due meanwhile find
    // no server, and the acceptor and the loop's work go before the loop does.
    void forget_server() {
        replies_->close();
        {
            std::lock_guard<std::mutex> state(mutex_);
            server_ = nullptr;
            running_ = false;
            serving_ = false;
        }
        accept_retry_.reset();
        finder_.reset();
        awaiting_.clear();
        retry_work_.reset();
        incoming_.reset();
        acceptor_.reset();
    }

    void run(ws_server& server) {
        std::uint16_t port = first_port_;
        {
            // The acceptor is set up under the mutex, out of the way of a stop of listening.
            std::unique_lock<std::mutex> state(mutex_);
            while (true) {
                if (stop_)
                    return;
                if (listen(server, port))
                    break;
                port = (port >= last_port_ || port < first_port_)
                           ? first_port_
                           : static_cast<std::uint16_t>(port + 1);
                OMBI_LOG_WARNING("api", "listening failed, retrying on port %d...\n", port);
                clock_.wait_for(state, changed_, std::chrono::seconds(1), [&] { return stop_; });
            }
            accept_backoff_.emplace("api", clock_, "the websocket server", options_.pace);
            if (!accept_retry_)
                accept_retry_.emplace(clock_, [this] { on_accept_retry(); });
            if (!finder_) {
                ws_server* io = &server;
                finder_.emplace(
                    clock_, options_.process_lookup_interval,
                    options_.processes_holding ? options_.processes_holding
                                               : ombi::platform::processes_holding_sockets,
                    [this, io](std::map<std::uint64_t, pid_t> found, std::uint64_t asks) {
                        boost::asio::post(io->get_io_service(),
                                          [this, found = std::move(found), asks] {
                                              on_processes_found(found, asks);
                                          });
                    });
            }
            accept_next(server);
            running_ = true;
            serving_ = true;
            port_ = port;
            replies_->open(server.get_io_service());
        }
        changed_.notify_all();
        server.run();
        std::lock_guard<std::mutex> state(mutex_);
        serving_ = false;
    }

    // The accept loop, on the I/O thread (and before it runs, under the mutex): one accept at a
    // time, the next once it is done. A failure for want of descriptors (or kernel memory)
    // leaves its connection waiting in the backlog: the next attempt waits for the back-off,
    // on the server's clock, instead of failing again at once.
    void accept_next(ws_server& server) {
        retry_work_.reset();
        if (!server.is_listening() || !acceptor_)
            return;
        // Connections coming faster than the pace wait their turn in the backlog.
        if (const auto wait = accept_backoff_->pace(); wait.count() > 0) {
            retry_work_.emplace(server.get_io_service().get_executor());
            accept_retry_->arm(wait);
            return;
        }
        // Into a socket of its own: the library's connection is made only for a peer of this
        // user, so that another user's costs no more than its accept, its look-up and its close.
        if (!incoming_)
            incoming_ = std::make_unique<boost::asio::ip::tcp::socket>(server.get_io_service());
        acceptor_->async_accept(*incoming_, [this, &server](const boost::system::error_code& ec) {
            on_accepted(server, ec);
        });
    }

    void on_accepted(ws_server& server, const boost::system::error_code& ec) {
        if (!ec) {
            boost::system::error_code closed;
            // One whose peer has gone while it waited in the backlog (a storm of connects and
            // closes leaves thousands) has nobody to serve: it costs its accept and its close,
            // no turn of the pace.
            if (ombi::platform::tcp_peer_has_ended(incoming_->native_handle())) {
                accept_backoff_->turned_away();
                incoming_->close(closed);
                accept_next(server);
                return;
            }
            // Whose it is is asked next: another user's connection is closed here, before it
            // is counted, takes a turn of the pace or has a byte read.
            std::uint64_t inode = 0;
            if (!peer_is_this_user(*incoming_, inode)) {
                accept_backoff_->turned_away();
                if (may_log_refusal())
                    OMBI_LOG_WARNING(
                        "api", "%s",
                        "Refusing websocket connection of a program of another user.\n");
                incoming_->close(closed);
                accept_next(server);
                return;
            }
            accept_backoff_->accepted();
            ws_server::connection_ptr con = server.get_connection();
            if (!con) {
                OMBI_LOG_ERROR("api", "%s", "Cannot make a websocket connection to accept.\n");
                incoming_->close(closed);
                accept_next(server);
                return;
            }
            con->get_raw_socket() = std::move(*incoming_);
            incoming_.reset(); // moved from, it has no executor left to accept with
            static_cast<ws_connection_state&>(*con).api_inode = inode;
            if (awaiting_.empty() && !process_needed()) {
                admit(con);
                con->start();
            } else {
                await_process(con);
            }
            accept_next(server);
            return;
        }
        if (ec == boost::asio::error::operation_aborted)
            return; // no longer listening
        if (!ombi::platform::accept_backoff::may_succeed_later(ec.value())) {
            // This connection is gone from the backlog: the next one is taken at once.
            OMBI_LOG_WARNING("api", "Cannot accept a websocket connection: %s\n",
                             ec.message().c_str());
            accept_next(server);
            return;
        }
        // The loop runs on while it waits, also when no connection keeps it busy.
        retry_work_.emplace(server.get_io_service().get_executor());
        accept_retry_->arm(accept_backoff_->failed("accept failed: " + ec.message()));
    }

    // On the retry timer's thread: the next attempt goes to the I/O thread.
    void on_accept_retry() {
        std::lock_guard<std::mutex> state(mutex_);
        if (!server_ || !serving_)
            return;
        ws_server* server = server_;
        boost::asio::post(server->get_io_service(), [this, server] { accept_next(*server); });
    }

    bool listen(ws_server& server, std::uint16_t port) {
        websocketpp::lib::error_code ec;
        try {
            server.listen(host_, std::to_string(port), ec);
        } catch (const std::exception& e) {
            OMBI_LOG_ERROR("api", "websocketpp listen exception (what=%s)\n", e.what());
            ec = websocketpp::error::make_error_code(websocketpp::error::general);
        }
        if (ec)
            return false;
        OMBI_LOG_INFO("api", "Server now listening on port %d...\n", port);
        return true;
    }

    ws_server::connection_ptr connection_of(connection_hdl h) {
        websocketpp::lib::error_code ec;
        ws_server* server = server_;
        if (!server)
            return nullptr;
        auto con = server->get_con_from_hdl(h, ec);
        return ec ? nullptr : con;
    }

    // Whether the peer is a program of this user, and its socket's inode (0: not known). Both
    // are asked of the kernel about this one connection: its cost does not grow with what the
    // machine holds.
    bool peer_is_this_user(const boost::asio::ip::tcp::socket& socket, std::uint64_t& inode) {
        boost::system::error_code ec;
        const auto remote = socket.remote_endpoint(ec);
        if (ec)
            return false;
        const auto local = socket.local_endpoint(ec);
        if (ec)
            return false;
        const std::string peer_address = remote.address().to_string();
        const std::string local_address = local.address().to_string();
        std::optional<uid_t> uid;
        std::optional<ombi::platform::tcp_peer_facts> facts;
        if (options_.peer_uid) {
            uid = options_.peer_uid(peer_address, remote.port(), local_address, local.port());
        } else {
            std::string why;
            facts = ombi::platform::tcp_peer_facts_of(peer_address, remote.port(), local_address,
                                                      local.port(), &why);
            if (facts)
                uid = facts->uid;
            else
                OMBI_LOG_DEBUG("api", "No owner of the websocket peer %s:%u: %s\n",
                               peer_address.c_str(), static_cast<unsigned>(remote.port()),
                               why.c_str());
        }
        if (!uid || *uid != ::geteuid())
            return false;
        if (!facts) // a uid given by the test's look-up: the socket is still the kernel's
            facts = ombi::platform::tcp_peer_facts_of(peer_address, remote.port(), local_address,
                                                      local.port());
        if (facts)
            inode = facts->inode;
        return true;
    }

    // On the I/O thread: whether a newcomer's admission needs the processes of the peers:
    // with this user's connections at the share of one process one of them may be at its
    // share, and at the limit with none in its handshake an established one gives way by the
    // process holding the most. Short of both no process can be over its share, and none is
    // looked up.
    bool process_needed() {
        std::lock_guard<std::mutex> lock(accounting_->mutex);
        const ws_accounting& a = *accounting_;
        return a.connections >= options_.max_connections_per_process ||
               (a.connections >= options_.max_connections && a.handshaking.empty());
    }

    // On the I/O thread: `con` waits, unstarted, for its process; so do the ones accepted
    // after it, in order. The ask takes in every counted connection whose process is not known.
    // Under the accounting's mutex throughout: a connection may go on another thread (with the
    // last holder of it), and takes itself out of the accounting under that mutex. (The
    // finder's mutex is taken under it, and never the other way round.)
    void await_process(const ws_server::connection_ptr& con) {
        ws_connection_state& s = *con;
        std::lock_guard<std::mutex> lock(accounting_->mutex);
        std::vector<std::uint64_t> inodes{s.api_inode};
        std::vector<ws_connection_state*> asked{&s};
        for (auto* counted : {&accounting_->handshaking, &accounting_->established})
            for (const auto& entry : *counted)
                if (!entry.second->api_process_known && entry.second->api_process_asked == 0) {
                    inodes.push_back(entry.second->api_inode);
                    asked.push_back(entry.second);
                }
        const std::uint64_t ask = finder_->ask(inodes);
        for (auto* a : asked)
            a->api_process_asked = ask;
        awaiting_.push_back(con);
    }

    // On the I/O thread: the processes of the peers asked about up to ask `asks`. The counted
    // connections among them are counted for their process, and the newcomers that waited for
    // theirs are admitted and started, in order.
    void on_processes_found(const std::map<std::uint64_t, pid_t>& found, std::uint64_t asks) {
        const auto process_of = [&](const ws_connection_state& c) {
            const auto it = found.find(c.api_inode);
            return c.api_inode == 0 || it == found.end() ? pid_t{0} : it->second;
        };
        {
            std::lock_guard<std::mutex> lock(accounting_->mutex);
            for (auto* counted : {&accounting_->handshaking, &accounting_->established})
                for (const auto& entry : *counted) {
                    ws_connection_state& c = *entry.second;
                    if (!c.api_process_known && c.api_process_asked != 0 &&
                        c.api_process_asked <= asks)
                        c.process_found(*accounting_, process_of(c));
                }
        }
        while (!awaiting_.empty()) {
            const auto con = awaiting_.front();
            ws_connection_state& s = *con;
            if (s.api_process_asked > asks)
                break;
            awaiting_.pop_front();
            {
                std::lock_guard<std::mutex> lock(accounting_->mutex);
                s.process_found(*accounting_, process_of(s));
            }
            admit(con);
            con->start();
        }
    }

    // Whether the peer of an established connection leaves what it was sent unread: something
    // waits in the library for it, or in its socket (as the kernel says).
    bool reads_nothing(const ws_server::connection_ptr& con) {
        if (con->get_buffered_amount() != 0)
            return true;
        auto& socket = con->get_raw_socket();
        boost::system::error_code ec;
        const auto remote = socket.remote_endpoint(ec);
        if (ec)
            return true;
        const auto local = socket.local_endpoint(ec);
        if (ec)
            return true;
        const auto facts = ombi::platform::tcp_peer_facts_of(
            remote.address().to_string(), remote.port(), local.address().to_string(), local.port());
        return !facts || facts->unread != 0;
    }

    // On the I/O thread, at the accept of a connection of this user, before it starts: it
    // counts against the limits from here. A process at its share is refused at its handshake
    // (503), and of those being refused so the oldest goes past MAX_REFUSALS_AT_ONCE. At the
    // limit of all connections the new one takes the slot of the connection longest in its
    // handshake or, with all past theirs, of an established one: one whose peer leaves what
    // it was sent unread before one that reads, of the process holding the most, idle the
    // longest. The one that gives way is closed.
    void admit(const ws_server::connection_ptr& con) {
        ws_connection_state& s = *con;
        s.api_incoming->accounting = accounting_;
        const pid_t pid = s.api_pid; // 0 unless it was looked up and found
        s.api_last_active = ++arrivals_;
        std::size_t open = 0, of_process = 0;
        bool share_full = false;
        bool evicted_counted = false;
        bool evicted_established = false;
        pid_t evicted_pid = 0;
        std::optional<connection_hdl> evicted;
        {
            std::lock_guard<std::mutex> lock(accounting_->mutex);
            ws_accounting& a = *accounting_;
            s.api_accepted = ++a.last_accepted;
            a.handles[s.api_incoming.get()] = con->get_handle();
            // `gives_way` gives up its place: its socket is closed below.
            const auto give_way = [&](ws_connection_state& gives_way) {
                const auto handle = a.handles.find(gives_way.api_incoming.get());
                if (handle != a.handles.end())
                    evicted = handle->second;
                evicted_pid = gives_way.api_pid;
                if (gives_way.api_counted)
                    gives_way.uncount(a);
            };
            const auto take_oldest = [&](std::map<std::uint64_t, ws_connection_state*>& from) {
                ws_connection_state& oldest = *from.begin()->second;
                from.erase(from.begin());
                give_way(oldest);
            };
            if (pid != 0) {
                const auto it = a.of_process.find(pid);
                of_process = it == a.of_process.end() ? 0 : it->second;
                share_full = of_process >= options_.max_connections_per_process;
            }
            if (!share_full && a.connections >= options_.max_connections) {
                if (!a.handshaking.empty()) {
                    take_oldest(a.handshaking);
                    evicted_counted = true;
                } else if (auto* chosen = established_giving_way_locked(a)) {
                    a.established.erase(chosen->api_accepted);
                    give_way(*chosen);
                    evicted_counted = true;
                    evicted_established = true;
                }
            }
            open = a.connections;
            if (!share_full && a.connections < options_.max_connections) {
                ++a.connections;
                if (pid != 0)
                    ++a.of_process[pid];
                s.api_counted = true;
                a.handshaking[s.api_accepted] = &s;
            } else {
                s.api_over_limit = true;
                if (a.refusing.size() >= MAX_REFUSALS_AT_ONCE)
                    take_oldest(a.refusing);
                a.refusing[s.api_accepted] = &s;
            }
        }
        if (share_full) {
            if (processes_at_limit_.insert(pid).second)
                OMBI_LOG_WARNING("api",
                                 "Refusing websocket connections of process %d: it has %zu open, "
                                 "the most one process may have.\n",
                                 static_cast<int>(pid), of_process);
        } else if (pid != 0) {
            processes_at_limit_.erase(pid);
        }
        if (s.api_over_limit && !share_full) {
            if (!at_connection_limit_)
                OMBI_LOG_WARNING("api",
                                 "Refusing websocket connections: %zu connections are open, the "
                                 "most served at once.\n",
                                 open);
            at_connection_limit_ = true;
        } else if (!evicted_counted && !share_full) {
            at_connection_limit_ = false;
        }
        if (!evicted)
            return;
        const auto oldest = connection_of(*evicted);
        if (!oldest)
            return;
        if (evicted_established && may_log_refusal())
            OMBI_LOG_WARNING("api",
                             "Closing websocket connection %s of process %d: %zu connections are "
                             "open, the most served at once, and a new one takes its place.\n",
                             client_id(oldest).c_str(), static_cast<int>(evicted_pid),
                             options_.max_connections);
        else if (evicted_counted && may_log_refusal())
            OMBI_LOG_WARNING("api",
                             "Closing websocket connection %s: of the %zu connections open it has "
                             "been longest in its handshake, and a new one takes its place.\n",
                             client_id(oldest).c_str(), options_.max_connections);
        // Closed, not shut down: a peer that dribbles on would otherwise keep the socket.
        boost::system::error_code closed;
        oldest->get_raw_socket().close(closed);
    }

    // Under the accounting's mutex, on the I/O thread: the established connection that gives
    // way at the limit (null: none). The peers are asked whether they read in the order of
    // the rest, so that a program that holds many connections and reads none costs one
    // question.
    ws_connection_state* established_giving_way_locked(const ws_accounting& a) {
        std::vector<ws_connection_state*> order;
        order.reserve(a.established.size());
        for (const auto& entry : a.established)
            order.push_back(entry.second);
        const auto held_by = [&](const ws_connection_state* c) {
            const auto it = a.of_process.find(c->api_pid);
            return c->api_pid == 0 || it == a.of_process.end() ? std::size_t{1} : it->second;
        };
        std::stable_sort(order.begin(), order.end(), [&](const auto* x, const auto* y) {
            const std::size_t hx = held_by(x), hy = held_by(y);
            if (hx != hy)
                return hx > hy;
            return x->api_last_active < y->api_last_active;
        });
        for (auto* c : order) {
            const auto handle = a.handles.find(c->api_incoming.get());
            if (handle == a.handles.end())
                continue;
            const auto con = connection_of(handle->second);
            if (con && reads_nothing(con))
                return c;
        }
        return order.empty() ? nullptr : order.front();
    }

    // On the I/O thread, as the connection starts, before the handshake is read.
    void on_connected(connection_hdl h) {
        auto con = connection_of(h);
        if (!con)
            return;
        boost::system::error_code ec;
        con->get_raw_socket().set_option(boost::asio::ip::tcp::no_delay(true), ec);
        if (ec)
            OMBI_LOG_WARNING("api", "Cannot turn off delayed sending: %s\n", ec.message().c_str());
    }

    // On the I/O thread: whether a line on a refused connection may be written now.
    bool may_log_refusal() {
        unsigned long long held = 0;
        const bool may = refusal_lines_.take(held);
        if (held != 0)
            OMBI_LOG_WARNING("api",
                             "%llu more lines on refused websocket connections were not "
                             "logged\n",
                             held);
        return may;
    }

    bool on_validate(connection_hdl h) {
        auto con = connection_of(h);
        if (!con) {
            OMBI_LOG_WARNING("api", "%s", "unable to retrieve connection ptr from hdl.\n");
            return false;
        }
        if (static_cast<ws_connection_state&>(*con).api_over_limit) {
            con->set_status(websocketpp::http::status_code::service_unavailable,
                            "too many connections");
            return false;
        }
        const std::string origin = con->get_origin();
        if (!origin_acceptable(origin)) {
            if (may_log_refusal())
                OMBI_LOG_WARNING("api", "Unauthorized remote connection: %s\n",
                                 echo_of(origin).c_str());
            con->set_status(websocketpp::http::status_code::forbidden,
                            "unable to connect from remote origin");
            return false;
        }
        for (const std::string& asked : con->get_requested_subprotocols()) {
            for (const char* supported : SUPPORTED_SUBPROTOCOLS) {
                if (asked == supported) {
                    OMBI_LOG_DEBUG("api", "-- selecting subprotocol: %s\n", supported);
                    con->select_subprotocol(asked);
                    // Accepted: from here a newer connection takes its slot only once no
                    // other is in its handshake.
                    ws_connection_state& state = *con;
                    std::lock_guard<std::mutex> lock(accounting_->mutex);
                    accounting_->handshaking.erase(state.api_accepted);
                    if (state.api_counted)
                        accounting_->established[state.api_accepted] = &state;
                    return true;
                }
            }
        }
        return false;
    }

    std::string client_id(const ws_server::connection_ptr& con) const {
        char text[32];
        std::snprintf(text, sizeof text, "%p", static_cast<const void*>(con.get()));
        return text;
    }

    void on_open(connection_hdl h) {
        auto con = connection_of(h);
        if (!con) {
            OMBI_LOG_WARNING("api", "%s", "unable to retrieve connection ptr from hdl.\n");
            return;
        }
        Message greeting;
        greeting.set_verb(Message::OPTIONS);
        greeting.set_path("/");
        if (auto* r = ombi::router::router::instance())
            greeting.set_origin(r->name());
        send_envelope(h, greeting);
    }

    void reply_error(connection_hdl h, const char* path, int code, const std::string& what) {
        Message reply;
        reply.set_verb(Message::OPTIONS);
        reply.set_path(path);
        reply.mutable_result()->set_code(static_cast<ombi::protocol::Result::Code>(code));
        reply.mutable_result()->set_what(valid_utf8(what));
        send_envelope(h, reply);
    }

    void on_message(connection_hdl h, ws_server::message_ptr message) {
        auto con = connection_of(h);
        if (!con)
            return;
        static_cast<ws_connection_state&>(*con).api_last_active = ++arrivals_;
        const std::string& payload = message->get_payload();
        const auto codec = codec_for(con->get_subprotocol());
        Message envelope;
        if (!codec->parse(payload, envelope) ||
            (restrict_ && is_restricted_path(envelope.path()))) {
            reply_error(h, "INVALID_MESSAGE_RECEIVED", -1, echo_of(payload));
            return;
        }
        const std::string id = client_id(con);
        if (envelope.verb() == Message::SUBSCRIBE) {
            bool added = false;
            {
                std::lock_guard<std::mutex> lock(lock_);
                if (subscriptions_) {
                    std::weak_ptr<impl> weak = weak_from_this();
                    added =
                        subscriptions_->add(envelope.path(), id, [weak, h](const request_ptr& r) {
                            if (auto self = weak.lock())
                                self->on_router_event(h, r);
                        });
                }
            }
            if (!added) {
                reply_error(h, "INVALID_MESSAGE_RECEIVED", -1,
                            "subscription to " + echo_of(envelope.path()) + " refused");
                return;
            }
            const std::string& path = envelope.path();
            if (path.rfind("/api/v1/integration/sdk/", 0) == 0 &&
                path.find("/action/invoke") != std::string::npos &&
                ombi::router::router::instance())
                ombi::router::broadcast(FOREGROUND_PATH, nullptr);
            return;
        }
        if (envelope.verb() == Message::UNSUBSCRIBE) {
            std::lock_guard<std::mutex> lock(lock_);
            if (subscriptions_)
                subscriptions_->remove(envelope.path(), id);
            return;
        }
        auto* router = ombi::router::router::instance();
        if (!router) {
            reply_error(h, "INVALID_INTERNAL_STATE", -7, echo_of(payload));
            return;
        }
        if (logging::would_log(logging::LEVEL_DEBUG))
            OMBI_LOG_DEBUG("api", "API injects %s on %s\n%s\n", verb_name(envelope.verb()),
                           echo_of(envelope.path()).c_str(), envelope_for_log(envelope).c_str());
        std::weak_ptr<impl> weak = weak_from_this();
        router->send_message(
            std::move(envelope),
            ombi::router::posted_completion(
                [gate = replies_](const std::function<void()>& job) { return gate->post(job); },
                [weak, h](const request_ptr& r) {
                    if (auto self = weak.lock())
                        self->on_request_completed(h, r);
                }),
            static_cast<ws_connection_state&>(*con).api_requests);
    }

    void on_request_completed(connection_hdl h, const request_ptr& r, bool reply = true) {
        InstanceInfo info;
        if (is_qualifying_activation(*r, info)) {
            ws_server::connection_ptr con;
            {
                std::lock_guard<std::mutex> state(mutex_);
                con = connection_of(h);
            }
            std::lock_guard<std::mutex> lock(lock_);
            if (con)
                integrations_[con.get()].push_back(info);
        }
        deliver(h, r->message(), reply);
    }

    void on_router_event(connection_hdl h, const request_ptr& r) {
        if (logging::would_log(logging::LEVEL_INFO))
            OMBI_LOG_INFO("api", "forwarding %s on %s.\n", verb_name(r->message().verb()),
                          echo_of(r->path()).c_str());
        on_request_completed(h, r, false);
    }

    // A reply or broadcast from the router's threads; the server's shutdown waits for it.
    void deliver(connection_hdl h, const Message& envelope, bool reply) {
        std::lock_guard<std::mutex> delivery(delivery_mutex_);
        if (!delivering_)
            return;
        send_envelope(h, envelope, reply);
    }

    // Encodes here and sends at once: on the I/O thread, where the library's count of what
    // waits unsent changes, after checking it; on another, while what may wait unsent for the
    // connection leaves room. Otherwise the I/O thread checks it and sends (or closes the
    // connection), and replies after it follow it there, in order. A reply larger than a
    // message may be is answered with its result alone.
    void send_envelope(connection_hdl h, const Message& envelope, bool reply = true) {
        try {
            std::lock_guard<std::mutex> state(mutex_);
            auto con = connection_of(h);
            if (!con)
                return;
            const auto codec = codec_for(con->get_subprotocol());
            if (logging::would_log(logging::LEVEL_INFO))
                OMBI_LOG_INFO("api", "sending via API: %s %s\n  Full: %s\n",
                              verb_name(envelope.verb()), echo_of(envelope.path()).c_str(),
                              envelope_for_log(envelope).c_str());
            const auto op = codec->is_binary() ? websocketpp::frame::opcode::binary
                                               : websocketpp::frame::opcode::text;
            std::string encoded = codec->serialize(envelope);
            if (reply && encoded.size() > MAX_MESSAGE_BYTES)
                encoded =
                    codec->serialize(refusal_of(envelope, ombi::protocol::Result::FAULTED,
                                                "the reply of " + std::to_string(encoded.size()) +
                                                    " bytes is larger than a message may be (" +
                                                    std::to_string(MAX_MESSAGE_BYTES) + ")"));
            ws_connection_state& s = *con;
            if (s.api_closed_unread)
                return;
            if (s.api_handed_across == 0) {
                if (server_->get_io_service().get_executor().running_in_this_thread()) {
                    std::optional<Message> head;
                    if (reply)
                        head = refusal_of(envelope, ombi::protocol::Result::NOT_READY, "");
                    send_within_limit(con, std::move(encoded), op, head ? &*head : nullptr);
                    return;
                }
                if (s.api_unsent_bound + encoded.size() <= pipe_connection::MAX_UNSENT) {
                    s.api_unsent_bound += encoded.size();
                    send_now(*con, std::move(encoded), op);
                    return;
                }
            }
            ++s.api_handed_across;
            std::optional<Message> head;
            if (reply)
                head = refusal_of(envelope, ombi::protocol::Result::NOT_READY, "");
            server_->get_io_service().post(
                [this, h, op, encoded = std::move(encoded), head = std::move(head)]() mutable {
                    send_checked(h, std::move(encoded), op, head ? &*head : nullptr);
                });
        } catch (const std::exception& e) {
            OMBI_LOG_ERROR("api", "websocket exception (%s).\n", e.what());
        }
    }

    // On the I/O thread. A peer that lets more than the pipe's limit wait unread is
    // disconnected, as a pipe client is: what the library keeps for a connection is then at
    // most that limit queued and as much again being written.
    void send_checked(connection_hdl h, std::string encoded, websocketpp::frame::opcode::value op,
                      const Message* refused) {
        try {
            std::lock_guard<std::mutex> state(mutex_);
            auto con = connection_of(h);
            if (!con)
                return;
            ws_connection_state& s = *con;
            --s.api_handed_across;
            if (s.api_closed_unread)
                return;
            send_within_limit(con, std::move(encoded), op, refused);
        } catch (const std::exception& e) {
            OMBI_LOG_ERROR("api", "websocket exception (%s).\n", e.what());
        }
    }

    // Under the state mutex, on the I/O thread. What counts is what waits behind the messages
    // being written (the library's queue): a message goes whole when that, with it, is at most
    // the limit, or when nothing waits at all. A reply without room is answered with its
    // result alone (`refused`: the reply's head, without its text); a broadcast without room,
    // or a result without room, ends the connection.
    void send_within_limit(const ws_server::connection_ptr& con, std::string encoded,
                           websocketpp::frame::opcode::value op, const Message* refused) {
        ws_connection_state& s = *con;
        const std::size_t waiting = con->get_buffered_amount();
        const bool nothing_waits = waiting == 0 && s.api_incoming->outgoing == 0;
        if (!nothing_waits && waiting + encoded.size() > pipe_connection::MAX_UNSENT && refused) {
            Message result = *refused;
            result.mutable_result()->set_what("the reply of " + std::to_string(encoded.size()) +
                                              " bytes is not sent: what was sent before it waits "
                                              "unread; ask again once it is read");
            encoded = codec_for(con->get_subprotocol())->serialize(result);
        }
        if (!nothing_waits && waiting + encoded.size() > pipe_connection::MAX_UNSENT) {
            close_unread(con);
            return;
        }
        s.api_unsent_bound = waiting + encoded.size();
        send_now(*con, std::move(encoded), op);
    }

    // Under the state mutex.
    void send_now(ws_server::connection_type& con, std::string encoded,
                  websocketpp::frame::opcode::value op) {
        // A message of the program's own making: the connection's manager would count it as
        // one being read.
        auto message = std::make_shared<ombi::api::ws_detail::ws_message>(nullptr, op, 0);
        message->get_raw_payload().swap(encoded);
        const websocketpp::lib::error_code ec = con.send(message);
        // The error text is made only for a line that will be written.
        if (logging::would_log(logging::LEVEL_INFO))
            OMBI_LOG_INFO("api", "Send message with code %d: %s\n", ec.value(),
                          ec.message().c_str());
    }

    // Under the state mutex, on the I/O thread.
    void close_unread(const ws_server::connection_ptr& con) {
        OMBI_LOG_WARNING("api", "Closing connection %s: more than %zu bytes wait unread.\n",
                         client_id(con).c_str(), pipe_connection::MAX_UNSENT);
        static_cast<ws_connection_state&>(*con).api_closed_unread = true;
        // Both directions end at once, and so do the library's reads and writes: the
        // connection closes as after a broken socket, and what waited goes with it. Closed,
        // not shut down: a peer that goes on sending would otherwise keep the socket, and
        // the connection, for good.
        boost::system::error_code ec;
        con->get_raw_socket().close(ec);
    }

    // On the I/O thread: a pong waits unsent as a reply does.
    bool on_ping(connection_hdl h, const std::string& payload) {
        std::lock_guard<std::mutex> state(mutex_);
        auto con = connection_of(h);
        if (!con)
            return false;
        ws_connection_state& s = *con;
        if (s.api_closed_unread)
            return false;
        const std::size_t waiting = con->get_buffered_amount();
        if (waiting + payload.size() > pipe_connection::MAX_UNSENT) {
            close_unread(con);
            return false;
        }
        s.api_unsent_bound = std::max(s.api_unsent_bound, waiting) + payload.size();
        return true;
    }

    // On the I/O thread, while the library reads into a message of some connection.
    void close_for_unfinished(ws_server& server, connection_hdl h, std::size_t bytes) {
        websocketpp::lib::error_code ec;
        auto con = server.get_con_from_hdl(h, ec);
        if (ec || !con)
            return;
        OMBI_LOG_WARNING("api",
                         "Closing connection %s: it holds %zu bytes of a message not yet whole, "
                         "and the connections may hold %zu in all.\n",
                         client_id(con).c_str(), bytes, accounting_->unfinished.limit());
        // Closed, not shut down: a peer that goes on sending would otherwise find the socket
        // still open, its data neither read nor refused.
        boost::system::error_code closed;
        con->get_raw_socket().close(closed);
    }

    // On the I/O thread: what waits unsent for all connections is over its limit, and of the
    // connections this one's peer has read nothing for longest.
    void close_for_unread(ws_server& server, connection_hdl h, std::size_t bytes) {
        websocketpp::lib::error_code ec;
        auto con = server.get_con_from_hdl(h, ec);
        if (ec || !con)
            return;
        if (may_log_refusal())
            OMBI_LOG_WARNING("api",
                             "Closing connection %s: it holds %zu bytes waiting unread, and the "
                             "connections may hold %zu in all.\n",
                             client_id(con).c_str(), bytes, accounting_->unread.limit());
        boost::system::error_code closed;
        con->get_raw_socket().close(closed);
    }

    void on_close(connection_hdl h) {
        auto con = connection_of(h);
        if (!con)
            OMBI_LOG_WARNING("api", "%s", "unable to retrieve connection ptr from hdl.\n");
        else
            static_cast<ws_connection_state&>(*con).api_requests->withdraw();
        std::vector<InstanceInfo> records;
        {
            std::lock_guard<std::mutex> lock(lock_);
            if (con) {
                auto it = integrations_.find(con.get());
                if (it != integrations_.end()) {
                    records = std::move(it->second);
                    integrations_.erase(it);
                }
                if (subscriptions_)
                    subscriptions_->remove_all(client_id(con));
            }
        }
        for (const InstanceInfo& info : records)
            send_deactivation(info);
    }

    const std::string host_ = "127.0.0.1";
    const std::uint16_t first_port_;
    const std::uint16_t last_port_;
    const bool restrict_;
    const websocket_server_options options_;
    ombi::platform::clock& clock_;

    std::mutex worker_mutex_; // the worker thread and shut_down_
    std::thread worker_;
    bool shut_down_ = false;

    mutable std::mutex mutex_; // the flags, the port and the library's server
    std::condition_variable changed_;
    bool stop_ = false;
    bool running_ = false;
    bool serving_ = false; // the I/O loop runs (or is about to), and owns the acceptor
    std::uint16_t port_ = 0;
    ws_server* server_ = nullptr;

    std::mutex lock_; // subscriptions and integration records
    std::unique_ptr<subscriptions> subscriptions_;
    std::map<const void*, std::vector<InstanceInfo>> integrations_;

    std::mutex delivery_mutex_;
    bool delivering_ = true;
    // Where replies to the requests of clients are delivered.
    const std::shared_ptr<io_gate> replies_ = std::make_shared<io_gate>();

    // The worker's (before its I/O loop runs) and then the I/O thread's: the library's
    // acceptor and the accept loop's back-off.
    ws_server::acceptor_ptr acceptor_;
    // The I/O thread's: the socket the next connection is accepted into.
    std::unique_ptr<boost::asio::ip::tcp::socket> incoming_;
    std::optional<ombi::platform::accept_backoff> accept_backoff_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_service::executor_type>>
        retry_work_;
    // Made before the loop serves, gone before the library's server goes: it calls
    // on_accept_retry().
    std::optional<accept_retry_thread> accept_retry_;
    // Made before the loop serves, gone before the library's server goes: it calls
    // on_processes_found() on the I/O thread.
    std::optional<process_finder> finder_;
    // The I/O thread's: newcomers of this user waiting, unstarted, for their processes, in the
    // order they were accepted.
    std::deque<ws_server::connection_ptr> awaiting_;
    // The connection count and what connections hold of messages not yet whole.
    const std::shared_ptr<ws_accounting> accounting_;
    bool at_connection_limit_ = false; // the I/O thread's: said once each time it is reached
    // The I/O thread's: processes said to be at their share, until served again.
    std::set<pid_t> processes_at_limit_;
    // The I/O thread's: the order of arrivals (accepts and messages) of all connections.
    std::uint64_t arrivals_ = 0;
    // The I/O thread's: the lines on refused connections.
    ombi::platform::line_budget refusal_lines_{clock_, REFUSAL_LINES_PER_PERIOD,
                                               REFUSAL_LINE_PERIOD};
};

// ---- facade ---------------------------------------------------------------------------------

websocket_server::websocket_server(std::uint16_t first_port, std::uint16_t last_port,
                                   bool restrict_paths)
    : websocket_server(first_port, last_port, restrict_paths, websocket_server_options{}) {}

websocket_server::websocket_server(std::uint16_t first_port, std::uint16_t last_port,
                                   bool restrict_paths, websocket_server_options options)
    : impl_(std::make_shared<impl>(first_port, last_port, restrict_paths, std::move(options))) {}

websocket_server::~websocket_server() {
    impl_->shutdown();
}

void websocket_server::start() {
    impl_->start();
}
void websocket_server::stop() {
    impl_->stop();
}
void websocket_server::stop_accepting_new_connections() {
    impl_->stop_accepting_new_connections();
}
bool websocket_server::wait_until_running(std::chrono::milliseconds limit) {
    return impl_->wait_until_running(limit);
}
void websocket_server::join() {
    impl_->join();
}
std::uint16_t websocket_server::port() const {
    return impl_->port();
}
std::size_t websocket_server::unfinished_bytes() const {
    return impl_->unfinished_bytes();
}
std::size_t websocket_server::unread_bytes() const {
    return impl_->unread_bytes();
}

namespace {

// The state of the server that create() installed, for the jobs of start_instance() and
// stop_instance(); cleared by destroy() before the server goes.
std::mutex installed_server_mutex;
std::weak_ptr<websocket_server::impl> installed_server;

std::shared_ptr<websocket_server::impl> installed_server_state() {
    std::lock_guard<std::mutex> lock(installed_server_mutex);
    return installed_server.lock();
}

} // namespace

void websocket_server::on_create() {
    std::lock_guard<std::mutex> lock(installed_server_mutex);
    installed_server = impl_;
}

void websocket_server::on_destroy() {
    std::lock_guard<std::mutex> lock(installed_server_mutex);
    if (installed_server.lock() == impl_)
        installed_server.reset();
}

void websocket_server::start_instance(std::chrono::milliseconds wait) {
    const auto server = installed_server_state();
    if (!server)
        return;
    server->start();
    // A taken port is retried by the worker; the caller does not wait for it.
    if (!server->wait_until_running(wait) && !server->is_shut_down())
        OMBI_LOG_WARNING("api", "%s",
                         "The websocket server does not listen yet; it keeps trying.\n");
}

void websocket_server::stop_instance() {
    if (const auto server = installed_server_state()) {
        server->stop();
        server->join();
    }
}

// ---- endpoint -------------------------------------------------------------------------------

namespace {

class websocket_server_endpoint_impl : public ombi::router::endpoint_base {
public:
    explicit websocket_server_endpoint_impl(std::chrono::milliseconds wait)
        : endpoint_base("websocket_server_endpoint"), wait_(wait) {}

    ombi::router::request::status start(const request_ptr& r) override {
        const auto wait = wait_;
        ombi::util::post_background([r, wait] {
            websocket_server::start_instance(wait);
            r->complete();
        });
        return r->detach();
    }

    ombi::router::request::status stop(const request_ptr& r) override {
        ombi::util::post_background([r] {
            websocket_server::stop_instance();
            r->complete();
        });
        return r->detach();
    }

private:
    const std::chrono::milliseconds wait_;
};

} // namespace

std::unique_ptr<ombi::router::endpoint_base>
make_websocket_server_endpoint(std::chrono::milliseconds start_wait) {
    return std::make_unique<websocket_server_endpoint_impl>(start_wait);
}

} // namespace ombi::api
