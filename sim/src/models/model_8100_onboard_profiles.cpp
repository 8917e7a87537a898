/*
 * Simulates a device's profile memory: mode, active profile, sectors of bytes, and lists that
 * other code can look into. Sectors are read directly but written in three steps, begin, data and
 * end, which share the write state in the description. The bytes gather in a buffer there, and the
 * sector changes only at the end. That state outlives a single request, so requests of other kinds
 * may come between the steps.
 */
#include <algorithm>

#include "models/feature_model.h"
#include "ombi/sim/simulated_device.h"

namespace ombi::sim::models {

namespace {

// The most memory bytes one request reads or brings.
constexpr std::size_t k_onboard_block = 16;

// Two parameters as one word, high byte first: 0x01 and 0x02 give 0x0102. Missing bytes count as
// 0.
std::uint16_t onboard_word(const request& r, std::size_t i) {
    return static_cast<std::uint16_t>(r.param(i) << 8 | r.param(i + 1));
}

class onboard_profiles_model final : public feature_model {
public:
    answer answer_request(device_access& device, const request& r) override {
        onboard_profiles_state& s = device.description().onboard_profiles;
        switch (r.function) {
        case 0: return answer::ok(s.info);
        case 1:
            if (r.param(0) != 0x01 && r.param(0) != 0x02)
                return answer::fail(ERR_INVALID_ARGUMENT);
            // Only 1 and 2 get this far, so the flag holds the whole mode and function 2 can turn
            // it back into the same byte.
            s.onboard = r.param(0) == 0x01;
            return answer::ok({});
        case 2: return answer::ok({static_cast<std::uint8_t>(s.onboard ? 0x01 : 0x02)});
        case 3: {
            const std::uint16_t profile = onboard_word(r, 0);
            // Profiles count from 1: with a count of 3, 1 to 3 are accepted, and 0 and 4 fail with
            // the active profile unchanged.
            if (profile == 0 || profile > s.profile_count)
                return answer::fail(ERR_INVALID_ARGUMENT);
            s.active_profile = profile;
            return answer::ok({});
        }
        case 4: {
            report a;
            push16(a, s.active_profile);
            return answer::ok(a);
        }
        case 5: return read(s, r);
        case 6: return begin(s, r);
        case 7: return data(s, r);
        case 8: return end(s);
        case 9:
            // The run is only recorded, as two words taken from the request; neither is checked
            // against the sectors.
            s.macros_run.emplace_back(onboard_word(r, 0), onboard_word(r, 2));
            return answer::ok({});
        case 10: {
            // The answer is looked up in the description, not computed from the sector, so a write
            // to the sector does not change it.
            auto it = s.crc.find(onboard_word(r, 0));
            if (it == s.crc.end())
                return answer::fail(ERR_INVALID_ARGUMENT);
            return answer::ok(it->second);
        }
        case 11: return answer::ok({s.resolution});
        case 12: s.resolution = r.param(0); return answer::ok({});
        default: return answer::fail(ERR_INVALID_FUNCTION_ID);
        }
    }

private:
    // Whether [address, address + count) lies inside a sector the memory holds.
    static std::vector<std::uint8_t>* place(onboard_profiles_state& s, std::uint16_t sector,
                                            std::size_t address, std::size_t count) {
        auto it = s.sectors.find(sector);
        // The sum is made in size_t, so two 16-bit values cannot wrap: 0xFFFF + 0xFFFF stays
        // 131070 and fails the test. The range may end exactly at the sector's end.
        if (it == s.sectors.end() || address + count > it->second.size())
            return nullptr;
        return &it->second;
    }

    // A count of 0 (a request without one) reads a whole block.
    static answer read(onboard_profiles_state& s, const request& r) {
        const std::size_t address = onboard_word(r, 2);
        std::size_t count = r.param(4);
        if (count == 0)
            count = k_onboard_block;
        if (count > k_onboard_block)
            return answer::fail(ERR_INVALID_ARGUMENT);
        const std::vector<std::uint8_t>* sector = place(s, onboard_word(r, 0), address, count);
        if (!sector)
            return answer::fail(ERR_INVALID_ARGUMENT);
        return answer::ok(report(sector->begin() + static_cast<std::ptrdiff_t>(address),
                                 sector->begin() + static_cast<std::ptrdiff_t>(address + count)));
    }

    static answer begin(onboard_profiles_state& s, const request& r) {
        const std::uint16_t sector = onboard_word(r, 0);
        const std::uint16_t address = onboard_word(r, 2);
        const std::uint16_t size = onboard_word(r, 4);
        // Checked before any state is set, so a refused begin leaves a write already under way as
        // it was. An accepted one drops the bytes gathered so far and starts over.
        if (size == 0 || !place(s, sector, address, size))
            return answer::fail(ERR_INVALID_ARGUMENT);
        s.writing = true;
        s.write_sector = sector;
        s.write_address = address;
        s.write_size = size;
        s.write_data.clear();
        return answer::ok({});
    }

    // Takes the block's bytes up to the size begun; answers how many are still to come.
    static answer data(onboard_profiles_state& s, const request& r) {
        if (!s.writing)
            return answer::fail(ERR_NOT_ALLOWED);
        // This cannot wrap, since each request takes no more than what is left.
        const std::size_t left = s.write_size - s.write_data.size();
        if (left == 0)
            return answer::fail(ERR_OUT_OF_RANGE);
        // A size of 40 takes 16, 16 and 8 bytes, answering 24, 8 and 0. In the last request the
        // bytes after the eighth are ignored; in a short report the missing ones are stored as 0.
        const std::size_t take = std::min(left, k_onboard_block);
        for (std::size_t i = 0; i < take; ++i)
            s.write_data.push_back(r.param(i));
        report a;
        push16(a, static_cast<std::uint16_t>(s.write_size - s.write_data.size()));
        return answer::ok(a);
    }

    // Stores the bytes only when all of them came; an incomplete write changes nothing.
    static answer end(onboard_profiles_state& s) {
        if (!s.writing)
            return answer::fail(ERR_NOT_ALLOWED);
        // The write is closed before the checks, so an end that fails closes it too, and the
        // caller must begin again.
        s.writing = false;
        if (s.write_data.size() != s.write_size)
            return answer::fail(ERR_INVALID_ARGUMENT);
        // The place is looked up again because begin keeps only the numbers, not a pointer; the
        // copy below relies on this check for its room.
        std::vector<std::uint8_t>* sector = place(s, s.write_sector, s.write_address, s.write_size);
        if (!sector)
            return answer::fail(ERR_INVALID_ARGUMENT);
        std::copy(s.write_data.begin(), s.write_data.end(),
                  sector->begin() + static_cast<std::ptrdiff_t>(s.write_address));
        s.write_data.clear();
        return answer::ok({});
    }
};

} // namespace

std::unique_ptr<feature_model> make_onboard_profiles_model() {
    return std::make_unique<onboard_profiles_model>();
}

} // namespace ombi::sim::models
