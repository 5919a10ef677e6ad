// The tables and text rules of key generation: parameter-set names, the subject attributes in the order
// they are set, key usage names and the item syntax of the extension texts, the request description
// that the library writes for a request kept in memory, and the time stamp of a new common name.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "mpro_dll.h"

namespace magnacsp {

// The parameter set of NewKeysAlg (0..12); empty, not a number or another number: the default of the
// container ("ECR3410-CP" for a PKCS11 path, else "ECR3410").
std::string ParameterSetName(const std::u16string& NewKeysAlg, const std::string& ContainerPath);

// One subject attribute: the field and either its setter or the OID given to SetDistinguishedNameAttribute.
struct TSubjectSetter {
  std::u16string TMProKeyGenParams::*Field;
  mpro::TSetCountry TMProFunctions::*Setter;  // nil when Oid is set
  const char* Oid;
};
const std::vector<TSubjectSetter>& SubjectSetters();

// An item of an extension text: a name, optionally followed by a number in parentheses.
struct TExtensionItem {
  std::string Name;
  int32_t Number = 0;
};
TExtensionItem ParseItem(const std::string& Item);
// The ","-separated items, each trimmed.
std::vector<TExtensionItem> SplitItems(const std::string& Text);
// The key usage flags and the second value of a key usage text ("5(1)" or names such as
// "DIGITALSIGNATURE,KEYENCIPHERMENT(1)"); Log hears one line per name matched.
void KeyUsageFlags(const std::string& Text, uint32_t& Flags, int32_t& Second,
                   const std::function<void(const std::string&)>& Log);

// "POINTER=<hex> LENGTH=<decimal>" (any case, blanks after "="): false when either key is missing.
bool ParseRequestDescription(const std::string& Text, uintptr_t& Address, int64_t& Length);

// " (dd-mm-yyyy hh-nn-ss)" of the local time now.
std::u16string TimeStampNow();

std::string Trim(const std::string& Text);
std::string UpperAnsi(const std::string& Text);

}  // namespace magnacsp
