/*
 * Serves framed protocol envelopes to local programs over a pipe and passes them to the router.
 * One thread accepts streams; each goes through the connection limits and the optional program
 * check, then becomes a connection whose callbacks parse frames, keep subscriptions or inject
 * requests, and encode the replies. lock_ guards the client list, the activation records and the
 * set of connections giving way. Callbacks hold the server's state weakly, so a late event finds
 * nothing rather than a destroyed server. When a connection reports its close, its subscriptions,
 * byte counts and activation record go with it.
 */
#include <ombi/api/named_pipe_server.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <tuple>

#include <google/protobuf/any.pb.h>

#include <ombi/api/envelope_text.h>
#include <ombi/platform/accept_backoff.h>
#include <ombi/platform/clock.h>
#include <ombi/platform/kit/async_io.h>
#include <ombi/protocol/message.pb.h>
#include <ombi/router/message_protocol.h>
#include <ombi/router/router.h>
#include <ombi/util/logging.h>

#include "integration_records.h"
#include "named_pipe_server_impl.h"

namespace ombi::api {

namespace logging = ombi::util::logging;
using ombi::platform::local_stream;
using ombi::platform::local_stream_server;
using ombi::protocol::Message;
using ombi::router::message_protocol;
using ombi::router::request_ptr;

namespace {

constexpr const char* PROTOBUF = "protobuf";

ombi::util::Message frame_of(const std::string& protocol, std::string payload) {
    ombi::util::Message frame;
    frame.protocol = protocol;
    frame.payload = std::move(payload);
    return frame;
}

// Logs whatever body throws, so that nothing escapes into a thread or a destructor, where it would
// end the process. The rest of body is skipped, and the caller is not told: a start() whose
// listener cannot be made returns normally.
template <typename F>
void guarded(const char* what, F&& body) {
    try {
        body();
    } catch (const std::exception& e) {
        OMBI_LOG_ERROR("global", "%s\n", e.what());
    } catch (...) {
        OMBI_LOG_ERROR("global", "%s\n", "Caught unknown exception!");
    }
    (void)what;
}

// Why the installed check refuses a program, or nothing when it may connect.
std::optional<std::string> installed_refusal(const client_executable& exe) {
    return client_check::installed().checked_refusal(exe);
}

} // namespace

// Encodes a broadcast once per protocol while its subscribers are served: the first caller
// serializes under mutex_, the others copy the cached frame. With three protobuf and two JSON
// clients, two encodings serve five sends, provided no other broadcast comes in between, as only
// the latest is kept.
std::vector<std::uint8_t> broadcast_cache::frame_for(const request_ptr& r,
                                                     const std::string& protocol) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Held weakly, the cache does not keep a request alive, and a new request at the address of a
    // freed one cannot match: an expired pointer locks to null.
    if (current_.lock() != r) {
        current_ = r;
        frames_.clear();
    }
    auto it = frames_.find(protocol);
    if (it == frames_.end()) {
        const std::string payload = codec_for(protocol)->serialize(r->message());
        std::vector<std::uint8_t> bytes;
        // Empty bytes are cached as well, so a message that did not serialize is not tried again
        // for the next client.
        if (!payload.empty())
            bytes = ombi::util::encode_frame(frame_of(protocol, payload));
        it = frames_.emplace(protocol, std::move(bytes)).first;
    }
    return it->second;
}

// ---- impl -----------------------------------------------------------------------------------

named_pipe_server::impl::impl(std::string pipe_name, bool check_client_signature,
                              named_pipe_server_options options)
    : pipe_name_(std::move(pipe_name)), check_client_signature_(check_client_signature),
      options_(std::move(options)),
      queue_(options_.queue ? *options_.queue : ombi::platform::async_io_queue::global()),
      clock_(options_.clock ? *options_.clock : ombi::platform::real_clock()),
      unfinished_(options_.max_unfinished_bytes, unfinished_budget::bytes_of::incoming),
      unread_(options_.max_unread_bytes, unfinished_budget::bytes_of::outgoing) {}

// stop() leaves subscriptions_ alone, so they end here, after the listener and the clients.
named_pipe_server::impl::~impl() {
    stop();
    std::unique_ptr<subscriptions> subs;
    {
        std::lock_guard<std::mutex> lock(lock_);
        subs = std::move(subscriptions_);
    }
    // Outside the lock: a broadcast being handed out may be waiting for it.
    subs.reset();
}

