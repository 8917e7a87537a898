/*
 * Keeps a list of the device's firmware properties and moves their names, limits and values
 * between device and memory. LoadProperties asks for the count, then creates and queries one
 * property object for each id; afterwards change reports update those objects and notify their
 * subscribers. A property sends nothing itself: its setters and send methods call the owning
 * feature, which does the exchange and calls back into the property to read or write the value
 * bytes. Each property guards its fields with its own mutex, and the feature guards the list with
 * another.
 */
#include "devio/features/feature_1f1f_firmware_properties.h"

#include <cstdio>
#include <cstring>
#include <limits>

#include "devio/features/firmware_properties_codec.h"
#include "devio/log/xlog.h"
#include "devio/runtime/error_code.h"
#include "devio/runtime/last_error.h"

namespace devio {

namespace {
constexpr const char* k_tag = "Feature1F1FFirmwareProperties";
namespace codec = firmware_properties;

// Reinterprets the bits and does not convert the number: with IEEE 754 floats 0x3F800000 gives
// 1.0, where a cast would give 1065353216.0. Copying with memcpy avoids the undefined behaviour of
// reading through a cast pointer.
float properties_float_of(std::uint32_t bits) {
    float f = 0;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

std::uint32_t properties_bits_of(float f) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}
} // namespace

// The property.

Feature1F1FFirmwareProperty::Feature1F1FFirmwareProperty(
    std::weak_ptr<IFeature1F1FFirmwareProperties> owner, std::int32_t id)
    : m_owner(std::move(owner)), m_id(id) {}

Feature1F1FFirmwareProperty::~Feature1F1FFirmwareProperty() = default;

// The feature's list holds the properties by shared_ptr, so the link back is weak; a strong one
// would form a cycle and neither side would be freed. The returned pointer keeps the feature alive
// for the duration of the caller's call. If the feature is already gone, the result is null and
// the last error says DeviceRemoved.
std::shared_ptr<IFeature1F1FFirmwareProperties> Feature1F1FFirmwareProperty::owner_or_fail() {
    std::shared_ptr<IFeature1F1FFirmwareProperties> owner = m_owner.lock();
    if (!owner)
        set_last_error(ErrorCode::DeviceRemoved);
    return owner;
}

void Feature1F1FFirmwareProperty::NotifyChanged() {
    Producer<IIFeature1F1FFirmwareProperty::Notification>::produce(
        [](IIFeature1F1FFirmwareProperty::Notification* n) { n->onPropertyChanged(); },
        "IFeature1F1FFirmwareProperty::Notification::onPropertyChanged");
}

// Needs no lock, unlike the getters below: the id is set in the constructor and the methods here
// do not change it.
std::int32_t Feature1F1FFirmwareProperty::GetId() {
    return m_id;
}

std::string Feature1F1FFirmwareProperty::GetName() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_name;
}

bool Feature1F1FFirmwareProperty::GetInfoFlag1() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_flag1;
}

bool Feature1F1FFirmwareProperty::GetInfoFlag7() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_flag7;
}

std::int32_t Feature1F1FFirmwareProperty::GetSize() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_size;
}

bool Feature1F1FFirmwareProperty::GetInfoFlag() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_extraFlag;
}

bool Feature1F1FFirmwareProperty::SendFunction5() {
    const auto owner = owner_or_fail();
    return owner && owner->SendPropertyFunction5(this);
}

bool Feature1F1FFirmwareProperty::SendFunction6() {
    const auto owner = owner_or_fail();
    return owner && owner->SendPropertyFunction6(this);
}

bool Feature1F1FFirmwareProperty::IsInteger() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_isInteger;
}

std::int32_t Feature1F1FFirmwareProperty::GetIntValue() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_intValue;
}

std::int32_t Feature1F1FFirmwareProperty::GetIntMin() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_intMin;
}

std::int32_t Feature1F1FFirmwareProperty::GetIntMax() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_intMax;
}

bool Feature1F1FFirmwareProperty::SetIntValue(std::int32_t value) {
    {
        // The inner block releases the mutex before the owner is called. SetPropertyValue comes
        // back through WriteValue and ReadValue, which lock the same non-recursive mutex, so
        // holding it here would deadlock.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_intValue = value;
    }
    const auto owner = owner_or_fail();
    return owner && owner->SetPropertyValue(this);
}

bool Feature1F1FFirmwareProperty::IsFloat() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_isFloat;
}

