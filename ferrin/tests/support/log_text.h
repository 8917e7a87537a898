#pragma once

#include <functional>
#include <string>

namespace ferrin_testing {

// What the updater logs while `body` runs (its log stream pointed at a temporary file).
std::string log_of(const std::function<void()>& body);

} // namespace ferrin_testing
