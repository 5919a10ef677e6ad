// The native build's TLS: OpenSSL with the system's protocols and trusted roots (and whatever
// SSL_CERT_FILE or SSL_CERT_DIR name), peer verification and a host-name check.
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>

#include "tls_stream.h"

namespace addon {

namespace {

// Applied below to both receiving and sending on the socket. A blocked read or write then fails
// with an error after this many seconds instead of waiting forever.
constexpr int kTimeoutSeconds = 60;

// Takes the oldest queued OpenSSL error and then empties the queue, so a stale error is not
// reported by a later call. An empty queue gives a generic text.
std::string TlsErrorText() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "ошибка TLS";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

class TOpenSslStream : public TByteStream {
 public:
  // If Open throws at any step, Release frees whatever was already created, since the destructor
  // does not run for a constructor that throws.
  TOpenSslStream(const std::string& host, uint16_t port) {
    try {
      Open(host, port);
    } catch (...) {
      Release();
      throw;
    }
  }

  ~TOpenSslStream() override {
    if (FSsl) SSL_shutdown(FSsl);
    Release();
  }

  // SSL_write takes an int length, so each call is capped at 1 MiB. A partial write only advances
  // the view and the loop goes on.
  void Write(std::string_view data) override {
    while (!data.empty()) {
      const int n =
          SSL_write(FSsl, data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20)));
      if (n <= 0) throw EMailError("TLS: " + TlsErrorText());
      data.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // Returns 0 only for the peer's orderly TLS close. Any other failure, a socket timeout included,
  // raises.
  std::size_t Read(char* buffer, std::size_t size) override {
    const int n = SSL_read(FSsl, buffer, static_cast<int>(std::min<std::size_t>(size, 1 << 20)));
    if (n > 0) return static_cast<std::size_t>(n);
    if (SSL_get_error(FSsl, n) == SSL_ERROR_ZERO_RETURN) return 0;
    throw EMailError("TLS: " + TlsErrorText());
  }

 private:
  void Open(const std::string& host, uint16_t port) {
    Connect(host, port);
    // The trust roots and peer verification are set on the context before SSL_new creates the
    // connection from it.
    FContext = SSL_CTX_new(TLS_client_method());
    if (!FContext) throw EMailError(TlsErrorText());
    if (SSL_CTX_set_default_verify_paths(FContext) != 1) throw EMailError(TlsErrorText());
    SSL_CTX_set_verify(FContext, SSL_VERIFY_PEER, nullptr);
    FSsl = SSL_new(FContext);
    if (!FSsl) throw EMailError(TlsErrorText());
    // A literal address is checked against the certificate's IP entries, a name against its DNS ones.
    X509_VERIFY_PARAM* param = SSL_get0_param(FSsl);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    // Setting an IP succeeds only when host parses as a literal address. Otherwise the name is set
    // for the certificate check and also sent in the handshake as the server name.
    if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) {
      if (SSL_set1_host(FSsl, host.c_str()) != 1) throw EMailError(TlsErrorText());
      SSL_set_tlsext_host_name(FSsl, host.c_str());
    }
    SSL_set_fd(FSsl, FSocket);
    // A verify result other than OK means the certificate caused the failure. That gives a clearer
    // message than the queued error.
    if (SSL_connect(FSsl) != 1) {
      const long verify = SSL_get_verify_result(FSsl);
      if (verify != X509_V_OK)
        throw EMailError(std::string("сертификат сервера не прошёл проверку: ") +
                         X509_verify_cert_error_string(verify));
      throw EMailError("TLS: " + TlsErrorText());
    }
  }

  void Connect(const std::string& host, uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
    if (rc != 0) throw EMailError("не найден сервер " + host + ": " + gai_strerror(rc));
    // Tries each resolved address in turn until one connects. A failed socket is closed and reset
    // to -1, so the loop condition keeps it going.
    for (addrinfo* a = list; a && FSocket < 0; a = a->ai_next) {
      FSocket = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
      if (FSocket < 0) continue;
      timeval timeout{kTimeoutSeconds, 0};
      setsockopt(FSocket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
      setsockopt(FSocket, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
      if (connect(FSocket, a->ai_addr, a->ai_addrlen) != 0) {
        close(FSocket);
        FSocket = -1;
      }
    }
    freeaddrinfo(list);
    if (FSocket < 0) throw EMailError("нет соединения с " + host + ":" + std::to_string(port));
  }

  void Release() noexcept {
    if (FSsl) SSL_free(FSsl);
    if (FContext) SSL_CTX_free(FContext);
    if (FSocket >= 0) close(FSocket);
    FSsl = nullptr;
    FContext = nullptr;
    FSocket = -1;
  }

  int FSocket = -1;
  SSL_CTX* FContext = nullptr;
  SSL* FSsl = nullptr;
};

}  // namespace

std::unique_ptr<TByteStream> OpenTlsStream(const std::string& host, uint16_t port) {
  return std::make_unique<TOpenSslStream>(host, port);
}

}  // namespace addon
