// TCryptoAPI20Engine: certificate selection (ExportObject 45) and the reports by UID, by file, by transfer
// and by buffer (Windows builds).
#include <cstring>

#include "DbugIntf.h"
#include "KtGenUtilFiles.h"
#include "capi2_h.h"
#include "capi2_util.h"
#include "capi_codes.h"
#include "capi_remote.h"
#include "capi_params.h"
#include "ce_capi2.h"
#include "platform.h"

namespace capi {

namespace {

// The room reported per certificate when SelectCertificate is asked for a size. One certificate
// gets 8192 bytes, and a store count of 3 gets 24576.
constexpr int32_t kSelectionRoom = 8192;
// Returned by GetRemoteReportFileName when the remote report file is not found and no key template
// path is set.
constexpr int32_t kNoReportFile = 17;
// Returned by GetReport's file branch when the name is empty, the file cannot be loaded, or it has
// more bytes than GetMaxReportSize.
constexpr int32_t kReportFileUnreadable = 18;
// Returned by GetReport's UID branch when the wrapper hands back an empty report; Report then
// holds an empty string.
constexpr int32_t kEmptyReport = 34;
// Returned by GetReportByFile when the file cannot be loaded or holds more than INT32_MAX bytes.
constexpr int32_t kFileUnreadable = 15;

// At most Max characters of the text and a zero.
void PutReportText(const std::u16string& Text, int32_t Max, char16_t* Report) {
  // Report must hold Max + 1 characters, because n is capped at Max and the zero goes to
  // Report[n]. For example, a 10-character text with Max 4 writes four characters and a zero at
  // Report[4].
  const std::size_t n = std::min(Text.size(), static_cast<std::size_t>(Max));
  std::memcpy(Report, Text.data(), n * sizeof(char16_t));
  Report[n] = u'\0';
}

// "title|display string|store": the store is "MY" when missing or empty.
void SplitSelectionText(const char16_t* Text, std::u16string& Title, std::u16string& Display,
                        std::u16string& Store) {
  std::u16string fields[3];
  std::size_t i = 0;
  if (Text)
    for (const char16_t* p = Text; *p; ++p) {
      // Only the first two bars split the text, and later bars stay in the store. "a|b|c|d" gives
      // title "a", display "b" and store "c|d". A null Text leaves title and display empty.
      if (*p == u'|' && i < 2)
        ++i;
      else
        fields[i] += *p;
    }
  Title = fields[0];
  Display = fields[1];
  Store = fields[2].empty() ? u"MY" : fields[2];
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Selection

int32_t TCryptoAPI20Engine::SelectCertificate(int32_t, const void* aParamData, int32_t, int32_t aFlags,
                                              void* aData, int32_t& aDataSize) {
  try {
    TCryptoAPI20_DLL* wrapper = nullptr;
    // The wrapper is taken without validity checks and with the Fake flag set, so it is the cached
    // instance GetCryptoAPI keeps for that criteria text.
    if (int32_t rc = GetCryptoAPI(false, wrapper, true)) return rc;
    std::u16string title, display, store;
    SplitSelectionText(static_cast<const char16_t*>(aParamData), title, display, store);
    // Bit 0 asks for a single certificate, bit 1 for the key check and bit 2 for the subject
    // check; aFlags 5 selects one certificate with the subject check.
    const bool one = (aFlags & 1) != 0, checkKey = (aFlags & 2) != 0, checkSubject = (aFlags & 4) != 0;
    TKeyGenParameters params;
    // The key generation parameters are filled only for the subject check; otherwise they go to
    // the wrapper default-constructed.
    if (checkSubject) {
      if (int32_t rc = FillKeyGenParameters(params, true)) return rc;
    }
    // A null aData is a size query and shows no dialog. In single mode it answers one room without
    // counting; otherwise it counts the matching certificates in the store and multiplies, so 3
    // certificates give 24576.
    if (aData == nullptr) {
      if (one) {
        aDataSize = kSelectionRoom;
        return kCapiOk;
      }
      int32_t count = 0;
      if (int32_t rc = wrapper->CalcCertsInSysStore(store, count, checkKey, checkSubject, params)) return rc;
      const int64_t room = static_cast<int64_t>(count) * kSelectionRoom;
      // Counts of 262144 or more would pass INT32_MAX (262144 * 8192 = 2^31), so they are refused
      // with kCapiNilPointer.
      if (room > INT32_MAX) return kCapiNilPointer;
      aDataSize = static_cast<int32_t>(room);
      return kCapiOk;
    }
    std::string text;
    if (int32_t rc = wrapper->SelectCertificate(reinterpret_cast<HWND>(FhWindow), one, checkKey, checkSubject,
                                                params, store, title, display, text))
      return rc;
    const auto length = static_cast<int64_t>(text.size());
    // The text needs room for its zero as well. A 10-byte text requires aDataSize of at least 11;
    // otherwise aDataSize answers 11, nothing is copied and the call returns kCapiBadParams.
    if (aDataSize < length + 1) {
      aDataSize = static_cast<int32_t>(std::min<int64_t>(length + 1, INT32_MAX));
      return kCapiBadParams;
    }
    std::memcpy(aData, text.c_str(), text.size() + 1);
    // On success aDataSize is the text length without the zero.
    aDataSize = static_cast<int32_t>(length);
    return kCapiOk;
  } catch (...) {
    return Failure(u"SelectCertificate");
  }
}

// ---------------------------------------------------------------------------------------------------
// Reports

int32_t TCryptoAPI20Engine::GetRemoteReportFileName(std::u16string& FileName) {
  // With no user certificate file configured, the answer is kCapiOk with an empty name, which
  // GetReport turns into kReportFileUnreadable.
  FileName.clear();
  if (GetParamValueByIndex(Pos(kPrmUserCertFile)).empty()) return kCapiOk;
  std::u16string own;
  if (int32_t rc = OwnUID(own)) return rc;
  const std::u16string folder = ExpandRootDir(GetParamValueByIndex(Pos(kPrmAbonentsDir)));
  // Only the name the remote generation writes: a UID that is no plain file name has no report there.
  FileName = RemoteReportFileName(folder, own);
  // The directory test drops the folder text's last character, and the report file itself must
  // exist too.
  if (!FileName.empty() && !folder.empty() && plat::DirectoryExists(folder.substr(0, folder.size() - 1)) &&
      plat::FileExists(FileName))
    return kCapiOk;
  // The fallback report.txt under the key template path is returned whether or not it exists;
  // loading it decides later.
  if (FKeyTemplatePath.empty()) return kNoReportFile;
  FileName = FKeyTemplatePath + u"report.txt";
  return kCapiOk;
}

int32_t TCryptoAPI20Engine::InternalGetReportByBuffer(const void* Buffer, int32_t Size, bool TryUnsign,
                                                      char16_t* Report) {
  try {
    // A null Report answers kCapiTooSmall, while a missing or empty input buffer answers
    // kCapiNilPointer.
    if (Report == nullptr) return kCapiTooSmall;
    if (Buffer == nullptr || Size <= 0) return kCapiNilPointer;
    TPubKeyIdentifiers ids;
    FillPubKeyIdentifiers(ids);
    TCryptoAPI20_DLL* wrapper = nullptr;
    if (int32_t rc = GetCryptoAPI(true, wrapper)) return rc;
    const auto size = static_cast<uint32_t>(Size);
    std::u16string header, body;
    bool isCert = false, isRequest = false;
    // The buffer is first tried as a certificate, and isCert tells whether it parsed as one. The
    // header is built only when the body succeeded.
    int32_t rc = wrapper->GetPublicKeyReportByCertBuffer(Buffer, size, isCert, body);
    Log(u"InternalGetReportByBuffer - GetPublicKeyReportByCertBuffer Result=" + DecimalText(rc));
    if (rc == 0) rc = wrapper->GetPublicKeyReportHeaderByCertBuffer(ids, Buffer, size, header);
    // For a non-certificate the body is dropped and the buffer is retried as a request, and rc is
    // overwritten so the certificate attempt's code does not survive.
    if (!isCert) {
      body.clear();
      rc = wrapper->GetPublicKeyReportByRequestBuffer(Buffer, size, isRequest, body);
      Log(u"InternalGetReportByBuffer - GetPublicKeyReportByRequestBuffer Result=" + DecimalText(rc));
      if (rc == 0) {
        rc = wrapper->GetPublicKeyReportHeaderByRequestBuffer(Buffer, size, header);
        Log(u"InternalGetReportByBuffer - GetPublicKeyReportHeaderByRequestBuffer Result=" + DecimalText(rc));
      }
    }
    // Unwrapping is tried only when the buffer was neither kind. The inner content must be
    // non-empty and no longer than the input, and the recursion passes false so at most one
    // envelope is removed.
    if (!isCert && !isRequest && TryUnsign) {
      // One signed-message envelope is removed; what it holds is reported without a second try.
      std::vector<uint8_t> copy(static_cast<const uint8_t*>(Buffer),
                                static_cast<const uint8_t*>(Buffer) + Size);
      uint32_t length = size;
      if (wrapper->RemoveSignFromCMS(copy.data(), length) == 0 && length > 0 && length <= size)
        return InternalGetReportByBuffer(copy.data(), static_cast<int32_t>(length), false, Report);
    }
    // Report is written only on success, as header then body, cut to GetMaxReportSize characters;
    // on any failure it is left as the caller gave it.
    if (rc == 0) {
      Log(u"InternalGetReportByBuffer - GetPublicKeyReportHeaderByCertBuffer Result=" + DecimalText(rc));
      PutReportText(header + body, GetMaxReportSize(), Report);
    }
    return rc;
  } catch (...) {
    return Failure(u"InternalGetReportByBuffer");
  }
}

int32_t TCryptoAPI20Engine::GetReport(const char16_t* UID, char16_t* Report) {
  try {
    if (Report == nullptr) return kCapiNilPointer;
    // A non-empty UID builds the report from the key store. Report is cleared first, so every
    // early return leaves an empty string.
    if (UID != nullptr && UID[0] != u'\0') {
      Report[0] = u'\0';
      if (GetParamValueByIndex(Pos(kPrmUIDLocation)).empty()) return kCapiNoUIDLocation;
      TPubKeyIdentifiers ids;
      FillPubKeyIdentifiers(ids);
      TCryptoAPI20_DLL* wrapper = nullptr;
      if (int32_t rc = GetCryptoAPI(true, wrapper)) return rc;
      if (wrapper == nullptr) return kCapiNoLibrary;
      std::u16string text;
      if (int32_t rc = wrapper->GetPublicKeyReport(UID, ids, text)) return rc;
      PutReportText(text, GetMaxReportSize(), Report);
      return text.empty() ? kEmptyReport : kCapiOk;
    }
    // A null or empty UID reads the report file, whose bytes are taken as raw UTF-16 with no
    // conversion.
    std::u16string file;
    if (int32_t rc = GetRemoteReportFileName(file)) return rc;
    const int32_t room = GetMaxReportSize();
    std::vector<uint8_t> bytes;
    if (file.empty() || !fnd::LoadFileToBytes(file, bytes) || bytes.size() > static_cast<std::size_t>(room))
      return kReportFileUnreadable;
    // An odd trailing byte is dropped: a 7-byte file gives 3 characters and a zero at Report[3].
    const std::size_t chars = bytes.size() / 2;
    std::memcpy(Report, bytes.data(), chars * sizeof(char16_t));
    Report[chars] = u'\0';
    return kCapiOk;
  } catch (...) {
    return Failure(u"GetReport");
  }
}

int32_t TCryptoAPI20Engine::GetReportByFile(const char16_t* aFilename, char16_t* Report) {
  try {
    if (aFilename == nullptr || Report == nullptr) return kCapiNilPointer;
    std::vector<uint8_t> bytes;
    // The path is root-expanded. The INT32_MAX limit keeps the size cast below exact, and
    // TryUnsign lets one signed envelope around the file be removed.
    if (!fnd::LoadFileToBytes(ExpandRootPath(aFilename), bytes) || bytes.size() > INT32_MAX)
      return kFileUnreadable;
    return InternalGetReportByBuffer(bytes.data(), static_cast<int32_t>(bytes.size()), true, Report);
  } catch (...) {
    return Failure(u"GetReportByFile");
  }
}

int32_t TCryptoAPI20Engine::GetReportByTransfer(const char* aPublicKeyTransfer, char16_t* Report) {
  try {
    if (aPublicKeyTransfer == nullptr || Report == nullptr) return kCapiNilPointer;
    TPublicKeyBlockFields block;
    // The transfer text is decoded into a public key block whose Data bytes take the same report
    // path, with one envelope removal allowed.
    int32_t rc = GetPublicKeyBlockByTransfer(aPublicKeyTransfer, block);
    Log(u"GetReportByTransfer - GetPublicKeyBlockByTransfer Result=" + DecimalText(rc));
    if (rc != 0) return rc;
    rc = InternalGetReportByBuffer(block.Data.data(), static_cast<int32_t>(block.Data.size()), true, Report);
    Log(u"GetReportByTransfer - InternalGetReportByBuffer Result=" + DecimalText(rc));
    return rc;
  } catch (...) {
    return Failure(u"GetReportByTransfer");
  }
}

int32_t TCryptoAPI20Engine::ExportKeyReportByBuffer(int32_t, const void* aParamData, int32_t aParamDataSize,
                                                    void* aData, int32_t& aDataSize) {
  try {
    // The buffer has one character more than GetMaxReportSize, so PutReportText's zero always
    // fits.
    std::u16string buffer(static_cast<std::size_t>(GetMaxReportSize()) + 1, u'\0');
    const int32_t code = InternalGetReportByBuffer(aParamData, aParamDataSize, true, buffer.data());
    // The size is in bytes, up to the first zero and without it; a 100-character report gives 200.
    // On failure the buffer stays zero-filled and the size is 0.
    const auto size = static_cast<int32_t>(2 * std::char_traits<char16_t>::length(buffer.c_str()));
    // A size query still builds the report and returns its code along with the size.
    if (aData == nullptr) {
      aDataSize = size;
      return code;
    }
    // With too little room the needed size is reported and nothing is copied. The copied text
    // carries no terminating zero.
    if (aDataSize < size) {
      aDataSize = size;
      return kCapiTooSmall;
    }
    if (size > 0) std::memcpy(aData, buffer.data(), static_cast<std::size_t>(size));
    aDataSize = size;
    return code;
  } catch (...) {
    return Failure(u"ExportKeyReportByBuffer");
  }
}

}  // namespace capi
