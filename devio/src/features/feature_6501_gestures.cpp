/*
 * Reads a device's gesture descriptor piece by piece, and uses it to enable, divert and configure
 * gestures and to decode the reports of diverted ones. Callers name a gesture by its index; the
 * descriptor gives the bit or size behind it. Settings go to the device at once with group 0, or
 * are staged under a handle from CreateGroup until CommitGroup writes them. Reports can be decoded
 * once prepare_divert has loaded the bit widths. The mutex guards descriptor, groups and widths,
 * and is released around device requests and listener calls.
 */
#include "devio/features/feature_6501_gestures.h"

#include <functional>
#include <utility>

#include "devio/log/xlog.h"
#include "devio/runtime/error_code.h"
#include "devio/runtime/last_error.h"

namespace devio {

namespace {

constexpr const char* k_gestures6501_tag = "Feature6501Gestures";
namespace codec6501 = gestures_6501;
using Gestures6501Report = IIFeature6501Gestures::GestureReport;
using Gestures6501Call = std::function<void(Gestures6501Report*)>;

// The member name is joined to the class prefix by the preprocessor, so it must be a string
// literal. Methods that choose the name at run time call xlog_print themselves or branch around
// two uses of the macro.
#define GESTURES6501_LOG(level, member, ...)                                                       \
    xlog_print(k_gestures6501_tag, level, "devio::Feature6501Gestures::" member, __VA_ARGS__)

// Sets the last error and gives back false, so that a failed check can be a single return
// statement.
bool gestures6501_fail(ErrorCode code) {
    set_last_error(code);
    return false;
}

} // namespace

Feature6501Gestures::Feature6501Gestures(int featureId, Byte featureIndex,
                                         std::shared_ptr<IDevice> device, ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature6501Gestures::~Feature6501Gestures() = default;

// Reads descriptor chunks until gesture gi is known or the list has ended. True does not promise
// that gi exists: a complete descriptor and a negative gi both give true. Callers therefore
// compare their index with gestures.size() afterwards. The caller must not hold m_mutex, which is
// taken here.
bool Feature6501Gestures::read_descriptor(int gi) {
    GESTURES6501_LOG(xlog_level_info, "read_descriptor",
                     "Feature6501Gestures::read_descriptor(gi=%d)", gi);
    for (;;) {
        std::size_t asked = 0;
        {
            // The lock covers the look at the descriptor and ends with this block, so that other
            // callers are not held up while the request is out.
            std::lock_guard<std::mutex> lock(m_mutex);
            const codec6501::Descriptor& d = m_descriptor;
            if (d.descriptor_complete) {
                GESTURES6501_LOG(xlog_level_info, "read_descriptor",
                                 "Descriptor is already complete with %d gestures from %d fields",
                                 static_cast<int>(d.gestures.size()),
                                 static_cast<int>(d.raw_fields.size()));
                return true;
            }
            GESTURES6501_LOG(xlog_level_info, "read_descriptor",
                             "Already read %d gestures from %d descriptor fields",
                             static_cast<int>(d.gestures.size()),
                             static_cast<int>(d.raw_fields.size()));
            // Gesture gi is known once more than gi gestures are held: for gi 3, three gestures
            // lead to another request and four end the loop. The sign is tested first because the
            // cast would turn -1 into a huge number.
            if (gi < 0 || d.gestures.size() > static_cast<std::size_t>(gi)) {
                GESTURES6501_LOG(xlog_level_info, "read_descriptor",
                                 "descriptor incomplete with %d gestures and %d fields but we have "
                                 "gesture index %d",
                                 static_cast<int>(d.gestures.size()),
                                 static_cast<int>(d.raw_fields.size()), gi);
                return true;
            }
            // Puts an end to the loop when a device goes on sending fields without closing its
            // list.
            if (d.raw_fields.size() >= codec6501::maxDescriptorFields) {
                GESTURES6501_LOG(xlog_level_warning, "read_descriptor",
                                 "Device is returning too many descriptor fields, more than %d",
                                 static_cast<int>(codec6501::maxDescriptorFields));
                return gestures6501_fail(ErrorCode::CommandResponseInvalid);
            }
            // The number of fields held so far is also the position from which the next chunk is
            // asked. It is kept to tell, after the request, whether the descriptor has moved on.
            asked = d.raw_fields.size();
        }
        GESTURES6501_LOG(xlog_level_info, "read_descriptor", "Requesting gesture index %d",
                         static_cast<int>(asked));
        std::vector<Byte> payload;
        if (!sendFeatureCommand(codec6501::functionReadDescriptor, codec6501::chunkParams(asked),
                                payload, Cached::Yes))
            return false;
        // An empty answer or one that starts with 0x00 brings no fields. It is treated as a
        // failure, since asking again from the same position would not get the loop any further.
        if (payload.empty() || payload[0] == 0x00) {
            GESTURES6501_LOG(xlog_level_warning, "read_descriptor",
                             "Device returned no data for a descriptor request");
            return gestures6501_fail(ErrorCode::CommandResponseTooShort);
        }
        // Held until the end of this pass. Both continue and the end of the loop body release it,
        // which must happen before the next pass locks again.
        std::lock_guard<std::mutex> lock(m_mutex);
        codec6501::Descriptor& d = m_descriptor;
        // Another caller took this chunk while the request was out: ask again from where the
        // descriptor stands now.
        if (d.descriptor_complete || d.raw_fields.size() != asked)
            continue;
        Byte bad = 0;
        // takeChunk works on the shared descriptor itself, so it has to run under the lock and
        // after the check above. Otherwise two callers that asked for the same position could both
        // add its fields.
        switch (codec6501::takeChunk(d, payload, &bad)) {
        case codec6501::ChunkEnd::Complete:
            GESTURES6501_LOG(xlog_level_info, "read_descriptor",
                             "end of list, complete descriptor has %d gestures and %d fields",
                             static_cast<int>(d.gestures.size()),
                             static_cast<int>(d.raw_fields.size()));
            return true;
        // The descriptor stays marked as it was, and the caller gets CommandResponseInvalid with
        // the offending first byte in the log.
        case codec6501::ChunkEnd::Incomplete:
            GESTURES6501_LOG(xlog_level_warning, "read_descriptor",
                             "incomplete field starts with 0x%02x, only 0x00 or 0x01 allowed to "
                             "be incomplete",
                             bad);
            return gestures6501_fail(ErrorCode::CommandResponseInvalid);
        // More fields are to come. The next pass first tests whether gesture gi has been reached,
        // so a chunk is not requested without need.
        case codec6501::ChunkEnd::Continuation:
            GESTURES6501_LOG(xlog_level_info, "read_descriptor",
                             "continuation ID, descriptor has %d fields so far, continuing...",
                             static_cast<int>(d.raw_fields.size()));
            break;
        case codec6501::ChunkEnd::ReportEnd:
            // The line is logged for a payload shorter than a full chunk, counted at two bytes a
            // field. Either way the loop goes on.
            if (payload.size() < 2 * codec6501::fieldsPerChunk)
                GESTURES6501_LOG(xlog_level_info, "read_descriptor",
                                 "end of report, descriptor has %d fields so far, continuing...",
                                 static_cast<int>(d.raw_fields.size()));
            break;
        }
    }
}

// The index counts raw fields, not gestures. Fields already held are answered from memory; for
// others the descriptor is read further until the field turns up, the list ends or a read fails.
bool Feature6501Gestures::GetRawDescriptor(unsigned index, int* value) {
    GESTURES6501_LOG(xlog_level_info, "GetRawDescriptor",
                     "Feature6501Gestures::GetRawDescriptor(%d)", static_cast<int>(index));
    if (!value)
        return false;
    for (;;) {
        int next = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            const codec6501::Descriptor& d = m_descriptor;
            if (index < d.raw_fields.size()) {
                *value = d.raw_fields[index];
                return true;
            }
            if (d.descriptor_complete)
                return gestures6501_fail(ErrorCode::NoMoreItems);
            // Asking for the gesture just past those held makes read_descriptor fetch more. With
            // four gestures held it is asked for index 4, which four gestures cannot satisfy.
            // Several rounds may be needed, as the wanted field can lie further on.
            next = static_cast<int>(d.gestures.size());
        }
        if (!read_descriptor(next))
            return false;
    }
}

// A null info is allowed and makes this a test of whether the gesture exists. The record is copied
// under the lock and is a snapshot: prepare_divert may fill in value_widths and count_field later.
bool Feature6501Gestures::GetGestureInfo(unsigned index, GestureInfo* info) {
    GESTURES6501_LOG(xlog_level_info, "GetGestureInfo", "Feature6501Gestures::GetGestureInfo(%d)",
                     static_cast<int>(index));
    // An index above INT32_MAX would turn negative in the cast, and read_descriptor answers a
    // negative index with true without reading anything.
    if (index > static_cast<unsigned>(INT32_MAX))
        return gestures6501_fail(ErrorCode::NoMoreItems);
    if (!read_descriptor(static_cast<int>(index)))
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Needed although the read succeeded, because the list may have ended before this index.
    if (index >= m_descriptor.gestures.size())
        return gestures6501_fail(ErrorCode::NoMoreItems);
    if (info)
        *info = m_descriptor.gestures[index];
    return true;
}

// The caller must hold m_mutex, and must go on holding it while it uses the group. Handle 0 stands
// for working without a group and is refused here.
bool Feature6501Gestures::check_group_locked(int group) {
    if (group != 0 && groups.count(group) != 0)
        return true;
    return gestures6501_fail(ErrorCode::InvalidGroupHandle);
}

// Takes the lock itself, so it must not be called with m_mutex held. The group may be gone by the
// time the caller acts on the result; code that goes on to touch the group checks again under its
// own lock.
bool Feature6501Gestures::check_group(int group) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return check_group_locked(group);
}

