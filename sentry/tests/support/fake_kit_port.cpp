/*
 * Stands in for the kit by writing each request into a state object shared with the test, and by
 * answering from values the test put there. The mutex in that state guards the recorded lists and
 * counters. Consent is the one delayed answer: ask_consent() only queues the callback, and
 * answer_all() later runs it on the test's thread.
 */
#include "support/fake_kit_port.h"

namespace ombi::crash_reporting::testing {

namespace kit = ombi::platform::crash_kit;

void fake_kit_state::answer_all(bool opted_in) {
    for (;;) {
        std::function<void(bool)> next;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (consent_questions.empty())
                return;
            // Taken off the queue before it is called, so each question is answered once;
            // questions raised by the call join the back and are reached by a later turn of the
            // loop.
            next = std::move(consent_questions.front());
            consent_questions.pop_front();
        }
        // Called with the lock released: the callback may come back into the port, for example
        // through init() or ask_consent(), which lock the same non-recursive mutex.
        next(opted_in);
    }
}

std::vector<std::string> fake_kit_state::breadcrumb_messages() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> out;
    for (const auto& b : breadcrumbs)
        out.push_back(b.message);
    return out;
}

kit::init_result fake_kit_port::init(const kit::options& o) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    ++state_->inits;
    state_->init_options.push_back(o);
    // A failed answer still counts as an init but leaves running false.
    state_->running = state_->init_answer.ok();
    return state_->init_answer;
}

void fake_kit_port::close() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    ++state_->closes;
    state_->running = false;
}

void fake_kit_port::add_breadcrumb(const kit::breadcrumb& crumb) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->breadcrumbs.push_back(crumb);
}

void fake_kit_port::set_user(const kit::user& who) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->users.push_back(who);
}

void fake_kit_port::set_context(const std::string& key, const kit::fields&) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->contexts.push_back(key);
}

void fake_kit_port::add_stacktrace(kit::event& target) {
    target.frames.assign(1, kit::frame{});
    target.frames[0].function = "fake_frame";
}

kit::capture_result fake_kit_port::capture_event(const kit::event& e) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->captured.push_back(e);
    kit::capture_result r;
    r.event_id = std::string(32, 'a');
    return r;
}

void fake_kit_port::ask_consent(std::function<void(bool)> answer) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->consent_questions.push_back(std::move(answer));
}

double fake_kit_port::draw() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // With nothing queued the draw is 0.5, which the sampling test shows refused at level 2; a
    // test that wants such an event sent must queue a lower one.
    if (state_->draws.empty())
        return 0.5;
    const double d = state_->draws.front();
    state_->draws.pop_front();
    return d;
}

void fake_kit_port::reseed() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    ++state_->reseeds;
}

std::vector<platform::process::process_entry> fake_kit_port::list_processes() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->processes;
}

bool fake_kit_port::terminate(pid_t pid) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->terminated.push_back(pid);
    return true;
}

pid_t fake_kit_port::current_pid() {
    return state_->self;
}

} // namespace ombi::crash_reporting::testing
