/*
 * Builds fnd exceptions so that the UTF-16 message and its UTF-8 what() text both exist from
 * construction, and turns any caught exception into a class name and message pair.
 */
#include "exceptions.h"

#include <new>

#include "platform.h"

namespace fnd {

// FWhat is converted from FMessage, which works because FMessage is declared first and so
// initialised first.
Exception::Exception(std::u16string message)
    : FMessage(std::move(message)), FWhat(plat::Utf16ToUtf8(FMessage)) {}

Exception::Exception(std::string_view utf8Message)
    : FMessage(plat::Utf8ToUtf16(utf8Message)), FWhat(utf8Message) {}

ExceptionInfo DescribeException(const std::exception& e) {
  if (const auto* own = dynamic_cast<const Exception*>(&e))
    return {plat::Utf8ToUtf16(own->ClassName()), own->Message()};
  if (dynamic_cast<const std::bad_alloc*>(&e)) return {u"EOutOfMemory", u"Out of memory"};
  return {u"Exception", plat::Utf8ToUtf16(e.what())};
}

ExceptionInfo DescribeCurrentException() {
  try {
    // Rethrowing the exception in flight lets the handlers below sort it by type.
    throw;
  } catch (const std::exception& e) {
    return DescribeException(e);
  } catch (...) {
    return {u"Exception", u"unknown exception"};
  }
}

}  // namespace fnd