// Serves IsEnabled and IsDiverted, which differ in the capability, bit, cache and device function
// they use. The gesture is looked up in the descriptor, then the group's cache is tried, and the
// device is asked last. A group's cache also holds staged values, so after Enable(5, true, group)
// a read of gesture 5 in that group gives true before anything was written.
bool Feature6501Gestures::read_bit(BitTable table, int index, bool* value, int group) {
    const bool enable = table == BitTable::Enable;
    if (enable)
        GESTURES6501_LOG(xlog_level_info, "IsEnabled", "Feature6501Gestures::IsEnabled(%d)", index);
    else
        GESTURES6501_LOG(xlog_level_info, "IsDiverted", "Feature6501Gestures::IsDiverted(%d)",
                         index);
    if (index < 0)
        return gestures6501_fail(ErrorCode::NoMoreItems);
    if (!read_descriptor(index))
        return false;
    std::uint32_t bit = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto& gs = m_descriptor.gestures;
        // read_descriptor also succeeds when the list ends early, so the index still has to be
        // compared with the list.
        if (static_cast<std::size_t>(index) >= gs.size())
            return gestures6501_fail(ErrorCode::NoMoreItems);
        const GestureInfo& g = gs[static_cast<std::size_t>(index)];
        if (!(enable ? g.can_enable : g.can_divert))
            return gestures6501_fail(ErrorCode::NoCapability);
        if (group != 0 && !check_group_locked(group))
            return false;
        // Copied out because the lock ends here and the reference to the gesture must not be used
        // without it.
        bit = enable ? g.enable_bit : g.divert_bit;
    }
    // Asking for the divert state also prepares the gesture. Under a group that just notes the
    // index for the commit; without one it can send requests for the gesture's specs. It runs
    // outside the lock because it takes m_mutex itself.
    if (!enable && !prepare_divert(index, group))
        return false;
    if (group != 0) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The lock was released since the first check, so another thread may have committed the
        // group. Without this second check groups[group] would create an empty group under the old
        // handle.
        if (!check_group_locked(group))
            return false;
        const auto& cache = enable ? groups[group].enabled : groups[group].diverted;
        if (const auto it = cache.find(index); it != cache.end()) {
            store_out(value, it->second);
            if (enable)
                GESTURES6501_LOG(xlog_level_info, "IsEnabled",
                                 "Feature6501Gestures::IsEnabled(gesture_index=%d, "
                                 "enabled_value=%d) cached",
                                 index, it->second ? 1 : 0);
            else
                GESTURES6501_LOG(xlog_level_info, "IsDiverted",
                                 "Feature6501Gestures::IsDiverted(gesture_index=%d, "
                                 "diverted_value=%d) cached",
                                 index, it->second ? 1 : 0);
            return true;
        }
    }
    // No parameters come back when the bit cannot be put into a request, and nothing is sent then.
    const auto params = codec6501::bitReadParams(bit);
    if (!params)
        return gestures6501_fail(ErrorCode::Vxl20InvalidArgument);
    std::vector<Byte> payload;
    if (!sendFeatureCommand(enable ? codec6501::functionReadEnable : codec6501::functionReadDivert,
                            *params, payload, Cached::No))
        return false;
    if (payload.empty())
        return gestures6501_fail(ErrorCode::CommandResponseTooShort);
    // The answer's first byte holds the wanted bit among others, so the mask picks it out.
    const bool on = (payload[0] & codec6501::bitMask(bit)) != 0;
    store_out(value, on);
    // The group may have been committed while the request was out. find leaves it gone, where
    // operator[] would bring it back; the caller gets the value in either case. The index is not
    // added to a dirty set, so a value that was merely read is not written by the commit.
    if (group != 0) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (const auto it = groups.find(group); it != groups.end())
            (enable ? it->second.enabled : it->second.diverted)[index] = on;
    }
    if (enable)
        GESTURES6501_LOG(xlog_level_info, "IsEnabled",
                         "Feature6501Gestures::IsEnabled(gesture_index=%d, enabled_value=%d)",
                         index, on ? 1 : 0);
    else
        GESTURES6501_LOG(xlog_level_info, "IsDiverted",
                         "Feature6501Gestures::IsDiverted(gesture_index=%d, diverted_value=%d)",
                         index, on ? 1 : 0);
    return true;
}

