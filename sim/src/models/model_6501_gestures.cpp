#include <cstddef>
#include <vector>

#include "models/feature_model.h"
#include "ombi/sim/simulated_device.h"

namespace ombi::sim::models {

namespace {

constexpr std::size_t k_gestures_chunk_fields = 8;

bool gestures_continuation(std::uint16_t field) {
    return (field >> 8) == 0x00;
}

bool gestures_end(std::uint16_t field) {
    return (field >> 8) == 0x01;
}

// The descriptor served 8 fields a request from the asked offset. The host counts only the
// fields it keeps, so the offset skips the continuation fields before it; a chunk stops after
// a continuation or the end field, the rest of it empty.
report gestures_chunk(const std::vector<std::uint16_t>& list, std::size_t offset) {
    std::size_t at = 0;
    std::size_t kept = 0;
    while (at < list.size() && (kept < offset || gestures_continuation(list[at]))) {
        if (!gestures_continuation(list[at]))
            ++kept;
        ++at;
    }
    report out;
    for (std::size_t n = 0; n < k_gestures_chunk_fields && at < list.size(); ++n, ++at) {
        push16(out, list[at]);
        if (gestures_continuation(list[at]) || gestures_end(list[at]))
            break;
    }
    return out;
}

class gestures_model final : public feature_model {
public:
    answer answer_request(device_access& device, const request& r) override {
        gestures_state& g = device.description().gestures;
        const std::size_t carried = r.bytes.size() > 4 ? r.bytes.size() - 4 : 0;
        switch (r.function) {
        case 0: return answer::ok(gestures_chunk(g.descriptor, r.param(0) << 8 | r.param(1)));
        case 1: return read_bitmap(g.enabled, r);
        case 3: return read_bitmap(g.diverted, r);
        case 2: return write_bitmap(g.enabled, r, carried);
        case 4: return write_bitmap(g.diverted, r, carried);
        case 5: return block(g.specs, r.param(0));
        case 6: return block(g.param_defaults, r.param(0));
        case 7: return block(g.params, r.param(0));
        case 8: return write_params(g, r, carried);
        default: return answer::fail(ERR_INVALID_FUNCTION_ID);
        }
    }

private:
    // Byte B and C - 1 bytes after it (at least one).
    static answer read_bitmap(const std::vector<std::uint8_t>& bitmap, const request& r) {
        const std::size_t first = r.param(0);
        const std::size_t count = r.param(1) == 0 ? 1 : r.param(1);
        if (first + count > bitmap.size())
            return answer::fail(ERR_INVALID_ARGUMENT);
        return answer::ok(report(bitmap.begin() + static_cast<std::ptrdiff_t>(first),
                                 bitmap.begin() + static_cast<std::ptrdiff_t>(first + count)));
    }

    // B, C, then C (mask, value) pairs: the masked bits take the value's. The answer repeats
    // what was written, which is what another program's request shows the host.
    static answer write_bitmap(std::vector<std::uint8_t>& bitmap, const request& r,
                               std::size_t carried) {
        const std::size_t first = r.param(0);
        const std::size_t pairs = r.param(1);
        if (first + pairs > bitmap.size() || 2 + 2 * pairs > carried)
            return answer::fail(ERR_INVALID_ARGUMENT);
        report echo = {r.param(0), r.param(1)};
        for (std::size_t c = 0; c < pairs; ++c) {
            const std::uint8_t mask = r.param(2 + 2 * c);
            const std::uint8_t value = r.param(3 + 2 * c);
            std::uint8_t& byte = bitmap[first + c];
            byte = static_cast<std::uint8_t>((byte & ~mask) | (value & mask));
            echo.push_back(mask);
            echo.push_back(value);
        }
        return answer::ok(std::move(echo));
    }

    static answer block(const std::vector<std::vector<std::uint8_t>>& blocks, std::size_t index) {
        if (index >= blocks.size())
            return answer::fail(ERR_INVALID_ARGUMENT);
        return answer::ok(blocks[index]);
    }

    // (index, value as long as the default, ...) up to 0xFF; all of it checked before any of
    // it is written. The answer repeats the chain with its end byte.
    static answer write_params(gestures_state& g, const request& r, std::size_t carried) {
        std::vector<std::pair<std::size_t, report>> writes;
        std::size_t p = 0;
        while (p < carried && r.param(p) != 0xFF) {
            const std::size_t index = r.param(p);
            if (index >= g.params.size())
                return answer::fail(ERR_INVALID_ARGUMENT);
            const std::size_t n = g.param_defaults[index].size();
            if (p + 1 + n > carried)
                return answer::fail(ERR_INVALID_ARGUMENT);
            report value;
            for (std::size_t i = 0; i < n; ++i)
                value.push_back(r.param(p + 1 + i));
            writes.emplace_back(index, std::move(value));
            p += 1 + n;
        }
        report echo;
        for (auto& [index, value] : writes) {
            echo.push_back(static_cast<std::uint8_t>(index));
            echo.insert(echo.end(), value.begin(), value.end());
            g.params[index] = std::move(value);
        }
        echo.push_back(0xFF);
        return answer::ok(std::move(echo));
    }
};

} // namespace

std::unique_ptr<feature_model> make_gestures_model() {
    return std::make_unique<gestures_model>();
}

} // namespace ombi::sim::models
