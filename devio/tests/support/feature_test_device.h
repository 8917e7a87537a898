/*
 * Requests from send() and send_sync() both pass through queue(), which records them and then
 * either has complete() answer on the spot or parks them until release_answers(). Answers come
 * from one replaceable responder; with none set, the answer is the four-byte head alone.
 * send_no_reply() is recorded too, but takes no part in answering. The responder therefore has to
 * be in place before a request is completed, which for a held request means before its release.
 */
#pragma once

// A device as a feature sees it: it records every report a feature hands it and answers from a
// script, at once or when the test releases the answer. It stands in for the device object
// where a test is about what a feature sends and how it reads the answer.

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "devio/core/device_interface.h"
#include "devio/core/feature.h"
#include "devio/core/pairing_info.h"
#include "devio/runtime/exceptions.h"
#include "devio/runtime/future.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/last_error.h"
#include "devio/runtime/sync_call.h"

namespace devio::testing {

// The test's script and the record of reports share one mutex; the plain answers further down are
// atomics, so a test can change them while another thread is asking.
class feature_test_device : public IDevice,
                            public std::enable_shared_from_this<feature_test_device> {
public:
    using Bytes = std::vector<Byte>;
    // The whole answer report to a request; throw a DevioException to fail the request.
    using responder = std::function<Bytes(const Bytes& request)>;

    // One recorded report with the arguments it came with. They are only stored: nothing here
    // caches, matches, orders or drops duplicates by them, so two equal sends give two entries.
    // The senders fill it by position, so a new or moved field has to be carried through to them.
    struct sent {
        Bytes data;
        Cached cached = Cached::No;
        std::vector<unsigned> match;
        int priority = 0;
        int options = 0;
        DuplicatePredicate predicate;
        enum kind { queued, sync, no_reply } how = queued;
    };

    feature_test_device() { set_executor(immediate_executor()); }

    // The answer: the request's head (report id 0x11) and the payload the test gives.
    static Bytes answer_to(const Bytes& request, Bytes payload) {
        // For example, request 10 01 05 1A with payload 02 03 gives 11 01 05 1A 02 03. An empty
        // payload leaves just the four head bytes.
        Bytes report(4 + payload.size(), 0);
        report[0] = 0x11;
        // Bytes 1 to 3 are echoed from the request, and at() throws if it has fewer than four
        // bytes; inside complete() that throw becomes a failed answer.
        for (std::size_t i = 1; i < 4; ++i)
            report[i] = request.at(i);
        for (std::size_t i = 0; i < payload.size(); ++i)
            report[4 + i] = payload[i];
        return report;
    }

    void answer_with_payload(Bytes payload) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The payload is copied into the responder, so each later request gets the same payload
        // under its own head, until the responder is replaced.
        m_responder = [payload](const Bytes& request) { return answer_to(request, payload); };
    }
    void answer_with(responder r) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // An empty function is accepted and brings back the head-only answer.
        m_responder = std::move(r);
    }
    // Answers wait until release_answers(); each then gets the responder's answer.
    void hold_answers(bool hold) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // This affects only requests sent from now on. Turning it off does not complete those
        // already held; they still need release_answers().
        m_hold = hold;
    }
    // Completes the held requests in the order they were sent. Holding stays on, so a request sent
    // in reaction to one of these answers is held for the next release.
    void release_answers() {
        std::vector<std::pair<Bytes, std::shared_ptr<promise<Bytes>>>> pending;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The list is taken out under the lock and completed without it, because complete()
            // locks the same mutex, and a continuation may send again.
            pending.swap(m_pending);
        }
        for (auto& p : pending)
            complete(p.first, *p.second);
    }
    std::size_t held_answers() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_pending.size();
    }

    std::vector<sent> sent_reports() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sent;
    }
    std::vector<Bytes> sent_data() const {
        std::vector<Bytes> out;
        // sent_reports() takes the lock and returns a copy; locking here as well would deadlock,
        // as the mutex is not recursive.
        for (const sent& s : sent_reports())
            out.push_back(s.data);
        return out;
    }

    std::atomic<unsigned> swid_value{0x0A};
    std::atomic<unsigned> pid_value{0x6A82};
    std::atomic<bool> configured_value{false};
    std::atomic<bool> set_configured_result{true};
    std::atomic<int> set_configured_calls{0};

    // The operations a feature uses.
    unsigned pid() override { return pid_value; }
    unsigned swid() override { return swid_value; }
    bool configured() override { return configured_value; }
    bool set_configured(std::shared_ptr<IFeature>) override {
        // Counts refused calls too. configured_value is left as it is, so a test that wants
        // configured() to follow has to set it.
        ++set_configured_calls;
        return set_configured_result;
    }
    // The future is already complete on return unless answers are held.
    future<Bytes> send(Bytes data, Cached cached, std::vector<unsigned> match,
                       DuplicatePredicate predicate, int priority, int options) override {
        return queue(
            sent{data, cached, match, priority, options, std::move(predicate), sent::queued});
    }
    future<void> send_no_reply(Bytes data) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Completes at once even while answers are held, and the responder never sees this
        // request.
        m_sent.push_back(sent{data, Cached::No, {}, 0, NoReply, nullptr, sent::no_reply});
        return make_ready_future();
    }
    // A held answer comes only through release_answers(), so with holding on, another thread has
    // to call that while this one waits.
    bool send_sync(Bytes data, Bytes& response, Cached cached,
                   std::vector<unsigned> match) override {
        response = get_sync(queue(sent{data, cached, match, 0, 0, nullptr, sent::sync}));
        // An empty response alone does not tell a failure from an empty answer, so the last error
        // decides; a response with bytes counts as success whatever the last error says.
        return !response.empty() || get_last_error().code() == ErrorCode::Success;
    }

    // The rest of the device is of no concern to a feature: each fails or answers empty.
    void initDevice(std::shared_ptr<IDeviceManager>) override {}
    void uninitDevice() override {}
    bool connected() override { return true; }
    future<bool> connected_async() override { return make_ready_future(true); }
    bool quarantined() override { return false; }
    unsigned hardware_value() override { return 0; }
    void set_retries(int, int, int) override {}
    void set_command_timeout(int) override {}
    bool isRemoved() override { return false; }
    unsigned transport_type() override { return 0; }
    unsigned connection_type() override { return 0; }
    unsigned device_index() override { return 0; }
    std::shared_ptr<IReceiver> receiver() override { return nullptr; }
    future<std::shared_ptr<IReceiver>> receiver_async() override {
        return not_here<std::shared_ptr<IReceiver>>();
    }
    std::string path() override { return "test:feature"; }
    std::vector<std::string> paths() override { return {path()}; }
    future<std::vector<std::string>> paths_async() override { return make_ready_future(paths()); }
    std::string name() override { return "feature test device"; }
    future<std::string> name_async() override { return make_ready_future(name()); }
    unsigned activity() override { return 0; }
    future<unsigned> activity_async() override { return make_ready_future(0u); }
    future<void> set_configured_async(std::shared_ptr<IFeature> feature) override {
        // Goes through the synchronous call, so the same counter and scripted result apply; a
        // false result becomes a failed future.
        return set_configured(std::move(feature)) ? make_ready_future() : not_here<void>();
    }
    bool shutdown() override { return false; }
    future<void> shutdown_async() override { return not_here<void>(); }
    bool forget(const char*) override { return false; }
    future<void> forget_async(const char*) override { return not_here<void>(); }
    std::weak_ptr<IDeviceManager> manager() override { return {}; }
    future<std::shared_ptr<IFeature>> feature_by_id_async(int) override { return not_present(); }
    future<std::shared_ptr<IFeature>> feature_by_index_async(unsigned) override {
        return not_present();
    }
    // What a lookup by type yields: typed_feature when set, else FeatureNotPresent.
    std::shared_ptr<IFeature> typed_feature;
    // The requested type is not looked at: one typed_feature answers every lookup, so it has to be
    // of the type the feature under test asks for.
    future<std::shared_ptr<IFeature>> feature_by_type_async(const std::type_info&) override {
        return typed_feature ? make_ready_future(typed_feature) : not_present();
    }
    future<unsigned> feature_count_async() override { return not_here<unsigned>(); }
    std::shared_ptr<IFeature> feature_by_id(int) override { return nullptr; }
    std::shared_ptr<IFeature> feature_by_index(unsigned) override { return nullptr; }
    unsigned feature_count() override { return 0; }
    std::vector<std::shared_ptr<IFeature>> features() override { return {}; }
    future<std::vector<std::shared_ptr<IFeature>>> features_async() override {
        return not_here<std::vector<std::shared_ptr<IFeature>>>();
    }
    std::vector<std::shared_ptr<IFeature>> features_found() override { return {}; }
    // Fails without being recorded, so such a write does not show up in sent_reports().
    future<void> unsequenced_write(Bytes, bool) override { return not_here<void>(); }
    void abandon() override {}
    void* context() override { return nullptr; }
    future<void*> context_async() override { return make_ready_future<void*>(nullptr); }
    void confirm_configuration() override {}
    future<void> settings_retained() override { return not_here<void>(); }
    future<HalcynPairing::Info> halcyn_pairing_info_async() override {
        return not_here<HalcynPairing::Info>();
    }
    future<PairingInfo> pairing_info_async() override { return not_here<PairingInfo>(); }
    bool is_receiver() override { return false; }
    bool has_receiver() override { return false; }
    bool is_halcyn_receiver() override { return false; }
    bool on_halcyn_receiver() override { return false; }
    bool is_varrow_receiver() override { return false; }
    bool on_varrow_receiver() override { return false; }
    bool is_kind2_receiver() override { return false; }
    bool on_kind2_receiver() override { return false; }
    ProtocolType feature_protocol() override { return ProtocolVexil20; }

