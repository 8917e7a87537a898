/*
 * Reads and writes what a device stores about its hosts: status, friendly name, operating system
 * version and raw blocks. Most readers send a request and unpack the decoded answer into the
 * caller's pointers, while the setters check the host number and then go through send_plain.
 * Readers cut a host number to its low byte, whereas setters refuse one that does not fit. The
 * friendly name takes several requests, first the length and then chunk after chunk, and the
 * assembled result is kept per host in m_names and m_name_valid, both guarded by m_names_mutex.
 */
#include "devio/features/feature_1815_hosts_infos.h"

#include "devio/features/hosts_info_codec.h"
#include "devio/log/xlog.h"
#include "devio/runtime/error_code.h"
#include "devio/runtime/last_error.h"

namespace devio {

namespace {
constexpr const char* k_tag = "Feature1815HostsInfos";
namespace codec = hosts_info;

// A reader's host byte: the low 8 bits, as the wire has always carried them.
Byte hosts_info_low_byte(std::int32_t v) {
    // The mask makes the narrowing explicit: -1 becomes 0xFF and 256 becomes 0.
    return static_cast<Byte>(v & 0xFF);
}

// A setter's host byte, or the refusal.
bool hosts_info_setter_host(std::int16_t hostIndex, const char* function, Byte& out) {
    // out is written only on success, so a caller must return on false instead of sending the byte
    // it initialised. The function argument is just the name shown in the log.
    const auto host = codec::hostByte(hostIndex);
    if (!host) {
        xlog_print(k_tag, xlog_level_warning, function,
                   "host %d does not fit its byte, nothing sent", hostIndex);
        set_last_error(ErrorCode::Vxl20InvalidArgument);
        return false;
    }
    out = *host;
    return true;
}
} // namespace

Feature1815HostsInfos::Feature1815HostsInfos(int featureId, Byte featureIndex,
                                             std::shared_ptr<IDevice> device, ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature1815HostsInfos::~Feature1815HostsInfos() = default;

// Shared last step of the setters. The answer's bytes are dropped, so the result says only whether
// the command succeeded.
bool Feature1815HostsInfos::send_plain(Byte function, const std::vector<Byte>& params) {
    std::vector<Byte> payload;
    return sendFeatureCommand(function, params, payload, Cached::No);
}

bool Feature1815HostsInfos::GetFeatureInfos(std::int32_t* capabilityMask, std::int16_t* nbHost,
                                            std::int16_t* currHost) {
    return get_decoded(codec::functionGetFeatureInfos, {}, Cached::No, codec::decodeFeatureInfos,
                       [&](const codec::FeatureInfos& v) {
                           // The caller gets capabilityMask, while the log line below prints the
                           // separate rawMask field.
                           store_out(capabilityMask, v.capabilityMask);
                           store_out(nbHost, v.nbHost);
                           store_out(currHost, v.currHost);
                           xlog_print(k_tag, xlog_level_info,
                                      "devio::Feature1815HostsInfos::GetFeatureInfos",
                                      "Feature1815HostsInfos::GetFeatureInfos( *capabilityMask = "
                                      "%d, *nbHost = %d, *currHost = %d  )",
                                      v.rawMask, v.nbHost, v.currHost);
                       });
}

bool Feature1815HostsInfos::GetHostInfos(std::int16_t hostIndex, std::int16_t* currHost,
                                         std::int16_t* status, std::int16_t* infoByte2,
                                         std::int16_t* infoByte3, std::int16_t* nameLength,
                                         std::int16_t* infoByte5) {
    // The answer carries its own host number, returned through currHost. GetHostFriendlyName
    // relies on it to make sure the description belongs to the host it asked about.
    return get_decoded(codec::functionGetHostInfos, {hosts_info_low_byte(hostIndex)}, Cached::No,
                       codec::decodeHostInfos, [&](const codec::HostInfos& v) {
                           // Outputs are optional here: GetHostFriendlyName passes nullptr for the
                           // four it does not need.
                           store_out(currHost, v.currHost);
                           store_out(status, v.status);
                           store_out(infoByte2, v.infoByte2);
                           store_out(infoByte3, v.infoByte3);
                           store_out(nameLength, v.nameLength);
                           store_out(infoByte5, v.infoByte5);
                           xlog_print(k_tag, xlog_level_info,
                                      "devio::Feature1815HostsInfos::GetHostInfos",
                                      "Feature1815HostsInfos::GetHostInfos( currHost = %d  status "
                                      "= %d )",
                                      v.currHost, v.status);
                       });
}

// Both indexes go out as single bytes, host first and block second, and the decoded block replaces
// what the caller's vector held.
bool Feature1815HostsInfos::GetHostBlock(std::int16_t hostIndex, std::int16_t blockIndex,
                                         std::vector<Byte>* block) {
    return get_decoded(codec::functionGetHostBlock,
                       {hosts_info_low_byte(hostIndex), hosts_info_low_byte(blockIndex)},
                       Cached::No, codec::decodeBlock,
                       [&](const std::vector<Byte>& v) { store_out(block, v); });
}

// Fetches one piece of the name, starting at offset. How many bytes come back is up to the answer,
// so a caller that wants the whole name must advance by the size of the chunk received, as
// GetHostFriendlyName does.
bool Feature1815HostsInfos::GetHostFriendlyNameChunk(std::int16_t hostIndex, std::int16_t offset,
                                                     std::vector<Byte>* chunk) {
    std::vector<Byte> payload;
    if (!sendFeatureCommand(codec::functionGetHostFriendlyNameChunk,
                            {hosts_info_low_byte(hostIndex), hosts_info_low_byte(offset)}, payload,
                            Cached::No))
        return false;
    // Too short for its head: false, and the request's own last error stands.
    const auto decoded = codec::decodeNameChunk(payload);
    if (!decoded)
        return false;
    store_out(chunk, *decoded);
    return true;
}

// Returns the name from the cache when allowed and present; otherwise it asks for the length,
// collects chunks until that length is reached, and stores the result. name is written only on
// success. Passing useCache as false forces a fresh read, whose result is still cached for later
// calls.
bool Feature1815HostsInfos::GetHostFriendlyName(std::int16_t hostIndex, std::string* name,
                                                bool useCache) {
    // The host number indexes the cache arrays below, so it must lie from 0 to cachedNames - 1
    // before it is turned into an unsigned slot.
    if (hostIndex < 0 || hostIndex >= codec::cachedNames)
        return false;
    const auto slot = static_cast<std::size_t>(hostIndex);
    std::string found;
    bool cached = false;
    {
        // The lock covers only the cache lookup and is released before any device request, so a
        // slow device does not hold up other users of the cache. Two threads that both miss will
        // both fetch, and the later store stands.
        std::lock_guard<std::mutex> lock(m_names_mutex);
        if (!useCache) {
            // The old entry is dropped before the new read starts. If that read fails, the slot
            // stays invalid and the next call asks the device again instead of returning the old
            // name.
            m_name_valid[slot] = false;
            m_names[slot].clear();
        }
        // A separate flag marks validity because an empty string can be a real cached name, namely
        // when the device reports length 0.
        cached = m_name_valid[slot];
        if (cached)
            found = m_names[slot];
    }
    if (!cached) {
        std::int16_t described = -1, length = 0;
        if (!GetHostInfos(hostIndex, &described, nullptr, nullptr, nullptr, &length, nullptr))
            return false;
        // The chunks are this host's; an answer about another host would put its name here.
        if (described != hostIndex) {
            xlog_print(k_tag, xlog_level_warning,
                       "devio::Feature1815HostsInfos::GetHostFriendlyName",
                       "asked for host %d, the answer describes host %d: nothing kept", hostIndex,
                       described);
            // The request itself succeeded, so the error for the mismatch has to be set here.
            set_last_error(ErrorCode::CommandResponseInvalid);
            return false;
        }
        std::int16_t total = 0;
        // Each turn advances by the bytes actually received. With length 30 and chunks of 14, the
        // offsets are 0, 14 and 28, and total ends at 42. A length of 0 skips the loop and gives
        // an empty name.
        while (total < length) {
            std::vector<Byte> chunk;
            if (!GetHostFriendlyNameChunk(hostIndex, static_cast<std::int16_t>(total % 256),
                                          &chunk))
                return false;
            // An empty chunk would leave total unchanged and the loop would ask for the same
            // offset forever.
            if (chunk.empty()) {
                set_last_error(ErrorCode::NameTruncated);
                return false;
            }
            found.append(chunk.begin(), chunk.end());
            total = static_cast<std::int16_t>(total + static_cast<std::int16_t>(chunk.size()));
        }
        // The last chunk may run past the end of the name. In the example above, the 42 collected
        // bytes are cut back to 30.
        found.resize(static_cast<std::size_t>(length));
        // Reached only with a complete name, since every failure above returns first. Text and
        // flag change under one lock, so no reader sees a valid flag with the old text.
        std::lock_guard<std::mutex> lock(m_names_mutex);
        m_names[slot] = found;
        m_name_valid[slot] = true;
    }
    store_out(name, found);
    xlog_print(k_tag, xlog_level_info, "devio::Feature1815HostsInfos::GetHostFriendlyName",
               "Feature1815HostsInfos::GetHostFriendlyName( hostIndex = %d,  *name = %s )",
               hostIndex, found.c_str());
    return true;
}

bool Feature1815HostsInfos::SetHostFriendlyNameChunk(std::int16_t hostIndex, std::int16_t offset,
                                                     std::vector<Byte> chunk) {
    // A chunk without bytes has nothing to write, so it is refused before the host is checked and
    // before anything is sent.
    if (chunk.empty()) {
        set_last_error(ErrorCode::Vxl20InvalidArgument);
        return false;
    }
    Byte host = 0;
    if (!hosts_info_setter_host(hostIndex, "devio::Feature1815HostsInfos::SetHostFriendlyNameChunk",
                                host))
        return false;
    return send_plain(codec::functionSetHostFriendlyNameChunk,
                      codec::setNameChunkParams(host, offset, chunk));
}

bool Feature1815HostsInfos::SendFunction5(std::int16_t hostIndex, std::int16_t value) {
    Byte host = 0;
    if (!hosts_info_setter_host(hostIndex, "devio::Feature1815HostsInfos::SendFunction5", host))
        return false;
    // Only the host is range-checked. value is cut to its low byte, so 256 goes out as 0.
    return send_plain(codec::functionSendFunction5, {host, hosts_info_low_byte(value)});
}

bool Feature1815HostsInfos::SendFunction6(std::int16_t hostIndex) {
    Byte host = 0;
    if (!hosts_info_setter_host(hostIndex, "devio::Feature1815HostsInfos::SendFunction6", host))
        return false;
    return send_plain(codec::functionSendFunction6, {host});
}

bool Feature1815HostsInfos::GetHostOSVersion(std::int16_t hostIndex, std::int16_t* hostIndexOut,
                                             std::int16_t* OSType, std::int32_t* OSMajorVersion,
                                             std::int32_t* OSMinorVersion,
                                             std::int32_t* OSPatchVersion) {
    // hostIndexOut is the host named in the answer, which lets the caller compare it with the one
    // requested; the two are not compared here.
    return get_decoded(codec::functionGetHostOSVersion, {hosts_info_low_byte(hostIndex)},
                       Cached::No, codec::decodeOSVersion, [&](const codec::OSVersion& v) {
                           store_out(hostIndexOut, v.hostIndex);
                           store_out(OSType, v.type);
                           store_out(OSMajorVersion, v.major);
                           store_out(OSMinorVersion, v.minor);
                           store_out(OSPatchVersion, v.patch);
                           xlog_print(k_tag, xlog_level_info,
                                      "devio::Feature1815HostsInfos::GetHostOSVersion",
                                      "Feature1815HostsInfos::GetHostOSVersion( *hostIndexOut = "
                                      "%d, *OSType = %d, *OSMajorVersion = %d, *OSMinorVersion = "
                                      "%d, *OSPatchVersion = %d )",
                                      v.hostIndex, v.type, v.major, v.minor, v.patch);
                       });
}

// The host is checked first, and the codec then lays out the type and the three version numbers.
bool Feature1815HostsInfos::SetHostOSVersion(std::int16_t hostIndex, std::int16_t OSType,
                                             std::int32_t OSMajorVersion,
                                             std::int32_t OSMinorVersion,
                                             std::int32_t OSPatchVersion) {
    Byte host = 0;
    if (!hosts_info_setter_host(hostIndex, "devio::Feature1815HostsInfos::SetHostOSVersion", host))
        return false;
    return send_plain(codec::functionSetHostOSVersion,
                      codec::setOSVersionParams(host, OSType,
                                                static_cast<std::uint32_t>(OSMajorVersion),
                                                static_cast<std::uint32_t>(OSMinorVersion),
                                                static_cast<std::uint32_t>(OSPatchVersion)));
}

} // namespace devio