// Makes the subscriptions on first need, and only while a router exists; with make false an absent
// set stays absent and null comes back. The raw pointer stays good after the lock is released,
// because only the destructor takes the set away and the callbacks hold a strong reference to this
// state while they use it.
subscriptions* named_pipe_server::impl::subscriptions_outside_lock(bool make) {
    std::lock_guard<std::mutex> lock(lock_);
    if (make && !subscriptions_ && ombi::router::router::instance())
        subscriptions_ = std::make_unique<subscriptions>();
    return subscriptions_.get();
}

void named_pipe_server::impl::start() {
    // Keeps start() and stop() from overlapping. lock_ alone would not do, since stop() lets go of
    // it between its steps.
    std::lock_guard<std::mutex> serial(start_stop_mutex_);
    guarded("start", [&] {
        std::lock_guard<std::mutex> lock(lock_);
        // listening_ stays set until stop(), so a second start changes nothing.
        if (listening_)
            return;
        listening_ = local_stream_server::for_pipe(pipe_name_);
        {
            // An earlier stop() left the flag true; were it not cleared before the thread exists,
            // the first wait would end the accept loop.
            std::lock_guard<std::mutex> accepting(accept_mutex_);
            accept_stopping_ = false;
        }
        OMBI_LOG_INFO("api", "API server listening at %s\n", listening_->path().c_str());
        // The loop gets a bare pointer: stop() takes the owner out of listening_ but keeps it
        // until after the join.
        local_stream_server* server = listening_.get();
        accept_thread_ = std::thread([this, server] { accept_loop(server); });
    });
}

// The order matters: closing the listener ends a blocked accept, the flag and the wake end a wait
// between accepts, and only then can the join return. The clients are collected after it, so that
// the loop adds none behind the sweep.
void named_pipe_server::impl::stop() {
    std::lock_guard<std::mutex> serial(start_stop_mutex_);
    guarded("stop", [&] {
        std::unique_ptr<local_stream_server> server;
        {
            std::lock_guard<std::mutex> lock(lock_);
            // Null when nothing was started; the steps below then find no thread and no clients.
            server = std::move(listening_);
        }
        if (server)
            server->close();
        {
            std::lock_guard<std::mutex> accepting(accept_mutex_);
            accept_stopping_ = true;
        }
        // As the flag was set under accept_mutex_, the waiting thread either sees it in its
        // predicate or is woken here.
        accept_wake_.notify_all();
        if (accept_thread_.joinable()) {
            if (accept_thread_.get_id() == std::this_thread::get_id())
                accept_thread_.detach();
            else
                accept_thread_.join();
        }
        std::list<std::shared_ptr<pipe_connection>> clients;
        {
            std::lock_guard<std::mutex> lock(lock_);
            clients.swap(clients_);
        }
        // Outside the lock: closing waits for an event being delivered, and that delivery
        // may be waiting for the lock.
        for (auto& client : clients) {
            client->close();
            // Both budgets forget the client, or its bytes would count against connections made
            // after the next start().
            unfinished_.release(client.get());
            unread_.release(client.get());
        }
        std::lock_guard<std::mutex> lock(lock_);
        // The entries are bare pointers to the clients just closed; one left here could match a
        // later connection at the same address.
        giving_way_.clear();
    });
}

// Runs on accept_thread_ until the listener closes, a stop cuts a wait short, or an error comes
// that waiting would not cure.
void named_pipe_server::impl::accept_loop(local_stream_server* server) {
    // Out of descriptors, the process may still free some: the server keeps trying, and says
    // so once for each time it runs short.
    // Connections coming faster than the pace wait their turn in the backlog.
    ombi::platform::accept_backoff backoff("api", clock_, "the API pipe", options_.pace);
    while (true) {
        // After a wait the pace is asked again rather than assumed: accept() is reached only when
        // it asks for no more delay.
        if (const auto wait = backoff.pace(); wait.count() > 0) {
            if (!wait_to_accept_again(wait))
                return;
            continue;
        }
        std::shared_ptr<local_stream> stream;
        try {
            stream = server->accept(std::chrono::milliseconds::max());
        } catch (const ombi::platform::io_error& e) {
            // Errors that may pass are retried after the delay the backoff gives; others end the
            // thread, since trying again at once would only spin.
            if (!ombi::platform::accept_backoff::may_succeed_later(e.error_number())) {
                OMBI_LOG_ERROR("global", "%s\n", e.what());
                return;
            }
            if (!wait_to_accept_again(backoff.failed(e.what())))
                return;
            continue;
        } catch (const std::exception& e) {
            OMBI_LOG_ERROR("global", "%s\n", e.what());
            return;
        }
        if (!stream)
            return; // closed
        backoff.accepted();
        // Done on this thread, so the next accept waits until this connection has been checked and
        // greeted.
        handle_connection(std::move(stream));
    }
}

