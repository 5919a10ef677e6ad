/*
 * Names an operation kind with its number in brackets: otRunDLL gives "otRunDLL(1)", and a kind
 * without its own case, such as otCheckLockFiles, gives "TOpType(2)".
 */
#include "RaxDefs.h"

#include <string>

namespace rax {

std::u16string OpTypeToStr(TOpType Op) {
  std::u16string name;
  switch (Op) {
    case TOpType::otNone:
      name = u"otNone";
      break;
    case TOpType::otRunDLL:
      name = u"otRunDLL";
      break;
    case TOpType::otUnLockFiles:
      name = u"otUnLockFiles";
      break;
    default:
      name = u"TOpType";
      break;
  }
  std::string n = std::to_string(static_cast<int>(Op));
  name += u'(';
  name.append(n.begin(), n.end());
  name += u')';
  return name;
}

}  // namespace rax
