// libFuzzer target: the CryptoAPI engine's readers of outside data get arbitrary bytes: certificates and
// requests (DER or text) through the wrapper's reports for every provider family, the container-name
// and UID readers, the key-generation lines of a subject, the UID insertion into an encoded name and the
// certificate identifiers of web servers. Any crash, leak, overflow or undefined behaviour is a finding;
// wrong answers are not looked at here.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "capi_abonents.h"
#include "capi_codec.h"
#include "capi_reports.h"
#include "capi_request.h"

namespace {

class TServices : public capi::TReportServices {
 public:
  explicit TServices(uint32_t type) : FType(type) {}
  uint32_t ReportProviderType() const override { return FType; }
  bool Thumbprint(capi::TBytesView, std::string& Hex) override {
    Hex.assign(40, 'A');
    return true;
  }
  std::u16string PublicKeyParam(const crt::TPublicKeyInfo&) override { return u"PkeyParam=1"; }

 private:
  uint32_t FType;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const capi::TBytesView bytes(data, size);
  const std::vector<std::u16string> names(44, u"P");
  std::u16string text;
  std::string lines;
  crt::TCertContext cert;
  if (capi::DecodeCertificateBuffer(data, static_cast<int32_t>(size), cert) == 0) {
    for (uint32_t type : {1u, 25u, 421u}) {
      TServices services(type);
      capi::CertReportHeader(cert, capi::TPubKeyIdentifiers{}, services, text);
      capi::CertReportBody(cert, services, text);
    }
    capi::GetKeyContainerNameStr(cert.Info, text);
    capi::GetContainerNameFromKeyId(cert.Info);
    capi::GetContainerNameFromExtension(cert.Info);
    capi::GetContainerNameFromDirectoryName(cert.Info, text);
    capi::CertUIDByLocation(cert.Info, u"SN");
    capi::CertUIDByLocation(cert.Info, u"2.5.4.3");
    capi::EncodeAuthorityKeyId(cert.Info);
    capi::KeyGenParamLines(cert.Info.Subject, names, true, u" (01-01-2020 00-00-00)", lines);
    // Key renewal: the request parts made from the current certificate.
    for (const char16_t* location : {u"2.5.4.3", u"CCERT", u"Ketrel_NAME:K", u"TITLE"}) {
      capi::TRenewalFields fields;
      fields.Location = location;
      fields.NewContainer = u"0123456789ABCDEF";
      fields.Random = [](uint8_t (&r)[20]) {
        for (uint8_t& b : r) b = 1;
        return 0;
      };
      capi::TExtensionList list;
      capi::TAttributeList attributes;
      capi::RenewalRequestParts(cert.Info, fields, list, attributes);
      capi::TumarRenewalRequestParts(cert.Info, fields, list, attributes);
    }
  }
  crt::TCertRequest request;
  if (capi::DecodeRequestBuffer(bytes, request) == 0) {
    TServices services(420);
    capi::RequestReportHeader(request, text);
    capi::RequestReportBody(request, services, text);
    capi::RequestUIDByLocation(request.Info, u"2.5.4.3");
  }
  // The bytes as an encoded name.
  capi::TBytes out;
  capi::InsertNewUIDInEncodedSubject(u"UID", "2.5.4.3", bytes, out);
  capi::GetNameAttributeByOID(bytes, "2.5.4.3");
  capi::KeyGenParamLines(bytes, names, false, u"", lines);
  // Certificate identifiers of a web server: the bytes as UTF-16 text.
  std::u16string ident(size / 2, u'\0');
  if (!ident.empty()) std::memcpy(ident.data(), data, ident.size() * sizeof(char16_t));
  capi::TCertIdentFields fields;
  if (capi::ParseCertIdent(ident, fields) == 0)
    for (std::u16string_view location : {u"CN", u"SN", u"T", u""}) capi::CertIdentUID(fields, location);
  capi::SubjectAttribute(ident, u"CN");
  // Key generation: a request text and a validity text from outside.
  capi::RequestDerFromText(std::string_view(reinterpret_cast<const char*>(data), size), out);
  capi::EncodeKeyPeriod(std::u16string(bytes.begin(), bytes.end()), out);
  return 0;
}
