// The updater's switch parser over any argument list (arguments split at NUL bytes), and the
// exit-code set reader over each argument. The parser must stop quietly on anything it does
// not take, and a set it reads must answer membership without a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "ombi/ferrin/log.h"
#include "ombi/ferrin/options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ferrin::Enable(false);
    std::vector<std::string> arguments(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            arguments.emplace_back();
        else
            arguments.back().push_back(static_cast<char>(data[i]));
    }
    ferrin::RequestOptions options;
    ferrin::parse_arguments(arguments, options);
    if (options.queryString.size() > arguments.size())
        std::abort();
    for (const std::string& argument : arguments) {
        ferrin::ResultCodeSet set;
        const bool parsed = ferrin::parse_result_code_set(argument, set);
        if (parsed == set.isEmpty())
            std::abort();
        for (std::int32_t code : {0, 1, -1, std::numeric_limits<std::int32_t>::min(),
                                  std::numeric_limits<std::int32_t>::max()})
            (void)set.contains(code);
    }
    return 0;
}