bool Feature6501Gestures::IsEnabled(int index, bool* enabled, int group) {
    return read_bit(BitTable::Enable, index, enabled, group);
}

bool Feature6501Gestures::IsDiverted(int index, bool* diverted, int group) {
    return read_bit(BitTable::Divert, index, diverted, group);
}

// Under a group the value is just staged, and the index is not compared with the descriptor until
// the commit. True then means that the group exists, not that the gesture can be enabled. Staging
// true and then false for one index leaves one entry with false, and the commit writes that once.
bool Feature6501Gestures::Enable(int index, bool enable, int group) {
    if (group == 0)
        return EnableNow(index, enable);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!check_group_locked(group))
        return false;
    SettingsGroup& g = groups[group];
    g.enabled[index] = enable;
    g.enable_dirty.insert(index);
    return true;
}

bool Feature6501Gestures::Divert(int index, bool divert, int group) {
    if (group == 0)
        return DivertNow(index, divert);
    // Notes the index for preparation at commit time. Both calls lock for themselves, so they have
    // to come before the lock below.
    if (!check_group(group) || !prepare_divert(index, group))
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Checked again because the group may have been committed between the two locks.
    if (!check_group_locked(group))
        return false;
    SettingsGroup& g = groups[group];
    g.diverted[index] = divert;
    g.divert_dirty.insert(index);
    return true;
}

