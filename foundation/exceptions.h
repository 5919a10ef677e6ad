// The exception classes of the foundation. Every exception that the kit's own code raises inside a
// library derives from fnd::Exception, which carries a UTF-16 message and the class name that the
// last-error texts show ("<class>: <message>"). Exceptions never leave a library: the exports catch them.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace fnd {

class Exception : public std::exception {
 public:
  explicit Exception(std::u16string message);
  // 8-bit text is taken as UTF-8 (messages of the kit are written in UTF-8 sources).
  explicit Exception(std::string_view utf8Message);

  const std::u16string& Message() const noexcept { return FMessage; }
  virtual const char* ClassName() const noexcept { return "Exception"; }
  // The message in UTF-8.
  const char* what() const noexcept override { return FWhat.c_str(); }

 private:
  std::u16string FMessage;
  std::string FWhat;
};

// Declares an exception class with its class name: FND_DECLARE_EXCEPTION(EMimeException, fnd::Exception).
#define FND_DECLARE_EXCEPTION(Name, Base)                             \
  class Name : public Base {                                          \
   public:                                                            \
    using Base::Base;                                                 \
    const char* ClassName() const noexcept override { return #Name; } \
  }

// The string lists' error class (index, capacity, duplicates, sorted-list errors).
FND_DECLARE_EXCEPTION(EStringListError, Exception);

// Class name and message of any exception, as the last-error texts and the "%s:%s" messages show it:
// fnd exceptions give their own, std::bad_alloc gives "EOutOfMemory" / "Out of memory", other standard
// exceptions "Exception" and their what() text, anything else "Exception" / "unknown exception".
struct ExceptionInfo {
  std::u16string ClassName;
  std::u16string Message;
};
ExceptionInfo DescribeException(const std::exception& e);
// The same for the exception being handled (call inside a catch block only).
ExceptionInfo DescribeCurrentException();

}  // namespace fnd
