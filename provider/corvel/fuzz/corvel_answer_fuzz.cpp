// The ingest service's answer to an upload: split at its first line feed into "error" and a
// JSON "detail"; never throws, and the result always serializes (it is logged and broadcast).
#include <cstddef>
#include <cstdint>
#include <string>

#include <ombi/fuzzing/scratch_dir.h>
#include <ombi/platform/wall_clock.h>

#include "requests.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ombi::platform::manual_wall_clock wall;
    ombi::corvel::analytic_event_request request({}, nlohmann::json::object(), wall);
    const std::string answer(reinterpret_cast<const char*>(data), size);
    const auto parsed = request.parse_response(answer);
    OMBI_FUZZ_CHECK(parsed.is_object() && parsed.contains("error") && parsed.contains("detail"),
                    "no error and detail");
    const auto lf = answer.find('\n');
    OMBI_FUZZ_CHECK(parsed["error"].get<std::string>() == answer.substr(0, lf), "wrong error text");
    (void)parsed["detail"].dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return 0;
}
