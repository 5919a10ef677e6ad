// Public-key algorithm OID groups (8-bit OID text, compared exactly).
#pragma once

#include <string_view>

namespace fnd {

// 1.2.840.113549.1.1.1 to .4
bool IsRSAPKeyAlgOID(std::string_view oid);
// 1.3.6.1.4.1.5849.1.1.5, 1.3.6.1.4.1.5849.1.6.2
bool IsMProPKeyAlgOID(std::string_view oid);
// 1.2.643.2.2.20 (GOST R 34.10-94), 1.2.643.2.2.19 (GOST R 34.10-2001)
bool IsGOST2001PKeyAlgOID(std::string_view oid);
// 1.2.643.7.1.1.1.1, 1.2.643.7.1.1.1.2 (GOST R 34.10-2012, 256 and 512 bits)
bool IsGOST2012PKeyAlgOID(std::string_view oid);

}  // namespace fnd
