/*
 * Runs one installer-helper command given on the command line. Execute splits the arguments,
 * ParseCommandLine fills CMDInfo from the operation switch and the option switches, and Dispatch
 * calls the operation's method. Parse errors and exceptions become log lines and a failing exit
 * code. Output goes through the system's WriteLine or into a UTF-8 result file, and file lists are
 * built from comma-separated names and "@" list files.
 */
#include "RaxExec.h"

#include <cstdio>
#include <exception>

#include "KtGenUtilFiles.h"
#include "QmFiles.h"
#include "exceptions.h"
#include "platform.h"
#include "rax_os.h"

namespace rax {

namespace {

// Two digits with a leading zero: 7 gives "07", while three-digit values print in full.
std::u16string Two(int v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02d", v);
  return FromAscii(b);
}

// The lines of a list file: UTF-8 or UTF-16 with a byte-order mark, else the ANSI code page.
TStringList ReadListFile(const std::u16string& FileName) {
  TStringList lines;
  std::vector<uint8_t> bytes;
  if (!fnd::LoadFileToBytes(FileName, bytes)) return lines;
  std::u16string text;
  if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
    text = plat::Utf8ToUtf16(
        std::string_view(reinterpret_cast<const char*>(bytes.data()) + 3, bytes.size() - 3));
  } else if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    // Reads little-endian pairs from after the mark; a last odd byte is dropped.
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
      text += static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8);
  } else {
    text = plat::AnsiToUtf16(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  std::size_t start = 0;
  // Lines end at CR, LF or CR LF. Empty lines inside are kept, but a final line break adds no
  // empty line: "a\r\n\nb\n" gives "a", "", "b", and empty text gives no lines.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == u'\r' || text[i] == u'\n') {
      if (i > start || (i < text.size())) lines.push_back(text.substr(start, i - start));
      if (i + 1 < text.size() && text[i] == u'\r' && text[i + 1] == u'\n') ++i;
      start = i + 1;
    }
  }
  return lines;
}

}  // namespace

TCmdExecutor::TCmdExecutor(TRaxSystem& System) : FSystem(System) {}

// ------------------------------------------------------------------------------------------- output

void TCmdExecutor::WriteLine(std::u16string_view Text) { FSystem.WriteLine(Text); }

void TCmdExecutor::LogLine(std::u16string_view Text) {
  // The prefix is "[day:month:year hour:minute:second] " with two-digit fields and the year as
  // IntToStr prints it.
  plat::DateTime t = plat::LocalNow();
  std::u16string line = u"[" + Two(t.day) + u":" + Two(t.month) + u":" + IntToStr(t.year) + u" " +
                        Two(t.hour) + u":" + Two(t.minute) + u":" + Two(t.second) + u"] ";
  line.append(Text);
  WriteLine(line);
}

void TCmdExecutor::OutputResult(std::u16string_view Target, std::u16string_view Text) {
  std::u16string target = Trim(Target);
  // The target is compared trimmed and in lower case, so " Console " also writes to the console
  // and "NO" suppresses the output; any other text names the result file.
  std::u16string lower = plat::LowerCase(target);
  if (target.empty() || lower == u"console") {
    WriteLine(Text);
  } else if (lower == u"no") {
    // the caller asked for no list
  } else {
    WriteResultFile(Target, Text);
  }
}

void WriteResultFile(std::u16string_view FileName, std::u16string_view Text) {
  if (Trim(FileName).empty()) return;
  // The text is stored as UTF-8 with its byte-order mark; a blank name writes nothing.
  std::string bytes = "\xEF\xBB\xBF" + plat::Utf16ToUtf8(Text);
  fnd::SaveBufferToFile(FileName, bytes.data(), static_cast<int32_t>(bytes.size()));
}

void TCmdExecutor::ShowUsage() {
  for (const std::u16string& line : UsageLines()) WriteLine(line);
}

// ------------------------------------------------------------------------------------- command line

int TCmdExecutor::Execute() {
  TStringList args = SplitCommandLine(FSystem.CommandLine());
  // Drops the first element, which is the program itself.
  if (!args.empty()) args.erase(args.begin());
  return Execute(args);
}

