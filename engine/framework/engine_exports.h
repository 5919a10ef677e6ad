// The export layer every engine library links (object library kit_engine_exports): the 78 entry
// points of the engine interface plus SetCryptDebugCallBackProc, each guarded so that no exception
// leaves the library.
//
// An engine library links it directly (an object library's objects reach only direct users):
//
//   kit_shared_library(eng_x ... DEPS kit_engine_exports kit_framework ...)
//
// and defines its policy once, in one of its own sources:
//
//   const eng::TExportPolicy eng::kLibraryExportPolicy = {
//       .OperationExceptionResult = -14,
//       .KeepsLibraryRoot = true,
//       .CreateEngine = &CreateMyEngine,
//       .CompatibleTypes = kMyCompatibleTypes,
//   };
#pragma once

#include "engine_calls.h"

namespace eng {

extern const TExportPolicy kLibraryExportPolicy;

}  // namespace eng
