/*
 * Keeps a growing character buffer whose filled part is its first FCurPos - 1 characters, FCurPos
 * being the 1-based place of the next character. Appends write into spare room and grow the buffer
 * by the text plus FIncrement only when room runs short; SaveToStream writes just the filled part.
 */
#include <ostream>

#include "QmStrings.h"

namespace fnd {

template <class String>
void TQmBufferedStringT<String>::ClearBufferedString() {
  FBuffer.assign(static_cast<std::size_t>(FIncrement), Char());
  FCurPos = 1;
}

template <class String>
void TQmBufferedStringT<String>::AddToBufferedString(std::basic_string_view<Char> text) {
  if (text.empty()) return;
  const std::size_t used = static_cast<std::size_t>(FCurPos - 1);
  if (FBuffer.size() - used < text.size())
    FBuffer.resize(FBuffer.size() + text.size() + static_cast<std::size_t>(FIncrement));
  text.copy(FBuffer.data() + used, text.size());
  FCurPos += static_cast<int32_t>(text.size());
}

template <class String>
void TQmBufferedStringT<String>::SetBufferedString(std::basic_string_view<Char> text) {
  FBuffer.assign(text);
  FCurPos = static_cast<int32_t>(text.size()) + 1;
}

template <class String>
void TQmBufferedStringT<String>::SetCurrentBufferSize(int32_t value) {
  if (value < 0) value = 0;
  FBuffer.resize(static_cast<std::size_t>(value));
  // Shrinking below the filled part cuts FCurPos to the new end: value 5 with FCurPos 9 gives
  // FCurPos 6.
  if (value < FCurPos) FCurPos = value + 1;
}

template class TQmBufferedStringT<std::u16string>;
template class TQmBufferedStringT<std::string>;

void TQmBufferedAnsiString::SaveToStream(std::ostream& stream) const {
  if (FCurPos > 1) stream.write(FBuffer.data(), FCurPos - 1);
}

}  // namespace fnd
