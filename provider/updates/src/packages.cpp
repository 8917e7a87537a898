#include "ombi/updates/packages.h"

#include <cstdio>

#include <ombi/util/app_config.h>

namespace ombi::updater::packages {

namespace {

// The application's version as the update service knows it: its first three numbers
// ("1.2.6024" of "1.2.6024.0").
std::string packages_app_version() {
    const std::string full = ombi::app_config::app_version();
    std::size_t end = std::string::npos;
    for (int dots = 0; dots < 3; ++dots) {
        end = full.find('.', end == std::string::npos ? 0 : end + 1);
        if (end == std::string::npos)
            return full;
    }
    return full.substr(0, end);
}

} // namespace

bool iupdate_policy::equals(const icomparable& other) const {
    const auto* policy_part = dynamic_cast<const iupdate_policy*>(&other);
    return policy_part && policy_part->policy() == policy();
}

bool software_package_result_code_set::equals(const icomparable& other) const {
    const auto* codes = dynamic_cast<const software_package_result_code_set*>(&other);
    return codes && codes->success() == success() && codes->cancel() == cancel() &&
           codes->failure() == failure();
}

software_package_description::software_package_description(std::string product_version,
                                                           std::vector<std::uint32_t> device_ids)
    : product_version_(std::move(product_version)), device_ids_(std::move(device_ids)) {}

std::string software_package_description::brand() const {
    return "ombrisk";
}
std::string software_package_description::bu() const {
    return "peripharo";
}
std::string software_package_description::app_name() const {
    return "ombiquen";
}
std::string software_package_description::app_version() const {
    return packages_app_version();
}
std::string software_package_description::product_version() const {
    return product_version_;
}
std::string software_package_description::product_extension() const {
    return "exe";
}
std::string software_package_description::copy_folder() const {
    return "";
}
std::string software_package_description::success() const {
    return "0";
}
std::string software_package_description::cancel() const {
    return "";
}
std::string software_package_description::failure() const {
    return ">0";
}

std::vector<std::string> software_package_description::query_strings() const {
    std::vector<std::string> texts;
    texts.reserve(device_ids_.size());
    for (std::size_t i = 0; i < device_ids_.size(); ++i) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(device_ids_[i]));
        texts.push_back("qrd" + std::to_string(i + 1) + "=" + hex);
    }
    return texts;
}

bool software_package_description::equals(const icomparable& other) const {
    const auto* o = dynamic_cast<const isoftware_package_description*>(&other);
    if (!o)
        return false;
    if (o->brand() != brand() || o->bu() != bu() || o->app_name() != app_name() ||
        o->app_version() != app_version() || o->product_name() != product_name() ||
        o->product_version() != product_version() || o->product_extension() != product_extension())
        return false;
    if (o->kind() != kind() || o->rank() != rank() || o->copy_folder() != copy_folder())
        return false;
    if (!software_package_result_code_set::equals(other))
        return false;
    if (!iupdate_policy::equals(other))
        return false;
    return o->query_strings() == query_strings();
}

wemb_app_package_description::wemb_app_package_description(std::vector<std::uint32_t> device_ids)
    : software_package_description(packages_app_version(), std::move(device_ids)) {}

wemb_app_package_description::wemb_app_package_description(std::string product_version,
                                                           std::vector<std::uint32_t> device_ids)
    : software_package_description(std::move(product_version), std::move(device_ids)) {}

std::string wemb_app_package_description::product_name() const {
    return "ombiquen";
}
std::int32_t wemb_app_package_description::kind() const {
    return kind_application;
}
std::int32_t wemb_app_package_description::rank() const {
    return 0;
}
std::int32_t wemb_app_package_description::policy() const {
    return 0;
}

bool wemb_app_package_description::equals(const icomparable& other) const {
    return dynamic_cast<const wemb_app_package_description*>(&other) &&
           software_package_description::equals(other);
}

pending_package_description::pending_package_description(records::pending_updates::_record record)
    : wemb_app_package_description(record.version, {}), record_(std::move(record)) {}

std::string pending_package_description::product_name() const {
    return record_.name;
}
std::string pending_package_description::product_extension() const {
    return record_.extension;
}
std::string pending_package_description::copy_folder() const {
    return record_.path;
}
std::string pending_package_description::success() const {
    return record_.success;
}
std::string pending_package_description::cancel() const {
    return record_.cancel;
}
std::string pending_package_description::failure() const {
    return record_.failure;
}
std::int32_t pending_package_description::kind() const {
    return kind_pending;
}
std::int32_t pending_package_description::rank() const {
    return record_.rank;
}
std::int32_t pending_package_description::policy() const {
    return 0;
}

} // namespace ombi::updater::packages
