// Test fixture library without the debug callback export.
#include "platform.h"

KIT_EXPORT int KIT_STDCALL PlainFixtureAnswer() { return 42; }
