/*
 * Appends each page and element name pair it is handed to `clicks`, in call order, repeats
 * included.
 */
#include "support/analytics_receiver.h"

namespace ombi::frontend::testing {

void analytics_receiver::on_handle_click_for_analytics(std::string page_name,
                                                       std::string element_name) {
    clicks.emplace_back(std::move(page_name), std::move(element_name));
}

} // namespace ombi::frontend::testing
