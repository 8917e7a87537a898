#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ombi::sim {

// The simulator's record of every report on the wire, for tests and for people reading a
// run: when OMBI_SIM_WIRE_LOG names a file, each report that a simulated device receives (W,
// host to device) or sends (R, device to host) is one line
//   <W|R> <kind> <path> <bytes as lower-case hex pairs, report id first>
// where kind is "device" or "receiver". The log is a raw record: it holds every byte that
// crossed, secrets (passkeys, session and password values) included.
// appended with a single write() on a file opened with O_APPEND, so that devices of parallel
// tests and processes never interleave within a line.
class wire_log {
public:
    enum class direction { to_device, to_host };

    // Reads the environment variable now; without it (or when the file cannot be opened,
    // which is logged) the log writes nothing.
    explicit wire_log(std::string kind = "device");
    ~wire_log();
    wire_log(const wire_log&) = delete;
    wire_log& operator=(const wire_log&) = delete;

    bool enabled() const { return fd_ >= 0; }
    // Stops logging for good: a device behind a receiver is logged by the receiver.
    void close();
    void record(direction d, const std::string& path, const std::vector<std::uint8_t>& bytes);

    // One line as it is written, newline included.
    static std::string format_line(direction d, const std::string& path,
                                   const std::vector<std::uint8_t>& bytes) {
        return format_line(d, "device", path, bytes);
    }
    static std::string format_line(direction d, const std::string& kind, const std::string& path,
                                   const std::vector<std::uint8_t>& bytes);

private:
    const std::string kind_;
    int fd_ = -1;
};

} // namespace ombi::sim