// Writes one enable or divert bit to the device at once. All checks that need no write come first:
// the gesture must exist, have the capability, and have a bit that fits a request. The group
// caches are not touched here.
bool Feature6501Gestures::write_bit(BitTable table, int index, bool on) {
    const bool enable = table == BitTable::Enable;
    if (enable)
        GESTURES6501_LOG(xlog_level_info, "EnableNow", "Feature6501Gestures::Enable(%d)", index);
    else
        GESTURES6501_LOG(xlog_level_info, "DivertNow", "Feature6501Gestures::Divert(%d)", index);
    if (index < 0)
        return gestures6501_fail(ErrorCode::NoMoreItems);
    if (!read_descriptor(index))
        return false;
    std::uint32_t bit = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto& gs = m_descriptor.gestures;
        if (static_cast<std::size_t>(index) >= gs.size())
            return gestures6501_fail(ErrorCode::NoMoreItems);
        const GestureInfo& g = gs[static_cast<std::size_t>(index)];
        if (!(enable ? g.can_enable : g.can_divert))
            return gestures6501_fail(ErrorCode::NoCapability);
        bit = enable ? g.enable_bit : g.divert_bit;
    }
    // Built before set_configured, so that a bit that cannot be sent fails without any further
    // step.
    const auto params = codec6501::bitWriteParams(bit, on);
    if (!params)
        return gestures6501_fail(ErrorCode::Vxl20InvalidArgument);
    // The bit is not written unless this succeeds.
    if (!set_configured()) {
        xlog_print(k_gestures6501_tag, xlog_level_info,
                   enable ? "devio::Feature6501Gestures::EnableNow"
                          : "devio::Feature6501Gestures::DivertNow",
                   "set_configured failed");
        return false;
    }
    // The widths have to be loaded before the device starts to divert. SendReport drops items
    // while dvi_width_loaded is false, so with the two steps swapped the first reports could be
    // lost.
    if (!enable && !prepare_divert(index, 0))
        return false;
    std::vector<Byte> payload;
    if (!sendFeatureCommand(enable ? codec6501::functionWriteEnable
                                   : codec6501::functionWriteDivert,
                            *params, payload, Cached::No))
        return false;
    if (enable)
        GESTURES6501_LOG(xlog_level_info, "EnableNow",
                         "Feature6501Gestures::Enable(gesture_index=%d, int enable=%d)", index,
                         on ? 1 : 0);
    else
        GESTURES6501_LOG(xlog_level_info, "DivertNow",
                         "Feature6501Gestures::Divert(gesture_index=%d, int divert=%d)", index,
                         on ? 1 : 0);
    return true;
}

bool Feature6501Gestures::EnableNow(int index, bool enable) {
    return write_bit(BitTable::Enable, index, enable);
}

bool Feature6501Gestures::DivertNow(int index, bool divert) {
    return write_bit(BitTable::Divert, index, divert);
}

// Gets a gesture ready for diverted reports. With a group it notes the index for CommitGroup. With
// group 0 it reads what SendReport needs: the width of the divert index, shared by all gestures,
// and the gesture's own value widths and count field. Each part is loaded once, so later calls for
// the same gesture send no spec requests.
bool Feature6501Gestures::prepare_divert(int index, int group) {
    if (group != 0) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!check_group_locked(group))
            return false;
        groups[group].divert_prepare.insert(index);
        return true;
    }
    // A gesture staged under a group was never compared with the descriptor: read it up to
    // the gesture before its record is looked at.
    if (index < 0)
        return gestures6501_fail(ErrorCode::NoMoreItems);
    if (!read_descriptor(index))
        return false;
    std::optional<std::uint32_t> dvi_spec;
    bool load_dvi = false;
    bool load_specs = false;
    std::vector<IIFeature6501Gestures::SpecRef> specs;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto& gs = m_descriptor.gestures;
        if (static_cast<std::size_t>(index) >= gs.size())
            return gestures6501_fail(ErrorCode::NoMoreItems);
        const GestureInfo& g = gs[static_cast<std::size_t>(index)];
        load_dvi = !dvi_width_loaded;
        load_specs = !g.specs_loaded;
        // The specs are copied because GetSpec, called below, takes m_mutex itself and so cannot
        // run inside this block.
        specs = g.specs;
        for (const auto& s : specs) {
            // The spec with id 1 gives the width of the divert index; the first one found is used.
            if (s.spec_id == 1) {
                dvi_spec = s.spec_index;
                break;
            }
        }
    }
    if (load_dvi) {
        std::uint32_t width = 0;
        bool ok = true;
        // A gesture without that spec sends no request and leaves the shared width at 0, which
        // counts as loaded too.
        if (dvi_spec) {
            std::vector<Byte> value;
            ok = GetSpec(static_cast<int>(*dvi_spec), &value, 0);
            // The first byte of the spec is the width in bits, so it ranges from 0 to 255.
            // SendReport tests it against its limit before use.
            width = value.empty() ? 0 : value[0];
        }
        {
            // Loaded once, also after a failure: a failed step is not tried again.
            std::lock_guard<std::mutex> lock(m_mutex);
            // Another thread may have stored the width while this one was asking; the first result
            // stays.
            if (!dvi_width_loaded) {
                dvi_width = ok ? width : 0;
                dvi_width_loaded = true;
            }
        }
        // The failure is told to this caller. The flag is already set, so the next call skips this
        // step and goes on to the gesture's own specs.
        if (!ok)
            return false;
    }
    if (!load_specs)
        return true;
    std::vector<Byte> widths;
    std::uint32_t count_field = 0;
    bool ok = true;
    for (const auto& s : specs) {
        // Spec 2 is the list of value widths, one byte each, which SendReport looks up by
        // position. Spec 3 holds the count field, high byte first: bytes 0x01 0x02 give 1 * 256 +
        // 2 = 258. A spec 3 shorter than two bytes leaves the field at 0, which SendReport takes
        // as no count in the report.
        if (s.spec_id == 2) {
            ok = GetSpec(static_cast<int>(s.spec_index), &widths, 0);
        } else if (s.spec_id == 3) {
            std::vector<Byte> value;
            ok = GetSpec(static_cast<int>(s.spec_index), &value, 0);
            if (ok && value.size() >= 2)
                count_field = static_cast<std::uint32_t>(value[0] << 8 | value[1]);
        }
        if (!ok)
            break;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // The index is not compared again: this relies on the gesture list not having shrunk since the
    // check above.
    GestureInfo& g = m_descriptor.gestures[static_cast<std::size_t>(index)];
    // Results of the thread that gets here first are kept. The flag is set even if a spec could
    // not be read, with whatever was gathered until then, and the return value tells of the
    // failure.
    if (!g.specs_loaded) {
        g.specs_loaded = true;
        g.value_widths = std::move(widths);
        g.count_field = count_field;
    }
    return ok;
}

