// The engine library eng_otpword.
#include "ce_pass.h"
#include "otp_library.h"

const eng::TExportPolicy eng::kLibraryExportPolicy = otp::OTPLibraryPolicy<otp::TPassEngine>();
