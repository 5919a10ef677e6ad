// The texts of the M-Pro library's result codes and of the wrapper's own codes.
#pragma once

#include <cstdint>
#include <string>

namespace magnacsp {

// The text of a code: the wrapper's English texts, the library's and the wrapper's Russian ones, else
// "Неизвестная ошибка <code>".
std::u16string CryptoMessageText(int32_t aMessageID);

// Fills aBuffer (room for aBufSize characters and a zero) with the code's text, cut to aBufSize
// characters. Nothing for a size of 0 or below, a nil buffer or the code 0.
void MakeCryptoMessage(char16_t* aBuffer, int32_t aBufSize, int32_t aMessageID);

}  // namespace magnacsp
