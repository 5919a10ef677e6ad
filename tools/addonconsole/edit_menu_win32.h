// The context menu of the edit boxes in which the log folder and file-name pattern are typed: the
// clipboard commands and a sub-menu that inserts a variable of the pattern.
#pragma once

#include <windows.h>

namespace addon {

// Gives the edit box the menu (once).
void AttachLogFileNameMenu(HWND edit);
// Carries out one of the menu's commands on the edit box (what choosing the item does).
void RunLogFileNameMenuCommand(HWND edit, int command);

}  // namespace addon
