/*
 * Maps a protocol and numeric feature id to the function that builds the feature object, and a
 * protocol and interface type back to that id. create_feature asks the shared factory first and,
 * when that yields nothing, builds a plain Feature from the same arguments. The factory fills
 * itself the first time instance() runs, so callers can look things up without registering first.
 * Its tables are read without a lock, so registration has to be finished before other threads use
 * them.
 */
#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <utility>

#include "devio/core/device_interface.h"
#include "devio/core/feature.h"
#include "devio/log/xlog.h"
#include "devio/runtime/exceptions.h"
#include "feature_table.h"

namespace devio {

namespace {

constexpr const char* k_tag = "Feature";

// A macro rather than a function, so that __PRETTY_FUNCTION__ names the method that logs.
#define REGISTRY_LOG(level, ...) xlog_print(k_tag, level, __PRETTY_FUNCTION__, __VA_ARGS__)

const char* name_of(int protocol) {
    return Feature::protocol_name(static_cast<ProtocolType>(protocol));
}

} // namespace

std::string readable_type_name(const std::type_info& type) {
    int status = 0;
    // __cxa_demangle returns a malloc'ed buffer that the caller owns, hence std::free as the
    // deleter. If demangling fails, the raw type name is returned instead.
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    return status == 0 && demangled ? std::string(demangled.get()) : std::string(type.name());
}

void Feature::FeatureFactory::register_feature(const std::type_info& interfaceType, int featureId,
                                               Creator creator, int protocol) {
    REGISTRY_LOG(xlog_level_info, "registering feature id 0x%04x protocol %s with type %s",
                 featureId, name_of(protocol), readable_type_name(interfaceType).c_str());
    // operator[] creates the inner table when a protocol is registered for the first time; the
    // lookups use find, so asking for an unknown protocol adds nothing.
    m_creators[protocol].emplace(featureId, std::move(creator));
    m_ids[protocol].emplace(std::type_index(interfaceType), featureId);
}

// An unknown type is an exception here, whereas create reports an unknown id with a null pointer,
// which create_feature relies on for its fallback.
int Feature::FeatureFactory::id_from_type(int protocol, const std::type_info& interfaceType) const {
    auto byProtocol = m_ids.find(protocol);
    if (byProtocol != m_ids.end()) {
        auto found = byProtocol->second.find(std::type_index(interfaceType));
        if (found != byProtocol->second.end())
            return found->second;
    }
    REGISTRY_LOG(xlog_level_info, "could not find feature with protocol %s and type %s",
                 name_of(protocol), readable_type_name(interfaceType).c_str());
    throw DevioExceptionFeatureNotPresent();
}

std::shared_ptr<IFeature> Feature::FeatureFactory::create(int featureId, Byte featureIndex,
                                                          std::shared_ptr<IDevice> device,
                                                          ProtocolType protocol) const {
    auto byProtocol = m_creators.find(protocol);
    if (byProtocol == m_creators.end())
        return nullptr;
    auto found = byProtocol->second.find(featureId);
    if (found == byProtocol->second.end())
        return nullptr;
    return found->second(featureId, featureIndex, std::move(device), protocol);
}

std::vector<int> Feature::FeatureFactory::registered_ids(int protocol) const {
    std::vector<int> ids;
    auto byProtocol = m_creators.find(protocol);
    if (byProtocol != m_creators.end())
        for (const auto& entry : byProtocol->second)
            ids.push_back(entry.first);
    return ids;
}

Feature::FeatureFactory& Feature::FeatureFactory::instance() {
    // Filled on first use rather than by one static initialiser per class: the order of
    // initialisers across files is unspecified, and the linker drops an object file of a
    // static library that nothing refers to, registrar and all.
    static FeatureFactory* registry = [] {
        // Never deleted, so the registry stays usable while other static objects are being
        // destroyed. The table function gets the object as an argument because calling instance()
        // from inside this initialiser would re-enter it.
        auto* made = new FeatureFactory;
        register_startup_features(*made);
        return made;
    }();
    return *registry;
}

std::shared_ptr<IFeature> Feature::create_feature(int featureId, Byte featureIndex,
                                                  std::shared_ptr<IDevice> device,
                                                  ProtocolType protocol) {
    const unsigned pid = device ? device->pid() : 0;
    // The device is copied into this call, not moved, because the generic fallback below still
    // needs it.
    std::shared_ptr<IFeature> made =
        FeatureFactory::instance().create(featureId, featureIndex, device, protocol);
    if (made) {
        // typeid needs the object, not the shared_ptr, to report the concrete class.
        const IFeature& object = *made;
        REGISTRY_LOG(xlog_level_info,
                     "for pid 0x%04x index %d feature id 0x%04x protocol %s found type %s", pid,
                     featureIndex, featureId, protocol_name(protocol),
                     readable_type_name(typeid(object)).c_str());
        return made;
    }
    REGISTRY_LOG(xlog_level_info,
                 "for pid 0x%04x index %d feature id 0x%04x protocol %s could not find "
                 "registered type, creating generic feature",
                 pid, featureIndex, featureId, protocol_name(protocol));
    return std::make_shared<Feature>(featureId, featureIndex, std::move(device), protocol);
}

} // namespace devio