// Returns false once a stop is asked for, even if the whole delay has passed, and true when the
// loop may go on.
bool named_pipe_server::impl::wait_to_accept_again(std::chrono::milliseconds delay) {
    std::unique_lock<std::mutex> accepting(accept_mutex_);
    clock_.wait_for(accepting, accept_wake_, delay, [&] { return accept_stopping_; });
    return !accept_stopping_;
}

// Admits or refuses one stream. The counts are taken under lock_; the program check runs outside
// it, so that events of other connections can go on meanwhile.
void named_pipe_server::impl::handle_connection(std::shared_ptr<local_stream> stream) {
    guarded("connection", [&] {
        std::shared_ptr<pipe_connection> gives_way;
        {
            std::lock_guard<std::mutex> lock(lock_);
            // One program may not take every slot.
            const pid_t pid = stream->peer_pid();
            // Connections giving way stay in clients_ until their close is reported, but no longer
            // count. If a process has 5 listed, one of them giving way, and the limit is 4, the
            // count is 4 and its next connection is refused.
            std::size_t of_process = 0;
            for (const auto& c : clients_)
                of_process += c->stream()->peer_pid() == pid && !giving_way_.count(c.get());
            if (of_process >= options_.max_connections_per_process) {
                // insert() reports true only for a pid not yet in the set, so a process that keeps
                // trying is logged once, until one of its connections passes this test and the pid
                // is erased.
                if (processes_at_limit_.insert(pid).second)
                    OMBI_LOG_WARNING("api",
                                     "Refusing connections of process %d: it has %zu open, the "
                                     "most one process may have.\n",
                                     static_cast<int>(pid), of_process);
                stream->close();
                return;
            }
            processes_at_limit_.erase(pid);
            // At the limit, the new one takes the place of one that has had it longer.
            const std::size_t open = clients_.size() - giving_way_.size();
            if (open >= options_.max_connections) {
                gives_way = giving_way_locked();
                // Null means that none is left to displace. The open count is then 0, so this
                // branch is reached only with a limit of 0.
                if (!gives_way) {
                    // The flag keeps a run of refusals to one line; it falls when a newcomer finds
                    // room.
                    if (!at_connection_limit_)
                        OMBI_LOG_WARNING("api",
                                         "Refusing connection: %zu connections are open, the "
                                         "most served at once.\n",
                                         open);
                    at_connection_limit_ = true;
                    stream->close();
                    return;
                }
                // Marked before the lock is released, so that the next newcomer neither counts
                // this connection nor chooses it again.
                giving_way_.insert(gives_way.get());
                if (may_log_locked(closing_lines_))
                    OMBI_LOG_WARNING("api",
                                     "Closing connection %s of process %d: %zu connections are "
                                     "open, the most served at once, and a new one takes its "
                                     "place.\n",
                                     gives_way->id().c_str(),
                                     static_cast<int>(gives_way->stream()->peer_pid()), open);
            } else {
                at_connection_limit_ = false;
            }
        }
        // Only the stream is shut down; the entry in clients_ goes in on_client_close. The shared
        // pointer keeps the connection alive through this call, even if it leaves the list
        // meanwhile.
        if (gives_way)
            gives_way->stream()->shutdown();
        if (check_client_signature_) {
            const client_executable exe = executable_of_peer(*stream);
            // A check given in the options replaces the installed one. Either returns a reason to
            // refuse, or nothing to admit.
            const std::optional<std::string> refusal =
                options_.client_check ? options_.client_check(exe) : installed_refusal(exe);
            if (refusal) {
                unsigned long long held = 0;
                // Used on the accept thread alone, this line budget needs no lock, unlike
                // closing_lines_, which the callbacks share.
                const bool may = refusal_lines_.take(held);
                if (held != 0)
                    OMBI_LOG_ERROR("global",
                                   "%llu more lines on refused connections were not logged.\n",
                                   held);
                if (may)
                    OMBI_LOG_ERROR("global", "Refusing connection from %s: %s.\n",
                                   exe.path.empty() ? "an unknown program" : exe.path.c_str(),
                                   refusal->c_str());
                stream->close();
                return;
            }
        }
        auto client = std::make_shared<pipe_connection>(stream, queue_);
        // clients_ owns the connection, so a strong pointer back to this state in its callbacks
        // would be a cycle that keeps both alive.
        std::weak_ptr<impl> weak = weak_from_this();
        client->set_callbacks(
            [weak](pipe_connection& c, const ombi::util::Message& frame) {
                if (auto self = weak.lock())
                    self->on_client_message(c, frame);
            },
            [weak](pipe_connection& c) {
                if (auto self = weak.lock())
                    self->on_client_close(c);
            },
            [weak](pipe_connection& c, const std::exception& error) {
                if (auto self = weak.lock())
                    self->on_client_error(c, error);
            });
        client->set_unfinished_callback([weak](pipe_connection& c, std::size_t bytes) {
            if (auto self = weak.lock())
                self->on_client_unfinished(c, bytes);
        });
        client->set_unread_callback([weak](pipe_connection& c, std::size_t bytes) {
            if (auto self = weak.lock())
                self->on_client_unread(c, bytes);
        });
        {
            // Listed before attach(): a close reported earlier would find no entry to remove, and
            // the dead connection would go on taking a place.
            std::lock_guard<std::mutex> lock(lock_);
            clients_.push_back(client);
        }
        // Greeted before its first event: a reply to what the client sends at once must not
        // overtake the greeting.
        Message greeting;
        greeting.set_verb(Message::OPTIONS);
        greeting.set_path("/");
        // Without a router the greeting goes out with no origin.
        if (auto* r = ombi::router::router::instance())
            greeting.set_origin(r->name());
        // The greeting is in protobuf whatever the client will speak, as no frame of its own has
        // been read yet to tell.
        client->send(frame_of(PROTOBUF, codec_for(PROTOBUF)->serialize(greeting)));
        client->attach();
    });
}

