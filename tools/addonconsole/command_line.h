// The command-line mode: "/WH" and "/WP" (any letter case) each perform one repair without a window, so
// that the window can run the program again elevated for exactly one write.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace addon {

// Performs the service switches among the arguments in order. The exit code when at least one switch
// was given: the first writer's failure (1), else 0; nothing when there was none (the window opens).
std::optional<int> RunServiceSwitches(const std::vector<std::u16string>& args);

// Starts the program's own file again with administrator rights and the switch as its one argument and
// waits for it to end; false when the shell refuses (for instance the user declines). Windows only.
bool RunElevated(const std::u16string& switchText);

}  // namespace addon
