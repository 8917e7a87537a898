/*
 * Keeps one process-wide queue for background work, with the mutex guarding the pointer rather
 * than the work itself. Posting is possible only between create_background_queue() and
 * destroy_background_queue(); outside that window the post functions throw.
 */
#include "ombi/util/background.h"

#include <mutex>
#include <stdexcept>

#include "ombi/util/dp_queue.h"

namespace ombi::util {
namespace {

std::mutex g_background_mutex;
std::shared_ptr<dp_queue> g_background;

std::shared_ptr<dp_queue> require_background() {
    auto queue = background_queue();
    if (!queue)
        throw std::logic_error("the background queue does not exist");
    return queue;
}

} // namespace

// A repeated call keeps the existing queue and ignores the new clock.
void create_background_queue(::ombi::platform::clock& clock) {
    std::lock_guard<std::mutex> lock(g_background_mutex);
    if (!g_background)
        g_background = dp_queue::create("background", clock);
}

void destroy_background_queue() {
    // Declared outside the locked block so that the last reference goes after the mutex is
    // released; work still finishing can then call background_queue() without blocking on it.
    std::shared_ptr<dp_queue> last;
    {
        std::lock_guard<std::mutex> lock(g_background_mutex);
        last.swap(g_background);
    }
    // The queue stops here, outside the lock, unless a caller still holds it.
}

std::shared_ptr<dp_queue> background_queue() {
    std::lock_guard<std::mutex> lock(g_background_mutex);
    return g_background;
}

void post_background(std::function<void()> function) {
    require_background()->post(std::move(function));
}

void post_background_after(std::int64_t delay_us, std::function<void()> function) {
    require_background()->post_after(delay_us, std::move(function));
}

} // namespace ombi::util