private:
    // T appears only in the return type and cannot be deduced, so each caller names it.
    template <class T>
    static future<T> not_here() {
        return make_exceptional_future<T>(
            std::make_exception_ptr(DevioExceptionFailure("not part of the feature test device")));
    }
    static future<std::shared_ptr<IFeature>> not_present() {
        return make_exceptional_future<std::shared_ptr<IFeature>>(
            std::make_exception_ptr(DevioExceptionFeatureNotPresent()));
    }

    future<Bytes> queue(sent s) {
        // Shared, because a held promise has to outlive this call in m_pending.
        auto p = std::make_shared<promise<Bytes>>();
        future<Bytes> f = p->get_future();
        bool hold = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_sent.push_back(s);
            // Recording, reading the flag and parking happen under one lock, and the copy decides
            // afterwards. Reading m_hold again after unlocking could answer a request twice or
            // leave it neither parked nor answered.
            hold = m_hold;
            if (hold)
                m_pending.emplace_back(s.data, p);
        }
        if (!hold)
            complete(s.data, *p);
        return f;
    }
    void complete(const Bytes& request, promise<Bytes>& p) {
        responder r;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The responder is chosen at completion, not at sending, so a test can hold a request,
            // set its answer and then release it. Calling a copy outside the lock lets the
            // responder use this device, for instance to read sent_data().
            r = m_responder;
        }
        try {
            p.set_value(r ? r(request) : answer_to(request, {}));
        } catch (...) {
            // Whatever the responder throws reaches the feature through the future, not the thread
            // that sent or released.
            p.set_exception(std::current_exception());
        }
    }

    mutable std::mutex m_mutex;
    responder m_responder;
    bool m_hold = false;
    std::vector<sent> m_sent;
    // Each held request with the promise its sender waits on, oldest first.
    std::vector<std::pair<Bytes, std::shared_ptr<promise<Bytes>>>> m_pending;
};

} // namespace devio::testing
