/*
 * Turns what the components produce into the archive API's terms. Any component exception becomes
 * an EArchiveError with a code chosen by failure kind, and its message names the archive and
 * entry. A requested stop raises Cancelled. Listing records become TArchiveEntry values, and
 * stored names swap their "\" delimiters for "/" and back.
 */
#include "pelkan/archive_support.h"

#include <algorithm>

#include "host/filesystem.h"
#include "pelkan/component.h"
#include "pelkan/exceptions.h"

namespace pelkan {

namespace {

// Prefixes the non-empty parts, each followed by ": ". For example, ("a.lzh", "", "Bad CRC") gives
// "a.lzh: Bad CRC", and empty path and entry give just the reason.
std::string Joined(const std::string& ArchivePath, const std::string& EntryName,
                   const std::string& Reason) {
  std::string Text;
  for (const std::string* Part : {&ArchivePath, &EntryName})
    if (!Part->empty()) Text += *Part + ": ";
  return Text + Reason;
}

}  // namespace

// The message passed to Exception is joined before the moves below empty ArchivePath and
// EntryName, since base classes are built first.
EArchiveError::EArchiveError(TArchiveErrorCode Code, const std::string& Reason,
                             std::string ArchivePath, std::string EntryName)
    : Exception(Joined(ArchivePath, EntryName, Reason)),
      FCode(Code),
      FReason(Reason),
      FArchivePath(std::move(ArchivePath)),
      FEntryName(std::move(EntryName)) {}

// An empty result succeeds, as do entries that were only skipped; only a Failed outcome counts
// against it.
bool TOperationResult::Succeeded() const noexcept { return Count(TEntryOutcome::Failed) == 0; }

size_t TOperationResult::Count(TEntryOutcome Outcome) const noexcept {
  return static_cast<size_t>(std::count_if(Entries.begin(), Entries.end(),
                                           [&](const TEntryResult& R) { return R.Outcome == Outcome; }));
}

// An EArchiveError is returned as it stands, so its code and names win over the ones given here.
EArchiveError ToArchiveError(const Exception& Error, const std::string& ArchivePath,
                             const std::string& EntryName, bool Encrypted) {
  if (const auto* Known = dynamic_cast<const EArchiveError*>(&Error)) return *Known;
  // TFailureKind::System keeps this default.
  TArchiveErrorCode Code = TArchiveErrorCode::InputOutput;
  switch (FailureKindOf(Error)) {
    case TFailureKind::Cancelled: Code = TArchiveErrorCode::Cancelled; break;
    case TFailureKind::Password: Code = TArchiveErrorCode::WrongPasswordOrDamaged; break;
    case TFailureKind::DamagedData:
      Code = Encrypted ? TArchiveErrorCode::WrongPasswordOrDamaged : TArchiveErrorCode::Damaged;
      break;
    // A stored name that would leave the target is the archive's fault.
    case TFailureKind::DamagedHeader:
    case TFailureKind::RefusedName: Code = TArchiveErrorCode::Damaged; break;
    case TFailureKind::UnsupportedMethod:
    case TFailureKind::UnsupportedHeader:
    case TFailureKind::FormatLimit: Code = TArchiveErrorCode::Unsupported; break;
    case TFailureKind::System: break;
  }
  return EArchiveError(Code, Error.Message(), ArchivePath, EntryName);
}

void ThrowIfStopped(const std::stop_token& Stop, const std::string& ArchivePath,
                    const std::string& EntryName) {
  if (Stop.stop_requested())
    throw EArchiveError(TArchiveErrorCode::Cancelled, "Operation cancelled", ArchivePath, EntryName);
}

// Only the delimiter changes; case and every other byte stay as stored.
std::string SlashedName(const std::string& StoredName) {
  std::string Name = StoredName;
  std::replace(Name.begin(), Name.end(), '\\', '/');
  return Name;
}

std::string StoredFromSlashed(const std::string& Name) {
  std::string Stored = Name;
  std::replace(Stored.begin(), Stored.end(), '/', '\\');
  return Stored;
}

TArchiveEntry EntryFromInfo(const std::string& StoredName, const TPelkanFileInfo& Info) {
  TArchiveEntry Entry;
  // StoredName prefers what the object recorded, while Name below always comes from the listing
  // line.
  Entry.StoredName = Info.StoredName.empty() ? StoredName : Info.StoredName;
  Entry.Name = SlashedName(StoredName);
  Entry.NameEncoding = Info.NameEncoding;
  Entry.Method = Info.MethodId;
  Entry.OriginalSize = Info.OriginalSize64;
  Entry.PackedSize = Info.PackedSize64;
  Entry.CRC = Info.CRC;
  // A Unix time from the header wins over the DOS date and time.
  std::time_t Time = Info.HasUnixTime ? static_cast<std::time_t>(Info.UnixTime)
                                      : FileDateToDateTime(Info.DateTime);
  // A time before the epoch is clamped to the epoch, so -5 becomes 0.
  if (Time < 0) Time = 0;
  Entry.Time = std::chrono::sys_seconds(std::chrono::seconds(Time));
  Entry.Attributes = Info.Attributes;
  Entry.HeaderLevel = Info.Level;
  // Without these flags, UnixMode, Uid and Gid keep TArchiveEntry's defaults.
  if (Info.HasUnixMode) Entry.UnixMode = Info.UnixMode;
  if (Info.HasUnixIds) {
    Entry.Uid = Info.UnixUid;
    Entry.Gid = Info.UnixGid;
  }
  Entry.User = Info.UnixUser;
  Entry.Group = Info.UnixGroup;
  Entry.Kind = Info.Kind;
  Entry.LinkTarget = SlashedName(Info.LinkTarget);
  Entry.Encrypted = Info.Encrypted;
  Entry.MethodSupported = Info.MethodKnown;
  Entry.Comment = Info.Comment;
  Entry.SystemId = Info.SystemId;
  Entry.MacType = Info.MacType;
  Entry.MacCreator = Info.MacCreator;
  return Entry;
}

}  // namespace pelkan
