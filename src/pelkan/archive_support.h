#pragma once

// What the reader and the writer of the archive API share: turning the components'
// exceptions and listing records into the API's errors and entries.

#include <stop_token>
#include <string>

#include "pelkan/archive.h"

namespace pelkan {

class TPelkanFileInfo;

// The API's error for a failure the components raised. Encrypted tells a data failure of
// an encrypted entry (a wrong password reads as damage) from plain damage.
EArchiveError ToArchiveError(const Exception& Error, const std::string& ArchivePath,
                             const std::string& EntryName, bool Encrypted = false);

// Raises TArchiveErrorCode::Cancelled when a stop was requested on Stop.
void ThrowIfStopped(const std::stop_token& Stop, const std::string& ArchivePath,
                    const std::string& EntryName = {});

// The entry a listing line describes: StoredName is the line, Info its object.
TArchiveEntry EntryFromInfo(const std::string& StoredName, const TPelkanFileInfo& Info);

// A stored name ("\" delimiters) with "/" delimiters, and back.
std::string SlashedName(const std::string& StoredName);
std::string StoredFromSlashed(const std::string& Name);

}  // namespace pelkan
