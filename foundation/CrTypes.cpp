/*
 * Tells whether a public-key algorithm OID text belongs to one of four fixed groups; each test is
 * an exact match against its group's list.
 */
#include "CrTypes.h"

#include <algorithm>
#include <initializer_list>

namespace fnd {

namespace {

bool OneOf(std::string_view oid, std::initializer_list<std::string_view> group) {
  // Compares byte for byte, with no trimming or case folding, so "1.2.643.2.2.19 " with a trailing
  // blank matches no group.
  return std::find(group.begin(), group.end(), oid) != group.end();
}

}  // namespace

bool IsRSAPKeyAlgOID(std::string_view oid) {
  return OneOf(
      oid, {"1.2.840.113549.1.1.1", "1.2.840.113549.1.1.2", "1.2.840.113549.1.1.3", "1.2.840.113549.1.1.4"});
}

bool IsMProPKeyAlgOID(std::string_view oid) {
  return OneOf(oid, {"1.3.6.1.4.1.5849.1.1.5", "1.3.6.1.4.1.5849.1.6.2"});
}

bool IsGOST2001PKeyAlgOID(std::string_view oid) { return OneOf(oid, {"1.2.643.2.2.20", "1.2.643.2.2.19"}); }

bool IsGOST2012PKeyAlgOID(std::string_view oid) {
  return OneOf(oid, {"1.2.643.7.1.1.1.1", "1.2.643.7.1.1.1.2"});
}

}  // namespace fnd
