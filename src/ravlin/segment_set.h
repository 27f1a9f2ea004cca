#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <ctime>
#include <memory>

#include "common/little_endian.h"
#include "pelkan/component.h"

namespace pelkan {

// The records of a segment set, field for field as they stand on disk (packed,
// little-endian). A segment file starts with a TSegIDHeader; the payload that the
// segments carry in turn is a TSegSetHeader, a TSegScanHeader and the scan archive, a
// TSegArcHeader and the archive body.

using TSegSignature = std::array<char, 4>;

inline constexpr TSegSignature SegIDSignature = {'S', 'S', 'I', 'D'};
inline constexpr TSegSignature SegSetSignature = {'S', 'S', 'E', 'T'};
inline constexpr TSegSignature SegScanSignature = {'S', 'S', 'C', 'N'};
inline constexpr TSegSignature SegArcSignature = {'S', 'A', 'R', 'C'};

// A double kept as its little-endian IEEE 754 image.
class TLittleEndianDouble {
public:
  constexpr TLittleEndianDouble(double Value = 0) { *this = Value; }
  constexpr TLittleEndianDouble& operator=(double Value) {
    FBits = std::bit_cast<uint64_t>(Value);
    return *this;
  }
  constexpr operator double() const { return std::bit_cast<double>(static_cast<uint64_t>(FBits)); }

private:
  TLittleEndian<uint64_t> FBits;
};

struct TSegIDHeader {
  TSegSignature Signature{};
  TLittleEndian<uint16_t> SegNumber;
};

struct TSegSetHeader {
  TSegSignature Signature{};
  uint8_t Method = 0;  // TPelkanMethod ordinal
  TLittleEndianDouble Created;  // local time, days since 1899-12-30 00:00
  TLittleEndian<int32_t> SegSize;
};

// The scan header and the archive header share this layout.
struct TSegSectionHeader {
  TSegSignature Signature{};
  TLittleEndian<int32_t> Size;  // bytes of the section that follows
};
using TSegScanHeader = TSegSectionHeader;
using TSegArcHeader = TSegSectionHeader;

// The listing values of one entry in a scan list record (after its length byte, name and
// zero byte).
struct TFileInfo {
  uint8_t Method = 0;
  TLittleEndian<int32_t> PackedSize;
  TLittleEndian<int32_t> OriginalSize;
  TLittleEndian<int32_t> DateTime;
  TLittleEndian<uint16_t> Attributes;
  uint8_t Level = 0;
  TLittleEndian<uint16_t> CRC;
  TLittleEndian<int32_t> DataPosition;
};

static_assert(sizeof(TLittleEndianDouble) == 8 && alignof(TLittleEndianDouble) == 1);
static_assert(sizeof(TSegIDHeader) == 6 && alignof(TSegIDHeader) == 1);
static_assert(sizeof(TSegSetHeader) == 17 && alignof(TSegSetHeader) == 1);
static_assert(sizeof(TSegSectionHeader) == 8 && alignof(TSegSectionHeader) == 1);
static_assert(sizeof(TFileInfo) == 22 && alignof(TFileInfo) == 1);

// Local date and time of Time as days since 1899-12-30 00:00, the fraction being the time
// of day.
double DaysSince1899(std::time_t Time);

TFileInfo ToFileInfo(const TPelkanFileInfo& Info);
// The listing entry of a scan list record; a set does not record encryption.
std::unique_ptr<TPelkanFileInfo> FromFileInfo(const TFileInfo& Info);

}  // namespace pelkan