// The reply carries no msg_id, even where the request could be parsed, so a client knows it by the
// path and the code.
void named_pipe_server::impl::reply_error(pipe_connection& client, const std::string& protocol,
                                          const char* path, int code, const std::string& what) {
    Message reply;
    reply.set_verb(Message::OPTIONS);
    reply.set_path(path);
    reply.mutable_result()->set_code(static_cast<ombi::protocol::Result::Code>(code));
    // Clients send any bytes; the reply must still encode (JSON needs UTF-8).
    reply.mutable_result()->set_what(valid_utf8(what));
    client.send(frame_of(protocol, codec_for(protocol)->serialize(reply)));
}

// SUBSCRIBE and UNSUBSCRIBE are settled here and do not reach the router; when they succeed, the
// client gets no reply. Other verbs are injected into the router, with a completion that answers
// through on_request_completed.
void named_pipe_server::impl::on_client_message(pipe_connection& client,
                                                const ombi::util::Message& frame) {
    const auto codec = codec_for(frame.protocol);
    Message envelope;
    if (!codec->parse(frame.payload, envelope)) {
        reply_error(client, frame.protocol, "INVALID_MESSAGE_RECEIVED", -1, echo_of(frame.payload));
        return;
    }
    std::shared_ptr<pipe_connection> self_client = client.shared_from_this();
    if (envelope.verb() == Message::SUBSCRIBE) {
        std::weak_ptr<impl> weak = weak_from_this();
        std::weak_ptr<pipe_connection> weak_client = self_client;
        // Copied because frame is borrowed for this call, while the handler lives on with the
        // subscription. Broadcasts thus go out in the protocol of the frame that subscribed.
        const std::string protocol = frame.protocol;
        bool added = false;
        if (auto* subs = subscriptions_outside_lock())
            added = subs->add(envelope.path(), client.id(),
                              [weak, weak_client, protocol](const request_ptr& r) {
                                  auto self = weak.lock();
                                  auto c = weak_client.lock();
                                  if (self && c)
                                      self->on_broadcast(c, protocol, r);
                              });
        if (!added)
            reply_error(client, frame.protocol, "INVALID_MESSAGE_RECEIVED", -1,
                        "subscription to " + echo_of(envelope.path()) + " refused: at most " +
                            std::to_string(subscriptions::MAX_PATHS_PER_CLIENT) +
                            " paths per client");
        return;
    }
    if (envelope.verb() == Message::UNSUBSCRIBE) {
        // False, since unsubscribing has no reason to make a set that holds nothing.
        if (auto* subs = subscriptions_outside_lock(false))
            subs->remove(envelope.path(), client.id());
        return;
    }
    auto* router = ombi::router::router::instance();
    if (!router) {
        reply_error(client, frame.protocol, "INVALID_INTERNAL_STATE", -7, echo_of(frame.payload));
        return;
    }
    // The test spares masking and rendering the whole envelope when debug lines are off.
    if (logging::would_log(logging::LEVEL_DEBUG))
        OMBI_LOG_DEBUG("api", "API injects %s on %s\n%s\n", verb_name(envelope.verb()),
                       echo_of(envelope.path()).c_str(), envelope_for_log(envelope).c_str());
    std::weak_ptr<impl> weak = weak_from_this();
    std::weak_ptr<pipe_connection> weak_client = self_client;
    // The router answers every envelope it takes (one with a result it drops unanswered), until
    // the client goes or the router stops: then what it has not served yet is dropped.
    const bool answered =
        !(envelope.has_result() && envelope.result().code() != ombi::protocol::Result::INVALID);
    // Must come before send_message(): the completion may run before that returns, and would
    // finish a request not yet counted as started. An envelope that arrives with, say, a SUCCESS
    // result gets no completion, so counting it would leave a request open for good.
    if (answered)
        client.request_started();
    router->send_message(
        std::move(envelope),
        [weak, weak_client, protocol = frame.protocol](const request_ptr& r) {
            auto self = weak.lock();
            auto c = weak_client.lock();
            if (self && c) {
                // The reply is handed over before the request counts as finished; the other way
                // round, the connection could seem to have nothing open while an answer was still
                // to come.
                self->on_request_completed(c, protocol, r);
                c->request_finished();
            }
        },
        client.requests());
}

