#include "listing.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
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

constexpr uint16_t DirectoryAttribute = 0x10;

// A directory shows its D even where its writer set no DOS attributes (Unix archives).
uint16_t ShownAttributes(const TPelkanFileInfo& Info) {
  return Info.Kind == ekDirectory ? Info.Attributes | DirectoryAttribute : Info.Attributes;
}

// The name as a path of this system; a directory ends with the delimiter, a link shows
// its target.
std::string ShownName(const std::string& StoredName, const TPelkanFileInfo& Info) {
  std::string Name = TPelkan::PathFromStoredName(StoredName);
  if (Info.Kind == ekDirectory && !Name.empty() && Name.back() != '/') Name += '/';
  if (Info.Kind == ekSymbolicLink) Name += " -> " + TPelkan::PathFromStoredName(Info.LinkTarget);
  return Name;
}

const char* KindName(TPelkanEntryKind Kind) {
  switch (Kind) {
    case ekDirectory: return "directory";
    case ekSymbolicLink: return "link";
    case ekFile: break;
  }
  return "file";
}

// A Unix time in UTC or local time as Format (strftime) gives it, or nothing when the time
// is not representable here.
std::string FormattedTime(int64_t UnixTime, bool Local, const char* Format) {
  const auto Time = static_cast<std::time_t>(UnixTime);
  std::tm Parts{};
  if (static_cast<int64_t>(Time) != UnixTime ||
      (Local ? ::localtime_r(&Time, &Parts) : ::gmtime_r(&Time, &Parts)) == nullptr)
    return {};
  char Buffer[40];
  const size_t Length = std::strftime(Buffer, sizeof Buffer, Format, &Parts);
  return std::string(Buffer, Length);
}

// "YYYY-MM-DDTHH:MM:SSZ".
std::string IsoUtc(int64_t UnixTime) {
  return FormattedTime(UnixTime, false, "%Y-%m-%dT%H:%M:%SZ");
}

// "YYYY-MM-DD HH:MM:SS" in local time.
std::string LocalDateTime(int64_t UnixTime) {
  return FormattedTime(UnixTime, true, "%Y-%m-%d %H:%M:%S");
}

// The Unix time in local time where the entry has one, to the second; else the DOS date
// and time as stored.
std::string ShownTime(const TPelkanFileInfo& Info) {
  const std::string Local = Info.HasUnixTime ? LocalDateTime(Info.UnixTime) : "";
  return Local.empty() ? FormatDosDateTime(Info.DateTime) : Local;
}

// The mode an entry carries, or where it has none the one extraction gives it under the
// usual umask: 644 for a file, 755 for a directory, without the write bits when it is
// read-only; 777 for a link.
uint16_t ShownMode(const TPelkanFileInfo& Info) {
  constexpr uint16_t TypeBits = 0170000;
  constexpr uint16_t ReadOnlyAttribute = 0x01;
  uint16_t Mode = 0;
  if (Info.HasUnixMode) {
    Mode = Info.UnixMode;
  } else {
    Mode = Info.Kind == ekDirectory ? 0755 : Info.Kind == ekSymbolicLink ? 0777 : 0644;
    if (Info.Kind != ekSymbolicLink && (Info.Attributes & ReadOnlyAttribute) != 0) Mode &= ~0222;
  }
  if ((Mode & TypeBits) == 0)
    Mode |= Info.Kind == ekDirectory ? 0040000 : Info.Kind == ekSymbolicLink ? 0120000 : 0100000;
  return Mode;
}

// "drwxr-xr-x", as ls -l writes a mode.
std::string ModeLetters(uint16_t Mode) {
  std::string Result = "?rwxrwxrwx";
  switch (Mode & 0170000) {
    case 0100000: Result[0] = '-'; break;
    case 0040000: Result[0] = 'd'; break;
    case 0120000: Result[0] = 'l'; break;
    case 0020000: Result[0] = 'c'; break;
    case 0060000: Result[0] = 'b'; break;
    case 0010000: Result[0] = 'p'; break;
    case 0140000: Result[0] = 's'; break;
    default: break;
  }
  for (size_t Bit = 0; Bit < 9; ++Bit)
    if ((Mode & (0400u >> Bit)) == 0) Result[Bit + 1] = '-';
  // Set-user-id, set-group-id and sticky take the place of the execute bits.
  const auto Special = [&](uint16_t Flag, size_t At, char Executable, char NotExecutable) {
    if ((Mode & Flag) != 0) Result[At] = Result[At] == 'x' ? Executable : NotExecutable;
  };
  Special(04000, 3, 's', 'S');
  Special(02000, 6, 's', 'S');
  Special(01000, 9, 't', 'T');
  return Result;
}

// "user/group", each a name where the entry stores one, else its number; nothing where the
// entry has neither. A MacBinary image, which has no owner, shows "[type creator]".
std::string Owner(const TPelkanFileInfo& Info) {
  if (!Info.MacType.empty() && !Info.HasUnixIds && Info.UnixUser.empty() && Info.UnixGroup.empty())
    return "[" + Printable(Info.MacType) + ' ' + Printable(Info.MacCreator) + "]";
  const auto Part = [&](const std::string& Name, uint16_t Id) {
    if (!Name.empty()) return Printable(Name);
    return Info.HasUnixIds ? std::to_string(Id) : std::string();
  };
  const std::string User = Part(Info.UnixUser, Info.UnixUid);
  const std::string Group = Part(Info.UnixGroup, Info.UnixGid);
  return User.empty() && Group.empty() ? std::string() : User + "/" + Group;
}

