/*
 * Two log targets: one writes finished lines to a C stream and does nothing when the stream is
 * null, the other keeps lines in memory for later reading.
 */
#include <ombi/platform/kit/logger_outputs.h>

namespace ombi::platform::kit {

console_logger::console_logger(std::uint32_t level, std::FILE* stream)
    : logger(level), stream_(stream) {}

void console_logger::write(const log_entry&, const std::string& header,
                           const std::string& message) {
    if (!stream_)
        return;
    const std::string text = log_line_text(header, message);
    std::fwrite(text.data(), 1, text.size(), stream_);
}

void console_logger::flush() {
    if (stream_)
        std::fflush(stream_);
}

void recording_logger::write(const log_entry& entry, const std::string& header,
                             const std::string& message) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line{entry.channel, entry.level, header, message});
}

std::vector<recording_logger::line> recording_logger::lines() const {
    // The caller gets a copy made under the lock and can walk it while other threads go on
    // writing.
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

void recording_logger::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
}

} // namespace ombi::platform::kit
