#pragma once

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
// The packed data ended before the entry's output was complete.
PELKAN_EXCEPTION(EPelkanUnexpectedEnd);

#undef PELKAN_EXCEPTION

}  // namespace pelkan
