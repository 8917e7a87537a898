#pragma once

#include <pugixml.hpp>

namespace ombi::updater {

// Reading and resetting the update manager's XML records.

// A yes/no attribute as the update records and manifests write it: true when its value begins
// with '1', 't', 'T', 'y' or 'Y'; false otherwise, also when it is missing or empty.
inline bool xml_flag(const pugi::xml_node& node, const char* name) {
    const char first = node.attribute(name).value()[0];
    return first == '1' || first == 't' || first == 'T' || first == 'y' || first == 'Y';
}

// Empties `document` to a record file without entries: the declaration (version "1.0",
// encoding "utf-8") and an empty `root` element.
inline void xml_reset_record(pugi::xml_document& document, const char* root) {
    document.reset();
    pugi::xml_node declaration = document.append_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    declaration.append_attribute("encoding") = "utf-8";
    document.append_child(root);
}

} // namespace ombi::updater
