// Natively there are no structured exceptions: the procedure is simply called.
#include "BaseFunc.h"

namespace rax {

bool CallWithFaultGuard(TSimpleProc Proc, TStructuredFault& Fault) {
  Fault = {};
  Proc();
  return true;
}

}  // namespace rax
