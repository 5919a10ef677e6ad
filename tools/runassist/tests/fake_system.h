// A recorded operating system for the executor's portable tests: console lines are kept, the process
// search answers from a table, deletion tests and program starts answer what the test set.
#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "RaxExec.h"
#include "engine_loader.h"
#include "exceptions.h"

namespace rax::test {

// Every call is recorded in public fields for the test to inspect afterwards. Answers come from
// fields the test sets before the executor runs.
class TFakeSystem : public TRaxSystem {
 public:
  std::vector<std::u16string> Lines;
  std::u16string Cmd = u"RunAssist.exe";
  // Defaults to the real module path. Tests that resolve names against the program folder replace
  // it.
  std::u16string Exe = eng::GetModuleFileNameTrimmed(nullptr);
  // The id reported as this process. The unlock test makes it equal a found process, which then
  // must not be killed.
  uint32_t OwnId = 4242;
  // The processes found per search, in call order (the last entry repeats).
  std::vector<std::vector<TMyProcess>> Searches;
  std::vector<TStringList> SearchedFiles;
  std::vector<uint32_t> Killed;
  std::map<std::u16string, TDeleteTest> DeleteAnswers;  // default Free
  std::vector<std::u16string> DeleteTested;
  bool ThrowInSearch = false;
  bool RunAnswer = true;
  std::u16string RunError;
  struct Run {
    bool admin;
    std::u16string exe, params, dir;
    bool wait;
  };
  std::vector<Run> Runs;

  void WriteLine(std::u16string_view Text) override { Lines.emplace_back(Text); }
  std::u16string CommandLine() override { return Cmd; }
  std::u16string ExeFileName() override { return Exe; }
  uint32_t CurrentProcessId() override { return OwnId; }
  // The throw comes before anything is recorded, so a failed search leaves SearchedFiles
  // unchanged. Result is cleared first so repeated searches do not accumulate. n is this call's
  // index, clamped to the last entry of Searches.
  void FindLockingProcesses(const TStringList& Files, TMyProcessList& Result) override {
    if (ThrowInSearch) throw fnd::Exception(std::string_view("search failed"));
    Result.Clear();
    std::size_t n = SearchedFiles.size();
    SearchedFiles.push_back(Files);
    if (Searches.empty()) return;
    for (const TMyProcess& p : Searches[std::min(n, Searches.size() - 1)]) Result.AddProcess(p);
  }
  // Kills always succeed and are only recorded, in call order.
  bool KillProcess(uint32_t ProcessID) override {
    Killed.push_back(ProcessID);
    return true;
  }
  // Names are recorded in call order so a test can count how far the deletion loop went before it
  // stopped.
  TDeleteTest TestDelete(const std::u16string& FileName) override {
    DeleteTested.push_back(FileName);
    auto it = DeleteAnswers.find(FileName);
    return it == DeleteAnswers.end() ? TDeleteTest::Free : it->second;
  }
  // The two run variants differ only in the recorded admin flag. ErrorText is overwritten with
  // RunError even when the run succeeds.
  bool RunExe(const std::u16string& ExeName, const std::u16string& Params, const std::u16string& WorkDir,
              std::u16string& ErrorText, bool Wait) override {
    Runs.push_back({false, ExeName, Params, WorkDir, Wait});
    ErrorText = RunError;
    return RunAnswer;
  }
  bool RunExe_Admin(const std::u16string& ExeName, const std::u16string& Params,
                    const std::u16string& WorkDir, std::u16string& ErrorText, bool Wait) override {
    Runs.push_back({true, ExeName, Params, WorkDir, Wait});
    ErrorText = RunError;
    return RunAnswer;
  }
};

}  // namespace rax::test
