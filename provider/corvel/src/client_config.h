#pragma once

#include <ombi/corvel/analytic_event.h>

#include <nlohmann/json.hpp>

#include <string>

// The client configuration document: which events and which batch properties may be sent
// while the user has not consented. One per process, filled at the core's start.

namespace ombi::corvel::client_config {

template <typename Document>
class client_config_doc {
public:
    virtual ~client_config_doc() = default;

    // Empties the document in place, keeping its type.
    virtual void clear() {
        switch (doc_.type()) {
        case Document::value_t::object: doc_ = Document::object(); break;
        case Document::value_t::array: doc_ = Document::array(); break;
        case Document::value_t::string: doc_ = ""; break;
        case Document::value_t::boolean: doc_ = false; break;
        case Document::value_t::number_integer:
        case Document::value_t::number_unsigned:
        case Document::value_t::number_float: doc_ = 0; break;
        default: break;
        }
    }
    virtual bool empty() const {
        return doc_.is_null() || ((doc_.is_object() || doc_.is_array()) && doc_.empty());
    }
    virtual void set_document(const Document& doc) { doc_ = doc; }
    virtual void set_document(Document&& doc) {
        doc_ = std::move(doc);
        doc = nullptr;
    }
    virtual bool equals(const Document& doc) const { return doc_ == doc; }
    virtual bool is_unconsented_event(const analytic_event& event) const {
        try {
            const auto& events = doc_.at("unconsented").at("events");
            for (const auto& entry : events) {
                if (!entry.is_object())
                    continue;
                auto cat = entry.find("cat");
                auto id = entry.find("id");
                if (cat == entry.end() || id == entry.end() || !cat->is_string() ||
                    !id->is_string())
                    continue;
                if (cat->template get_ref<const std::string&>() == event.category &&
                    id->template get_ref<const std::string&>() == event.id)
                    return true;
            }
        } catch (const std::exception&) {
        }
        return false;
    }
    const Document& document() const { return doc_; }

private:
    Document doc_;
};

using json_config_doc = client_config_doc<nlohmann::json>;

// The process-wide document, created on first use; `destroy_config_doc` deletes it.
json_config_doc& config_doc();
void destroy_config_doc();

// The built-in configuration text (one line) and its parsed form (null if it did not parse).
const char* default_client_config_text();
nlohmann::json default_client_config();

// The fixed texts the endpoint gives the library as application id and system name.
std::string application_id_text(bool test);
std::string os_name_text();

} // namespace ombi::corvel::client_config
