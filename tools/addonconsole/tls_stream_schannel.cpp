// The Windows build's TLS: Schannel with the system's protocols. Schannel is told to leave the server's
// certificate to us, and the chain and the name are then checked by hand: the chain's own trust status
// must be clean (an unknown root shows only there on some systems) and the SSL policy must accept it
// for the dialled host name.
#include <winsock2.h>
#include <ws2tcpip.h>
//
#include <windows.h>
//
#define SECURITY_WIN32
#include <schannel.h>
#include <security.h>
#include <wincrypt.h>

#include <algorithm>
#include <vector>

#include "platform.h"
#include "tls_stream.h"

namespace addon {

namespace {

// Receive and send timeout in milliseconds. Winsock's SO_RCVTIMEO and SO_SNDTIMEO take a DWORD
// here, not a timeval.
constexpr DWORD kTimeoutMs = 60000;
// ISC_REQ_ALLOCATE_MEMORY has Schannel allocate the output tokens, which SendToken returns with
// FreeContextBuffer. ISC_REQ_STREAM selects the stream framing that EncryptMessage and
// DecryptMessage rely on below.
constexpr DWORD kContextFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                                ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_EXTENDED_ERROR;

// Appends the status as eight hex digits; for example, a code of 255 gives "what (0x000000FF)".
std::string CodeText(const char* what, long code) {
  char text[96];
  std::snprintf(text, sizeof text, "%s (0x%08lX)", what, static_cast<unsigned long>(code));
  return text;
}

// Copies each UTF-16 unit into a wchar_t, which is 16 bits wide on Windows, so no unit changes.
std::wstring Wide(const std::string& utf8) {
  const std::u16string text = plat::Utf8ToUtf16(utf8);
  return std::wstring(text.begin(), text.end());
}

class TSchannelStream : public TByteStream {
 public:
  // The order is required: connect, handshake, check the server, then read the record sizes that
  // Write needs. A throw at any step releases what was acquired so far.
  TSchannelStream(const std::string& host, uint16_t port) {
    try {
      Connect(host, port);
      Handshake(host);
      CheckServer(host);
      if (QueryContextAttributesW(&FContext, SECPKG_ATTR_STREAM_SIZES, &FSizes) != SEC_E_OK)
        throw EMailError("TLS: нет размеров записей");
    } catch (...) {
      Release();
      throw;
    }
  }

  ~TSchannelStream() override { Release(); }

  // Each pass encrypts in place up to cbMaximumMessage bytes, with header, data and trailer back
  // to back in one buffer. The bytes sent are the sizes EncryptMessage reports back. With 40000
  // bytes and a maximum of 16384, three records carry 16384, 16384 and 7232 bytes.
  void Write(std::string_view data) override {
    std::vector<char> record(FSizes.cbHeader + FSizes.cbMaximumMessage + FSizes.cbTrailer);
    while (!data.empty()) {
      const std::size_t n = std::min<std::size_t>(data.size(), FSizes.cbMaximumMessage);
      std::copy_n(data.data(), n, record.data() + FSizes.cbHeader);
      SecBuffer buffers[4] = {
          {FSizes.cbHeader, SECBUFFER_STREAM_HEADER, record.data()},
          {static_cast<unsigned long>(n), SECBUFFER_DATA, record.data() + FSizes.cbHeader},
          {FSizes.cbTrailer, SECBUFFER_STREAM_TRAILER, record.data() + FSizes.cbHeader + n},
          {0, SECBUFFER_EMPTY, nullptr},
      };
      SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
      const SECURITY_STATUS status = EncryptMessage(&FContext, 0, &desc, 0);
      if (status != SEC_E_OK) throw EMailError(CodeText("TLS: ошибка шифрования", status));
      SendAll(record.data(), buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer);
      data.remove_prefix(n);
    }
  }

  // Serves buffered plaintext first. Only when FPlain is empty does it decrypt FIncoming or read
  // more from the socket.
  std::size_t Read(char* buffer, std::size_t size) override {
    while (FPlain.empty()) {
      if (FClosed) return 0;
      if (!FIncoming.empty()) {
        SecBuffer buffers[4] = {
            {static_cast<unsigned long>(FIncoming.size()), SECBUFFER_DATA, FIncoming.data()},
            {0, SECBUFFER_EMPTY, nullptr},
            {0, SECBUFFER_EMPTY, nullptr},
            {0, SECBUFFER_EMPTY, nullptr},
        };
        SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
        // DecryptMessage works in place inside FIncoming. That is why the plaintext and the extra
        // bytes are copied out before FIncoming is reassigned.
        const SECURITY_STATUS status = DecryptMessage(&FContext, &desc, 0, nullptr);
        if (status == SEC_E_OK || status == SEC_I_CONTEXT_EXPIRED || status == SEC_I_RENEGOTIATE) {
          std::string extra;
          for (const SecBuffer& b : buffers) {
            if (b.BufferType == SECBUFFER_DATA) FPlain.append(static_cast<char*>(b.pvBuffer), b.cbBuffer);
            if (b.BufferType == SECBUFFER_EXTRA) extra.assign(static_cast<char*>(b.pvBuffer), b.cbBuffer);
          }
          FIncoming.assign(extra.begin(), extra.end());
          // SEC_I_CONTEXT_EXPIRED is the server's close notice. Plaintext decrypted with it is
          // still served, and later reads return 0.
          if (status == SEC_I_CONTEXT_EXPIRED) FClosed = true;
          if (status == SEC_I_RENEGOTIATE) throw EMailError("TLS: сервер запросил повторное согласование");
          continue;
        }
        // SEC_E_INCOMPLETE_MESSAGE falls through to Receive, which adds bytes until the record is
        // complete.
        if (status != SEC_E_INCOMPLETE_MESSAGE) throw EMailError(CodeText("TLS: ошибка расшифровки", status));
      }
      // A close with no partial record waiting is a clean end of stream. A close with bytes still
      // waiting is reported as a broken connection.
      if (!Receive()) {
        if (FIncoming.empty()) return 0;
        throw EMailError("TLS: соединение прервано");
      }
    }
    // Hands out at most size bytes and keeps the rest for the next call.
    const std::size_t n = std::min(size, FPlain.size());
    std::copy_n(FPlain.data(), n, buffer);
    FPlain.erase(0, n);
    return n;
  }