// Gives one of three answers: the whole reply, a refusal with its result alone, or, if the reply
// cannot be encoded, only a line in the log.
void named_pipe_server::impl::on_request_completed(const std::shared_ptr<pipe_connection>& client,
                                                   const std::string& protocol,
                                                   const request_ptr& r) {
    const Message& reply = r->message();
    ombi::protocol::integrations::InstanceInfo info;
    // Kept before the reply is sent, so that a client which closes as soon as it reads the answer
    // is still deactivated by on_client_close.
    if (is_qualifying_activation(*r, info)) {
        std::lock_guard<std::mutex> lock(lock_);
        integrations_.emplace(client->id(), info); // the first record stays
    }
    // Not served: its result alone, what the client sent echoed cut, as in every refusal.
    if (r->result_code() == ombi::protocol::Result::NOT_READY &&
        r->result_what() == UNSERVED_REFUSAL) {
        client->send(
            frame_of(protocol, codec_for(protocol)->serialize(refusal_of(
                                   reply, ombi::protocol::Result::NOT_READY, UNSERVED_REFUSAL))));
        return;
    }
    const std::string payload = codec_for(protocol)->serialize(reply);
    if (payload.empty()) {
        OMBI_LOG_ERROR("api", "Cannot encode the reply to %s for %s\n", r->to_string().c_str(),
                       client->id().c_str());
        return;
    }
    // A reply that cannot go whole is answered with its result alone, and the client stays;
    // what the client sent comes back cut, as in every refusal.
    const auto refuse = [&](ombi::protocol::Result::Code code, const std::string& what) {
        client->send(
            frame_of(protocol, codec_for(protocol)->serialize(refusal_of(reply, code, what))));
    };
    // Asking again would not make this reply smaller, hence FAULTED; a reply that merely finds no
    // room below gets NOT_READY, which invites another try.
    if (payload.size() > MAX_MESSAGE_BYTES) {
        refuse(ombi::protocol::Result::FAULTED, "the reply of " + std::to_string(payload.size()) +
                                                    " bytes is larger than a frame may be (" +
                                                    std::to_string(MAX_MESSAGE_BYTES) + ")");
        return;
    }
    // offer() can turn the reply down and say so, which leaves the connection open for the short
    // refusal.
    if (client->offer(ombi::util::encode_frame(frame_of(protocol, payload))) ==
        pipe_connection::offered::no_room)
        refuse(ombi::protocol::Result::NOT_READY,
               "the reply of " + std::to_string(payload.size()) +
                   " bytes is not sent: what was sent before it waits unread; ask again once "
                   "it is read");
}

