// The installer helper's command-line record and operation kinds.
#pragma once

#include <string>

namespace rax {

enum class TOpType { otNone, otRunDLL, otCheckLockFiles, otUnLockFiles, otCheckDelFiles, otRunExe, otTest };

struct TCMDInfo {
  TOpType op_type = TOpType::otNone;
  int FuncType = 0;
  std::u16string FileName;
  std::u16string FuncName;
  std::u16string ExeName;
  std::u16string ExeParams;
  std::u16string WorkDir;
  std::u16string InFile;
  std::u16string OutFile;
  bool bExtendInFileNames = false;
  bool bExtendOutFileNames = false;
  bool bExtendExeFileName = false;
  bool bWait = false;
  bool bAdminRights = false;
};

// The record every run starts from: no operation, zeros, empty texts, False.
inline const TCMDInfo kDefaultCMDInfo{};

// "otNone(0)", "otRunDLL(1)", "otUnLockFiles(3)"; the other kinds print as "TOpType(<n>)".
std::u16string OpTypeToStr(TOpType Op);

}  // namespace rax
