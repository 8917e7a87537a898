#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <sys/types.h>
#include <thread>

#include <ombi/api/connection_limits.h>
#include <ombi/api/named_pipe_server.h>
#include <ombi/api/subscriptions.h>
#include <ombi/platform/line_budget.h>
#include <ombi/protocol/integrations.pb.h>
#include <ombi/router/request.h>

#include "broadcast_cache.h"
#include "pipe_connection.h"
#include "unfinished_budget.h"

namespace ombi::platform {
class local_stream_server;
} // namespace ombi::platform

namespace ombi::api {

class named_pipe_server::impl : public std::enable_shared_from_this<impl> {
public:
    impl(std::string pipe_name, bool check_client_signature, named_pipe_server_options options);
    ~impl();

    void start();
    void stop();

    // What the accept thread does with one connection (also the way in for tests and the
    // fuzz target, with one end of a socket pair).
    void handle_connection(std::shared_ptr<ombi::platform::local_stream> stream);

    std::size_t connection_count() const;
    std::size_t integration_count() const;
    std::size_t subscription_path_count() const;
    std::size_t unfinished_bytes() const;
    std::size_t unread_bytes() const;

private:
    void accept_loop(ombi::platform::local_stream_server* server);
    // Waits `delay` before the next attempt to accept; false once the server stops.
    bool wait_to_accept_again(std::chrono::milliseconds delay);
    void on_client_message(pipe_connection& client, const ombi::util::Message& frame);
    void on_client_close(pipe_connection& client);
    void on_client_error(pipe_connection& client, const std::exception& error);
    // Closes the connections that have not moved for longest once all together hold too much.
    void on_client_unfinished(pipe_connection& client, std::size_t bytes);
    void on_client_unread(pipe_connection& client, std::size_t bytes);
    // Shuts down the connections `over` names, with a line within the budget; under lock_.
    void close_over_locked(const std::vector<unfinished_budget::over>& over, const char* what,
                           std::size_t limit);
    // At the connection limit: the connection that gives way to a new one (null: none may).
    // First one whose peer leaves what it was sent unread, then one of the process holding
    // the most, then the longest idle. Under lock_.
    std::shared_ptr<pipe_connection> giving_way_locked() const;
    // Whether a line on a refused or closed connection may be written now; under lock_ or on
    // the accept thread.
    bool may_log_locked(ombi::platform::line_budget& lines);
    void on_request_completed(const std::shared_ptr<pipe_connection>& client,
                              const std::string& protocol, const ombi::router::request_ptr& r);
    void on_broadcast(const std::shared_ptr<pipe_connection>& client, const std::string& protocol,
                      const ombi::router::request_ptr& r);
    void reply_error(pipe_connection& client, const std::string& protocol, const char* path,
                     int code, const std::string& what);
    // The subscriptions (made now when `make` and there are none); they last as long as this
    // object. Used outside lock_: a broadcast calls its subscribers under the subscriptions'
    // own lock, and a subscriber's send may close connections over the unread limit, under
    // lock_.
    subscriptions* subscriptions_outside_lock(bool make = true);

    const std::string pipe_name_;
    const bool check_client_signature_;
    const named_pipe_server_options options_;
    ombi::platform::async_io_queue& queue_;
    ombi::platform::clock& clock_;

    std::mutex start_stop_mutex_; // one start or stop at a time
    mutable std::mutex lock_;     // everything below
    std::unique_ptr<subscriptions> subscriptions_;
    std::map<std::string, ombi::protocol::integrations::InstanceInfo> integrations_;
    std::unique_ptr<ombi::platform::local_stream_server> listening_;
    std::thread accept_thread_;

    std::mutex accept_mutex_; // the flag below
    std::condition_variable accept_wake_;
    bool accept_stopping_ = false;
    std::list<std::shared_ptr<pipe_connection>> clients_;
    // Of clients_, those closed to make room, until they are gone: they count no more.
    std::set<const pipe_connection*> giving_way_;
    std::set<pid_t> processes_at_limit_; // said to be at their limit, until served again
    // Under lock_: the lines on connections closed for what they hold.
    ombi::platform::line_budget closing_lines_{clock_, REFUSAL_LINES_PER_PERIOD,
                                               REFUSAL_LINE_PERIOD};
    // The accept thread's: the lines on clients refused by the check.
    ombi::platform::line_budget refusal_lines_{clock_, REFUSAL_LINES_PER_PERIOD,
                                               REFUSAL_LINE_PERIOD};
    bool at_connection_limit_ = false; // said once each time the limit is reached

    unfinished_budget unfinished_;
    unfinished_budget unread_; // what waits unsent for the connections

    broadcast_cache broadcasts_;
};

} // namespace ombi::api