int TCmdExecutor::Execute(const TStringList& Args) {
  // No arguments, or a lone "-?" or "/?", show the usage and succeed.
  if (Args.empty() || (Args.size() == 1 && (Args[0] == u"-?" || Args[0] == u"/?"))) {
    ShowUsage();
    return kExitOk;
  }
  try {
    if (!ParseCommandLine(Args)) {
      LogLine(u"");
      LogLine(ErrorStr);
      LogLine(u"Help available by switch \"/?\"");
      return kExitFailed;
    }
    Dispatch();
    return kExitOk;
  } catch (...) {
    fnd::ExceptionInfo info = fnd::DescribeCurrentException();
    LogLine(u"Error on action : \r\n" + info.ClassName + u" : " + info.Message);
    return kExitFailed;
  }
}

bool TCmdExecutor::ParseCommandLine(const TStringList& Args) {
  // Starts from the defaults on every call, so nothing of an earlier parse carries over.
  CMDInfo = kDefaultCMDInfo;
  ErrorStr.clear();
  std::u16string switchText, key, value;
  const std::u16string first = Args.empty() ? std::u16string() : Args[0];
  ParseSwitch(first, switchText, key, value);
  // The first argument must be the operation switch. "dll" accepts only the value 1 and needs at
  // least three arguments in all.
  if (key == u"dll") {
    CMDInfo.op_type = TOpType::otRunDLL;
    int type = 0;
    if (!TryStrToInt(value, type) || type != 1) {
      ErrorStr = u"Invalid value for key 'dll': " + value;
      return false;
    }
    CMDInfo.FuncType = type;
    if (Args.size() < 3) {
      ErrorStr = u"Invalid param count (<3)";
      return false;
    }
  } else if (key == u"chklock") {
    CMDInfo.op_type = TOpType::otCheckLockFiles;
  } else if (key == u"unlock") {
    CMDInfo.op_type = TOpType::otUnLockFiles;
  } else if (key == u"chkdel") {
    CMDInfo.op_type = TOpType::otCheckDelFiles;
  } else if (key == u"run") {
    CMDInfo.op_type = TOpType::otRunExe;
  } else if (key == u"test") {
    CMDInfo.op_type = TOpType::otTest;
    CMDInfo.FuncType = 0;
    // "test" may come without a value, and FuncType is then 0; a value that is not an integer
    // fails the parse.
    if (!value.empty() && !TryStrToInt(value, CMDInfo.FuncType)) {
      ErrorStr = u"Invalid value for key '" + key + u"': " + value;
      return false;
    }
  } else {
    ErrorStr = u"Invalid param[1]:" + first;
    return false;
  }
  // Arguments without a switch and unknown keys are ignored. A key given twice keeps its last
  // value, and the flag keys are turned on whatever value they carry.
  for (std::size_t i = 1; i < Args.size(); ++i) {
    ParseSwitch(Args[i], switchText, key, value);
    if (switchText.empty()) continue;
    if (key == u"n")
      CMDInfo.FileName = value;
    else if (key == u"f")
      CMDInfo.FuncName = value;
    else if (key == u"in")
      CMDInfo.InFile = value;
    else if (key == u"out")
      CMDInfo.OutFile = value;
    else if (key == u"exe")
      CMDInfo.ExeName = value;
    else if (key == u"dir")
      CMDInfo.WorkDir = value;
    else if (key == u"prm")
      CMDInfo.ExeParams = value;
    else if (key == u"extin")
      CMDInfo.bExtendInFileNames = true;
    else if (key == u"extout")
      CMDInfo.bExtendOutFileNames = true;
    else if (key == u"extexe")
      CMDInfo.bExtendExeFileName = true;
    else if (key == u"wait")
      CMDInfo.bWait = true;
    else if (key == u"admin")
      CMDInfo.bAdminRights = true;
  }
  return true;
}

void TCmdExecutor::Dispatch() {
  switch (CMDInfo.op_type) {
    case TOpType::otRunDLL:
      RunDll();
      return;
    case TOpType::otCheckLockFiles:
      CheckLocks();
      return;
    case TOpType::otUnLockFiles:
      UnlockFiles();
      return;
    case TOpType::otCheckDelFiles:
      CheckDelete();
      return;
    case TOpType::otRunExe:
      RunExecutable();
      return;
    case TOpType::otTest:
      RunOwnTest();
      return;
    default:
      break;
  }
  // Reached for otNone or for a kind without a case, e.g. "Unknown op_type: otNone(0)".
  throw fnd::Exception(u"Unknown op_type: " + OpTypeToStr(CMDInfo.op_type));
}

