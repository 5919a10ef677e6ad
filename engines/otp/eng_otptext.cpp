// The engine library eng_otptext.
#include "ce_sms.h"
#include "otp_library.h"

const eng::TExportPolicy eng::kLibraryExportPolicy = otp::OTPLibraryPolicy<otp::TSMSEngine>();
