// TCryptoAPI20Engine: key-generation parameters of a certificate, its key algorithm and names, OID
// registration (Windows builds).
#include <cstring>

#include "DbugIntf.h"
#include "capi2_h.h"
#include "capi_codes.h"
#include "capi_params.h"
#include "ce_capi2.h"
#include "platform.h"

namespace capi {

// Writes the key-generation parameters of the certificate in aParamData into aData as narrow text
// with a terminating zero. The first and fourth arguments are ignored.
int32_t TCryptoAPI20Engine::ExportKeyGenParams(int32_t, const void* aParamData, int32_t aParamDataSize,
                                               int32_t, void* aData, int32_t& aDataSize) {
  try {
    // A missing or empty certificate is refused before any wrapper is obtained.
    if (aParamData == nullptr || aParamDataSize <= 0) return kCapiBadParams;
    TCryptoAPI20_DLL* wrapper = nullptr;
    if (int32_t rc = GetCryptoAPI(false, wrapper, true)) return rc;
    TPubKeyIdentifiers ids;
    FillPubKeyIdentifiers(ids);
    // A size estimate; the exact size comes back with code 2 when the text is longer.
    if (aData == nullptr) {
      // A size query (null aData) is answered with the fixed 2048 without asking the wrapper. The
      // identifiers above are still filled first.
      aDataSize = 2048;
      return kCapiOk;
    }
    std::vector<std::u16string> names;
    // The Name of every entry of the parameter table is handed to the wrapper, in table order.
    for (const TParamDef& def : CapiParamTable()) names.emplace_back(def.Name);
    std::string text;
    if (int32_t rc = wrapper->GetCertKeyGenParams(aParamData, aParamDataSize, names, ids, text)) return rc;
    const auto length = static_cast<int32_t>(text.size());
    // The room must hold the text and its zero. For a 10-character text aDataSize must be at least
    // 11; otherwise it becomes 11 and the call fails.
    if (aDataSize < length + 1) {
      aDataSize = length + 1;
      return kCapiBadParams;
    }
    std::memcpy(aData, text.c_str(), text.size() + 1);
    // On success aDataSize reports the length without the terminator, although length + 1 bytes
    // were written.
    aDataSize = length;
    return kCapiOk;
  } catch (...) {
    return Failure(u"ExportKeyGenParams");
  }
}

// Writes the public-key algorithm OID as narrow text with a zero. With an empty aParamData it is
// the OID of the own certificate; otherwise it is the OID of the certificate passed in aParamData.
int32_t TCryptoAPI20Engine::GetPKeyAlgOID(int32_t, const void* aParamData, int32_t aParamDataSize, int32_t,
                                          void* aData, int32_t& aDataSize) {
  try {
    if (aData == nullptr) {
      // A null aData gets the fixed size 128 before any other check, so a size query needs neither
      // a wrapper nor a certificate.
      aDataSize = 128;
      return kCapiOk;
    }
    TCryptoAPI20_DLL* wrapper = nullptr;
    std::string oid;
    if (aParamData == nullptr || aParamDataSize <= 0) {
      // The own certificate's algorithm.
      if (int32_t rc = GetCryptoAPI(true, wrapper)) return rc;
      TPubKeyIdentifiers ids;
      FillPubKeyIdentifiers(ids);
      if (int32_t rc = wrapper->GetSelfPKeyAlgOID(ids, oid)) return rc;
    } else {
      if (int32_t rc = GetCryptoAPI(false, wrapper, true)) return rc;
      if (int32_t rc = wrapper->GetPKeyAlgOIDByCert(aParamData, static_cast<uint32_t>(aParamDataSize), oid))
        return rc;
    }
    const auto length = static_cast<int32_t>(oid.size());
    // The size rule matches ExportKeyGenParams: a 20-character OID needs aDataSize of at least 21,
    // and on success aDataSize returns 20.
    if (aDataSize < length + 1) {
      aDataSize = length + 1;
      return kCapiBadParams;
    }
    std::memcpy(aData, oid.c_str(), oid.size() + 1);
    aDataSize = length;
    return kCapiOk;
  } catch (...) {
    return Failure(u"GetPKeyAlgOID");
  }
}

int32_t TCryptoAPI20Engine::ExportCertIssuerName(int32_t aFlags, const void* aParamData,
                                                 int32_t aParamDataSize, void* aData, int32_t& aDataSize) {
  try {
    TCryptoAPI20_DLL* wrapper = nullptr;
    if (int32_t rc = GetCryptoAPI(false, wrapper, true)) return rc;
    // Negative sizes are passed on as 0. aData is handed over as a UTF-16 buffer, and the wrapper
    // both reads and updates aDataSize.
    return wrapper->GetCertIssuerName(static_cast<DWORD>(aFlags), aParamData,
                                      aParamDataSize > 0 ? static_cast<uint32_t>(aParamDataSize) : 0,
                                      static_cast<char16_t*>(aData), aDataSize);
  } catch (...) {
    return Failure(u"ExportCertIssuerName");
  }
}

int32_t TCryptoAPI20Engine::ExportCertName(int32_t aFlags, const void* aParamData, int32_t aParamDataSize,
                                           void* aData, int32_t& aDataSize) {
  try {
    TCryptoAPI20_DLL* wrapper = nullptr;
    if (int32_t rc = GetCryptoAPI(false, wrapper, true)) return rc;
    // As for the issuer name, aFlags goes to the wrapper unchanged and a negative size becomes 0.
    return wrapper->GetCertName(static_cast<DWORD>(aFlags), aParamData,
                                aParamDataSize > 0 ? static_cast<uint32_t>(aParamDataSize) : 0,
                                static_cast<char16_t*>(aData), aDataSize);
  } catch (...) {
    return Failure(u"ExportCertName");
  }
}

int32_t TCryptoAPI20Engine::RegisterOIDInfo(const std::u16string& aOID, const std::u16string& aOIDName) {
  try {
    TCryptoAPI20_DLL* wrapper = nullptr;
    if (int32_t rc = GetCryptoAPI(true, wrapper)) return rc;
    // Only the OID is converted to the ANSI code page; its display name stays UTF-16.
    return wrapper->RegisterOIDInfo(TCapiOIDinfo{plat::Utf16ToAnsi(aOID), aOIDName});
  } catch (...) {
    return Failure(u"RegisterOIDInfo");
  }
}

}  // namespace capi