// ----------------------------------------------------------------------------------------- file lists

std::u16string TCmdExecutor::ProgramFolder() { return plat::ExtractFileDir(FSystem.ExeFileName()); }

// Absolute names stay as given; a relative one is placed below the program's folder and brought to
// its long form.
std::u16string TCmdExecutor::ExtendFileName(std::u16string_view Name) {
  if (IsAbsolutePath(Name)) return std::u16string(Name);
  return LongPathName(ProgramFolder() + u"\\" + std::u16string(Name));
}

void TCmdExecutor::ExtendFileNames(TStringList& List) {
  TrimStringList(List);
  for (std::u16string& name : List)
    if (!IsAbsolutePath(name)) name = LongPathName(ProgramFolder() + u"\\" + name);
}

// Keeps the existing names in their original order.
void TCmdExecutor::DropMissingFiles(TStringList& List) {
  TStringList kept;
  for (std::u16string& name : List)
    if (plat::FileExists(name)) kept.push_back(std::move(name));
  List.swap(kept);
}

void TCmdExecutor::BuildFileList(std::u16string_view Text, TStringList& List, bool MustExist, bool Extend) {
  // Names are separated by ","; a ";" belongs to a name.
  SplitString(Text, u',', List);
  TrimStringList(List);
  // The entries given are visited from the last; names read from list files go to the end and are not
  // examined again.
  TStringList fromLists;
  // Walking from the end keeps the indices of unvisited entries valid while "@" entries are
  // erased. With "a, @x, @y" the result is "a", then y's lines, then x's lines; a list file that
  // does not exist is dropped without adding lines.
  for (std::size_t i = List.size(); i-- > 0;) {
    if (List[i].empty() || List[i][0] != u'@') continue;
    std::u16string listFile = List[i].substr(1);
    if (Extend) listFile = ExtendFileName(listFile);
    if (plat::FileExists(listFile)) {
      TStringList lines = ReadListFile(listFile);
      TrimStringList(lines);
      fromLists.insert(fromLists.end(), lines.begin(), lines.end());
    }
    List.erase(List.begin() + static_cast<std::ptrdiff_t>(i));
  }
  List.insert(List.end(), fromLists.begin(), fromLists.end());
  // Extending and the existence check also apply to the names read from list files.
  if (Extend) ExtendFileNames(List);
  if (MustExist) DropMissingFiles(List);
}

// -------------------------------------------------------------------------------------- temp folder

std::u16string MakeUniqueFolderName(std::u16string_view Base, std::u16string_view Name) {
  // Only a drive letter makes a base of its own; any other base (a "\\server\share" one too) lies below
  // the temporary folder.
  bool hasDrive = Base.size() >= 2 && Base[1] == u':';
  std::u16string folder;
  if (hasDrive) {
    // Base "D:\\Work\\" gives "D:\\Work", while Base "\\Sub" gives the long form of the temp
    // folder plus "\\Sub".
    folder = plat::ExcludeTrailingDelimiter(Base);
  } else {
    folder = plat::ExcludeTrailingDelimiter(LongPathName(plat::TempFolder()));
    std::u16string_view rest = Base;
    if (!rest.empty() && plat::IsPathDelimiter(rest[0])) rest.remove_prefix(1);
    if (!rest.empty()) folder = plat::ExcludeTrailingDelimiter(folder + u"\\" + std::u16string(rest));
  }
  // With no name, the folder itself is returned, whether it exists or not.
  if (Name.empty()) return folder;
  const std::u16string stem = folder + u"\\" + std::u16string(Name);
  auto taken = [](const std::u16string& p) { return plat::DirectoryExists(p) || plat::FileExists(p); };
  // A taken name gets a number appended directly, without a separator: "Setup", then "Setup0",
  // "Setup1" and so on, up to the first that is neither a folder nor a file.
  if (!taken(stem)) return stem;
  for (int64_t n = 0;; ++n) {
    std::u16string candidate = stem + IntToStr(n);
    if (!taken(candidate)) return candidate;
  }
}

}  // namespace rax
