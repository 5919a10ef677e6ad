// The stand-in's exports: every name of the interface header, in the library's calling convention, and
// the copies that leave names out.
#include <gtest/gtest.h>

#include "kittest.h"
#include "mpro_library.h"
#include "platform.h"

TEST(MProStandinBinding, Placeholder) { SUCCEED(); }