 private:
  void Connect(const std::string& host, uint16_t port) {
    WSADATA data;
    // WSAStartup calls are counted, so FStarted records that Release must balance this one with
    // WSACleanup.
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw EMailError("нет сети (WSAStartup)");
    FStarted = true;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) != 0)
      throw EMailError("не найден сервер " + host);
    // Tries each resolved address until one connects. A failed socket is closed and reset so the
    // loop goes on.
    for (addrinfo* a = list; a && FSocket == INVALID_SOCKET; a = a->ai_next) {
      FSocket = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
      if (FSocket == INVALID_SOCKET) continue;
      setsockopt(FSocket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&kTimeoutMs),
                 sizeof kTimeoutMs);
      setsockopt(FSocket, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&kTimeoutMs),
                 sizeof kTimeoutMs);
      if (connect(FSocket, a->ai_addr, static_cast<int>(a->ai_addrlen)) != 0) {
        closesocket(FSocket);
        FSocket = INVALID_SOCKET;
      }
    }
    freeaddrinfo(list);
    if (FSocket == INVALID_SOCKET) throw EMailError("нет соединения с " + host + ":" + std::to_string(port));
  }

  // send takes an int length, so each call is capped at 1 MiB and partial sends are continued.
  void SendAll(const char* data, std::size_t size) {
    while (size > 0) {
      const int n = send(FSocket, data, static_cast<int>(std::min<std::size_t>(size, 1 << 20)), 0);
      if (n <= 0) throw EMailError("TLS: соединение прервано при отправке");
      data += n;
      size -= static_cast<std::size_t>(n);
    }
  }

  // Appends what arrives to FIncoming; false when the peer closed.
  bool Receive() {
    char chunk[16384];
    const int n = recv(FSocket, chunk, sizeof chunk, 0);
    // A timeout also gives a negative result, so it raises instead of being taken as a close.
    if (n < 0) throw EMailError("TLS: нет ответа сервера");
    if (n == 0) return false;
    FIncoming.insert(FIncoming.end(), chunk, chunk + n);
    return true;
  }

  // The token is copied before it is freed, so the Schannel buffer is returned even if SendAll
  // throws. An empty token that still has a buffer is only freed.
  void SendToken(SecBuffer& token) {
    if (token.cbBuffer && token.pvBuffer) {
      const std::string bytes(static_cast<char*>(token.pvBuffer), token.cbBuffer);
      FreeContextBuffer(token.pvBuffer);
      token.pvBuffer = nullptr;
      SendAll(bytes.data(), bytes.size());
    } else if (token.pvBuffer) {
      FreeContextBuffer(token.pvBuffer);
      token.pvBuffer = nullptr;
    }
  }

  void Handshake(const std::string& host) {
    SCHANNEL_CRED credentials{};
    credentials.dwVersion = SCHANNEL_CRED_VERSION;
    // SCH_CRED_NO_DEFAULT_CREDS keeps Schannel from offering a client certificate of its own
    // accord.
    credentials.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
    TimeStamp expiry;
    SECURITY_STATUS status =
        AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND, nullptr,
                                  &credentials, nullptr, nullptr, &FCredentials, &expiry);
    if (status != SEC_E_OK) throw EMailError(CodeText("TLS: нет учётных данных Schannel", status));
    FHaveCredentials = true;
    std::wstring target = Wide(host);
    DWORD flags = 0;
    SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &out};
    // The first call has no input and must answer SEC_I_CONTINUE_NEEDED. Its output token is the
    // opening handshake message sent next.
    status = InitializeSecurityContextW(&FCredentials, nullptr, target.data(), kContextFlags, 0, 0, nullptr,
                                        0, &FContext, &outDesc, &flags, &expiry);
    if (status != SEC_I_CONTINUE_NEEDED) throw EMailError(CodeText("TLS: ошибка согласования", status));
    FHaveContext = true;
    SendToken(out);
    FIncoming.clear();
    for (;;) {
      // Reads from the socket when nothing is buffered or the last call needed more bytes.
      // Otherwise the extra bytes kept from the previous round are fed first.
      if (FIncoming.empty() || status == SEC_E_INCOMPLETE_MESSAGE)
        if (!Receive()) throw EMailError("TLS: сервер закрыл соединение при согласовании");
      SecBuffer in[2] = {{static_cast<unsigned long>(FIncoming.size()), SECBUFFER_TOKEN, FIncoming.data()},
                         {0, SECBUFFER_EMPTY, nullptr}};
      SecBufferDesc inDesc{SECBUFFER_VERSION, 2, in};
      out = {0, SECBUFFER_TOKEN, nullptr};
      status = InitializeSecurityContextW(&FCredentials, &FContext, target.data(), kContextFlags, 0, 0,
                                          &inDesc, 0, nullptr, &outDesc, &flags, &expiry);
      // FIncoming is left untouched here, so the retry passes the whole buffer again with the
      // newly received bytes added.
      if (status == SEC_E_INCOMPLETE_MESSAGE) continue;
      if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED) {
        // Any alert token Schannel produced for the failure is still sent before raising.
        SendToken(out);
        throw EMailError(CodeText("TLS: ошибка согласования", status));
      }
      SendToken(out);
      // SECBUFFER_EXTRA counts the unconsumed bytes at the end of the input. Only those are kept,
      // for the next round or, after the last round, for Read.
      if (in[1].BufferType == SECBUFFER_EXTRA)
        FIncoming.erase(FIncoming.begin(), FIncoming.end() - in[1].cbBuffer);
      else
        FIncoming.clear();
      // Bytes still in FIncoming at this point are records that Read decrypts first.
      if (status == SEC_E_OK) return;
    }
  }

  void CheckServer(const std::string& host) {
    PCCERT_CONTEXT certificate = nullptr;
    if (QueryContextAttributesW(&FContext, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate) != SEC_E_OK ||
        !certificate)
      throw EMailError("сертификат сервера не прошёл проверку: сервер не предъявил сертификат");
    // The chain is requested for server-authentication usage, so a certificate not meant for that
    // fails the trust status.
    LPSTR usages[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
    CERT_CHAIN_PARA chainPara{};
    chainPara.cbSize = sizeof chainPara;
    chainPara.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
    chainPara.RequestedUsage.Usage.cUsageIdentifier = 1;
    chainPara.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    // Passing the peer's own store lets intermediates sent by the server help build the chain. The
    // certificate is freed right after, since only the chain is used from here on.
    const BOOL built = CertGetCertificateChain(nullptr, certificate, nullptr, certificate->hCertStore,
                                               &chainPara, 0, nullptr, &chain);
    CertFreeCertificateContext(certificate);
    if (!built || !chain) throw EMailError("сертификат сервера не прошёл проверку: цепочка не построена");
    std::wstring name = Wide(host);
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.pwszServerName = name.data();
    CERT_CHAIN_POLICY_PARA policyPara{};
    policyPara.cbSize = sizeof policyPara;
    policyPara.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS policy{};
    policy.cbSize = sizeof policy;
    const BOOL checked = CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policyPara, &policy);
    // The trust status is read before the chain is freed. The policy result is tested first, so a
    // name mismatch is reported as a policy refusal even when trust also failed.
    const DWORD trust = chain->TrustStatus.dwErrorStatus;
    CertFreeCertificateChain(chain);
    if (!checked || policy.dwError != 0)
      throw EMailError(CodeText("сертификат сервера не прошёл проверку: отказ политики SSL", policy.dwError));
    if (trust != 0)
      throw EMailError(CodeText("сертификат сервера не прошёл проверку: цепочка недоверенная", trust));
  }

  // Each flag guards one release, so this can run after a partly finished constructor and again
  // from the destructor.
  void Release() noexcept {
    if (FHaveContext) DeleteSecurityContext(&FContext);
    if (FHaveCredentials) FreeCredentialsHandle(&FCredentials);
    if (FSocket != INVALID_SOCKET) closesocket(FSocket);
    if (FStarted) WSACleanup();
    FHaveContext = FHaveCredentials = FStarted = false;
    FSocket = INVALID_SOCKET;
  }

  bool FStarted = false;
  SOCKET FSocket = INVALID_SOCKET;
  CredHandle FCredentials{};
  bool FHaveCredentials = false;
  CtxtHandle FContext{};
  bool FHaveContext = false;
  SecPkgContext_StreamSizes FSizes{};
  // Received ciphertext not yet decrypted, including any bytes that follow a complete record.
  std::vector<char> FIncoming;
  // Decrypted bytes not yet handed to a caller of Read.
  std::string FPlain;
  // Set once the server's close notice has been decrypted.
  bool FClosed = false;
};

}  // namespace

std::unique_ptr<TByteStream> OpenTlsStream(const std::string& host, uint16_t port) {
  return std::make_unique<TSchannelStream>(host, port);
}

}  // namespace addon
