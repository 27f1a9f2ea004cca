#pragma once

#include <cstdint>
#include <string>

#include "host/stream.h"

namespace pelkan {

// The file stream that expansion writes into. Mode fmCreate creates the file (or empties
// an existing one) for reading and writing while others may read it; any other mode opens
// it like TFileStream.
class TLHAFileStream : public TFileStream {
public:
  TLHAFileStream(const std::string& FileName, uint16_t Mode);
};

}  // namespace pelkan
