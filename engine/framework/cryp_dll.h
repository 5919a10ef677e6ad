// TCrypto_DLL: base of the provider wrappers that load a provider library at run time and bind its
// functions by name. The wrapper records whether its library loaded and whether every function it
// needs was found, and tests both before it calls into the provider.
#pragma once

namespace eng {

class TCrypto_DLL {
 public:
  TCrypto_DLL() = default;
  virtual ~TCrypto_DLL() = default;
  TCrypto_DLL(const TCrypto_DLL&) = delete;
  TCrypto_DLL& operator=(const TCrypto_DLL&) = delete;

  bool IsLibraryLoaded() const { return FIsLibraryLoaded; }
  bool IsAllFunctionInited() const { return FIsAllFunctionInited; }

 protected:
  bool FIsLibraryLoaded = false;
  bool FIsAllFunctionInited = false;
};

}  // namespace eng
