// The usage text, line by line, exactly as installers' scripts and their writers have always seen it
// (trailing blanks and spelling included).
#include "RaxExec.h"

namespace rax {

namespace {

// Builds the usage text once from literal lines. The section rule, the blank pad line and the
// texts for -in, -out, -extin, -extout and the lock "Return" line are each built once and reused
// in every file section, so those lines stay identical. The executor tests join these lines with
// CRLF, compare them byte for byte with a golden file and expect exactly 67 lines. Any edit here,
// including to trailing blanks, must be made in that file too and must keep the count.
TStringList MakeUsage() {
  // Each section is framed by a rule of 64 "=" characters. The pad is a line of 18 blanks that
  // follows each section's syntax line.
  const std::u16string rule(64, u'=');
  const std::u16string pad(18, u' ');
  const std::u16string in =
      u"  -in             List of files or after symbol \"@\" text file <InFileName> with list of files";
  const std::u16string out = u"  -out            Output file name OutFileName, if empty then console";
  const std::u16string extin = u"  -extin          Option: extend in file names with local dir name";
  const std::u16string extout = u"  -extout         Option: extend out file names with local dir name";
  const std::u16string result =
      u"                  Return: nolock/error/lock with <list> of process in file or console.";
  return {
      u"",
      u"RunAssist: helper for installer",
      u"",
      rule,
      u" run dll:  RunAssist -dll[=FunctionType(int)] -n=FileName -f=FunctionName ",
      pad,
      u"  -dll[=...]      Perform dll \u0441all of given type",
      u"  FunctionType    Integer, representing type of function to call; ",
      u"                   1: type = procedure; stdcall; ",
      u"                   other: not supported",
      u"  -n              File name of dll",
      u"  -f              Function name",
      u"",
      rule,
      u" check locks:  RunAssist -chklock -in=(<file1;file2;...>|@<InFileName>) -out=OutFileName -extin "
      u"-extout",
      pad,
      u"  -chklock        Find for file(s) <file1>, <file2>... or list of files in file <InFileName> ",
      u"                  the list of process that locks this file(files).",
      result,
      in,
      out,
      extin,
      extout,
      u"",
      rule,
      u" try unlock and check locks:",
      u"                RunAssist -unlock -in=(<file1;file2;...>|@<InFileName>) -out=OutFileName ",
      pad,
      u"  -unlock         Find for file(s) <file1>, <file2>... or list of files in file <InFileName> ",
      u"                  the list of process that locks this file(files),",
      u"                  try to kill the processes and then perform check again.",
      result,
      in,
      out,
      extin,
      extout,
      u"",
      rule,
      u" check delete:  RunAssist -chkdel -in=(<file1;file2;...>|@<InFileName>) -out=OutFileName ",
      pad,
      u"  -chkdel         Try delete file(s) <file1>, <file2>... or list of files in file <InFileName>, ",
      u"                  then restore from backup.",
      u"                  Return: nolock/error/lock",
      in,
      out,
      extin,
      extout,
      u"",
      rule,
      u" run exe:  RunAssist -run -exe=<ExeFileName> -prm=<Params> -dir=<WorkDir> -wait -extexe",
      pad,
      u"  -run            Run executable.",
      u"                  Return: ok/error",
      u"  -exe            Exe file name.",
      u"  -prm            Parameters of command line.",
      u"  -dir            Working dir. Special value 'current' = CurrentDir",
      u"  -wait           Option: wait till end of programm (or don't wait, if not exists).",
      u"  -extexe         Option: extend exe file name with currrent path.",
      u"  -admin          Option: run with administrative privileges (elevation).",
      u"",
      rule,
      u" some tests:  RunAssist -test=<Mode>",
      pad,
      u"  -test=1         Run first of tests.",
      u"",
      rule,
      u"",
  };
}

}  // namespace

// The local static is built on the first call and then reused, and C++ makes that first
// initialization run once. The returned reference stays valid for the rest of the program, so
// callers may keep it.
const TStringList& UsageLines() {
  static const TStringList lines = MakeUsage();
  return lines;
}

}  // namespace rax
