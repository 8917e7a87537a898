#pragma once

#include <string>

#include "ombi/ferrin/options.h"

// One run's validated request: the options with their defaults filled in, the check that an
// update has everything it needs, and every name the run uses on the wire and on disk.

namespace ferrin {

// The update service used when /serverHost is missing or empty: deployment value
// "updates.server_host", else the loopback default below.
inline constexpr const char* default_update_service_url = "http://127.0.0.1:19082";
std::string default_update_service();

// Percent-encodes every byte but the unreserved ones (letters, digits, "-", ".", "_", "~").
std::string percent_encode(const std::string& text);

class IFerrinRequest {
public:
    virtual const RequestOptions& getOptions() const = 0;
    virtual bool isValid() const = 0;
    virtual ~IFerrinRequest() = default;
    virtual std::string getUrlPath() const = 0;
    virtual std::string getQueryString() const = 0;
    virtual std::string getPayloadFileName() const = 0;
    virtual std::string getLocalPayloadPath() const = 0;
    virtual std::string getCopyPayloadPath() const = 0;
};

class FerrinRequest : public IFerrinRequest {
public:
    // Switches logging on or off with options.releaseLogEnable.
    explicit FerrinRequest(RequestOptions options,
                           const std::string& default_service = default_update_service());

    const RequestOptions& getOptions() const override { return options_; }
    bool isValid() const override;
    std::string getUrlPath() const override;
    std::string getQueryString() const override;
    std::string getPayloadFileName() const override;
    std::string getLocalPayloadPath() const override;
    std::string getCopyPayloadPath() const override;

private:
    RequestOptions options_;
};

} // namespace ferrin
