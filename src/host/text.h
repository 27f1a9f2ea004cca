#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pelkan {

// Case of the C locale: only 'a'..'z' and 'A'..'Z' change, whatever the process locale.
std::string UpperCase(std::string S);
std::string LowerCase(std::string S);

// ASCII case-insensitive comparison: letters compare as capitals, every byte as an unsigned
// value. Returns <0, 0 or >0.
int CompareText(const std::string& A, const std::string& B);
bool SameText(const std::string& A, const std::string& B);
bool StartsText(const std::string& Prefix, const std::string& S);

// Fills each "%s" of Fmt with the next argument and turns "%%" into "%". Any other
// conversion, or more "%s" than arguments, raises Exception; surplus arguments are ignored.
std::string Format(const std::string& Fmt, const std::vector<std::string>& Args);

std::string IntToStr(int64_t Value);

// Text as it may reach a terminal: control characters (C0, DEL and the C1 range, whether
// as single bytes or encoded in UTF-8) and bytes that are not valid UTF-8 are written as
// \xHH, so that a hostile stored name cannot move the cursor, retitle the window or send
// any other escape sequence. The characters that reorder text on screen are escaped too, so
// that a name cannot pass for another. Other valid UTF-8 text passes unchanged.
std::string Printable(std::string_view Text);
// Printable for a name, whose own backslashes are written "\\": "\xE9" is then an undecoded
// byte and "\\xE9" four characters of the name.
std::string PrintableName(std::string_view Name);

// Length of the valid UTF-8 sequence at Text[I] (1 for ASCII), or 0 where the bytes there
// are no UTF-8: overlong forms, surrogates and codes past U+10FFFF are none.
size_t Utf8SequenceLength(std::string_view Text, size_t I);

}  // namespace pelkan