// A table's own columns: those before the sizes, and those between the method and the name.
struct TTableColumns {
  std::string Heading;
  std::string Rule;
  int LeadWidth;
  std::function<std::string(const TPelkanFileInfo&)> Lead;
  int TailWidth;
  std::function<std::string(const TPelkanFileInfo&)> Tail;
  // An entry's comment follows its row on a line of its own.
  bool Comments = false;
};

// A header row, one row per entry and a totals row.
void WriteColumns(std::ostream& Out, const TStringList& Listing, const TTableColumns& Columns) {
  Out << Columns.Heading << Columns.Rule << '\n';
  int64_t TotalOriginal = 0;
  int64_t TotalPacked = 0;
  for (int32_t I = 0; I < Listing.Count(); ++I) {
    const TPelkanFileInfo& Info = InfoOf(Listing, I);
    TotalOriginal += Info.OriginalSize64;
    TotalPacked += Info.PackedSize64;
    // A scrambled entry is marked with "*" after its method.
    Out << Columns.Lead(Info) << ' '
        << Formatted("%10lld %10lld ", static_cast<long long>(Info.OriginalSize64),
                     static_cast<long long>(Info.PackedSize64))
        << Ratio(Info.PackedSize64, Info.OriginalSize64) << ' ' << Printable(Info.MethodId)
        << (Info.Encrypted ? '*' : ' ') << ' ' << Columns.Tail(Info)
        << PrintableName(ShownName(Listing[I], Info)) << '\n';
    if (Columns.Comments && !Info.Comment.empty())
      Out << "  Comment: " << Printable(Info.Comment) << '\n';
  }
  Out << Columns.Rule << '\n'
      << Formatted("%*s %10lld %10lld ", Columns.LeadWidth, "",
                   static_cast<long long>(TotalOriginal), static_cast<long long>(TotalPacked))
      << Ratio(TotalPacked, TotalOriginal) << std::string(Columns.TailWidth + 8, ' ')
      << Listing.Count() << (Listing.Count() == 1 ? " entry\n" : " entries\n");
}

}  // namespace

std::string FormatDosDateTime(int32_t DateTime) {
  const auto Value = static_cast<uint32_t>(DateTime);
  const uint32_t Date = Value >> 16;
  const uint32_t Time = Value & 0xFFFF;
  return Formatted("%04u-%02u-%02u %02u:%02u:%02u", 1980 + (Date >> 9), (Date >> 5) & 0x0F,
                   Date & 0x1F, Time >> 11, (Time >> 5) & 0x3F, (Time & 0x1F) * 2);
}

void WriteTable(std::ostream& Out, const TStringList& Listing) {
  WriteColumns(
      Out, Listing,
      {Formatted("%-6s %10s %10s %6s %-6s %-4s %-19s %s\n", "Attr", "Original", "Packed", "Ratio",
                 "Method", "CRC", "Date       Time", "Name"),
       "------ ---------- ---------- ------ ------ ---- ------------------- ----", 6,
       [](const TPelkanFileInfo& Info) { return AttributeLetters(ShownAttributes(Info)); }, 25,
       [](const TPelkanFileInfo& Info) {
         return Formatted("%04x ", Info.CRC) + ShownTime(Info) + ' ';
       }});
}

void WriteVerbose(std::ostream& Out, const TStringList& Listing) {
  // The mode, a space and fifteen places for the owner.
  constexpr int LeadWidth = 26;
  WriteColumns(
      Out, Listing,
      {Formatted("%-10s %-15s %10s %10s %6s %-6s %-19s %s\n", "Mode", "Owner", "Original",
                 "Packed", "Ratio", "Method", "Date       Time", "Name"),
       "---------- --------------- ---------- ---------- ------ ------ ------------------- ----",
       LeadWidth,
       [&](const TPelkanFileInfo& Info) {
         std::string Lead = ModeLetters(ShownMode(Info)) + ' ' + Owner(Info);
         // A long owner widens its row rather than being cut.
         Lead.resize(std::max<size_t>(Lead.size(), LeadWidth), ' ');
         return Lead;
       },
       20,
       [](const TPelkanFileInfo& Info) { return ShownTime(Info) + ' '; },
       true});
}

void WriteTsv(std::ostream& Out, const TStringList& Listing) {
  for (int32_t I = 0; I < Listing.Count(); ++I) {
    const TPelkanFileInfo& Info = InfoOf(Listing, I);
    Out << PrintableName(TPelkan::PathFromStoredName(Listing[I])) << '\t' << Info.OriginalSize64
        << '\t' << Info.PackedSize64 << '\t'
        << Printable(Info.MethodId) << '\t' << Formatted("%04x", Info.CRC) << '\t'
        << FormatDosDateTime(Info.DateTime) << '\t'
        << Formatted("%02x", static_cast<unsigned>(Info.Attributes & 0xFF)) << '\t'
        << static_cast<unsigned>(Info.Level) << '\t' << KindName(Info.Kind) << '\t'
        << PrintableName(TPelkan::PathFromStoredName(Info.LinkTarget)) << '\t' << (Info.HasUnixTime ? IsoUtc(Info.UnixTime) : "")
        << '\t' << (Info.HasUnixMode ? Formatted("%06o", static_cast<unsigned>(Info.UnixMode)) : "")
        << '\n';
  }
}

}  // namespace pelkan::cli
