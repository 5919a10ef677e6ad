// The two machine settings the plug-in's local domain needs: a hosts-file line mapping it to the
// loopback address, and an entry in the current user's proxy exceptions. Checks feed the information
// objects; the writers run from the main window or from an elevated command-line run.
#pragma once

#include <string>
#include <string_view>

#include "system_services.h"

namespace addon {

inline constexpr std::u16string_view kLoopbackAddress = u"127.0.0.1";
// The host name the plug-in's pages use to reach the plug-in on the user's own machine.
inline constexpr std::u16string_view kPlugInDomain = u"local.orvelplugin.net";
inline constexpr std::u16string_view kProxySettingsKey =
    u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\";
inline constexpr std::u16string_view kProxyOverrideValue = u"ProxyOverride";

// Whether one line of the hosts text maps the domain to the loopback address: the first field is
// "127.0.0.1" and one of the host names before any "#" equals the domain, letter case ignored.
bool HostsTextMapsDomain(std::string_view hostsText, std::u16string_view domain);
// The line the writer appends: what to add to the file's current content (its last byte decides
// whether a line break goes first).
std::string HostsLineToAppend(std::string_view currentContent, std::u16string_view domain);
// The exception list with the domain appended (";" first when the list does not end with one).
std::u16string AppendDomainToProxyOverride(std::u16string_view list, std::u16string_view domain);

std::u16string GetHostsFileName();
bool IsDomainInHosts();
// 0 when the entry is present afterwards (added now or found), 1 when writing failed (reported).
int WriteDomainToHosts(bool commandLineMode);
bool IsDomainInProxyOverride();
int WriteDomainToProxyOverride(bool commandLineMode);
// A message box, except for an error in command-line mode, which goes to a hidden console's error
// output (the exit code carries the failure).
void ShowServiceMessage(bool commandLineMode, const std::u16string& text, TMessageKind kind);

}  // namespace addon
