// RunAssist: the installer helper, one operation per run (see the usage text).
#include "RaxExec.h"
#include "rax_system_win.h"

int main() {
  try {
    rax::TWindowsSystem system;
    rax::TCmdExecutor executor(system);
    return executor.Execute();
  } catch (...) {
    return rax::kExitFailed;
  }
}
