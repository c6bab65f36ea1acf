#pragma once
// Comparing secrets: one rule, used for keys, token signatures and password hashes alike.
#include <string_view>

namespace slatewise::backend {

// Equal contents, in a time that does not depend on where they differ.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace slatewise::backend
