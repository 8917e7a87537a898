/*
 * Captures the log by lending it a temporary file while the callback runs, and detaches that file
 * before reading and closing it.
 */
#include "support/log_text.h"

#include <cstdio>

#include "ombi/ferrin/log.h"

namespace ferrin_testing {

std::string log_of(const std::function<void()>& body) {
    std::FILE* out = std::tmpfile();
    ferrin::set_log_stream(out);
    body();
    ferrin::set_log_stream(nullptr);
    std::string text;
    std::rewind(out);
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, out))
        text += buffer;
    std::fclose(out);
    return text;
}

} // namespace ferrin_testing
