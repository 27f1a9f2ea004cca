#pragma once

#include <cstdint>
#include <string>

#include "host/stream.h"
#include "pelkan/component.h"

namespace pelkan {

// The file stream that expansion writes into. Mode fmCreate creates the file (or empties
// an existing one) for reading and writing while others may read it; any other mode opens
// it like TFileStream. A symbolic link at FileName is never written through.
class TLHAFileStream : public TFileStream {
public:
  TLHAFileStream(const std::string& FileName, uint16_t Mode);
};

// Raises what DoExpand is bound to raise before it reads a byte of an entry: the password
// an encrypted entry lacks, or packed data too short to give the original size. Extraction
// asks before it creates or empties a target.
void CheckExpandable(const TPelkan& Pelkan, int64_t PackedSize, int64_t OriginalSize,
                     TPelkanMethod Method, bool Encrypted);

}  // namespace pelkan
