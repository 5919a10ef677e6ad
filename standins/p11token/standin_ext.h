// Helpers of the token stand-in beside its token store: the DER of an object identifier.
#pragma once

#include <string_view>

#include "token_store.h"

namespace p11standin {

// "1.2.643.2.2.35.1" -> 06 07 2A 85 03 02 02 23 01; empty for a malformed identifier.
TBytes OidDer(std::string_view dotted);

}  // namespace p11standin