void named_pipe_server::impl::on_broadcast(const std::shared_ptr<pipe_connection>& client,
                                           const std::string& protocol, const request_ptr& r) {
    const std::vector<std::uint8_t> bytes = broadcasts_.frame_for(r, protocol);
    // No bytes means that the broadcast could not be encoded: this client misses it and stays
    // connected.
    if (!bytes.empty())
        client->send_bytes(bytes);
}

// The budget is asked before lock_ is taken, so the usual event, with nobody over, does not
// contend for it. Those over the limit need not include the connection that reports.
void named_pipe_server::impl::on_client_unfinished(pipe_connection& client, std::size_t bytes) {
    const auto over = unfinished_.hold(&client, bytes);
    if (over.empty())
        return;
    std::lock_guard<std::mutex> lock(lock_);
    close_over_locked(over, "of a frame not yet whole", unfinished_.limit());
}

// The same for bytes sent to a client and not yet read, held in a budget of their own so that the
// two limits do not mix.
void named_pipe_server::impl::on_client_unread(pipe_connection& client, std::size_t bytes) {
    const auto over = unread_.hold(&client, bytes);
    if (over.empty())
        return;
    std::lock_guard<std::mutex> lock(lock_);
    close_over_locked(over, "waiting unread", unread_.limit());
}

// Call with lock_ held. A holder is only compared, not followed, until it is found in clients_, so
// one that has left the list meanwhile is passed over. Shutting down the stream is all that is
// done here; the entry itself is removed by on_client_close, which takes lock_ again.
void named_pipe_server::impl::close_over_locked(const std::vector<unfinished_budget::over>& over,
                                                const char* what, std::size_t limit) {
    for (const auto& o : over) {
        for (const auto& c : clients_) {
            if (c.get() != o.holder)
                continue;
            if (may_log_locked(closing_lines_))
                OMBI_LOG_WARNING("api",
                                 "Closing connection %s: it holds %zu bytes %s, and the "
                                 "connections may hold %zu in all.\n",
                                 c->id().c_str(), o.bytes, what, limit);
            c->stream()->shutdown();
            break;
        }
    }
}

// Call with lock_ held, as it guards the line budget. Tells whether the caller may write its line,
// after reporting how many were held back before it.
bool named_pipe_server::impl::may_log_locked(ombi::platform::line_budget& lines) {
    unsigned long long held = 0;
    const bool may = lines.take(held);
    if (held != 0)
        OMBI_LOG_WARNING("api", "%llu more lines on closed connections were not logged.\n", held);
    return may;
}

// Call with lock_ held. Tuples compare from left to right. Say process A has 3 connections,
// process B has 1, and all have read what they were sent: the choice falls among A's, on the one
// with the lowest last_active(). If B's connection has bytes unread, it goes instead, as true
// beats false before the counts are looked at.
std::shared_ptr<pipe_connection> named_pipe_server::impl::giving_way_locked() const {
    std::map<pid_t, std::size_t> of_process;
    for (const auto& c : clients_)
        if (!giving_way_.count(c.get()))
            ++of_process[c->stream()->peer_pid()];
    // Larger goes first: (leaves what it was sent unread, its process's count, idle longer).
    std::shared_ptr<pipe_connection> chosen;
    std::tuple<bool, std::size_t, std::uint64_t> chosen_rank{};
    for (const auto& c : clients_) {
        if (giving_way_.count(c.get()))
            continue;
        // The complement turns the order round without overflow: 5 becomes 2^64-6 and 9 becomes
        // 2^64-10, so the connection last active at 5 ranks above the one at 9.
        const std::tuple<bool, std::size_t, std::uint64_t> rank{
            c->unread_by_peer() != 0, of_process[c->stream()->peer_pid()], ~c->last_active()};
        // The first candidate is taken whatever its rank. After it only a strictly larger rank
        // wins, so among equals the one listed earlier gives way.
        if (!chosen || rank > chosen_rank) {
            chosen = c;
            chosen_rank = rank;
        }
    }
    return chosen;
}

