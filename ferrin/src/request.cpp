/*
 * Holds the options of one update request and derives from them the URL path, the query string and
 * the local paths of the payload. The constructor fills in a missing service address and success
 * rule, and isValid checks the fields that the other methods then use without checking them again.
 * Text sent to the service is lower-cased and percent-encoded, while local file names keep their
 * case.
 */
#include "ombi/ferrin/request.h"

#include <utility>

#include <ombi/platform/deployment_config.h>
#include <ombi/platform/known_folders.h>

#include "ombi/ferrin/log.h"

namespace ferrin {

namespace {

constexpr const char* k_server_host_key = "updates.server_host";

// Changes ASCII letters only, so the bytes of a UTF-8 character pass through unchanged whatever
// the locale.
std::string request_lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Joins as path elements: a separator only where the folder does not end with one.
std::string request_join(const std::string& folder, const std::string& name) {
    if (folder.empty())
        return name;
    if (folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

// A name that becomes a path segment and part of a file name must not leave its folder.
bool request_file_name_safe(const std::string& name) {
    // These two contain no separator, so the loop below would let them through. An empty name
    // passes as well; isValid refuses it in an earlier row.
    if (name == "." || name == "..")
        return false;
    for (const char c : name) {
        // Compared as unsigned: where char is signed, UTF-8 bytes from 0x80 up would be negative
        // and be taken for control characters.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7f)
            return false;
    }
    return true;
}

} // namespace

// The built-in address serves both as the fallback of the lookup and as the answer when reading
// the deployment file throws.
std::string default_update_service() {
    try {
        return ombi::platform::deployment_config::instance().get_string(k_server_host_key,
                                                                        default_update_service_url);
    } catch (const std::exception& e) {
        FERRIN_LOG_ERROR << "Cannot read the update service from the deployment file: " << e.what();
        return default_update_service_url;
    }
}

// Works byte by byte: a space becomes "%20" and a UTF-8 "é" becomes "%C3%A9". A '/' is encoded
// too, so a value cannot add a segment to the URL path.
std::string percent_encode(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Unsigned, so that the shift below gives an index from 0 to 15 for bytes from 0x80 up as
        // well.
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                                c == '~';
        if (unreserved) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(hex[byte >> 4]);
            out.push_back(hex[byte & 0x0f]);
        }
    }
    return out;
}

FerrinRequest::FerrinRequest(RequestOptions options, const std::string& default_service)
    : options_(std::move(options)) {
    // Enable(false) turns the log off for the whole process, and Enable(true) does not turn it
    // back on; only set_log_stream sets a stream again.
    Enable(options_.releaseLogEnable);
    if (options_.serverHost.empty())
        options_.serverHost = default_service;
    // Without a success rule, exit code 0 alone counts as success.
    if (options_.success.isEmpty()) {
        options_.success.kind = ResultCodeSet::EQUAL;
        options_.success.N = 0;
    }
}

bool FerrinRequest::isValid() const {
    FERRIN_LOG_INFO << "Begin";
    const RequestOptions& o = options_;
    // Only the first failing row is logged, so the order matters: the rows for empty fields come
    // before the file name rows, which accept an empty name.
    const struct {
        bool fails;
        const char* reason;
    } checks[] = {
        {o.serverHost.empty(), "Server host is empty"},
        {o.bu.empty(), "BU is empty"},
        {o.appName.empty(), "Application name is empty"},
        {o.appVersion.empty(), "Application version is empty"},
        {o.brand.empty(), "Brand is empty"},
        {o.prodName.empty(), "Product name is empty"},
        {o.prodVersion.empty(), "Product version is empty"},
        {o.prodExt.empty(), "Product extension is empty"},
        {o.osFlag.empty(), "OS flag is empty"},
        {o.osBit.empty(), "OS bit is empty"},
        {o.publicKey.empty(), "Public key path is empty"},
        {!o.check && !o.download && !o.execute,
         "Must specify to perform at last one action: check, download, execute"},
        // These become the payload's file name and a folder of the download path.
        {!request_file_name_safe(o.prodName), "Product name is not a file name"},
        {!request_file_name_safe(o.prodVersion), "Product version is not a file name"},
        {!request_file_name_safe(o.prodExt), "Product extension is not a file name"},
        {!request_file_name_safe(o.appName), "Application name is not a file name"},
    };
    for (const auto& check : checks)
        if (check.fails) {
            FERRIN_LOG_ERROR << "End. This Ferrin request IS NOT valid. Reason: " << check.reason;
            return false;
        }
    FERRIN_LOG_INFO << "End. This Ferrin request is valid";
    return true;
}

std::string FerrinRequest::getUrlPath() const {
    const RequestOptions& o = options_;
    std::string path;
    // Lower-cased before encoding; the other way round, the hex digits of "%2F" would be changed
    // to "%2f".
    for (const std::string* segment : {&o.brand, &o.bu, &o.appName, &o.appVersion, &o.prodName,
                                       &o.prodVersion, &o.osFlag, &o.osBit})
        path += percent_encode(request_lower(*segment)) + "/";
    // The product name appears twice, as a folder and in the file name:
    // ".../tool/1.2/linux/64/tool.zip" for "Tool" and "zip".
    path += percent_encode(request_lower(o.prodName + "." + o.prodExt));
    return path;
}

std::string FerrinRequest::getQueryString() const {
    const RequestOptions& o = options_;
    const auto value = [](const std::string& text) { return percent_encode(request_lower(text)); };
    std::string query = "?vrn.uv=10.0.999.0";
    query += "&vrn.han=" + value(o.appName);
    query += "&vrn.hav=" + value(o.appVersion);
    query += "&vrn.hpn=" + value(o.prodName);
    query += "&vrn.hpv=" + value(o.prodVersion);
    query += "&vrn.hpe=" + value(o.prodExt);
    query += "&vrn.uos=" + value(o.osFlag);
    query += "&vrn.ubi=" + value(o.osBit);
    query += "&vrn.uid=" + value(o.uid);
    for (const std::string& extra : o.queryString) {
        // A parameter of its own: its first '=' parts name and value.
        const auto equals = extra.find('=');
        // "A=b=c" becomes "&a=b%3Dc", since only the first '=' stays a separator; "Flag" becomes
        // "&flag".
        if (equals == std::string::npos)
            query += "&" + value(extra);
        else
            query += "&" + value(extra.substr(0, equals)) + "=" + value(extra.substr(equals + 1));
    }
    return query;
}

// Case is kept, unlike in getUrlPath: "Tool", "1.2" and "zip" give "Tool_1.2.zip".
std::string FerrinRequest::getPayloadFileName() const {
    return options_.prodName + "_" + options_.prodVersion + "." + options_.prodExt;
}

std::string FerrinRequest::getLocalPayloadPath() const {
    std::string folder = options_.downloadDirectory;
    // A given download folder is used as it is; the application name and "updater" are added only
    // below the temporary folder.
    if (folder.empty()) {
        std::string temp;
        try {
            temp = ombi::platform::user_temp_dir().string();
        } catch (const std::exception& e) {
            FERRIN_LOG_ERROR << "No temporary folder: " << e.what();
        }
        folder = request_join(request_join(temp, options_.appName), "updater");
    }
    return request_join(folder, getPayloadFileName());
}

std::string FerrinRequest::getCopyPayloadPath() const {
    // An empty result means that no copy folder was given.
    if (options_.copyDirectory.empty())
        return {};
    return options_.copyDirectory + "/" + getPayloadFileName();
}

} // namespace ferrin
