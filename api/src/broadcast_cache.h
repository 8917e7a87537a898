#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <ombi/router/request.h>

namespace ombi::api {

// The frame of one broadcast in each protocol, encoded once however many clients get it.
class broadcast_cache {
public:
    // The frame of the request's envelope under `protocol`; empty when it cannot be encoded.
    std::vector<std::uint8_t> frame_for(const ombi::router::request_ptr& r,
                                        const std::string& protocol);

private:
    std::mutex mutex_;
    std::weak_ptr<ombi::router::request> current_;
    std::map<std::string, std::vector<std::uint8_t>> frames_;
};

} // namespace ombi::api
