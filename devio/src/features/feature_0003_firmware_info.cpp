/*
 * Asks a device for its firmware entities, unit id and serial number, and builds model ids,
 * version texts and a firmware string from the answers. Requests go out as functions 0, 1 and 2,
 * and the firmware_info helpers decode the payloads. Queries mostly come in two forms: one returns
 * a future and reports failure by exception, the other blocks, returns a bool and fills out
 * pointers. A walk over entities needs the entity count first, then reads one entity at a time
 * from index 0. Continuations that need the object again hold it weakly and throw
 * DevioExceptionDeviceRemoved once it is gone.
 */
#include "devio/features/feature_0003_firmware_info.h"

#include <exception>

#include "devio/core/device_interface.h"
#include "devio/core/firmware_info.h"
#include "devio/log/xlog.h"
#include "devio/runtime/exceptions.h"
#include "devio/runtime/executor_error.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/last_error.h"

namespace devio {

// The function argument must be a string literal, because it is joined to the class prefix by
// literal concatenation.
#define F0003_LOG(level, function, ...)                                                            \
    xlog_print("Feature0003FirmwareInfo", level, "devio::Feature0003FirmwareInfo::" function,      \
               __VA_ARGS__)

namespace {

// Type 0 marks the main firmware; the future form of GetFwFormattedVersion searches with this
// test.
bool is_main_entity(const IFeature0003FirmwareInfo::GetFwInfoResponse& r) {
    return r.type == 0;
}

bool is_active_entity(const IFeature0003FirmwareInfo::GetFwInfoResponse& r) {
    return r.active;
}

} // namespace

// State of one entity search. Each step runs in its own continuation, so the steps share this
// through a shared_ptr; after FindFwInfo has filled it in, only index changes.
struct Feature0003FirmwareInfo::Search {
    int count = 0;
    // Must be set before search_from runs, which calls it without a null check.
    EntityPredicate predicate = nullptr;
    Cached cached = Cached::Yes;
    // The entity being asked about; it moves on only after that entity failed to match.
    int index = 0;
};

Feature0003FirmwareInfo::Feature0003FirmwareInfo(int featureId, Byte featureIndex,
                                                 std::shared_ptr<IDevice> device,
                                                 ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature0003FirmwareInfo::~Feature0003FirmwareInfo() = default;

// The cast is unchecked and relies on feature_self() referring to this very object, which is of
// this class.
std::weak_ptr<Feature0003FirmwareInfo> Feature0003FirmwareInfo::weak_self() {
    return std::static_pointer_cast<Feature0003FirmwareInfo>(feature_self());
}

// Either target may be null. The unit id comes out as decoded: the per-product zeroing done in
// GetEntityCount does not happen here.
void Feature0003FirmwareInfo::DecodeEntityCount(const std::vector<Byte>& payload, unsigned* count,
                                                std::uint32_t* unitId) {
    const auto r = firmware_info::decodeEntityCount(payload);
    if (count)
        *count = static_cast<unsigned>(r.count);
    if (unitId)
        *unitId = r.unitId;
}

std::string Feature0003FirmwareInfo::FwInfoStringFromPayload(const std::vector<Byte>& payload,
                                                             bool requireActive, bool withUnitId,
                                                             std::uint32_t unitId) {
    return firmware_info::fwInfoStringFromPayload(payload, requireActive, withUnitId, unitId);
}

// ---- Function 0 -------------------------------------------------------------------------

future<IFeature0003FirmwareInfo::GetEntityCountResponse>
Feature0003FirmwareInfo::GetEntityCount(Cached cached) {
    // The product id of when the request is made, not of when the answer comes.
    unsigned pid = 0;
    // With no device the pid stays 0, and that is the value zeroesUnitId is then asked about.
    if (std::shared_ptr<IDevice> d = device())
        pid = d->pid();
    future<std::vector<Byte>> bytes = send(0, {}, cached, nullptr, {}, 0, RequestOptionsNone);
    // The continuation works on the payload and a copied pid and touches no member, so it needs
    // neither the feature's executor nor a weak owner.
    bytes.set_executor(immediate_executor());
    return bytes.then(
        [pid](future<std::vector<Byte>> f) {
            // A failed request rethrows from f.get(), so its exception passes straight into the
            // returned future.
            GetEntityCountResponse r = firmware_info::decodeEntityCount(f.get());
            // For some products the unit id is replaced by 0. Doing it here covers the blocking
            // form, and the firmware strings built from either form, as they all obtain the count
            // through this method.
            if (firmware_info::zeroesUnitId(pid)) {
                F0003_LOG(xlog_level_info, "GetEntityCount", "zeroing unitId for pid 0x%04x", pid);
                r.unitId = 0;
            }
            // The unit identifier names the unit: debug level only.
            F0003_LOG(xlog_level_debug, "GetEntityCount",
                      "Feature0003FirmwareInfo::GetEntityCount(*count = %d, *unitId = 0x%08x, "
                      "*transport = 0x%04x, pid1 = 0x%04x, pid2 = 0x%04x, pid3 = 0x%04x, "
                      "extendedModelId = %d)",
                      r.count, r.unitId, r.transport, r.pid1, r.pid2, r.pid3, r.extendedModelId);
            return r;
        },
        "");
}

// Blocking form: it waits on the future form, so the unit id has had the same zeroing. Null
// targets are skipped, and on failure no target is written.
bool Feature0003FirmwareInfo::GetEntityCount(int* count, std::uint32_t* unitId, int* transport,
                                             int* pid1, int* pid2, int* pid3, int* extendedModelId,
                                             Cached cached) {
    // Cleared first, so that an error left by an earlier call is not taken for one from this call.
    set_last_error(ErrorCode::Success);
    GetEntityCountResponse r;
    if (!wait_feature_result(GetEntityCount(cached), &r))
        return false;
    if (count)
        *count = r.count;
    if (unitId)
        *unitId = r.unitId;
    if (transport)
        *transport = r.transport;
    if (pid1)
        *pid1 = r.pid1;
    if (pid2)
        *pid2 = r.pid2;
    if (pid3)
        *pid3 = r.pid3;
    if (extendedModelId)
        *extendedModelId = r.extendedModelId;
    return true;
}

// ---- Function 1 -------------------------------------------------------------------------

future<IFeature0003FirmwareInfo::GetFwInfoResponse>
Feature0003FirmwareInfo::GetFwInfo(int entity, Cached cached) {
    F0003_LOG(xlog_level_info, "GetFwInfo", "getting FW info for entity %d", entity);
    // The entity index travels as a single byte, so it has to lie in 0 to 255; 256 would be sent
    // as 0 while the decoder is still handed 256.
    future<std::vector<Byte>> bytes =
        send(1, {static_cast<Byte>(entity)}, cached, nullptr, {}, 0, RequestOptionsNone);
    bytes.set_executor(immediate_executor());
    // The index is captured because the decoder takes it next to the payload, which lets a search
    // result tell which entity it describes.
    return bytes.then(
        [entity](future<std::vector<Byte>> f) {
            GetFwInfoResponse r = firmware_info::decodeFwInfo(entity, f.get());
            F0003_LOG(xlog_level_info, "GetFwInfo",
                      "Feature0003FirmwareInfo::GetFwInfo(entity = %d, *type = %d, *prefix = %s, "
                      "*version = %s, *build = %s, *active = %d, *extra_data)",
                      r.entity, r.type, r.prefix.c_str(), r.version.c_str(), r.build.c_str(),
                      r.active ? 1 : 0);
            return r;
        },
        "");
}

// Sends function 1 itself instead of waiting on the future form, which gives it the raw payload
// that byte 8 is handed out from. Null targets are skipped, and on failure none is written.
bool Feature0003FirmwareInfo::GetFwInfo(int entity, int* fwType, std::string* prefix,
                                        std::uint16_t* bcdVersion, std::uint16_t* bcdBuild,
                                        int* rdnf, std::vector<Byte>* extra_data, Cached cached) {
    std::vector<Byte> payload;
    if (!sendFeatureCommand(1, {static_cast<Byte>(entity)}, payload, cached))
        return false;
    // Must come before decoding and before payload[8] is read. A 15-byte answer ends here with
    // CommandResponseTooShort, leaving the targets alone.
    if (payload.size() < 16) {
        set_last_error(ErrorCode::CommandResponseTooShort);
        return false;
    }
    const GetFwInfoResponse r = firmware_info::decodeFwInfo(entity, payload);
    if (fwType)
        *fwType = r.type;
    if (prefix)
        *prefix = r.prefix;
    if (bcdVersion)
        *bcdVersion = r.bcdVersion;
    if (bcdBuild)
        *bcdBuild = r.bcdBuild;
    // The whole byte is passed on, not just a flag. GetFwInfoString tests bit 0 to find the active
    // entity: 0x09 counts as active, 0x08 does not.
    if (rdnf)
        *rdnf = payload[8];
    if (extra_data)
        *extra_data = r.extra_data;
    F0003_LOG(xlog_level_info, "GetFwInfo",
              "Feature0003FirmwareInfo::GetFwInfo(entity = %d, *fwType = %d, *prefix = %s, "
              "*bcdVersion = 0x%04x, *bcdBuild = 0x%04x, *rdnf = %d, *extra_data)",
              entity, fwType ? *fwType : 0, prefix ? prefix->c_str() : "",
              bcdVersion ? *bcdVersion : 0, bcdBuild ? *bcdBuild : 0, rdnf ? *rdnf : 0);
    return true;
}

// Text variant of the overload above. On failure version and build keep what the caller had in
// them.
bool Feature0003FirmwareInfo::GetFwInfo(int entity, int* fwType, std::string* prefix,
                                        std::string* version, std::string* build, int* rdnf,
                                        std::vector<Byte>* extra_data, Cached cached) {
    std::uint16_t bcd_version = 0;
    std::uint16_t bcd_build = 0;
    // The uint16_t pointers select the BCD overload; passing the string pointers here would call
    // this same method again. The locals are needed whether or not the caller wants both texts.
    const bool ok =
        GetFwInfo(entity, fwType, prefix, &bcd_version, &bcd_build, rdnf, extra_data, cached);
    if (ok && version)
        *version = firmware_info::hex4(bcd_version);
    if (ok && build)
        *build = firmware_info::hex4(bcd_build);
    // Logged on failure as well, when the targets still hold the caller's own values, so callers
    // should initialise what they pass in.
    F0003_LOG(xlog_level_info, "GetFwInfo",
              "Feature0003FirmwareInfo::GetFwInfo(entity = %d, *fwType = %d, *prefix = %s, "
              "*version = %s, *build = %s, *rdnf = %d, *extra_data)",
              entity, fwType ? *fwType : 0, prefix ? prefix->c_str() : "",
              version ? version->c_str() : "", build ? build->c_str() : "", rdnf ? *rdnf : 0);
    return ok;
}

// ---- Function 2 -------------------------------------------------------------------------

future<IFeature0003FirmwareInfo::GetDeviceSerialNumberResponse>
Feature0003FirmwareInfo::GetDeviceSerialNumber(Cached cached) {
    future<std::vector<Byte>> bytes = send(2, {}, cached, nullptr, {}, 0, RequestOptionsNone);
    // Decoding needs nothing from the object, so no weak owner is set and nothing is captured.
    bytes.set_executor(immediate_executor());
    return bytes.then(
        [](future<std::vector<Byte>> f) {
            std::vector<Byte> payload;
            try {
                payload = f.get();
            } catch (const DevioExceptionVxl20InvalidFunctionId&) {
                // A newly built exception of the same type replaces the caught one; errors of
                // other types leave f.get() unchanged.
                throw DevioExceptionVxl20InvalidFunctionId();
            }
            GetDeviceSerialNumberResponse r = firmware_info::decodeSerialNumber(payload);
            // Debug level for the same reason as the unit id: a serial number identifies one unit.
            F0003_LOG(xlog_level_debug, "GetDeviceSerialNumber",
                      "Feature0003FirmwareInfo::GetDeviceSerialNumber(*serialNumber = %s)",
                      r.serialNumber.c_str());
            return r;
        },
        "");
}

bool Feature0003FirmwareInfo::GetDeviceSerialNumber(std::string* serialNumber,
                                                    std::vector<Byte>* serialNumberBytes,
                                                    Cached cached) {
    std::vector<Byte> payload;
    if (!sendFeatureCommand(2, {}, payload, cached))
        return false;
    // The decoder is reached only with at least 12 bytes; anything shorter sets
    // CommandResponseTooShort and leaves both targets alone.
    if (payload.size() < 12) {
        set_last_error(ErrorCode::CommandResponseTooShort);
        return false;
    }
    const GetDeviceSerialNumberResponse r = firmware_info::decodeSerialNumber(payload);
    if (serialNumber)
        *serialNumber = r.serialNumber;
    // The bytes are appended, not assigned. A vector that is reused keeps its old content in
    // front, so clear it first if only this serial number is wanted.
    if (serialNumberBytes)
        serialNumberBytes->insert(serialNumberBytes->end(), r.serialNumberBytes.begin(),
                                  r.serialNumberBytes.end());
    F0003_LOG(xlog_level_debug, "GetDeviceSerialNumber",
              "Feature0003FirmwareInfo::GetDeviceSerialNumber(serial number = %s)",
              r.serialNumber.c_str());
    return true;
}

// ---- Model ids --------------------------------------------------------------------------

future<IFeature0003FirmwareInfo::GetModelIdResponse> Feature0003FirmwareInfo::GetModelId() {
    // The model id is built from the entity count answer, so no request of its own is needed. The
    // cached answer is accepted.
    future<GetEntityCountResponse> counted = GetEntityCount(Cached::Yes);
    counted.set_executor(executor());
    counted.set_weak_owner(weak_self());
    // Captured weakly so that a pending request does not keep the feature alive.
    std::weak_ptr<Feature0003FirmwareInfo> weak = weak_self();
    return counted.then(
        [weak](future<GetEntityCountResponse> f) {
            const GetEntityCountResponse r = f.get();
            GetModelIdResponse model;
            // A nonzero transport goes into the upper 16 bits and pid1 into the lower: transport
            // 0x0002 and pid1 0x4082 give 0x00024082.
            if (r.transport != 0) {
                model.model = static_cast<std::uint32_t>(r.transport) << 16 |
                              static_cast<std::uint32_t>(r.pid1);
            } else {
                // With transport 0 the id falls back to the device's own pid. This is the only
                // branch that needs the object, so only here is it locked.
                std::shared_ptr<Feature0003FirmwareInfo> self = weak.lock();
                std::shared_ptr<IDevice> d = self ? self->device() : nullptr;
                // A feature that is gone and a feature without a device are reported alike.
                if (!d)
                    throw DevioExceptionDeviceRemoved();
                model.model = d->pid();
            }
            F0003_LOG(xlog_level_info, "GetModelId",
                      "Feature0003FirmwareInfo::GetModelId(*model = %x)", model.model);
            return model;
        },
        "build model id");
}

// Blocking form with the same rule: transport and pid1 joined, or the device's pid when transport
// is 0.
bool Feature0003FirmwareInfo::GetModelId(std::uint32_t* model) {
    int transport = 0;
    int pid1 = 0;
    if (!GetEntityCount(nullptr, nullptr, &transport, &pid1, nullptr, nullptr, nullptr,
                        Cached::Yes))
        return false;
    // A null target still costs the count query, and true then means only that the query
    // succeeded; the device fallback below is not tried.
    if (!model)
        return true;
    if (transport != 0) {
        *model = static_cast<std::uint32_t>(transport) << 16 | static_cast<std::uint32_t>(pid1);
    } else {
        // The fallback needs a live device, so the call can fail here even though the count was
        // read.
        std::shared_ptr<IDevice> d = device();
        if (!d)
            return false;
        *model = d->pid();
    }
    F0003_LOG(xlog_level_info, "GetModelId", "Feature0003FirmwareInfo::GetModelId(*model = %x)",
              *model);
    return true;
}

future<IFeature0003FirmwareInfo::GetExtendedModelIdResponse>
Feature0003FirmwareInfo::GetExtendedModelId() {
    future<GetEntityCountResponse> counted = GetEntityCount(Cached::Yes);
    counted.set_executor(executor());
    counted.set_weak_owner(weak_self());
    // Nothing is captured, since the value is taken from the count answer alone; a failed count
    // query passes its exception on through f.get().
    return counted.then(
        [](future<GetEntityCountResponse> f) {
            GetExtendedModelIdResponse r;
            r.extendedModelId = f.get().extendedModelId;
            F0003_LOG(xlog_level_info, "GetExtendedModelId",
                      "Feature0003FirmwareInfo::GetExtendedModelId(*extendedModelId = %x)",
                      r.extendedModelId);
            return r;
        },
        "extract extended model id");
}

// The caller chooses whether a cached answer will do, whereas the future form accepts one in every
// case. A null target is allowed and the result still tells whether the query worked.
bool Feature0003FirmwareInfo::GetExtendedModelId(int* extendedModelId, Cached cached) {
    int value = 0;
    if (!GetEntityCount(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &value, cached))
        return false;
    if (extendedModelId)
        *extendedModelId = value;
    F0003_LOG(xlog_level_info, "GetExtendedModelId",
              "Feature0003FirmwareInfo::GetExtendedModelId(*extendedModelId = %x)", value);
    return true;
}

// ---- Entity search and texts --------------------------------------------------------------

IFeature0003FirmwareInfo::GetFwInfoStringResponse
Feature0003FirmwareInfo::FwInfoString(const GetFwInfoResponse& info, bool withUnitId,
                                      std::uint32_t unitId) {
    // Joins an already decoded entity with this feature's index and version. It sends no request,
    // but it reads members, so continuations must lock the object before calling it.
    GetFwInfoStringResponse r;
    r.fwinfo = firmware_info::fwInfoText(info.type, info.prefix, info.bcdVersion, info.bcdBuild,
                                         withUnitId, unitId);
    // The text may contain the unit id, so it is written out in full at debug level only.
    F0003_LOG(xlog_level_debug, "FwInfoString", "FwInfoString %s", r.fwinfo.c_str());
    r.featureIndex = feature_index();
    r.featureVersion = version();
    r.entity = info.entity;
    return r;
}

future<IFeature0003FirmwareInfo::GetFwInfoResponse>
Feature0003FirmwareInfo::search_from(std::shared_ptr<Search> search) {
    // One step of the search: it requests a single entity, and its continuation returns the match,
    // starts the next step or gives up. Entities are therefore asked one after another, never in
    // parallel, and none after the match.
    future<GetFwInfoResponse> entity = GetFwInfo(search->index, search->cached);
    entity.set_executor(executor());
    entity.set_weak_owner(weak_self());
    std::weak_ptr<Feature0003FirmwareInfo> weak = weak_self();
    return entity.then(
        [weak, search](future<GetFwInfoResponse> f) -> future<GetFwInfoResponse> {
            // A failed request throws here and ends the whole search; the entity is not skipped as
            // it is in the blocking GetFwInfoString.
            GetFwInfoResponse r = f.get();
            if (search->predicate(r)) {
                F0003_LOG(xlog_level_info, "FindFwInfo", "FindFwInfo FW entity at index %d matched",
                          search->index);
                F0003_LOG(xlog_level_info, "FindFwInfo", "FindFwInfo found a matching FW entity");
                return make_ready_future(std::move(r));
            }
            F0003_LOG(xlog_level_info, "FindFwInfo",
                      "FindFwInfo FW entity at index %d did not match", search->index);
            // The index is advanced before the comparison. With count 3 the entities 0, 1 and 2
            // are asked; after 2 the index becomes 3 and the search ends.
            if (++search->index < search->count) {
                std::shared_ptr<Feature0003FirmwareInfo> self = weak.lock();
                if (!self)
                    throw DevioExceptionDeviceRemoved();
                // The same Search object is passed on, so the next step sees the advanced index.
                return self->search_from(search);
            }
            F0003_LOG(xlog_level_info, "FindFwInfo",
                      "FindFwInfo did not find a matching FW entity");
            // Signals that no entity matched. GetFwInfoString catches this type to fall back on
            // entity 0, so changing it would break that fallback.
            throw DevioExceptionFailure();
        },
        search->index == 0 ? "recursive loop to find matching FW entity"
                           : "recursive loop to find a matching FW entity");
}

future<IFeature0003FirmwareInfo::GetFwInfoResponse>
Feature0003FirmwareInfo::FindFwInfo(EntityPredicate predicate, Cached cached, int countHint) {
    // Yields the first entity, in index order, that the predicate accepts. A caller that already
    // has the count passes it as countHint and saves a query.
    F0003_LOG(xlog_level_info, "FindFwInfo", "starting");
    future<int> count;
    // 0 means that the count is not known, so a caller whose real count is 0 causes another count
    // query. A negative hint is used as it is and fails at the check below.
    if (countHint != 0) {
        count = make_ready_future(countHint);
    } else {
        future<GetEntityCountResponse> counted = GetEntityCount(cached);
        counted.set_executor(immediate_executor());
        count = counted.then([](future<GetEntityCountResponse> f) { return f.get().count; }, "");
    }
    count.set_executor(immediate_executor());
    std::weak_ptr<Feature0003FirmwareInfo> weak = weak_self();
    return count.then(
        [weak, predicate, cached](future<int> f) -> future<GetFwInfoResponse> {
            const int n = f.get();
            F0003_LOG(xlog_level_info, "FindFwInfo", "FindFwInfo there are %d FW entities", n);
            // Needed because search_from requests its first entity before it compares the index
            // with the count; without this check entity 0 would be asked even when there are none.
            if (n <= 0) {
                F0003_LOG(xlog_level_info, "FindFwInfo",
                          "FindFwInfo did not find a matching FW entity");
                throw DevioExceptionFailure();
            }
            std::shared_ptr<Feature0003FirmwareInfo> self = weak.lock();
            if (!self)
                throw DevioExceptionDeviceRemoved();
            // The index starts at 0 by default, so only the other three fields are filled in.
            auto search = std::make_shared<Search>();
            search->count = n;
            search->predicate = predicate;
            search->cached = cached;
            return self->search_from(search);
        },
        "find matching fw entity");
}

future<IFeature0003FirmwareInfo::GetFwInfoStringResponse>
Feature0003FirmwareInfo::GetFwInfoString() {
    // Version 0 describes entity 0 without a unit id. Later versions read the count and unit id,
    // search for the active entity, and use entity 0 if the search finds none.
    std::weak_ptr<Feature0003FirmwareInfo> weak = weak_self();
    if (version() == 0) {
        F0003_LOG(xlog_level_info, "GetFwInfoString", "version is 0");
        future<GetFwInfoResponse> entity = GetFwInfo(0, Cached::Yes);
        entity.set_executor(immediate_executor());
        return entity.then(
            [weak](future<GetFwInfoResponse> f) {
                GetFwInfoResponse r = f.get();
                // FwInfoString reads members, so the object must still exist when the answer
                // arrives.
                std::shared_ptr<Feature0003FirmwareInfo> self = weak.lock();
                if (!self)
                    throw DevioExceptionDeviceRemoved();
                F0003_LOG(xlog_level_info, "GetFwInfoString", "got active fwinfo (version 0)");
                GetFwInfoStringResponse s = self->FwInfoString(r, false, 0);
                // Logged as it is, because this text was built without the unit id.
                F0003_LOG(xlog_level_info, "GetFwInfoString", "got active fwinfo, string is %s",
                          s.fwinfo.c_str());
                return s;
            },
            "format fwinfo into string");
    }

    future<GetEntityCountResponse> counted = GetEntityCount(Cached::Yes);
    counted.set_executor(executor());
    counted.set_weak_owner(weak);
    return counted.then(
        [weak](future<GetEntityCountResponse> f) -> future<GetFwInfoStringResponse> {
            const GetEntityCountResponse c = f.get();
            std::shared_ptr<Feature0003FirmwareInfo> self = weak.lock();
            if (!self)
                throw DevioExceptionDeviceRemoved();
            // Kept for the later steps, whose answers describe an entity and not the unit.
            const std::uint32_t unit = c.unitId;
            future<GetFwInfoResponse> found =
                self->FindFwInfo(is_active_entity, Cached::Yes, c.count);
            found.set_executor(self->executor());
            found.set_weak_owner(weak);
            return found.then(
                [weak, unit](future<GetFwInfoResponse> g) -> future<GetFwInfoStringResponse> {
                    // Locked outside the try block, so that a removed feature ends the call and
                    // cannot lead into the entity 0 fallback.
                    std::shared_ptr<Feature0003FirmwareInfo> me = weak.lock();
                    if (!me)
                        throw DevioExceptionDeviceRemoved();
                    try {
                        // A search without a match surfaces here as DevioExceptionFailure, which
                        // is why get() sits inside the try. Exceptions of unrelated types go on to
                        // the caller.
                        GetFwInfoResponse r = g.get();
                        F0003_LOG(xlog_level_info, "GetFwInfoString", "got active fwinfo");
                        GetFwInfoStringResponse s = me->FwInfoString(r, true, unit);
                        // This text includes the unit id, so at info level it goes through
                        // fwInfoForLog first.
                        F0003_LOG(xlog_level_info, "GetFwInfoString",
                                  "got active fwinfo (found active entity %d), string is %s",
                                  s.entity, fwInfoForLog(s.fwinfo).c_str());
                        return make_ready_future(std::move(s));
                    } catch (const DevioExceptionFailure&) {
                        // No entity, or none active: entity 0 stands for the device.
                    }
                    // Issued after the catch block, so a failure of this request is not swallowed
                    // but reaches the caller.
                    future<GetFwInfoResponse> first = me->GetFwInfo(0, Cached::Yes);
                    first.set_executor(immediate_executor());
                    return first.then(
                        [weak, unit](future<GetFwInfoResponse> h) {
                            GetFwInfoResponse r = h.get();
                            std::shared_ptr<Feature0003FirmwareInfo> it = weak.lock();
                            if (!it)
                                throw DevioExceptionDeviceRemoved();
                            F0003_LOG(xlog_level_info, "GetFwInfoString", "got active fwinfo");
                            GetFwInfoStringResponse s = it->FwInfoString(r, true, unit);
                            F0003_LOG(xlog_level_warning, "GetFwInfoString",
                                      "got active fwinfo (non active entity 0), string is %s",
                                      fwInfoForLog(s.fwinfo).c_str());
                            return s;
                        },
                        "format fwinfo into string");
                },
                "");
        },
        "");
}

// Blocking form; an empty string means failure. featureIndex and featureVersion are filled before
// any request and so are valid even then, while entity is written only on success.
std::string Feature0003FirmwareInfo::GetFwInfoString(int* featureIndex, int* featureVersion,
                                                     int* entity) {
    if (featureIndex)
        *featureIndex = feature_index();
    if (featureVersion)
        *featureVersion = version();
    int fw_type = 0;
    std::string prefix, ver, build;
    int rdnf = 0;
    std::string text;
    int chosen = 0;
    if (version() == 0) {
        if (!GetFwInfo(0, &fw_type, &prefix, &ver, &build, &rdnf, nullptr, Cached::Yes))
            return {};
        // Plain concatenation without separators: type 0, prefix "ABC", version "1203" and build
        // "0045" give "0ABC12030045".
        text = std::to_string(fw_type) + prefix + ver + build;
    } else {
        int count = 0;
        std::uint32_t unit = 0;
        if (!GetEntityCount(&count, &unit, nullptr, nullptr, nullptr, nullptr, nullptr,
                            Cached::Yes))
            return {};
        bool found = false;
        // Stops at the first active entity. One that cannot be read is passed over, and the loop
        // goes on with the next.
        for (int i = 0; i < count && !found; ++i) {
            // Bit 0 of rdnf marks the active entity. The call comes first because after a failed
            // read rdnf still holds the previous entity's value.
            if (GetFwInfo(i, &fw_type, &prefix, &ver, &build, &rdnf, nullptr, Cached::Yes) &&
                (rdnf & 1) != 0) {
                found = true;
                chosen = i;
            }
        }
        // Entity 0 has to be read again, because the locals hold the last entity that was read:
        // with three entities and none active they describe entity 2. chosen is still 0, which
        // matches.
        if (!found && !GetFwInfo(0, &fw_type, &prefix, &ver, &build, &rdnf, nullptr, Cached::Yes))
            return {};
        // Same layout as for version 0, with the unit id added at the end.
        text = std::to_string(fw_type) + prefix + ver + build + firmware_info::hex8(unit);
    }
    if (entity)
        *entity = chosen;
    F0003_LOG(xlog_level_info, "GetFwInfoString", "GetFwInfoString returning %s",
              fwInfoForLog(text).c_str());
    return text;
}

// ---- Formatted version ----------------------------------------------------------------------

bool Feature0003FirmwareInfo::walk_entities(bool (*choose)(int, int, const std::string&), int kind,
                                            std::string* text, std::uint16_t* bcdBuild,
                                            std::uint16_t* bcdVersion, int* rdnf) {
    // The text target is required and is checked before any request; the other three targets may
    // be null.
    if (!text)
        return false;
    int count = 0;
    if (!GetEntityCount(&count, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, Cached::Yes))
        return false;
    for (int i = 0; i < count; ++i) {
        int fw_type = 0;
        std::string prefix;
        std::uint16_t version = 0, build = 0;
        int byte8 = 0;
        // One unreadable entity ends the walk with false, even if a later one would have matched.
        if (!GetFwInfo(i, &fw_type, &prefix, &version, &build, &byte8, nullptr, Cached::Yes))
            return false;
        // choose is a plain function pointer, so the lambdas passed in cannot capture. That is why
        // kind is carried as an argument.
        if (!choose(kind, fw_type, prefix))
            continue;
        *text = firmware_info::formattedVersion(prefix, version, build);
        // Build and version leave here normalised, unlike the raw words that GetFwInfo hands out.
        if (bcdBuild)
            *bcdBuild = firmware_info::normaliseBcd(build);
        if (bcdVersion)
            *bcdVersion = firmware_info::normaliseBcd(version);
        if (rdnf)
            *rdnf = byte8;
        // The first match wins, and the targets are written for that entity only.
        return true;
    }
    // No entity was chosen; the targets are untouched.
    return false;
}

// Picks the first entity of type 0. This chooser ignores kind, so the 0 passed for it has no
// effect.
bool Feature0003FirmwareInfo::GetFwFormattedVersion(std::string* text) {
    return walk_entities([](int, int fwType, const std::string&) { return fwType == 0; }, 0, text,
                         nullptr, nullptr, nullptr);
}

// Chooses by the entity's prefix, not by its type; prefixOfKind decides whether a prefix belongs
// to the given kind.
bool Feature0003FirmwareInfo::GetFwFormattedVersion(int kind, std::string* text,
                                                    std::uint16_t* bcdBuild,
                                                    std::uint16_t* bcdVersion, int* rdnf) {
    return walk_entities(
        [](int k, int, const std::string& prefix) {
            return firmware_info::prefixOfKind(k, prefix);
        },
        kind, text, bcdBuild, bcdVersion, rdnf);
}

future<IFeature0003FirmwareInfo::GetFwFormattedVersionResponse>
Feature0003FirmwareInfo::GetFwFormattedVersion() {
    // The hint 0 makes FindFwInfo query the count itself. If no entity has type 0, the returned
    // future carries DevioExceptionFailure.
    future<GetFwInfoResponse> main = FindFwInfo(is_main_entity, Cached::Yes, 0);
    main.set_executor(executor());
    main.set_weak_owner(weak_self());
    return main.then(
        [](future<GetFwInfoResponse> f) {
            const GetFwInfoResponse r = f.get();
            GetFwFormattedVersionResponse v;
            v.formattedVersion =
                firmware_info::formattedVersion(r.prefix, r.bcdVersion, r.bcdBuild);
            return v;
        },
        "find main FW entity");
}

// The caller's targets are passed straight to each read, so after a false result they may hold an
// entity of another type. Use them only when this returns true.
bool Feature0003FirmwareInfo::FindFwInfoByType(int fwType, std::string* prefix,
                                               std::uint16_t* bcdVersion, std::uint16_t* bcdBuild,
                                               int* rdnf, std::vector<Byte>* extra_data) {
    int count = 0;
    if (!GetEntityCount(&count, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                        Cached::Yes) ||
        count == 0)
        return false;
    for (int i = 0; i < count; ++i) {
        int type = 0;
        // An unreadable entity ends the search, as in walk_entities. extra_data is assigned by
        // each read, so it does not pile up over the loop.
        if (!GetFwInfo(i, &type, prefix, bcdVersion, bcdBuild, rdnf, extra_data, Cached::Yes))
            return false;
        if (type == fwType)
            return true;
    }
    return false;
}

} // namespace devio
