#include "pelkan/name_encoding.h"

#include <algorithm>
#include <cstdint>

#include "common/scope_exit.h"
#include "host/text.h"
#include "pelkan/name_tables.h"

namespace pelkan {

namespace {

constexpr uint8_t DirectoryByte = 0xFF;  // path delimiter inside a directory extended header
constexpr uint16_t HalfwidthKatakana = 0xFF61;  // the character of the single byte 0xA1

bool ShiftJisLeadByte(uint8_t Byte) {
  return (Byte >= 0x81 && Byte <= 0x9F) || (Byte >= 0xE0 && Byte <= 0xEF);
}

bool ShiftJisTrailByte(uint8_t Byte) {
  return (Byte >= 0x40 && Byte <= 0x7E) || (Byte >= 0x80 && Byte <= 0xFC);
}

bool ShiftJisSingleByte(uint8_t Byte) { return Byte >= 0xA1 && Byte <= 0xDF; }

uint8_t ByteAt(std::string_view Text, size_t I) { return static_cast<uint8_t>(Text[I]); }

// Whether a double-byte character (as the bytes' ranges allow) starts at Text[I].
bool ShiftJisPairAt(std::string_view Text, size_t I) {
  return I + 1 < Text.size() && ShiftJisLeadByte(ByteAt(Text, I)) &&
         ShiftJisTrailByte(ByteAt(Text, I + 1));
}

// The JIS X 0208 character of a double-byte pair, 0 for none.
uint16_t ShiftJisPair(uint8_t Lead, uint8_t Trail) {
  if (!ShiftJisLeadByte(Lead) || !ShiftJisTrailByte(Trail)) return 0;
  const size_t Row = Lead <= 0x9F ? Lead - 0x81u : Lead - 0xE0u + 31;
  const size_t Column = Trail - 0x40u - (Trail > 0x7F ? 1 : 0);
  return ShiftJisPairs[Row * 188 + Column];
}

void AppendUtf8(std::string& Out, uint32_t Code) {
  if (Code < 0x80) {
    Out += static_cast<char>(Code);
  } else if (Code < 0x800) {
    Out += static_cast<char>(0xC0 | Code >> 6);
    Out += static_cast<char>(0x80 | (Code & 0x3F));
  } else if (Code < 0x10000) {
    Out += static_cast<char>(0xE0 | Code >> 12);
    Out += static_cast<char>(0x80 | (Code >> 6 & 0x3F));
    Out += static_cast<char>(0x80 | (Code & 0x3F));
  } else {
    Out += static_cast<char>(0xF0 | Code >> 18);
    Out += static_cast<char>(0x80 | (Code >> 12 & 0x3F));
    Out += static_cast<char>(0x80 | (Code >> 6 & 0x3F));
    Out += static_cast<char>(0x80 | (Code & 0x3F));
  }
}

// The code of the valid UTF-8 sequence of Length bytes at Text[I].
uint32_t Utf8Code(std::string_view Text, size_t I, size_t Length) {
  static constexpr uint8_t LeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  uint32_t Code = ByteAt(Text, I) & LeadBits[Length];
  for (size_t K = 1; K < Length; ++K) Code = Code << 6 | (ByteAt(Text, I + K) & 0x3F);
  return Code;
}

bool ValidUtf8(std::string_view Text) {
  for (size_t I = 0; I < Text.size();) {
    const size_t Length = Utf8SequenceLength(Text, I);
    if (Length == 0) return false;
    I += Length;
  }
  return true;
}

// Calls Each with every part of Directory between its 0xFF delimiters (true after a part
// that one ends), then with FileName.
template <typename F>
void ForEachPart(std::string_view Directory, std::string_view FileName, F&& Each) {
  for (size_t From = 0; From < Directory.size();) {
    const size_t End =
        std::min(Directory.find(static_cast<char>(DirectoryByte), From), Directory.size());
    Each(Directory.substr(From, End - From), End < Directory.size());
    From = End + 1;
  }
  Each(FileName, false);
}

void DecodePart(std::string& Out, std::string_view Part, TPelkanNameEncoding Encoding) {
  for (size_t I = 0; I < Part.size(); ++I) {
    const uint8_t Byte = ByteAt(Part, I);
    if (Byte < 0x80) {
      Out += static_cast<char>(Byte);
    } else if (Encoding == neLatin1) {
      AppendUtf8(Out, Byte);
    } else if (Encoding == neCp437) {
      AppendUtf8(Out, Cp437High[Byte - 0x80u]);
    } else if (Encoding == neShiftJis && ShiftJisSingleByte(Byte)) {
      AppendUtf8(Out, HalfwidthKatakana + (Byte - 0xA1u));
    } else if (const uint16_t Code = Encoding == neShiftJis && I + 1 < Part.size()
                                         ? ShiftJisPair(Byte, ByteAt(Part, I + 1))
                                         : 0;
               Code != 0) {
      AppendUtf8(Out, Code);
      ++I;
    } else {
      Out += static_cast<char>(Byte);
    }
  }
}

// The bytes of Code in Encoding, appended to Out; false where it has none.
bool EncodeCode(std::string& Out, uint32_t Code, TPelkanNameEncoding Encoding) {
  if (Encoding == neLatin1) {
    if (Code > 0xFF) return false;
    Out += static_cast<char>(Code);
    return true;
  }
  if (Encoding == neCp437) {
    const auto Found = std::find(Cp437High.begin(), Cp437High.end(), Code);
    if (Found == Cp437High.end()) return false;
    Out += static_cast<char>(0x80 + (Found - Cp437High.begin()));
    return true;
  }
  if (Code >= HalfwidthKatakana && Code <= HalfwidthKatakana + (0xDF - 0xA1)) {
    Out += static_cast<char>(0xA1 + (Code - HalfwidthKatakana));
    return true;
  }
  const auto Found = std::lower_bound(
      ShiftJisByCode.begin(), ShiftJisByCode.end(), Code,
      [](const TShiftJisCode& Entry, uint32_t Wanted) { return Entry.Code < Wanted; });
  if (Found == ShiftJisByCode.end() || Found->Code != Code) return false;
  Out += static_cast<char>(Found->Pair >> 8);
  Out += static_cast<char>(Found->Pair & 0xFF);
  return true;
}

struct TShiftJisReading {
  bool Valid = true;
  bool Sign = false;
};

TShiftJisReading ReadAsShiftJis(std::string_view Part) {
  TShiftJisReading Result;
  for (size_t I = 0; I < Part.size(); ++I) {
    const uint8_t Byte = ByteAt(Part, I);
    if (Byte < 0x80 || ShiftJisSingleByte(Byte)) continue;
    const uint8_t Trail = I + 1 < Part.size() ? ByteAt(Part, I + 1) : 0;
    if (ShiftJisPair(Byte, Trail) == 0) {
      Result.Valid = false;
      return Result;
    }
    // An accented Latin-1 letter (0xE0-0xEF) before an ASCII one reads as a pair too.
    if (Byte <= 0x9F || Trail >= 0x80) Result.Sign = true;
    ++I;
  }
  return Result;
}

}  // namespace

bool EndsInShiftJisTrailByte(std::string_view Name) {
  size_t I = 0;
  while (I < Name.size()) {
    const bool Pair = ShiftJisPairAt(Name, I);
    if (Pair && I + 2 == Name.size()) return true;
    I += Pair ? 2 : 1;
  }
  return false;
}

size_t LastDelimiter(std::string_view Name, std::string_view Delimiters, bool ShiftJis) {
  if (!ShiftJis) return Name.find_last_of(Delimiters);
  size_t Last = std::string_view::npos;
  for (size_t I = 0; I < Name.size(); ++I) {
    if (ShiftJisPairAt(Name, I))
      ++I;
    else if (Delimiters.find(Name[I]) != std::string_view::npos)
      Last = I;
  }
  return Last;
}

std::string DirectoryHeaderBytes(std::string_view Directory, bool ShiftJis) {
  std::string Result(Directory);
  for (size_t I = 0; I < Result.size(); ++I) {
    if (ShiftJis && ShiftJisPairAt(Result, I))
      ++I;
    else if (Result[I] == '\\')
      Result[I] = static_cast<char>(DirectoryByte);
  }
  return Result;
}

std::string DecodeStoredName(std::string_view Directory, std::string_view FileName,
                             TPelkanNameEncoding Encoding) {
  std::string Result;
  Result.reserve(Directory.size() + FileName.size());
  ForEachPart(Directory, FileName, [&](std::string_view Part, bool Delimited) {
    DecodePart(Result, Part, Encoding);
    if (Delimited) Result += '\\';
  });
  return Result;
}

std::optional<std::string> EncodeStoredName(std::string_view Name, TPelkanNameEncoding Encoding) {
  if (Encoding != neShiftJis && Encoding != neLatin1 && Encoding != neCp437)
    return std::string(Name);
  std::string Result;
  Result.reserve(Name.size());
  for (size_t I = 0; I < Name.size();) {
    const size_t Length = Utf8SequenceLength(Name, I);
    if (Length <= 1) {
      Result += Name[I++];
      continue;
    }
    if (!EncodeCode(Result, Utf8Code(Name, I, Length), Encoding)) return std::nullopt;
    I += Length;
  }
  return Result;
}

TPelkanNameEncoding WriterNameEncoding(uint8_t SystemId, uint8_t Level, std::string_view Directory,
                                       std::string_view FileName) {
  if (SystemId == 'H') return neShiftJis;
  if (SystemId == 'A') return neLatin1;
  if (SystemId != 'U' && Level < 2) return neDetect;
  bool Utf8 = true;
  ForEachPart(Directory, FileName,
              [&Utf8](std::string_view Part, bool) { Utf8 = Utf8 && ValidUtf8(Part); });
  return Utf8 ? neUtf8 : neDetect;
}

void TNameEncodingVote::Add(std::string_view Directory, std::string_view FileName) {
  ForEachPart(Directory, FileName, [this](std::string_view Part, bool) {
    if (std::all_of(Part.begin(), Part.end(),
                    [](char C) { return static_cast<uint8_t>(C) < 0x80; }))
      return;
    FNonAscii = true;
    FAllUtf8 = FAllUtf8 && ValidUtf8(Part);
    if (!FAllShiftJis) return;
    const TShiftJisReading Reading = ReadAsShiftJis(Part);
    FAllShiftJis = Reading.Valid;
    FShiftJisSign = FShiftJisSign || Reading.Sign;
  });
}

TPelkanNameEncoding TNameEncodingVote::Result() const {
  if (!FNonAscii) return neRaw;
  if (FAllUtf8) return neUtf8;
  if (!FAllShiftJis) return neLatin1;
  return FShiftJisSign ? neShiftJis : neRaw;
}

namespace {

struct TEncodingName {
  TPelkanNameEncoding Encoding;
  std::string_view Name;
};
constexpr TEncodingName EncodingNames[] = {
    {neShiftJis, "shift_jis"}, {neLatin1, "latin1"}, {neCp437, "cp437"},
    {neUtf8, "utf-8"},         {neRaw, "raw"},
};

}  // namespace

std::string NameEncodingName(TPelkanNameEncoding Encoding) {
  for (const TEncodingName& Entry : EncodingNames)
    if (Entry.Encoding == Encoding) return std::string(Entry.Name);
  return "detected";
}

std::optional<TPelkanNameEncoding> NameEncodingNamed(std::string_view Name) {
  const std::string Wanted = LowerCase(std::string(Name));
  for (const TEncodingName& Entry : EncodingNames)
    if (Entry.Name == Wanted) return Entry.Encoding;
  return std::nullopt;
}

void TPelkan::SetDetectedNameEncoding(std::optional<TPelkanNameEncoding> Value) {
  FFixedNameEncoding = Value;
  if (Value) FDetectedNameEncoding = *Value;
}

void TPelkan::DetectNameEncoding(TStream& Stream) {
  if (FFixedNameEncoding) {
    FDetectedNameEncoding = *FFixedNameEncoding;
    return;
  }
  FDetectedNameEncoding = neRaw;
  if (FNameEncoding == neDetect && !FDorvexArchive)
    FDetectedNameEncoding = WeighNames(Stream).Encoding;
}

TPelkan::TNameWeighing TPelkan::WeighNames(TStream& Stream) {
  // Read as they stand (neRaw where the writer tells nothing), so that they can be weighed.
  const TScopeExit Restore([this, Detected = FDetectedNameEncoding] {
    FDetectedNameEncoding = Detected;
  });
  FDetectedNameEncoding = neRaw;
  const int64_t Start = Stream.Position();
  TNameWeighing Result;
  TNameEncodingVote Vote;
  TPelkanFileHeader Header;
  std::string Name;
  uint16_t CRC = 0;
  TPelkanHeaderExtras Extras;
  try {
    while (GetFileHeader(Stream, Header, Name, CRC, Extras)) {
      ++Result.Entries;
      if (Extras.NameEncoding == neRaw)
        Vote.Add(Extras.StoredDirectory,
                 std::string_view(Name).substr(Extras.StoredDirectory.size()));
      Stream.Seek(Extras.PackedSize, TSeekOrigin::soCurrent);
    }
  } catch (const Exception& Error) {
    // The walk itself meets the damage; the names before it decide.
    if (!HeaderFailure(FailureKindOf(Error))) throw;
  }
  Stream.SetPosition(Start);
  Result.Encoding = Vote.Result();
  return Result;
}

void TPelkan::ReadNameInEncoding(std::string& Name, uint8_t Level,
                                 TPelkanHeaderExtras& Extras) const {
  const std::string_view FileName = std::string_view(Name).substr(Extras.StoredDirectory.size());
  TPelkanNameEncoding Encoding = FNameEncoding;
  if (Encoding == neDetect) {
    Encoding = WriterNameEncoding(Extras.SystemId, Level, Extras.StoredDirectory, FileName);
    if (Encoding == neDetect) Encoding = FDetectedNameEncoding;
  }
  Extras.NameEncoding = Encoding;
  if (Encoding == neRaw || Encoding == neUtf8) return;
  std::string Decoded = DecodeStoredName(Extras.StoredDirectory, FileName, Encoding);
  if (Decoded == Name) return;
  Extras.StoredName = std::move(Name);
  Name = std::move(Decoded);
}

std::string TPelkan::HeaderName(const std::string& StoredName) const {
  std::optional<std::string> Bytes = EncodeStoredName(StoredName, FNameEncoding);
  if (!Bytes)
    throw EPelkanFormatLimit("Name cannot be written in " + NameEncodingName(FNameEncoding) +
                             ": " + StoredName);
  return std::move(*Bytes);
}

}  // namespace pelkan
