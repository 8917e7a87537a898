// A consent record's key_value entries from a client, written into the stored record as SET
// "/corvel/status" writes them: either every entry is taken and only the bool fields named
// change, or the answer says why and the stored record is as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <ombi/protocol/corvel.pb.h>
#include <ombi/protocol/settings.pb.h>
#include <ombi/settings/record_entries.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ombi::protocol::corvel::Status record;
    if (!record.ParseFromArray(data, static_cast<int>(size)))
        return 0; // the router refuses what does not parse
    ombi::protocol::corvel::Status stored;
    stored.set_needs_updating(true);
    stored.set_version_number("2019.12");
    const ombi::protocol::corvel::Status before = stored;
    const std::string why = ombi::record_entries::apply_bools(
        record.key_value(), stored, {"enabled", "needs_updating", "user_prompted"});
    if (!why.empty()) {
        if (stored.SerializeAsString() != before.SerializeAsString())
            std::abort(); // a refused record changed the stored one
        return 0;
    }
    if (stored.version_number() != before.version_number() || stored.key_value_size() != 0)
        std::abort(); // a field no entry may name changed
    for (const auto& entry : record.key_value())
        if (entry.value_case() != ombi::protocol::settings::KeyValue::kBoolValue)
            std::abort(); // an entry without a bool was taken
    return 0;
}
