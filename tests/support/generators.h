#pragma once

// Test data made from a seed: the same bytes on every machine, so that a failure seen on
// one reproduces on another. Each generator returns a std::string or, when asked, a
// std::vector<uint8_t>.

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>

// Bytes that do not repeat in any short period: nothing in them packs.
template <class TData = std::string>
TData Noise(size_t Size, uint32_t Seed) {
  TData Result(Size, 0);
  uint32_t X = Seed * 2654435761u + 1;
  for (auto& C : Result) {
    X = X * 1103515245 + 12345;
    C = static_cast<typename TData::value_type>(X >> 16);
  }
  return Result;
}

// Text that packs well but not trivially: words drawn from a small vocabulary.
template <class TData = std::string>
TData Prose(size_t Size, uint32_t Seed) {
  static constexpr const char* Words[] = {"archive ", "entry ", "header ", "segment ", "the ",
                                          "data ",    "of ",    "\n",      "window ",  "42 "};
  std::string Result;
  uint32_t X = Seed;
  while (Result.size() < Size) {
    X = X * 1103515245 + 12345;
    Result += Words[(X >> 16) % 10];
  }
  Result.resize(Size);
  return TData(Result.begin(), Result.end());
}

namespace generators_detail {

class TDraw {
public:
  explicit TDraw(uint32_t Seed) : FGenerator(Seed) {}
  // 0 to Count - 1; the modulo keeps the values the same under every standard library.
  uint32_t Below(uint32_t Count) { return FGenerator() % Count; }
  template <size_t N>
  const char* Pick(const char* const (&Words)[N]) {
    return Words[Below(N)];
  }

private:
  std::mt19937 FGenerator;
};

inline constexpr const char* Syllables[] = {
    "buf",  "size", "file", "mode", "attr", "lock",  "time",  "page", "stat", "sock",
    "addr", "flag", "list", "node", "key",  "len",   "ptr",   "cnt",  "data", "info",
    "ctx",  "id",   "map",  "q",    "thr",  "sig",   "path",  "dir",  "user", "mem",
    "io",   "fd",   "off",  "uid",  "gid",  "ino",   "dev",   "blk",  "nr",   "tab"};

inline std::string Identifier(TDraw& Draw, const char* Separator = "_") {
  std::string Name = Draw.Pick(Syllables);
  for (uint32_t Parts = Draw.Below(3); Parts > 0; --Parts)
    (Name += Separator) += Draw.Pick(Syllables);
  return Name;
}

// Appends Parts in order: the draws in a braced list are made left to right, as they are
// not among the arguments of one call or the operands of +.
inline void Append(std::string& To, std::initializer_list<std::string> Parts) {
  for (const std::string& Part : Parts) To += Part;
}

inline std::string Upper(std::string Text) {
  for (char& C : Text)
    if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 'a' + 'A');
  return Text;
}

}  // namespace generators_detail

// Text like a tree of C headers: files of a few KB, each opening with the same licence
// comment (long matches, near and far), then guards, macros, prototypes, structures and
// comments built from a small vocabulary of names.
template <class TData = std::string>
TData HeaderText(size_t Size, uint32_t Seed) {
  using namespace generators_detail;
  static constexpr const char* Types[] = {"int", "unsigned int", "long int", "size_t", "char *",
                                          "const char *", "void *", "struct stat *", "off_t",
                                          "uint32_t", "double", "pid_t"};
  static constexpr const char* Attributes[] = {"", " __THROW", " __THROW __nonnull ((1))",
                                               " __wur", " __attribute_pure__"};
  const std::string Licence =
      "/* Copyright (C) 1991-2024 Free Software Foundation, Inc.\n"
      "   This file is part of the library.\n\n"
      "   The library is free software; you can redistribute it and/or\n"
      "   modify it under the terms of the GNU Lesser General Public\n"
      "   License as published by the Free Software Foundation; either\n"
      "   version 2.1 of the License, or (at your option) any later version.\n\n"
      "   The library is distributed in the hope that it will be useful,\n"
      "   but WITHOUT ANY WARRANTY; without even the implied warranty of\n"
      "   MERCHANTABILITY or FITNESS FOR A PARTICULAR PURPOSE.  See the GNU\n"
      "   Lesser General Public License for more details.  */\n\n";
  TDraw Draw(Seed);
  std::string Result;
  while (Result.size() < Size) {
    const std::string Guard = "_" + Upper(Identifier(Draw)) + "_H";
    Append(Result, {Licence, "#ifndef ", Guard, "\n#define ", Guard, "\t1\n\n"});
    for (uint32_t Items = 20 + Draw.Below(200); Items > 0; --Items) {
      switch (Draw.Below(5)) {
        case 0:
          Append(Result, {"#define ", Upper(Identifier(Draw)), "\t",
                          std::to_string(Draw.Below(2) ? Draw.Below(64) : Draw.Below(65536)),
                          "\n"});
          break;
        case 1:
          Append(Result, {"extern ", Draw.Pick(Types), " ", Identifier(Draw), " (",
                          Draw.Pick(Types), " __", Draw.Pick(Syllables), ", ", Draw.Pick(Types),
                          " __", Draw.Pick(Syllables), ")", Draw.Pick(Attributes), ";\n"});
          break;
        case 2:
          Append(Result, {"struct ", Identifier(Draw), "\n{\n"});
          for (uint32_t Fields = 1 + Draw.Below(8); Fields > 0; --Fields)
            Append(Result, {"  ", Draw.Pick(Types), " ", Identifier(Draw), ";\n"});
          Result += "};\n\n";
          break;
        case 3: {
          const size_t Length = 40 + Draw.Below(160);
          Append(Result, {"/* ", Prose(Length, Draw.Below(1u << 30)), ".  */\n"});
          break;
        }
        default:
          Result += "#include <" + Identifier(Draw, "/") + ".h>\n";
          break;
      }
    }
    Result += "\n#endif /* " + Guard + " */\n";
  }
  Result.resize(Size);
  return TData(Result.begin(), Result.end());
}