float Feature1F1FFirmwareProperty::GetFloatValue() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_floatValue;
}

float Feature1F1FFirmwareProperty::GetFloatMin() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_floatMin;
}

float Feature1F1FFirmwareProperty::GetFloatMax() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_floatMax;
}

bool Feature1F1FFirmwareProperty::SetFloatValue(float value) {
    {
        // Scoped for the same reason as in SetIntValue: the owner calls back into methods that
        // take this mutex.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_floatValue = value;
    }
    const auto owner = owner_or_fail();
    return owner && owner->SetPropertyValue(this);
}

void Feature1F1FFirmwareProperty::SetName(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_name = name;
}

// Unpacks the type byte: the low four bits are the size and bits 4 to 6 the kind, while bit 7 is
// masked out. For example, 0x14 gives size 4 and kind 1, a float, and 0x84 gives size 4 and kind
// 0, an integer. Other kinds set neither flag, and the value methods then do nothing. It must run
// before SetLimits, which depends on the type flags and m_hasLimits.
std::int32_t Feature1F1FFirmwareProperty::SetInfo(bool flag1, bool flag7, bool hasLimits,
                                                  Byte type) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_flag1 = flag1;
    m_flag7 = flag7;
    m_hasLimits = hasLimits;
    m_type = type;
    m_size = type & 0x0F;
    const int kind = type >> 4 & 0x07;
    // The type flags are only ever set, never cleared.
    if (kind == 0)
        m_isInteger = true;
    else if (kind == 1)
        m_isFloat = true;
    return m_size;
}

// Expects the current value at offset 0 and, when m_hasLimits is set, the minimum at 4 and the
// maximum at 8. Integer is tested first here and in ReadValue and WriteValue, so it wins if both
// type flags are set.
void Feature1F1FFirmwareProperty::SetLimits(std::vector<Byte> bytes) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_isInteger) {
        m_intValue = static_cast<std::int32_t>(codec::valueAt(bytes, 0));
        if (m_hasLimits) {
            m_intMin = static_cast<std::int32_t>(codec::valueAt(bytes, 4));
            m_intMax = static_cast<std::int32_t>(codec::valueAt(bytes, 8));
        } else {
            // Without limits from the device the full range of the type is used. The flag is then
            // set because the fields now hold usable limits; the next SetInfo overwrites it with
            // what the device says.
            m_intMin = std::numeric_limits<std::int32_t>::min();
            m_intMax = std::numeric_limits<std::int32_t>::max();
            m_hasLimits = true;
        }
        // Copied so that the mutex can be released before printing, which keeps slow output from
        // blocking other users of the property.
        const std::int32_t v = m_intValue, lo = m_intMin, hi = m_intMax;
        lock.unlock();
        std::printf("cmm: %d %d %d\n", v, lo, hi);
    } else if (m_isFloat) {
        m_floatValue = properties_float_of(codec::valueAt(bytes, 0));
        if (m_hasLimits) {
            m_floatMin = properties_float_of(codec::valueAt(bytes, 4));
            m_floatMax = properties_float_of(codec::valueAt(bytes, 8));
        } else {
            // The lowest float is -max(); numeric_limits<float>::min() is the smallest positive
            // normal value, not the most negative one.
            m_floatMin = -std::numeric_limits<float>::max();
            m_floatMax = std::numeric_limits<float>::max();
            m_hasLimits = true;
        }
    }
}

// The offset lets one method serve two layouts: command answers carry the value at offset 2, while
// entries of a change report start with it at 0.
void Feature1F1FFirmwareProperty::ReadValue(const std::vector<Byte>& bytes, std::size_t offset) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_isInteger)
        m_intValue = static_cast<std::int32_t>(codec::valueAt(bytes, offset));
    else if (m_isFloat)
        m_floatValue = properties_float_of(codec::valueAt(bytes, offset));
}

// Writes the stored value in place. For a property that is neither integer nor float the buffer
// stays as the caller filled it.
void Feature1F1FFirmwareProperty::WriteValue(std::vector<Byte>& bytes, std::size_t offset) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_isInteger)
        codec::putValue(bytes, offset, static_cast<std::uint32_t>(m_intValue));
    else if (m_isFloat)
        codec::putValue(bytes, offset, properties_bits_of(m_floatValue));
}

// The feature.

