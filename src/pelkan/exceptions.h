#pragma once

#include <cstdint>

#include "host/exceptions.h"

namespace pelkan {

// The archive component's failures; each carries only its message.
#define PELKAN_EXCEPTION(Name)          \
  class Name : public Exception {       \
  public:                               \
    using Exception::Exception;         \
  }

PELKAN_EXCEPTION(EPelkanInvalidHeader);
PELKAN_EXCEPTION(EPelkanBadChecksum);
PELKAN_EXCEPTION(EPelkanBadCRC);
PELKAN_EXCEPTION(EPelkanOperationAborted);
PELKAN_EXCEPTION(EPelkanInsufficientDiskSpace);
PELKAN_EXCEPTION(EPelkanCouldNotRenameFile);
PELKAN_EXCEPTION(EPelkanUnrecognizedCompressionMethod);
PELKAN_EXCEPTION(EPelkanInvalidHeaderLevel);
PELKAN_EXCEPTION(EpelkanEncrypted);
PELKAN_EXCEPTION(ELZHBadDecodeTable);
PELKAN_EXCEPTION(EUnableToCompress);

#undef PELKAN_EXCEPTION

// The packed data ended before the entry's output was complete: damaged data like a bad
// CRC, so whoever catches the one catches the other.
class EPelkanUnexpectedEnd : public EPelkanBadCRC {
public:
  using EPelkanBadCRC::EPelkanBadCRC;
};

// A name, size or archive that the headers cannot hold, or that may not be altered: a limit
// of the format rather than damage.
class EPelkanFormatLimit : public EPelkanInvalidHeader {
public:
  using EPelkanInvalidHeader::EPelkanInvalidHeader;
};

// A stored name that would reach outside the target directory, or that no file can carry.
class EPelkanUnsafeName : public EPelkanInvalidHeader {
public:
  using EPelkanInvalidHeader::EPelkanInvalidHeader;
};

// What a failure means, whoever reports it: the components, the archive API and the command
// all sort failures through FailureKindOf.
enum class TFailureKind : uint8_t {
  Cancelled,          // asked for by the caller or the user
  Password,           // an encrypted entry without its password, or with a wrong one
  DamagedData,        // an entry's data: bad CRC, undecodable table, data that ends early
  UnsupportedMethod,  // an entry of a method this library does not decode
  DamagedHeader,      // the headers of the archive (or of a segment set) do not hold together
  UnsupportedHeader,  // a header level this library does not read
  FormatLimit,        // see EPelkanFormatLimit
  RefusedName,        // see EPelkanUnsafeName
  System,             // the system refused to read, write, create or rename
};

TFailureKind FailureKindOf(const Exception& Error);

// A failure of one entry's data: the entries after it can still be read.
inline bool EntryDataFailure(TFailureKind Kind) {
  return Kind == TFailureKind::Password || Kind == TFailureKind::DamagedData ||
         Kind == TFailureKind::UnsupportedMethod;
}

// A failure met in the archive's headers: nothing after it can be read.
inline bool HeaderFailure(TFailureKind Kind) {
  return Kind == TFailureKind::DamagedHeader || Kind == TFailureKind::UnsupportedHeader;
}

}  // namespace pelkan
