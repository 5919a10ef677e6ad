// The host's side of the one-time-password engines ("eToken Pass", "SMS", "Password"): they ask the
// host for every signature's password through four callbacks. This example answers them with a
// password given on the command line.
#pragma once

#include <cstdint>
#include <string>

#include "platform.h"

namespace otphost {

// Registers the callbacks on the engine (through engfront's Import) so that they answer with
// `password`, and registers the certificate of that password (ExportObject kind 28, Import kind 11) so
// that the host's own signatures verify. 0, or the engine's code of the step that failed.
int32_t Attach(plat::ModuleHandle front, void* engine, const std::string& password);

}  // namespace otphost
