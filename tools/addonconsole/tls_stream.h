// A TCP connection encrypted from its first byte (implicit TLS). The server must prove its name: its
// chain has to end at a root the system trusts and its certificate has to be issued for the host name
// that was dialled. Either failing ends the connection before anything is sent; there is no fall-back
// to plain text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "smtp_client.h"

namespace addon {

// Raises EMailError with the reason (no connection, handshake, untrusted chain, wrong name).
std::unique_ptr<TByteStream> OpenTlsStream(const std::string& host, uint16_t port);

}  // namespace addon
