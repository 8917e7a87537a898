// The reading of a sock_diag answer about one TCP connection over any bytes. It must never read
// past the datagram, must say why it refuses one, and a uid it finds must come from a message
// that names the queried connection.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "../src/sock_diag_messages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace diag = ombi::platform::sock_diag;
    // The seeds answer sequence number 1 on port 0 about 127.0.0.1:50000 -> 127.0.0.1:19026.
    static const diag::tcp_query query =
        *diag::make_tcp_query("127.0.0.1", 50000, "127.0.0.1", 19026);
    uid_t uid = 0;
    std::string why;
    const auto status = diag::read_answer(data, size, 1, 0, query, uid, &why);
    if (status == diag::answer_status::failed && why.empty())
        std::abort();
    if (status != diag::answer_status::failed && !why.empty())
        std::abort();
    return 0;
}