// Clears what the connection leaves behind. The record is taken out under lock_, so if an error
// and a close are both reported, at most one deactivation is sent for it.
void named_pipe_server::impl::on_client_close(pipe_connection& client) {
    unfinished_.release(&client);
    unread_.release(&client);
    guarded("close", [&] {
        std::optional<ombi::protocol::integrations::InstanceInfo> record;
        // Takes over the list's reference and outlives the locked block, so that the connection is
        // not destroyed under lock_ or while client is still in use below.
        std::shared_ptr<pipe_connection> keep;
        if (auto* subs = subscriptions_outside_lock(false))
            subs->remove_all(client.id());
        {
            std::lock_guard<std::mutex> lock(lock_);
            auto it = integrations_.find(client.id());
            if (it != integrations_.end()) {
                record = std::move(it->second);
                integrations_.erase(it);
            }
            for (auto c = clients_.begin(); c != clients_.end(); ++c) {
                if (c->get() == &client) {
                    keep = *c;
                    clients_.erase(c);
                    break;
                }
            }
            giving_way_.erase(&client);
        }
        // Sent after lock_ is released: it goes through the router, and completions coming back
        // from there may need the lock.
        if (record)
            send_deactivation(*record);
    });
}

void named_pipe_server::impl::on_client_error(pipe_connection& client,
                                              const std::exception& error) {
    on_client_close(client);
    OMBI_LOG_ERROR("global", "Connection error:\n%s\n", error.what());
}

std::size_t named_pipe_server::impl::connection_count() const {
    std::lock_guard<std::mutex> lock(lock_);
    return clients_.size() - giving_way_.size(); // those closed to make room are not served
}

std::size_t named_pipe_server::impl::integration_count() const {
    std::lock_guard<std::mutex> lock(lock_);
    return integrations_.size();
}

std::size_t named_pipe_server::impl::unfinished_bytes() const {
    return unfinished_.total();
}

std::size_t named_pipe_server::impl::unread_bytes() const {
    return unread_.total();
}

std::size_t named_pipe_server::impl::subscription_path_count() const {
    std::lock_guard<std::mutex> lock(lock_);
    return subscriptions_ ? subscriptions_->path_count() : 0;
}

// ---- facade ---------------------------------------------------------------------------------

named_pipe_server::named_pipe_server(const std::string& pipe_name, bool check_client_signature)
    : named_pipe_server(pipe_name, check_client_signature, named_pipe_server_options{}) {}

// The state is made by make_shared because weak_from_this() gives a usable pointer only for an
// object that a shared_ptr owns.
named_pipe_server::named_pipe_server(const std::string& pipe_name, bool check_client_signature,
                                     named_pipe_server_options options)
    : impl_(std::make_shared<impl>(pipe_name, check_client_signature, std::move(options))) {}

named_pipe_server::~named_pipe_server() {
    // Now, not when the last reference to the state goes: a callback of a connection may hold
    // one, and a server made next for the same socket must find this one gone.
    impl_->stop();
}

void named_pipe_server::start() {
    impl_->start();
}

void named_pipe_server::stop() {
    impl_->stop();
}

std::size_t named_pipe_server::connection_count() const {
    return impl_->connection_count();
}

std::size_t named_pipe_server::integration_count() const {
    return impl_->integration_count();
}

std::size_t named_pipe_server::subscription_path_count() const {
    return impl_->subscription_path_count();
}

std::size_t named_pipe_server::unfinished_bytes() const {
    return impl_->unfinished_bytes();
}

std::size_t named_pipe_server::unread_bytes() const {
    return impl_->unread_bytes();
}

} // namespace ombi::api