// Reads a spec, a parameter default or a current parameter value, by kind. The block's size comes
// from the descriptor, but the descriptor is not read from the device here. An index that lies
// beyond the part read so far fails with NoCapability, so gestures should be looked up first, for
// example with GetGestureInfo.
bool Feature6501Gestures::read_block(BlockKind kind, int index, std::vector<Byte>* value,
                                     int group) {
    const char* name = kind == BlockKind::Spec      ? "GetSpec"
                       : kind == BlockKind::Default ? "ParamDefault"
                                                    : "GetParam";
    const char* what = kind == BlockKind::Spec ? "spec_index" : "param_index";
    xlog_print(k_gestures6501_tag, xlog_level_info,
               kind == BlockKind::Spec      ? "devio::Feature6501Gestures::GetSpec"
               : kind == BlockKind::Default ? "devio::Feature6501Gestures::ParamDefault"
                                            : "devio::Feature6501Gestures::GetParam",
               "Feature6501Gestures::%s(%d)", name, index);
    std::uint32_t size = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto& sizes =
            kind == BlockKind::Spec ? m_descriptor.spec_sizes : m_descriptor.param_sizes;
        if (index < 0 || static_cast<std::size_t>(index) >= sizes.size())
            return gestures6501_fail(ErrorCode::NoCapability);
        size = sizes[static_cast<std::size_t>(index)];
        if (group != 0) {
            if (!check_group_locked(group))
                return false;
            SettingsGroup& g = groups[group];
            const auto& cache = kind == BlockKind::Spec      ? g.spec_cache
                                : kind == BlockKind::Default ? g.default_cache
                                                             : g.param_values;
            // A hit is returned without a request. For a current parameter the map holds what
            // SetParam staged, so the group's reader sees the new value before it is committed.
            if (const auto it = cache.find(index); it != cache.end()) {
                if (value)
                    *value = it->second;
                xlog_print(k_gestures6501_tag, xlog_level_info, "devio::Feature6501Gestures::read",
                           "Feature6501Gestures::%s(%s=%d, returned %d bytes) cached", name, what,
                           index, static_cast<int>(it->second.size()));
                return true;
            }
        }
    }
    // The request has one byte for the index, while the size lists can be longer than 256 entries.
    // The cast below would turn 256 into 0.
    if (index > 0xFF)
        return gestures6501_fail(ErrorCode::Vxl20InvalidArgument);
    const Byte function = kind == BlockKind::Spec      ? codec6501::functionReadSpec
                          : kind == BlockKind::Default ? codec6501::functionReadParamDefault
                                                       : codec6501::functionReadParam;
    std::vector<Byte> payload;
    // Specs and defaults are requested with Cached::Yes. A parameter's current value can be
    // changed by a write, so it is requested with Cached::No.
    if (!sendFeatureCommand(function, codec6501::indexParams(static_cast<Byte>(index)), payload,
                            kind == BlockKind::Param ? Cached::No : Cached::Yes))
        return false;
    std::vector<Byte> bytes = codec6501::fitted(payload, size);
    // Values of the Param kind are left out because param_values is where SetParam keeps staged
    // ones. A plain read therefore does not leave an entry that looks staged, and the next one
    // asks the device again. The group is looked up with find, so one that was committed meanwhile
    // is not created anew.
    if (group != 0 && kind != BlockKind::Param) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (const auto it = groups.find(group); it != groups.end())
            (kind == BlockKind::Spec ? it->second.spec_cache : it->second.default_cache)[index] =
                bytes;
    }
    xlog_print(k_gestures6501_tag, xlog_level_info, "devio::Feature6501Gestures::read",
               "Feature6501Gestures::%s(%s=%d, returned %d bytes)", name, what, index,
               static_cast<int>(bytes.size()));
    // The move comes last, since the cache and the log line above still need the bytes.
    if (value)
        *value = std::move(bytes);
    return true;
}

bool Feature6501Gestures::GetSpec(int index, std::vector<Byte>* value, int group) {
    return read_block(BlockKind::Spec, index, value, group);
}

bool Feature6501Gestures::ParamDefault(int index, std::vector<Byte>* value, int group) {
    return read_block(BlockKind::Default, index, value, group);
}

bool Feature6501Gestures::GetParam(int index, std::vector<Byte>* value, int group) {
    return read_block(BlockKind::Param, index, value, group);
}

// With a group, neither index nor size is checked now: SetParamNow does that at the commit, and a
// wrong size shows up there as WrongSize. Staging a second value for an index replaces the first.
bool Feature6501Gestures::SetParam(int index, std::vector<Byte> value, int group) {
    if (group == 0)
        return SetParamNow(index, value);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!check_group_locked(group))
        return false;
    SettingsGroup& g = groups[group];
    g.param_values[index] = std::move(value);
    g.param_dirty.insert(index);
    return true;
}

