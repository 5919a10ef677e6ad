// What each build's implementation gives the shared part of the platform layer.
#pragma once

#include <cstdint>

#include "platform.h"

namespace plat::impl {

uint64_t RealTickMs();
void RealSleepMs(uint32_t milliseconds);
DateTime RealNow(bool utc);

}  // namespace plat::impl
