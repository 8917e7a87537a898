#include "first_paint_marker.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <ombi/util/logging.h>

namespace ombi::frontend {

namespace {

// The resident set from /proc/self/statm (its second field, in pages); -1 when unknown.
long first_paint_resident_kb() {
    std::FILE* statm = std::fopen("/proc/self/statm", "re");
    if (!statm)
        return -1;
    long size = 0;
    long resident = -1;
    if (std::fscanf(statm, "%ld %ld", &size, &resident) != 2)
        resident = -1;
    std::fclose(statm);
    const long page = ::sysconf(_SC_PAGESIZE);
    return resident < 0 || page <= 0 ? -1 : resident * (page / 1024);
}

} // namespace

void report_first_paint() {
    const char* file = std::getenv("OMBI_FIRST_PAINT_FILE");
    if (!file || !*file)
        return;
    // A pipe named as /dev/fd/N is opened as well as a plain file; O_NONBLOCK keeps a FIFO
    // without a reader from holding the GUI thread.
    const int fd = ::open(file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
        OMBI_LOG_ERROR("frontend", "The first paint cannot be reported to %s: %s\n", file,
                       std::strerror(errno));
        return;
    }
    char line[64];
    const int length =
        std::snprintf(line, sizeof line, "first paint rss_kb=%ld\n", first_paint_resident_kb());
    if (length <= 0 || ::write(fd, line, static_cast<std::size_t>(length)) != length)
        OMBI_LOG_ERROR("frontend", "The first paint cannot be reported to %s: %s\n", file,
                       std::strerror(errno));
    ::close(fd);
}

} // namespace ombi::frontend
