// Unicode letter case for the configuration model: the leaf module's functions
// under the model's namespace.
#pragma once

#include "text/unicode_case.h"

namespace orvel::vetra {

using text::EqualFold;
using text::ToLower;

}  // namespace orvel::vetra
