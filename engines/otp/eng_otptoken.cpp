// The engine library eng_otptoken.
#include "ce_epass.h"
#include "otp_library.h"

const eng::TExportPolicy eng::kLibraryExportPolicy = otp::OTPLibraryPolicy<otp::TEPassEngine>();
