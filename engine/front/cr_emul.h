// The function table of the emulation engines: the engine interface over TEmu1CryptoEngine
// ("Emulation/1.0") and TEmu2CryptoEngine ("Emulation/2.0"), inside the front library, with nothing
// loaded. CheckCompatibles answers 0 for every name, so an emulation type is compatible only with
// itself.
#pragma once

#include "CryptSet.h"

namespace front {

void InitEmulatorFunctions(TCryptEngineFunctions& table);

}  // namespace front