bool Feature6501Gestures::SetParamNow(int index, const std::vector<Byte>& value) {
    GESTURES6501_LOG(xlog_level_info, "SetParamNow", "Feature6501Gestures::SetParam(%d)", index);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto& sizes = m_descriptor.param_sizes;
        if (index < 0 || static_cast<std::size_t>(index) >= sizes.size())
            return gestures6501_fail(ErrorCode::NoCapability);
        // The length must match the descriptor exactly: a parameter of two bytes refuses values of
        // one or three. As in read_block, the sizes are those of the descriptor read so far.
        if (value.size() != sizes[static_cast<std::size_t>(index)])
            return gestures6501_fail(ErrorCode::WrongSize);
    }
    if (index > 0xFF)
        return gestures6501_fail(ErrorCode::Vxl20InvalidArgument);
    // Comes after the checks, so a bad index or size fails without it; the value is not sent if it
    // fails.
    if (!set_configured()) {
        GESTURES6501_LOG(xlog_level_info, "SetParamNow", "set_configured failed");
        return false;
    }
    std::vector<Byte> payload;
    // The lock was released with the block above, so it is not held during the request.
    return sendFeatureCommand(codec6501::functionWriteParam,
                              codec6501::writeParamParams(static_cast<Byte>(index), value), payload,
                              Cached::No);
}

// Opens an empty group and returns its handle, which stays valid until a CommitGroup succeeds. The
// counter goes up with each call and is not set back by a commit, so a finished handle is not
// handed out again.
std::int32_t Feature6501Gestures::CreateGroup() {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++last_group;
    groups[last_group] = SettingsGroup{};
    return last_group;
}

// This and the next three methods share one signature, so that load_all can call any of them
// through a member pointer. They pass a null target because the value itself is not wanted.
bool Feature6501Gestures::load_enabled_one(int index, int group) {
    return IsEnabled(index, nullptr, group);
}

bool Feature6501Gestures::load_diverted_one(int index, int group) {
    return IsDiverted(index, nullptr, group);
}

bool Feature6501Gestures::load_param_one(int index, int group) {
    return GetParam(index, nullptr, group);
}

bool Feature6501Gestures::load_default_one(int index, int group) {
    return ParamDefault(index, nullptr, group);
}

// Reads a list of indexes for one group and stops at the first failure; what was loaded before
// stays in the group. The group is checked first, so a bad handle fails even with an empty list,
// while a valid one with an empty list gives true.
bool Feature6501Gestures::load_all(int group, const std::vector<unsigned>& indexes,
                                   bool (Feature6501Gestures::*each)(int, int)) {
    if (!check_group(group))
        return false;
    for (unsigned index : indexes) {
        // Keeps the cast from making a negative index out of a large one.
        if (index > static_cast<unsigned>(INT32_MAX))
            return gestures6501_fail(ErrorCode::NoMoreItems);
        if (!(this->*each)(static_cast<int>(index), group))
            return false;
    }
    return true;
}

bool Feature6501Gestures::LoadEnabled(int group, std::vector<unsigned> indexes) {
    return load_all(group, indexes, &Feature6501Gestures::load_enabled_one);
}

bool Feature6501Gestures::LoadDiverted(int group, std::vector<unsigned> indexes) {
    return load_all(group, indexes, &Feature6501Gestures::load_diverted_one);
}

bool Feature6501Gestures::LoadParams(int group, std::vector<unsigned> indexes) {
    return load_all(group, indexes, &Feature6501Gestures::load_param_one);
}

bool Feature6501Gestures::LoadParamDefaults(int group, std::vector<unsigned> indexes) {
    return load_all(group, indexes, &Feature6501Gestures::load_default_one);
}

// Does the same as LoadParams. No clearing of the group is needed first, as read_block stores no
// parameter answers there.
bool Feature6501Gestures::ReloadParams(int group, std::vector<unsigned> indexes) {
    return LoadParams(group, std::move(indexes));
}

// Writes a group's staged changes in a fixed order: enables, preparations, diverts, parameters.
// Success removes the group, and its handle is then refused with InvalidGroupHandle. After a
// failure the group remains with the sets of the failed step and of the later ones. With enables
// for 1 and 2 and a divert for 3 staged, a failure at 2 means that the next commit writes 1 and 2
// again and then 3.
bool Feature6501Gestures::CommitGroup(int group) {
    SettingsGroup staged;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!check_group_locked(group))
            return false;
        // The loops work on a copy because the methods they call take m_mutex, so the lock cannot
        // be held across them.
        staged = groups[group];
    }
    // Each step empties its set only once every entry of it went out, so that a failed step
    // is repeated whole by the next commit.
    const auto done = [&](std::set<std::int32_t> SettingsGroup::*step) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (const auto it = groups.find(group); it != groups.end())
            (it->second.*step).clear();
    };
    for (std::int32_t index : staged.enable_dirty) {
        // Each index in the dirty set has an entry in the map, because Enable writes both under
        // one lock. The same holds for the diverts and parameters below.
        if (!EnableNow(index, staged.enabled[index]))
            return false;
    }
    done(&SettingsGroup::enable_dirty);
    for (std::int32_t index : staged.divert_prepare) {
        // Group 0 makes prepare_divert do the reading that was put off while staging. The set also
        // holds gestures whose divert state was just read with IsDiverted under this group.
        if (!prepare_divert(index, 0))
            return false;
    }
    done(&SettingsGroup::divert_prepare);
    for (std::int32_t index : staged.divert_dirty) {
        // DivertNow prepares the gesture as well, but finds the widths loaded by the loop above
        // and sends no spec requests for it.
        if (!DivertNow(index, staged.diverted[index]))
            return false;
    }
    done(&SettingsGroup::divert_dirty);
    for (std::int32_t index : staged.param_dirty) {
        if (!SetParamNow(index, staged.param_values[index]))
            return false;
    }
    done(&SettingsGroup::param_dirty);
    std::lock_guard<std::mutex> lock(m_mutex);
    // Reached when all four steps went through, so a failed commit leaves the handle usable.
    groups.erase(group);
    return true;
}

