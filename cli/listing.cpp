#include "listing.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

#include "pelkan/component.h"
#include "terminal.h"

namespace pelkan::cli {

namespace {

// Every piece formatted here is far shorter.
constexpr size_t RowSize = 160;

template <class... Args>
std::string Formatted(const char* Format, Args... Values) {
  char Buffer[RowSize];
  const int Length = std::snprintf(Buffer, sizeof Buffer, Format, Values...);
  return Length < 0 ? std::string()
                    : std::string(Buffer, std::min<size_t>(Length, sizeof Buffer - 1));
}

const TPelkanFileInfo& InfoOf(const TStringList& Listing, int32_t Index) {
  return *static_cast<const TPelkanFileInfo*>(Listing.Objects(Index));
}

// DOS attribute letters in bit order: read-only, hidden, system, volume, directory, archive.
std::string AttributeLetters(uint16_t Attributes) {
  static constexpr char Letters[] = "RHSVDA";
  std::string Result(6, '-');
  for (size_t Bit = 0; Bit < Result.size(); ++Bit)
    if ((Attributes & (1u << Bit)) != 0) Result[Bit] = Letters[Bit];
  return Result;
}

// Packed size as a percentage of the original; nothing for an empty entry.
std::string Ratio(int64_t Packed, int64_t Original) {
  if (Original <= 0) return Formatted("%6s", "-");
  return Formatted("%5.1f%%", static_cast<double>(Packed) * 100.0 / static_cast<double>(Original));
}

constexpr const char* Rule = "------ ---------- ---------- ------ ------ ---- ------------------- ----";

}  // namespace

std::string FormatDosDateTime(int32_t DateTime) {
  const auto Value = static_cast<uint32_t>(DateTime);
  const uint32_t Date = Value >> 16;
  const uint32_t Time = Value & 0xFFFF;
  return Formatted("%04u-%02u-%02u %02u:%02u:%02u", 1980 + (Date >> 9), (Date >> 5) & 0x0F,
                   Date & 0x1F, Time >> 11, (Time >> 5) & 0x3F, (Time & 0x1F) * 2);
}

void WriteTable(std::ostream& Out, const TStringList& Listing) {
  Out << Formatted("%-6s %10s %10s %6s %-6s %-4s %-19s %s\n", "Attr", "Original", "Packed", "Ratio",
                   "Method", "CRC", "Date       Time", "Name")
      << Rule << '\n';
  int64_t TotalOriginal = 0;
  int64_t TotalPacked = 0;
  for (int32_t I = 0; I < Listing.Count(); ++I) {
    const TPelkanFileInfo& Info = InfoOf(Listing, I);
    TotalOriginal += Info.OriginalSize64;
    TotalPacked += Info.PackedSize64;
    // An encrypted entry is marked with "*" after its method.
    Out << AttributeLetters(Info.Attributes) << ' '
        << Formatted("%10lld %10lld ", static_cast<long long>(Info.OriginalSize64),
                     static_cast<long long>(Info.PackedSize64))
        << Ratio(Info.PackedSize64, Info.OriginalSize64) << ' ' << Printable(Info.MethodId)
        << (Info.Encrypted ? '*' : ' ') << ' ' << Formatted("%04x ", Info.CRC)
        << FormatDosDateTime(Info.DateTime) << ' ' << Printable(Listing[I]) << '\n';
  }
  Out << Rule << '\n'
      << Formatted("%6s %10lld %10lld ", "", static_cast<long long>(TotalOriginal),
                   static_cast<long long>(TotalPacked))
      << Ratio(TotalPacked, TotalOriginal) << std::string(33, ' ') << Listing.Count()
      << (Listing.Count() == 1 ? " entry\n" : " entries\n");
}

void WriteTsv(std::ostream& Out, const TStringList& Listing) {
  for (int32_t I = 0; I < Listing.Count(); ++I) {
    const TPelkanFileInfo& Info = InfoOf(Listing, I);
    Out << Printable(Listing[I]) << '\t' << Info.OriginalSize64 << '\t' << Info.PackedSize64 << '\t'
        << Printable(Info.MethodId) << '\t' << Formatted("%04x", Info.CRC) << '\t'
        << FormatDosDateTime(Info.DateTime) << '\t'
        << Formatted("%02x", static_cast<unsigned>(Info.Attributes & 0xFF)) << '\t'
        << static_cast<unsigned>(Info.Level) << '\n';
  }
}

}  // namespace pelkan::cli
