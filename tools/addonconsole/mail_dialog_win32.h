// The mail dialog and the mail command of the window: the boxes filled from the remembered settings,
// the log files listed newest first with the newest ticked, the checks on OK, then the sending, whose
// failure is shown as "Ошибка отправки почты: " and the reason.
#pragma once

#include <windows.h>

#include <string>

namespace addon {

class TCompositeInfo;

struct TMailSettings {
  std::u16string Recipient;  // the settings file's "EMailRecipient"
  std::u16string Subject;    // the settings file's "EMailSubject"
};

// The whole command; errors of saving the information file are raised to the window's general handling.
void SendLogsByEMail(HWND owner, TCompositeInfo& info, bool extendedMode, const TMailSettings& settings);

}  // namespace addon