// Bytes like compiled programs: functions of instruction-like sequences with skewed
// operands (every byte value, most of them rare), alignment padding, runs of zeros, tables
// of addresses, string tables, and copies of earlier code near and far.
template <class TData = std::string>
TData ProgramBytes(size_t Size, uint32_t Seed) {
  using namespace generators_detail;
  static constexpr const char* Instructions[] = {
      "\x48\x89\xc7", "\x48\x8b\x45", "\x48\x89\x45", "\x8b\x45",     "\x89\x45",
      "\x48\x83\xc4", "\x48\x83\xec", "\x31\xc0",     "\x85\xc0",     "\x74",
      "\x75",         "\xeb",         "\x0f\x84",     "\x48\x8d\x3d", "\x41\x54",
      "\x41\x5c",     "\x53",         "\x5b",         "\xff\x15",     "\x66\x0f\xef\xc0"};
  TDraw Draw(Seed);
  std::string Result;
  const auto Operand = [&](uint32_t Bytes) {
    // Mostly small values, as offsets and constants are.
    uint32_t Value = Draw.Below(4) != 0 ? Draw.Below(256) : Draw.Below(0xFFFFFFFFu);
    for (; Bytes > 0; --Bytes, Value >>= 8) Result += static_cast<char>(Value);
  };
  uint64_t Address = 0x401000 + Draw.Below(0x10000);
  while (Result.size() < Size) {
    const uint32_t Kind = Draw.Below(100);
    if (Kind < 80) {
      Result += std::string("\x55\x48\x89\xe5\x48\x83\xec", 7);
      Operand(1);
      for (uint32_t Count = 5 + Draw.Below(60); Count > 0; --Count) {
        const std::string Instruction = Draw.Pick(Instructions);
        Result += Instruction;
        Operand(Instruction.size() == 1 ? 1 : Draw.Below(3) == 0 ? 4 : 1);
        if (Draw.Below(8) == 0) {
          Result += '\xe8';  // a call
          Operand(4);
        }
      }
      Result += std::string("\xc9\xc3", 2);
      while (Result.size() % 16 != 0) Result += Draw.Below(2) ? '\x90' : '\xcc';
    } else if (Kind < 85) {
      Result.append(16 + Draw.Below(Draw.Below(4) == 0 ? 8000 : 200), '\0');
    } else if (Kind < 90) {
      for (uint32_t Entries = 4 + Draw.Below(200); Entries > 0; --Entries) {
        Address += 8 * (1 + Draw.Below(40));
        for (int Byte = 0; Byte < 8; ++Byte) Result += static_cast<char>(Address >> (8 * Byte));
      }
    } else if (Kind < 95) {
      for (uint32_t Names = 5 + Draw.Below(50); Names > 0; --Names)
        Result += Identifier(Draw) + '\0';
    } else if (!Result.empty()) {
      // Inlined or duplicated code: a copy of bytes from just before to far back.
      const size_t Reach = std::min<size_t>(Result.size(), size_t{1} << (8 + Draw.Below(13)));
      const size_t From = Result.size() - 1 - Draw.Below(static_cast<uint32_t>(Reach));
      Result += Result.substr(From, 20 + Draw.Below(2000));
    }
  }
  Result.resize(Size);
  return TData(Result.begin(), Result.end());
}
