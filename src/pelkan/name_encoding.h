#pragma once

// What the bytes of a stored name mean: the encodings that LHA writers used, reading names
// in them, writing names in them, and deciding which one an archive's names are in.

#include <optional>
#include <string>
#include <string_view>

#include "pelkan/component.h"

namespace pelkan {

// True when the last byte of Name is the second byte of a Shift_JIS double-byte character,
// Name read as Shift_JIS from its start: "表" (0x95 0x5C) ends in the byte of "\" without
// ending in a delimiter.
bool EndsInShiftJisTrailByte(std::string_view Name);

// Where the last of Delimiters stands in Name, npos for nowhere; with ShiftJis never inside a
// double-byte character.
size_t LastDelimiter(std::string_view Name, std::string_view Delimiters, bool ShiftJis);
// The directory part Directory as a directory extended header holds it: each "\\" made the
// byte 0xFF, with ShiftJis only those that are characters of their own.
std::string DirectoryHeaderBytes(std::string_view Directory, bool ShiftJis);

// A stored name read in Encoding, as UTF-8 with "\" delimiters. Directory is the part that
// directory extended headers held, their 0xFF delimiters kept (empty without them), and
// FileName the rest. A "\" or "/" byte delimits only where it is a character of its own, never
// inside a double-byte one. Bytes that Encoding makes no character of stay as they are; neRaw
// and neDetect keep every byte.
std::string DecodeStoredName(std::string_view Directory, std::string_view FileName,
                             TPelkanNameEncoding Encoding);

// Name (UTF-8) written in Encoding; nothing where one of its characters has no code there.
// Bytes that are no UTF-8 stay as they are; neRaw, neUtf8 and neDetect keep every byte.
std::optional<std::string> EncodeStoredName(std::string_view Name, TPelkanNameEncoding Encoding);

// The encoding that an entry's writer tells: Shift_JIS for the X68000 ('H'), Latin-1 for the
// Amiga ('A'), UTF-8 for Unix ('U') and at levels 2 and 3 where the bytes are UTF-8; neDetect
// where the writer tells nothing and the archive's names decide.
TPelkanNameEncoding WriterNameEncoding(uint8_t SystemId, uint8_t Level, std::string_view Directory,
                                       std::string_view FileName);

// Decides from the names whose writers tell nothing the one encoding they are read in: none
// (neRaw) where all are ASCII; UTF-8 where all are; else Latin-1 where one is no strict
// Shift_JIS (JIS X 0208, no vendor extensions); else Shift_JIS where one bears a sign of it
// that Latin-1 text hardly has (a lead byte 0x81-0x9F, or a trail byte from 0x80); else the
// bytes as they are, rather than a guess.
class TNameEncodingVote {
public:
  void Add(std::string_view Directory, std::string_view FileName);
  TPelkanNameEncoding Result() const;

private:
  bool FNonAscii = false;
  bool FAllUtf8 = true;
  bool FAllShiftJis = true;
  bool FShiftJisSign = false;
};

// The name of an encoding as the command spells it: "shift_jis", "latin1", "cp437", "utf-8",
// "raw"; and back (nothing for another name).
std::string NameEncodingName(TPelkanNameEncoding Encoding);
std::optional<TPelkanNameEncoding> NameEncodingNamed(std::string_view Name);

}  // namespace pelkan
