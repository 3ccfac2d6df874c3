// The whole HCL engine: include this one header to parse, evaluate and decode.
// See src/hcl/README.md for an overview.
#pragma once

#include "hcl/convert.h"
#include "hcl/decode.h"
#include "hcl/diagnostic.h"
#include "hcl/fix_slashes.h"
#include "hcl/number.h"
#include "hcl/source_range.h"
#include "hcl/syntax.h"
#include "hcl/value.h"
