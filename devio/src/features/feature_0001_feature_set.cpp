/*
 * Lists a device's features by asking for their count and then for the id, flags and version at
 * each index. A Brennic++ answer may carry records for the following indexes too; GetFeatureId
 * stores these in m_lookahead and serves later questions from there without asking the device.
 * That table is shared between callers and continuations, so both sides hold m_mutex while they
 * use it. The Now methods wait on the matching future and copy the result out.
 */
#include "devio/features/feature_0001_feature_set.h"

#include <algorithm>
#include <utility>

#include "devio/log/xlog.h"
#include "devio/runtime/immediate_executor.h"

namespace devio {

namespace {

constexpr const char* k_tag = "Feature0001FeatureSet";

#define FEATURE_SET_LOG(level, ...) xlog_print(k_tag, level, __PRETTY_FUNCTION__, __VA_ARGS__)

constexpr int k_get_count = 0;
constexpr int k_get_feature_id = 1;
constexpr std::size_t k_record_length = 4;

// A record is the id, high byte first, then flags and version: 1B 04 40 02 is id 0x1B04,
// software-hidden, version 2. The caller must make sure that four bytes are present from at.
IFeature0001FeatureSet::GetFeatureIdResponse record_at(const std::vector<Byte>& p, std::size_t at) {
    IFeature0001FeatureSet::GetFeatureIdResponse r;
    r.featureId = static_cast<std::uint32_t>(p[at] << 8 | p[at + 1]);
    r.engineeringHidden = (p[at + 2] & 0x20) != 0;
    r.swHidden = (p[at + 2] & 0x40) != 0;
    r.obsolete = (p[at + 2] & 0x80) != 0;
    r.version = p[at + 3];
    return r;
}

} // namespace

Feature0001FeatureSet::Feature0001FeatureSet(int featureId, Byte featureIndex,
                                             std::shared_ptr<IDevice> device, ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature0001FeatureSet::~Feature0001FeatureSet() = default;

IFeature0001FeatureSet::GetCountResponse
Feature0001FeatureSet::DecodeGetCount(const std::vector<Byte>& payload, ProtocolType protocol) {
    GetCountResponse r;
    // An empty payload counts as no features. The test for r.count > 0 further down keeps that
    // zero from becoming -1, while a Brennic++ answer of 20 becomes 19.
    r.count = payload.empty() ? 0 : payload[0];
    // A Brennic++ device counts the root among its features.
    if (protocol == ProtocolBrennicPlusPlus && r.count > 0)
        --r.count;
    return r;
}

Feature0001FeatureSet::FeatureIdRecords
Feature0001FeatureSet::DecodeGetFeatureId(const std::vector<Byte>& payload, ProtocolType protocol) {
    FeatureIdRecords out;
    // Other protocols send one bare record with no count in front, so following stays empty and
    // the table is not filled.
    if (protocol != ProtocolBrennicPlusPlus) {
        out.first = record_at(payload_of_length(payload, k_record_length), 0);
        return out;
    }
    // Brennic++: a record count, then the records, the first answering the question.
    const std::vector<Byte> p =
        payload_of_length(payload, std::max<std::size_t>(payload.size(), 1 + k_record_length));
    const std::size_t count = p[0];
    // Decoded whatever the count says, since the caller needs an answer to its own question; the
    // resized copy guarantees the five bytes this reads.
    out.first = record_at(p, 1);
    // Starts at 1 because record 0 is already taken. With count 4 and 13 bytes, the records at 5
    // and 9 are whole, but the one at 13 would end at 17, so two are kept.
    for (std::size_t i = 1; i < count; ++i) {
        const std::size_t at = 1 + k_record_length * i;
        // Only the records that the device actually sent whole.
        if (at + k_record_length > payload.size())
            break;
        out.following.push_back(record_at(p, at));
    }
    return out;
}

future<IFeature0001FeatureSet::GetCountResponse> Feature0001FeatureSet::GetCount() {
    // Copied into the continuation, which therefore needs no access to this object when the answer
    // arrives.
    const ProtocolType p = protocol();
    future<std::vector<Byte>> answer =
        send(k_get_count, {}, Cached::Yes, nullptr, {}, 0, RequestOptionsNone);
    answer.set_executor(immediate_executor());
    return answer.then(
        [p](future<std::vector<Byte>> done) {
            GetCountResponse r = DecodeGetCount(done.get(), p);
            FEATURE_SET_LOG(xlog_level_info, "Feature0001FeatureSet::GetCount(* count = %d)",
                            r.count);
            return r;
        },
        "decoding Feature0001FeatureSet::GetCountResponse");
}

bool Feature0001FeatureSet::GetCountNow(int* count) {
    GetCountResponse r;
    // A failed wait returns before count is written; count may also be null.
    if (!wait_feature_result(GetCount(), &r))
        return false;
    if (count)
        *count = r.count;
    return true;
}

future<IFeature0001FeatureSet::GetFeatureIdResponse>
Feature0001FeatureSet::GetFeatureId(int featureIndex) {
    const ProtocolType p = protocol();
    if (p == ProtocolBrennicPlusPlus) {
        // The lock covers the lookup alone and ends with this block, before send(), since the
        // continuation takes the same mutex and would block on it if it ran while the lock was
        // held.
        std::lock_guard<std::mutex> lock(m_mutex);
        // A hit stays in the table, so asking again for the same index is answered from it too.
        auto found = m_lookahead.find(featureIndex);
        if (found != m_lookahead.end())
            return make_ready_future(found->second);
    }
    future<std::vector<Byte>> answer = send(k_get_feature_id, {static_cast<Byte>(featureIndex)},
                                            Cached::Yes, nullptr, {}, 0, PingFirst);
    // The decoding writes into this object's table, so it runs only while the object lives.
    answer.set_executor(immediate_executor());
    answer.set_weak_owner(feature_weak_self());
    return answer.then(
        [this, featureIndex, p](future<std::vector<Byte>> done) {
            FeatureIdRecords records = DecodeGetFeatureId(done.get(), p);
            // Taking the mutex is skipped when there is nothing to store, as with a single record.
            if (!records.following.empty()) {
                std::lock_guard<std::mutex> lock(m_mutex);
                // Counts on from the index that was asked: for index 5 with three records, the
                // first answers 5 and the others are stored under 6 and 7. A later answer
                // overwrites an entry with the same index.
                int index = featureIndex;
                for (const GetFeatureIdResponse& r : records.following)
                    m_lookahead[++index] = r;
            }
            const GetFeatureIdResponse& r = records.first;
            FEATURE_SET_LOG(xlog_level_info,
                            "Feature0001FeatureSet::GetFeatureID(featureIndex = %d, *featureID = "
                            "0x%08x, *engineeringHidden = %d, *swHidden = %d, *obsolete = %d, "
                            "*version = %d)",
                            featureIndex, r.featureId, r.engineeringHidden, r.swHidden, r.obsolete,
                            r.version);
            return r;
        },
        "decoding Feature0001FeatureSet::GetFeatureIdResponse");
}

bool Feature0001FeatureSet::GetFeatureIdNow(int featureIndex, std::uint32_t* featureId,
                                            bool* engineeringHidden, bool* swHidden, bool* obsolete,
                                            std::uint32_t* version) {
    GetFeatureIdResponse r;
    // Also succeeds without a new request when the table already holds the index. On failure no
    // output is written, and each pointer may be null.
    if (!wait_feature_result(GetFeatureId(featureIndex), &r))
        return false;
    if (featureId)
        *featureId = r.featureId;
    if (engineeringHidden)
        *engineeringHidden = r.engineeringHidden;
    if (swHidden)
        *swHidden = r.swHidden;
    if (obsolete)
        *obsolete = r.obsolete;
    if (version)
        *version = r.version;
    return true;
}

} // namespace devio
