// Unicode lower-casing of credential names, so that names that differ only in
// case denote the same credential.
//
// Each code point takes its simple lower-case mapping from the Unicode Character
// Database; a byte sequence that is not valid UTF-8 becomes U+FFFD. Pure
// function, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace orvel::secret {

[[nodiscard]] std::string ToLower(std::string_view s);

}  // namespace orvel::secret
