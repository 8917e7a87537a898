#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ombi/updates/pending_updates.h"

// What an updater run is about: the package's names and versions, the query strings for the
// update service, the copy folder and the exit-code sets by which the updater judges the
// installer. Descriptions are immutable and shared between the request queue, the sessions
// and the calls in flight.

namespace ombi::updater::packages {

class icomparable {
public:
    virtual ~icomparable() = default;
    virtual bool equals(const icomparable& other) const = 0;
};

class iupdate_policy : public virtual icomparable {
public:
    virtual std::int32_t policy() const = 0;
    bool equals(const icomparable& other) const override;
};

class software_package_result_code_set : public virtual icomparable {
public:
    virtual std::string success() const = 0;
    virtual std::string cancel() const = 0;
    virtual std::string failure() const = 0;
    bool equals(const icomparable& other) const override;
};

class isoftware_package_description : public virtual software_package_result_code_set,
                                      public virtual icomparable,
                                      public virtual iupdate_policy {
public:
    virtual std::string brand() const = 0;
    virtual std::string bu() const = 0;
    virtual std::string app_name() const = 0;
    virtual std::string app_version() const = 0;
    virtual std::string product_name() const = 0;
    virtual std::string product_version() const = 0;
    virtual std::string product_extension() const = 0;
    virtual std::vector<std::string> query_strings() const = 0;
    virtual std::int32_t kind() const = 0;
    virtual std::int32_t rank() const = 0;
    virtual std::string copy_folder() const = 0;
    bool equals(const icomparable& other) const override = 0;
};

// Kinds of package: the application's own, and one rebuilt from a pending record (1 is kept
// for firmware packages, which nothing here makes).
inline constexpr std::int32_t kind_application = 0;
inline constexpr std::int32_t kind_pending = 2;

class software_package_description : public isoftware_package_description {
public:
    software_package_description(std::string product_version,
                                 std::vector<std::uint32_t> device_ids);

    std::string brand() const override;
    std::string bu() const override;
    std::string app_name() const override;
    std::string app_version() const override;
    std::string product_version() const override;
    std::string product_extension() const override;
    std::vector<std::string> query_strings() const override;
    std::string copy_folder() const override;
    std::string success() const override;
    std::string cancel() const override;
    std::string failure() const override;
    bool equals(const icomparable& other) const override;

private:
    std::string product_version_;
    std::vector<std::uint32_t> device_ids_;
};

// The application's own package, asked for by "/updates/check_now".
class wemb_app_package_description : public software_package_description {
public:
    explicit wemb_app_package_description(std::vector<std::uint32_t> device_ids);

    std::string product_name() const override;
    std::int32_t kind() const override;
    std::int32_t rank() const override;
    std::int32_t policy() const override;
    bool equals(const icomparable& other) const override;

protected:
    wemb_app_package_description(std::string product_version,
                                 std::vector<std::uint32_t> device_ids);
};

// A downloaded package, rebuilt from its pending record to be installed.
class pending_package_description : public wemb_app_package_description {
public:
    explicit pending_package_description(records::pending_updates::_record record);

    std::string product_name() const override;
    std::string product_extension() const override;
    std::string copy_folder() const override;
    std::string success() const override;
    std::string cancel() const override;
    std::string failure() const override;
    std::int32_t kind() const override;
    std::int32_t rank() const override;
    std::int32_t policy() const override;

    const records::pending_updates::_record& record() const { return record_; }

private:
    records::pending_updates::_record record_;
};

} // namespace ombi::updater::packages
