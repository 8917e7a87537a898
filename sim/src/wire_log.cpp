#include "ombi/sim/wire_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ombi/util/logging.h"

namespace ombi::sim {

namespace {
constexpr const char* k_wire_log_env = "OMBI_SIM_WIRE_LOG";
constexpr const char* k_channel = "sim";
} // namespace

wire_log::wire_log(std::string kind) : kind_(std::move(kind)) {
    const char* file = std::getenv(k_wire_log_env);
    if (file == nullptr || *file == '\0')
        return;
    // O_NONBLOCK: a FIFO nobody reads would otherwise hold the device's construction in the
    // open for good; it is refused (ENXIO) instead. A FIFO with a reader, a terminal or a file
    // is taken, and written to as before, waiting for room.
    fd_ = ::open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
    if (fd_ < 0) {
        OMBI_LOG_WARNING(k_channel, "cannot open the wire log %s: %s\n", file,
                         std::strerror(errno));
        return;
    }
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        OMBI_LOG_WARNING(k_channel, "cannot use the wire log %s: %s\n", file, std::strerror(errno));
        close();
    }
}

wire_log::~wire_log() {
    close();
}

void wire_log::close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

std::string wire_log::format_line(direction d, const std::string& kind, const std::string& path,
                                  const std::vector<std::uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string line;
    line.reserve(4 + kind.size() + path.size() + bytes.size() * 3);
    line += d == direction::to_device ? 'W' : 'R';
    line += ' ';
    line += kind;
    line += ' ';
    line += path;
    for (std::uint8_t b : bytes) {
        line += ' ';
        line += digits[b >> 4];
        line += digits[b & 0x0F];
    }
    line += '\n';
    return line;
}

void wire_log::record(direction d, const std::string& path,
                      const std::vector<std::uint8_t>& bytes) {
    if (fd_ < 0)
        return;
    const std::string line = format_line(d, kind_, path, bytes);
    // One write per line: with O_APPEND the kernel places it whole at the end of the file.
    ssize_t written;
    do {
        written = ::write(fd_, line.data(), line.size());
    } while (written < 0 && errno == EINTR);
    if (written != static_cast<ssize_t>(line.size()))
        OMBI_LOG_WARNING(k_channel, "wire log line of %s cut short\n", path.c_str());
}

} // namespace ombi::sim
