// Declares one entry point of the stand-in: exported under its own name in the library's calling
// convention, and checked at compile time against the interface header's signature.
#pragma once

#include <type_traits>

#include "mpro_abi.h"
#include "platform.h"

#define MPRO_EXPORT(result, name, params)                        \
  KIT_EXPORT result KIT_STDCALL name params;                     \
  static_assert(std::is_same_v<decltype(&name), mpro::T##name>); \
  KIT_EXPORT result KIT_STDCALL name params