// Splits a report into its items and sends each on its own. Items decoded ahead of a bad length
// are still delivered; the bad one ends up in the log.
void Feature6501Gestures::onFeatureReport(int, const std::vector<Byte>& payload) {
    const codec6501::ItemChain chain = codec6501::decodeItems(payload);
    for (const codec6501::Item& item : chain.items)
        SendReport(item.eventType, item.data);
    if (chain.bad)
        GESTURES6501_LOG(xlog_level_warning, "onFeatureReport",
                         "device sent 6501 packet with bad length %d (%d bytes left in report)",
                         chain.badLength, chain.bytesLeft);
}

// Turns one item into a listener call. The item starts with a divert index, which leads through
// the descriptor to a gesture, and the gesture's decode type says how the bits after it are read.
// The call is built under the lock, and made after it is released.
void Feature6501Gestures::SendReport(std::uint32_t eventType, std::vector<Byte> data) {
    Gestures6501Call call;
    const char* description = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Until prepare_divert has loaded the width, the item's gesture cannot be told, so the
        // item is dropped without a log line.
        if (!dvi_width_loaded)
            return;
        if (xlog_level_wanted(xlog_level_verbose))
            GESTURES6501_LOG(xlog_level_verbose, "SendReport", "decoding dvi_width %d val=%d",
                             static_cast<int>(dvi_width), data.empty() ? 0 : data[0]);
        // The width was taken from one byte of a spec and can be as high as 255, so it has to be
        // tested before bits are read with it.
        if (dvi_width > codec6501::maxBitWidth) {
            GESTURES6501_LOG(xlog_level_warning, "SendReport",
                             "device gave a divert index of %u bits, more than %u; item dropped",
                             dvi_width, codec6501::maxBitWidth);
            return;
        }
        // One position is used for all reads of the item. The order of the reads below is
        // therefore the order of the fields in the data, and must not be changed.
        std::uint32_t position = 0;
        const auto dvi =
            static_cast<std::uint32_t>(codec6501::readBits(data, position, dvi_width, true));
        const auto& table = m_descriptor.divert_bit_gestures;
        if (dvi >= table.size()) {
            GESTURES6501_LOG(xlog_level_warning, "SendReport",
                             "device sent dvi %d which doesn't exist in a descriptor having %d "
                             "items",
                             static_cast<int>(dvi), static_cast<int>(table.size()));
            return;
        }
        const std::uint32_t g = table[dvi];
        // The table gives a gesture index, which is tested as well before it is used on the
        // gesture list.
        if (g >= m_descriptor.gestures.size())
            return;
        // The reference is valid under the lock alone. The lambdas below run later, so they must
        // capture plain copies such as g, id and e and not info.
        const GestureInfo& info = m_descriptor.gestures[g];
        const auto id = static_cast<IIFeature6501Gestures::GestureId>(info.gesture_id);
        const auto e = static_cast<IIFeature6501Gestures::EventType>(eventType);
        const auto w = [&](std::size_t k) { return codec6501::valueWidth(info.value_widths, k); };
        // The widths this item's type reads: one above 32 bits drops the item.
        std::size_t used = 0;
        // The widths are tested before any value is read, so an item is either decoded whole or
        // dropped whole. Types not listed read no values and need no test.
        switch (info.decode_type) {
        case 2: used = 2; break;
        case 3:
        case 4:
        case 5:
        case 6: used = 4; break;
        default: break;
        }
        for (std::size_t k = 0; k < used; ++k) {
            if (w(k) > codec6501::maxBitWidth) {
                GESTURES6501_LOG(xlog_level_warning, "SendReport",
                                 "gesture %u has a value of %u bits, more than %u; item dropped", g,
                                 w(k), codec6501::maxBitWidth);
                return;
            }
        }
        const auto read = [&](std::uint32_t width, bool sign) {
            return codec6501::readBits(data, position, width, sign);
        };
        switch (info.decode_type) {
        case 1:
            call = [=](Gestures6501Report* r) { r->OnGesture(g, id, e); };
            description = "Feature6501Gestures::GestureReport::OnGesture";
            break;
        // Two unsigned values follow the divert index. Each read has a statement of its own, which
        // fixes their order.
        case 2: {
            const std::int32_t x = read(w(0), false);
            const std::int32_t y = read(w(1), false);
            call = [=](Gestures6501Report* r) { r->OnGestureTriggerXY(g, id, e, x, y); };
            description = "Feature6501Gestures::GestureReport::OnGestureTriggerXY";
            break;
        }
        case 3: {
            // The event type decides the layout: type 1 has four signed values and no count, while
            // the others may have a count ahead of the four.
            if (eventType == 1) {
                std::int32_t v[4];
                for (std::size_t k = 0; k < 4; ++k)
                    v[k] = read(w(k), true);
                // Capturing by value copies the whole array into the lambda, so it does not point
                // back to this stack frame.
                call = [=](Gestures6501Report* r) {
                    r->OnGestureFingerStart(g, id, e, v[0], v[1], v[2], v[3]);
                };
                description = "Feature6501Gestures::GestureReport::OnGestureFingerStart";
            } else {
                // When the gesture has no count field, no bits are read for it and listeners get
                // 1.
                const std::int32_t count = info.count_field == 0 ? 1 : read(w(0), false);
                std::int32_t v[4];
                for (std::size_t k = 0; k < 4; ++k)
                    v[k] = read(w(k), true);
                call = [=](Gestures6501Report* r) {
                    r->OnGestureFingerProgress(g, id, e, count, v[0], v[1], v[2], v[3]);
                };
                description = "Feature6501Gestures::GestureReport::OnGestureFingerProgress";
            }
            break;
        }
        case 4:
        case 5:
        case 6: {
            std::int32_t count = 1;
            std::size_t s = 0;
            // A count takes the first width and moves the other two up by one. Widths 4, 8 and 8
            // with a count field give 4 bits of count and 8 bits each for a and b. Without the
            // field the count is 1, and a and b use the first two widths.
            if (info.count_field != 0) {
                count = read(w(0), false);
                s = 1;
            }
            const std::int32_t a = read(w(s), true);
            const std::int32_t b = read(w(s + 1), true);
            // A copy, so that the lambda does not reach into the descriptor after the lock is
            // gone.
            const std::uint32_t type = info.decode_type;
            call = [=](Gestures6501Report* r) {
                // The value a is passed for all three types; b goes to the place that belongs to
                // the type, and the other two get 0. Type 5 thus calls with a, 0, b, 0 after the
                // count.
                r->OnGestureDxDy(g, id, e, count, a, type == 4 ? b : 0, type == 5 ? b : 0,
                                 type == 6 ? b : 0);
            };
            description = "Feature6501Gestures::GestureReport::OnGestureDxDy";
            break;
        }
        default:
            // An unknown type gets the whole item as bytes, with the bits of the divert index
            // still at the front.
            call = [g, id, e, bytes = data](Gestures6501Report* r) {
                r->OnGestureUnknown(g, id, e, bytes);
            };
            description = "Feature6501Gestures::GestureReport::OnGestureUnknown";
            break;
        }
    }
    // The lock is released here, so a listener may call methods of this class that take it.
    Producer<Gestures6501Report>::produce(std::move(call), description);
}