Feature1F1FFirmwareProperties::Feature1F1FFirmwareProperties(int featureId, Byte featureIndex,
                                                             std::shared_ptr<IDevice> device,
                                                             ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature1F1FFirmwareProperties::~Feature1F1FFirmwareProperties() = default;

bool Feature1F1FFirmwareProperties::GetCount(std::int32_t* count) {
    std::vector<Byte> payload;
    if (!sendFeatureCommand(codec::functionGetCount, {}, payload, Cached::No))
        return false;
    // The count is the first byte of the answer, so it lies between 0 and 255 and an empty answer
    // has none to give.
    if (payload.empty()) {
        set_last_error(ErrorCode::CommandResponseTooShort);
        return false;
    }
    store_out(count, payload[0]);
    xlog_print(k_tag, xlog_level_info, "devio::Feature1F1FFirmwareProperties::GetCount",
               "Feature1F1FFirmwareProperties::GetCount(*count = %d)", payload[0]);
    return true;
}

// Common path of the commands about one property. It returns true when the send succeeded, the
// answer has at least answerLength bytes and its first byte matches the low byte of the property's
// id. Callers must check the result before they store anything from the payload. The property must
// not be null, which the callers test first.
bool Feature1F1FFirmwareProperties::property_exchange(IFeature1F1FFirmwareProperty* property,
                                                      Byte function,
                                                      const std::vector<Byte>& params,
                                                      std::vector<Byte>& payload) {
    if (!sendFeatureCommand(function, params, payload, Cached::No))
        return false;
    if (payload.size() < codec::answerLength) {
        set_last_error(ErrorCode::CommandResponseTooShort);
        return false;
    }
    // An answer about another property changes nothing.
    return payload[0] == static_cast<Byte>(property->GetId() & 0xFF);
}

bool Feature1F1FFirmwareProperties::GetPropertyInfo(IFeature1F1FFirmwareProperty* property) {
    if (!property)
        return false;
    std::vector<Byte> payload;
    if (!property_exchange(property, codec::functionGetInfo,
                           codec::idParams(property->GetId(), codec::functionGetInfo), payload))
        return false;
    const auto info = codec::decodeInfo(payload);
    if (!info)
        return false;
    // SetInfo goes first because SetLimits reads the type and limit flags it stores.
    property->SetInfo(info->flag1, info->flag7, info->hasLimits, info->type);
    // The value block starts after the first three bytes, so offsets 0, 4 and 8 in SetLimits are
    // bytes 3, 7 and 11 of the answer.
    property->SetLimits(std::vector<Byte>(payload.begin() + 3, payload.end()));
    return true;
}

bool Feature1F1FFirmwareProperties::GetPropertyName(IFeature1F1FFirmwareProperty* property) {
    if (!property)
        return false;
    std::vector<Byte> payload;
    if (!property_exchange(property, codec::functionGetName,
                           codec::idParams(property->GetId(), codec::functionGetName), payload))
        return false;
    const auto name = codec::decodeName(payload);
    if (!name)
        return false;
    property->SetName(*name);
    return true;
}

bool Feature1F1FFirmwareProperties::GetPropertyValue(IFeature1F1FFirmwareProperty* property) {
    if (!property)
        return false;
    std::vector<Byte> payload;
    if (!property_exchange(property, codec::functionGetValue,
                           codec::idParams(property->GetId(), codec::functionGetValue), payload))
        return false;
    property->ReadValue(payload, 2);
    return true;
}

bool Feature1F1FFirmwareProperties::SetPropertyValue(IFeature1F1FFirmwareProperty* property) {
    if (!property)
        return false;
    // Byte 0 is the id, byte 1 is 0x04, the value starts at byte 2 and byte 6 is 0xFF. Bytes not
    // written stay 0. Byte 6 is filled after WriteValue, so it holds 0xFF whatever WriteValue put
    // in the buffer.
    std::vector<Byte> params(codec::answerLength, 0);
    params[0] = static_cast<Byte>(property->GetId() & 0xFF);
    params[1] = 0x04;
    property->WriteValue(params, 2);
    params[6] = 0xFF;
    std::vector<Byte> payload;
    if (!property_exchange(property, codec::functionSetValue, params, payload))
        return false;
    // The value in the answer replaces the stored one, so the property ends up with what the
    // device reports and not simply what was asked for.
    property->ReadValue(payload, 2);
    return true;
}

bool Feature1F1FFirmwareProperties::SendPropertyFunction5(IFeature1F1FFirmwareProperty* property) {
    if (!property)
        return false;
    std::vector<Byte> payload;
    return property_exchange(property, codec::functionSend5,
                             codec::idParams(property->GetId(), codec::functionSend5), payload);
}

bool Feature1F1FFirmwareProperties::SendPropertyFunction6(IFeature1F1FFirmwareProperty* property) {
    if (!property)
        return false;
    std::vector<Byte> payload;
    return property_exchange(property, codec::functionSend6,
                             codec::idParams(property->GetId(), codec::functionSend6), payload);
}

// Rebuilds the list from the device. List index and property id are the same number: a count of 3
// creates ids 0, 1 and 2 in slots 0, 1 and 2, and onFeatureReport relies on this to look
// properties up. A failure part way returns false and leaves the slots filled so far in place. A
// count of 0 succeeds with an empty list.
bool Feature1F1FFirmwareProperties::LoadProperties() {
    std::int32_t count = 0;
    if (!GetCount(&count))
        return false;
    std::printf("props: %d\n", count);
    const auto self = std::static_pointer_cast<Feature1F1FFirmwareProperties>(feature_self());
    const std::weak_ptr<IFeature1F1FFirmwareProperties> owner =
        std::static_pointer_cast<IFeature1F1FFirmwareProperties>(self);
    {
        std::lock_guard<std::mutex> lock(m_list_mutex);
        // Slots added by growing the list are null until the loop reaches them, so readers of the
        // list must expect null entries. Slots that already existed keep their old property until
        // it is replaced.
        m_properties.resize(static_cast<std::size_t>(count));
    }
    for (std::int32_t i = 0; i < count; ++i) {
        auto property = std::make_shared<Feature1F1FFirmwareProperty>(owner, i);
        {
            // The lock covers just the slot update and is free again during the device exchanges
            // below, so readers of the list and change reports need not wait for them.
            std::lock_guard<std::mutex> lock(m_list_mutex);
            // Another load may have shortened the list meanwhile.
            if (static_cast<std::size_t>(i) >= m_properties.size())
                return false;
            m_properties[static_cast<std::size_t>(i)] = property;
        }
        // The local shared_ptr keeps the property alive through both calls, even if another load
        // replaces its slot in the meantime.
        if (!GetPropertyName(property.get()) || !GetPropertyInfo(property.get()))
            return false;
    }
    return true;
}

// Gives the length of the loaded list without asking the device; GetCount does that. During a load
// the number includes slots that are still null.
std::uint64_t Feature1F1FFirmwareProperties::GetPropertyCount() {
    std::lock_guard<std::mutex> lock(m_list_mutex);
    return m_properties.size();
}

// Null means either an index past the end or a slot that a load has not filled yet.
std::shared_ptr<IFeature1F1FFirmwareProperty>
Feature1F1FFirmwareProperties::GetProperty(std::uint32_t index) {
    std::lock_guard<std::mutex> lock(m_list_mutex);
    if (index >= m_properties.size())
        return nullptr;
    return m_properties[index];
}

void Feature1F1FFirmwareProperties::onFeatureReport(int function,
                                                    const std::vector<Byte>& payload) {
    if (function != codec::eventChange)
        return;
    std::vector<std::shared_ptr<IFeature1F1FFirmwareProperty>> changed;
    {
        std::lock_guard<std::mutex> lock(m_list_mutex);
        // The codec needs the size of each value to split the report, and the callback supplies it
        // by id, or nullopt if no property is loaded there. GetSize and ReadValue take the
        // property's mutex while the list mutex is held, so the order is list first, then
        // property; taking them the other way round elsewhere could deadlock.
        const auto entries =
            codec::changeEntries(payload, [&](Byte id) -> std::optional<std::size_t> {
                if (id >= m_properties.size() || !m_properties[id])
                    return std::nullopt;
                return static_cast<std::size_t>(m_properties[id]->GetSize());
            });
        for (const codec::ChangeEntry& e : entries) {
            const auto& property = m_properties[e.id];
            property->ReadValue(e.value, 0);
            // Copying the shared_ptr keeps the property alive for the notification even if the
            // list changes once the lock is gone. One notification follows for each entry, so a
            // property with two entries is announced twice.
            changed.push_back(property);
        }
    }
    // Told outside the lock: a subscriber may look the list up again.
    for (const auto& property : changed)
        property->NotifyChanged();
}

} // namespace devio
