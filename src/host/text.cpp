/*
 * Provides ASCII-only case mapping and comparison, a formatter that knows only "%s" and "%%", and
 * escaping of text for terminals. Printable walks the bytes: printable ASCII passes, and a byte
 * from 0x80 up passes with its whole sequence when SequenceLength accepts it. Every other byte
 * becomes \xHH. PrintableName splits a name at backslashes, doubling them while Printable handles
 * the rest.
 */
#include "host/text.h"

#include <algorithm>

#include "host/exceptions.h"

namespace pelkan {

namespace {

unsigned char UpperChar(unsigned char C) {
  return C >= 'a' && C <= 'z' ? static_cast<unsigned char>(C - 'a' + 'A') : C;
}

unsigned char LowerChar(unsigned char C) {
  return C >= 'A' && C <= 'Z' ? static_cast<unsigned char>(C - 'A' + 'a') : C;
}

// Writes \x and two capital hex digits, so 0x07 becomes \x07 and 0xE9 becomes \xE9.
void AppendEscaped(std::string& Result, unsigned char Byte) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  Result += "\\x";
  Result += Hex[Byte >> 4];
  Result += Hex[Byte & 0x0F];
}

// The marks, embeddings, overrides and isolates that reorder text on screen (U+061C,
// U+200E-U+200F, U+202A-U+202E, U+2066-U+2069), and the line and paragraph separators
// (U+2028-U+2029): a name holding one can show as another name.
bool BidiControl(std::string_view Sequence) {
  static constexpr std::string_view Controls[] = {
      "\xD8\x9C",     "\xE2\x80\x8E", "\xE2\x80\x8F", "\xE2\x80\xA8", "\xE2\x80\xA9",
      "\xE2\x80\xAA", "\xE2\x80\xAB", "\xE2\x80\xAC", "\xE2\x80\xAD", "\xE2\x80\xAE",
      "\xE2\x81\xA6", "\xE2\x81\xA7", "\xE2\x81\xA8", "\xE2\x81\xA9"};
  for (const std::string_view Control : Controls)
    if (Sequence == Control) return true;
  return false;
}

// Length of the valid UTF-8 sequence at Text[I] that a terminal may show, or 0.
size_t SequenceLength(std::string_view Text, size_t I) {
  // ASCII also gives 0 here, but Printable calls this only for bytes from 0x80.
  const size_t Length = Utf8SequenceLength(Text, I);
  if (Length < 2) return 0;
  // U+0080..U+009F are the C1 controls, which terminals obey in this form too.
  const auto Lead = static_cast<unsigned char>(Text[I]);
  if (Lead == 0xC2 && static_cast<unsigned char>(Text[I + 1]) <= 0x9F) return 0;
  if (BidiControl(Text.substr(I, Length))) return 0;
  return Length;
}

}  // namespace

size_t Utf8SequenceLength(std::string_view Text, size_t I) {
  const auto Byte = [&](size_t K) { return static_cast<unsigned char>(Text[K]); };
  const unsigned char Lead = Byte(I);
  if (Lead < 0x80) return 1;
  size_t Length = 0;
  unsigned char Low = 0x80;
  unsigned char High = 0xBF;
  // Leads 0x80..0xC1 reach the last branch: continuation bytes, and 0xC0 and 0xC1, which could
  // only start overlong forms.
  if (Lead >= 0xC2 && Lead <= 0xDF) {
    Length = 2;
  } else if (Lead >= 0xE0 && Lead <= 0xEF) {
    Length = 3;
    if (Lead == 0xE0) Low = 0xA0;   // overlong
    if (Lead == 0xED) High = 0x9F;  // surrogates
  } else if (Lead >= 0xF0 && Lead <= 0xF4) {
    Length = 4;
    if (Lead == 0xF0) Low = 0x90;
    if (Lead == 0xF4) High = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end is invalid: "\xE2\x80" as the last two bytes needs 3 but has 2.
  if (I + Length > Text.size()) return 0;
  if (Byte(I + 1) < Low || Byte(I + 1) > High) return 0;
  for (size_t K = 2; K < Length; ++K)
    if (Byte(I + K) < 0x80 || Byte(I + K) > 0xBF) return 0;
  return Length;
}

std::string UpperCase(std::string S) {
  for (char& C : S) C = static_cast<char>(UpperChar(static_cast<unsigned char>(C)));
  return S;
}

std::string LowerCase(std::string S) {
  for (char& C : S) C = static_cast<char>(LowerChar(static_cast<unsigned char>(C)));
  return S;
}

int CompareText(const std::string& A, const std::string& B) {
  const size_t N = std::min(A.size(), B.size());
  for (size_t I = 0; I < N; ++I) {
    const int CA = UpperChar(static_cast<unsigned char>(A[I]));
    const int CB = UpperChar(static_cast<unsigned char>(B[I]));
    // Capitalised byte values are subtracted, so "_" (0x5F) sorts after "a", which compares as 'A'
    // (0x41).
    if (CA != CB) return CA - CB;
  }
  if (A.size() == B.size()) return 0;
  return A.size() < B.size() ? -1 : 1;
}

bool SameText(const std::string& A, const std::string& B) {
  return A.size() == B.size() && CompareText(A, B) == 0;
}

bool StartsText(const std::string& Prefix, const std::string& S) {
  return Prefix.size() <= S.size() && SameText(Prefix, S.substr(0, Prefix.size()));
}

std::string Format(const std::string& Fmt, const std::vector<std::string>& Args) {
  std::string Result;
  size_t NextArg = 0;
  for (size_t I = 0; I < Fmt.size(); ++I) {
    if (Fmt[I] != '%') {
      Result += Fmt[I];
      continue;
    }
    const char Conversion = I + 1 < Fmt.size() ? Fmt[I + 1] : '\0';
    if (Conversion == '%') {
      Result += '%';
    } else if (Conversion == 's' && NextArg < Args.size()) {
      Result += Args[NextArg++];
    } else {
      throw Exception("Format '" + Fmt + "' invalid or incompatible with argument");
    }
    ++I;
  }
  return Result;
}

std::string IntToStr(int64_t Value) { return std::to_string(Value); }

std::string Printable(std::string_view Text) {
  std::string Result;
  Result.reserve(Text.size());
  size_t I = 0;
  while (I < Text.size()) {
    const auto Byte = static_cast<unsigned char>(Text[I]);
    if (Byte >= 0x20 && Byte < 0x7F) {
      Result += static_cast<char>(Byte);
      ++I;
    } else if (const size_t Length = Byte >= 0x80 ? SequenceLength(Text, I) : 0; Length > 0) {
      Result.append(Text.substr(I, Length));
      I += Length;
    } else {
      AppendEscaped(Result, Byte);
      ++I;
    }
  }
  return Result;
}

std::string PrintableName(std::string_view Name) {
  std::string Result;
  // Runs again at From == size, so the text after the last backslash, even empty, is handled:
  // "a\b" gives a\\b.
  for (size_t From = 0; From <= Name.size();) {
    const size_t Backslash = std::min(Name.find('\\', From), Name.size());
    Result += Printable(Name.substr(From, Backslash - From));
    if (Backslash < Name.size()) Result += "\\\\";
    From = Backslash + 1;
  }
  return Result;
}

}  // namespace pelkan
