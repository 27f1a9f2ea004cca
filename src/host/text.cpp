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

}  // namespace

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

}  // namespace pelkan
