/*
 * Runs the hosts writer for each "/WH" argument and the proxy-override writer for each "/WP", in
 * argument order.
 */
#include "command_line.h"

#include "hosts_proxy.h"
#include "xml_reader.h"

namespace addon {

std::optional<int> RunServiceSwitches(const std::vector<std::u16string>& args) {
  bool carriedOut = false;
  for (const std::u16string& arg : args) {
    int result = 0;
    if (SameAsciiText(arg, u"/WH"))
      result = WriteDomainToHosts(true);
    else if (SameAsciiText(arg, u"/WP"))
      result = WriteDomainToProxyOverride(true);
    else
      continue;
    // A failure ends the run at once, and later switches are not performed.
    if (result != 0) return result;
    carriedOut = true;
  }
  if (carriedOut) return 0;
  return std::nullopt;
}

}  // namespace addon