// Tells listeners about writes seen in answers that this object did not expect, together with the
// swid they carry. Enable, divert and parameter writes are handled; other functions are just
// logged. The groups are not updated, so a group goes on answering with the value it has cached.
void Feature6501Gestures::onUnexpectedResponse(unsigned function, unsigned swid,
                                               const std::vector<Byte>& payload) {
    GESTURES6501_LOG(xlog_level_info, "onUnexpectedResponse",
                     "Feature6501Gestures::onUnexpectedResponse(func=%d, swid=0x%x)",
                     static_cast<int>(function), swid);
    std::vector<std::pair<Gestures6501Call, const char*>> events;
    if (function == codec6501::functionWriteEnable || function == codec6501::functionWriteDivert) {
        const bool enable = function == codec6501::functionWriteEnable;
        // One answer can hold several bit writes, and each becomes an event of its own.
        const auto writes = codec6501::decodeBitWrites(payload);
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto& table =
            enable ? m_descriptor.enable_bit_gestures : m_descriptor.divert_bit_gestures;
        for (const codec6501::BitWrite& w : writes) {
            // The tables cover the descriptor as far as it has been read. A bit beyond them has no
            // known gesture and is skipped, and the remaining writes are still handled.
            if (w.bit >= table.size()) {
                GESTURES6501_LOG(xlog_level_info, "onUnexpectedResponse",
                                 "offset exceeds list size (%d < %d fail)", static_cast<int>(w.bit),
                                 static_cast<int>(table.size()));
                continue;
            }
            const std::uint32_t g = table[w.bit];
            const bool on = w.on;
            if (enable) {
                GESTURES6501_LOG(xlog_level_info, "onUnexpectedResponse",
                                 "sending OnGestureEnabled(swid=0x%x, index=%d, enabled=%d)", swid,
                                 static_cast<int>(g), on ? 1 : 0);
                events.emplace_back(
                    [=](Gestures6501Report* r) { r->OnGestureEnabled(swid, g, on); },
                    "Feature6501Gestures::GestureReport::OnGestureEnabled");
            } else {
                GESTURES6501_LOG(xlog_level_info, "onUnexpectedResponse",
                                 "sending OnGestureDiverted(swid=0x%x index=%d, enabled=%d)", swid,
                                 static_cast<int>(g), on ? 1 : 0);
                events.emplace_back(
                    [=](Gestures6501Report* r) { r->OnGestureDiverted(swid, g, on); },
                    "Feature6501Gestures::GestureReport::OnGestureDiverted");
            }
        }
    } else if (function == codec6501::functionWriteParam) {
        std::vector<std::pair<std::uint32_t, Bytes>> writes;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The payload is decoded with the parameter sizes from the descriptor, which is why
            // this call needs the lock. The result is a list of its own, so the events can be
            // built after the lock is released.
            writes = codec6501::decodeParamWrites(payload, m_descriptor.param_sizes);
        }
        for (auto& [index, value] : writes) {
            events.emplace_back(
                [swid, index = index, value = std::move(value)](Gestures6501Report* r) {
                    r->OnParamChange(swid, index, value);
                },
                "Feature6501Gestures::GestureReport::OnParamChange");
        }
    }
    // Both locks above have ended with their blocks, so listeners run without m_mutex held.
    for (auto& [call, description] : events)
        Producer<Gestures6501Report>::produce(std::move(call), description);
}

#undef GESTURES6501_LOG

} // namespace devio
