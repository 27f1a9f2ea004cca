#pragma once

// What each fuzz target runs on one input; tests/fuzz_regression_test.cpp runs the same
// functions over the inputs that once failed. The library's own exceptions are expected
// answers to bad input and end a run quietly. Everything else escapes and is a finding: a
// crash, a sanitizer report, a hang, a leak, another exception (std::bad_alloc,
// std::out_of_range...) or a TFuzzFinding for a broken property.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/classes.h"
#include "host/exceptions.h"
#include "host/stream.h"
#include "host/text.h"
#include "pelkan/component.h"
#include "pelkan/engine/engine.h"
#include "pelkan/engine/lh5.h"
#include "pelkan/header.h"
#include "ravlin/component.h"
#include "support/engine_run.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"

namespace pelkan::fuzz {

// Damaged entries decode zero bits up to their original size: larger entries are not
// expanded, so that this documented behaviour is not taken for a hang.
inline constexpr int32_t MaxEntrySize = 4 << 20;
// Bound on all entries expanded from one input together.
inline constexpr int64_t MaxTotalSize = 16 << 20;
inline constexpr int32_t MaxDecoderSize = 256 << 10;
// Scrambled seeds use this password; the targets set it so that they decode them.
inline const std::string Password = "secret";
inline constexpr size_t MaxSegments = 8;

class TFuzzFinding : public std::logic_error {
public:
  using std::logic_error::logic_error;
};

inline std::vector<uint8_t> BytesOf(const uint8_t* Data, size_t Size) {
  return Size == 0 ? std::vector<uint8_t>() : std::vector<uint8_t>(Data, Data + Size);
}

// The coders stop once at least the original size is out; only the last match may run over,
// except in the LArc coders, which stop exactly there.
inline void CheckDecodedSize(TPelkanMethod Method, int64_t OriginalSize, int64_t Decoded) {
  const bool Lh5Scheme = Method == colh4 || Method == colh5 || Method == colh6 || Method == colh7;
  const int64_t MaxOverrun = Lh5Scheme                          ? 255
                             : Method == colh1                  ? 59
                             : Method == colzs || Method == colz5 ? 0
                                                                  : -1;
  if (MaxOverrun < 0 || OriginalSize == 0) return;
  if (Decoded < OriginalSize || Decoded > OriginalSize + MaxOverrun)
    throw TFuzzFinding("decoded " + std::to_string(Decoded) + " bytes for an original size of " +
                       std::to_string(OriginalSize));
}

// Expands one entry into memory, as far as its decoder and the CRC check allow.
inline void ExpandToMemory(TPelkan& Pelkan, TStream& Archive, const TPelkanFileHeader& Header,
                           const TPelkanHeaderExtras& Extras, uint16_t CRC) {
  const TPelkanMethod Method = Pelkan.Recognize(HeaderMethodId(Header));
  TMemoryStream Output;
  try {
    Pelkan.DoExpand(Output, Archive, Extras.PackedSize, Extras.OriginalSize, CRC, Method,
                    HeaderEncrypted(Header));
  } catch (const EPelkanUnexpectedEnd&) {
    // The data ran out before the output was whole: there is no size to check.
    return;
  } catch (const EPelkanBadCRC&) {
    // Decoded to the end, just not to the recorded CRC.
  }
  CheckDecodedSize(Method, Extras.OriginalSize, Output.Size());
}

// Walks the entry headers as expanding does. Each entry within the bounds is expanded into
// memory when Expand is set; a failing entry does not stop the walk, so every decoder meets
// every entry. Returns false when the walk met an entry beyond the bounds.
inline bool WalkEntries(TStream& Archive, bool Expand, bool Extended) {
  TPelkan Pelkan(nullptr);
  Pelkan.SetPassword(Password);
  Pelkan.SetReadExtendedFormats(Extended);
  int64_t Total = 0;
  bool Bounded = true;
  try {
    Pelkan.BeginEntryWalk(Archive);
    TPelkanFileHeader Header;
    std::string Name;
    uint16_t CRC = 0;
    TPelkanHeaderExtras Extras;
    while (Pelkan.GetFileHeader(Archive, Header, Name, CRC, Extras)) {
      const int64_t Next = Archive.Position() + Extras.PackedSize;
      // The run-length decoder ignores the original size and writes up to 255 bytes for
      // each byte there is.
      const int64_t Available =
          std::min<int64_t>(Extras.PackedSize, Archive.Size() - Archive.Position());
      const int64_t Limit =
          HeaderMethodId(Header) == "-rle-" ? 255 * Available : Extras.OriginalSize;
      Total += Limit;
      if (Limit > MaxEntrySize || Total > MaxTotalSize) {
        Bounded = false;
      } else if (Expand) {
        try {
          ExpandToMemory(Pelkan, Archive, Header, Extras, CRC);
        } catch (const Exception&) {
          // The entry was refused; the walk goes on with the next.
        }
      }
      Archive.SetPosition(Next);
    }
  } catch (const Exception&) {
    // The headers ended in something unreadable: the end of this archive.
  }
  return Bounded;
}

// A 64-bit size as the 32-bit field of a listing holds it.
inline int64_t Clamped(int64_t Size) { return std::min<int64_t>(Size, INT32_MAX); }

// An archive listing of arbitrary bytes with one setting of ReadExtendedFormats.
inline void ListingWith(const uint8_t* Data, size_t Size, bool Extended) {
  TPelkan Pelkan(nullptr);
  Pelkan.SetReadExtendedFormats(Extended);
  // Entries that may hold MacBinary images are decoded as far as their header.
  Pelkan.SetMacBinary(mbDataFork);
  // Names are weighed over the whole archive and read in the encoding found.
  if (Extended) Pelkan.SetNameEncoding(neDetect);
  TMemoryStream Archive(BytesOf(Data, Size));
  TStringList List;
  try {
    // Extended, an archive is looked for behind a program as well.
    Archive.SetPosition(Pelkan.ArchiveStart(Archive, {}));
    Pelkan.ScanCompressedStream(Archive, List);
  } catch (const Exception&) {
    return;
  }
  const int MaxLevel = Extended ? 3 : 1;
  for (int32_t I = 0; I < List.Count(); ++I) {
    const auto& Info = *static_cast<const TPelkanFileInfo*>(List.Objects(I));
    if (Info.PackedSize < 0 || Info.OriginalSize < 0 || Info.DataPosition < 0 ||
        Info.Level > MaxLevel || Clamped(Info.PackedSize64) != Info.PackedSize ||
        Clamped(Info.OriginalSize64) != Info.OriginalSize ||
        Info.DataPosition + Info.PackedSize64 > static_cast<int64_t>(Size))
      throw TFuzzFinding("impossible listing entry: " + List[I]);
    // Every byte is a character of these two: what they give is UTF-8 throughout.
    if (Info.NameEncoding == neLatin1 || Info.NameEncoding == neCp437)
      for (size_t At = 0; At < List[I].size();) {
        const size_t Length = Utf8SequenceLength(List[I], At);
        if (Length == 0) throw TFuzzFinding("undecoded byte in a name: " + List[I]);
        At += Length;
      }
  }
}

// Target "listing": an archive listing of arbitrary bytes, read by the classic reader
// and by the extended one.
inline void Listing(const uint8_t* Data, size_t Size) {
  ListingWith(Data, Size, false);
  ListingWith(Data, Size, true);
}

// Target "expand": every entry of an arbitrary archive through its decoder, with both
// settings of ReadExtendedFormats.
inline void Expand(const uint8_t* Data, size_t Size) {
  for (const bool Extended : {false, true}) {
    TMemoryStream Archive(BytesOf(Data, Size));
    WalkEntries(Archive, true, Extended);
  }
}

// Target "decoders": one decoder fed directly. Byte 0 picks the method (bits 0-6, modulo the
// number of methods) and whether the data is scrambled (bit 7); bytes 1-3 give the original
// size; the rest is the packed data.
inline void Decoders(const uint8_t* Data, size_t Size) {
  constexpr size_t Prefix = 4;
  if (Size < Prefix) return;
  constexpr TPelkanMethod Methods[] = {colh5, colh1, coZub, colh0, colh4,
                                       colh6, colh7, colzs, colz5, colz4};
  const TPelkanMethod Method = Methods[(Data[0] & 0x7F) % std::size(Methods)];
  const bool Encrypted = (Data[0] & 0x80) != 0;
  const auto OriginalSize =
      static_cast<int32_t>((Data[1] | Data[2] << 8 | Data[3] << 16) % (MaxDecoderSize + 1));
  TPelkan Pelkan(nullptr);
  if (Encrypted) Pelkan.SetPassword(Password);
  TMemoryStream Packed(BytesOf(Data + Prefix, Size - Prefix)), Output;
  const auto PackedSize = static_cast<int32_t>(Size - Prefix);
  try {
    Pelkan.DoExpand(Output, Packed, PackedSize, OriginalSize, 0, Method, Encrypted);
  } catch (const EPelkanUnexpectedEnd&) {
    return;
  } catch (const EPelkanBadCRC&) {
    // Decoded to the end, just not to the recorded CRC.
  } catch (const Exception&) {
    return;
  }
  CheckDecodedSize(Method, OriginalSize, Output.Size());
  if ((Method == colh0 || Method == colz4) && Output.Size() != PackedSize)
    throw TFuzzFinding("stored data not copied whole");
}

// Target "roundtrip": arbitrary data packed and expanded again must come back byte for
// byte. Byte 0 picks the coder (bit 0: -lh1-, else bits 2-3 the dictionary of the -lh5-
// scheme), the password (bit 1) and the packing level (bits 4-7, modulo 10: 0 the classic
// packer); the rest is the data.
// Packs Plain in chunks of ChunkBytes on Threads threads and on one: the streams must be the
// same, and decode to Plain.
inline void ChunkedRoundTrip(const std::vector<uint8_t>& Plain, const lh5::TDictionary& Dictionary,
                             int32_t Level, uint32_t Threads, int32_t ChunkBytes) {
  const auto Pack = [&](uint32_t Count) {
    TPelkanThreadSafety Engine;
    return RunEngine(Engine, Plain, [&](TPelkanThreadSafety& E) {
      lh5::PackInChunks(E, Dictionary, Level, Count, ChunkBytes);
    });
  };
  const std::vector<uint8_t> Packed = Pack(1);
  if (Threads > 1 && Pack(Threads) != Packed) throw TFuzzFinding("chunks differ by threads");
  TPelkanThreadSafety Engine;
  const std::vector<uint8_t> Output = RunEngine(Engine, Packed, [&](TPelkanThreadSafety& E) {
    E.ExpandLZH5(static_cast<int64_t>(Plain.size()), Dictionary);
  });
  if (Output.size() < Plain.size() || !std::equal(Plain.begin(), Plain.end(), Output.begin()))
    throw TFuzzFinding("chunked round trip changed the data");
}

inline void RoundTrip(const uint8_t* Data, size_t Size) {
  if (Size < 1) return;
  constexpr TPelkanMethod Dictionaries[] = {colh5, colh4, colh6, colh7};
  const TPelkanMethod Method = (Data[0] & 1) != 0 ? colh1 : Dictionaries[(Data[0] >> 2) & 3];
  const bool Encrypted = (Data[0] & 2) != 0;
  const int32_t Level = (Data[0] >> 4) % (TightestPacking + 1);
  const std::vector<uint8_t> Plain = BytesOf(Data + 1, Size - 1);
  // Small chunks on up to three threads, so that short inputs join several.
  const auto Threads = static_cast<uint32_t>(1 + Size % 3);
  if (Method != colh1 && Level != ClassicPacking && !Plain.empty()) {
    constexpr lh5::TDictionary Schemes[] = {lh5::Lh5, lh5::Lh4, lh5::Lh6, lh5::Lh7};
    ChunkedRoundTrip(Plain, Schemes[(Data[0] >> 2) & 3], Level, Threads,
                     static_cast<int32_t>(64 + Size / 3 % 4000));
  }
  TPelkan Pelkan(nullptr);
  if (Encrypted) Pelkan.SetPassword(Password);
  Pelkan.SetPackingLevel(Level);
  Pelkan.SetPackingThreads(Threads);
  TMemoryStream Source(Plain), Packed, Output;
  uint16_t CRC = 0;
  try {
    Pelkan.DoCompress(Packed, Source, Method, CRC);
  } catch (const EUnableToCompress&) {
    return;  // would outgrow the data: an archive stores it instead
  }
  if (CRC != CRC16(Plain.data(), Plain.size())) throw TFuzzFinding("packer CRC differs");
  Packed.SetPosition(0);
  Pelkan.DoExpand(Output, Packed, static_cast<int32_t>(Packed.Size()),
                  static_cast<int32_t>(Plain.size()), CRC, Method, Encrypted);
  if (Output.Bytes() != Plain) throw TFuzzFinding("round trip changed the data");
}

// The input as segment files: a new segment starts at every "SSID" after the first byte,
// up to MaxSegments.
inline std::vector<std::string> SplitSegments(const uint8_t* Data, size_t Size) {
  const std::string Input(reinterpret_cast<const char*>(Data), Size);
  std::vector<std::string> Segments;
  size_t Start = 0;
  for (;;) {
    const size_t Next = Segments.size() + 1 < MaxSegments ? Input.find("SSID", Start + 1)
                                                          : std::string::npos;
    Segments.push_back(Input.substr(Start, Next - Start));
    if (Next == std::string::npos) return Segments;
    Start = Next;
  }
}

// The section of the set payload (the segments without their ID headers) at Offset, as
// its header gives it; Offset moves past it.
inline std::vector<uint8_t> PayloadSection(const std::string& Payload, size_t& Offset) {
  constexpr size_t HeaderSize = 8;
  if (Payload.size() < Offset + HeaderSize) return {};
  const auto Size =
      static_cast<int32_t>(GetLE32(reinterpret_cast<const uint8_t*>(Payload.data()) + Offset + 4));
  Offset += HeaderSize;
  const size_t Length = std::min<size_t>(Size < 0 ? 0 : static_cast<size_t>(Size),
                                         Payload.size() - Offset);
  const std::vector<uint8_t> Section(Payload.begin() + static_cast<ptrdiff_t>(Offset),
                                     Payload.begin() + static_cast<ptrdiff_t>(Offset + Length));
  Offset += Length;
  return Section;
}

// True when neither archive that the set carries has an entry beyond the bounds.
inline bool SetWithinBounds(const std::vector<std::string>& Segments) {
  constexpr size_t IdHeaderSize = 6;
  constexpr size_t SetHeaderSize = 17;
  std::string Payload;
  for (const std::string& Segment : Segments)
    if (Segment.size() > IdHeaderSize) Payload += Segment.substr(IdHeaderSize);
  size_t Offset = SetHeaderSize;
  TMemoryStream Scan(PayloadSection(Payload, Offset));
  TMemoryStream Body(PayloadSection(Payload, Offset));
  return WalkEntries(Scan, false, false) && WalkEntries(Body, false, false);
}

// Files left in Directory; they are named in a finding.
inline std::string Leftovers(const std::string& Directory) {
  std::string Names;
  for (const auto& Entry : std::filesystem::directory_iterator(Directory))
    Names += " " + Entry.path().filename().string();
  return Names;
}

// Target "ravlin": Scan and Verify of a segment set made of arbitrary segment files. The
// segment prompt keeps the directory, so missing or wrong segments end in the default
// dialogs' Cancel; every verified entry goes to one name in the output directory, which
// keeps a stored name from sending temporary files elsewhere.
inline void Ravlin(const uint8_t* Data, size_t Size) {
  const std::vector<std::string> Segments = SplitSegments(Data, Size);
  if (!SetWithinBounds(Segments)) return;
  const TTempDir Dir;
  const std::string Segs = Dir.Path() + "segs/";
  const std::string Tmp = Dir.Path() + "tmp/";
  const std::string Out = Dir.Path() + "out/";
  for (const std::string& Path : {Segs, Tmp, Out}) std::filesystem::create_directory(Path);
  for (size_t I = 0; I < Segments.size(); ++I) {
    std::string Number = std::to_string(I + 1);
    Number.insert(0, 3 - Number.size(), '0');
    WriteTestFile(Segs + "SegData." + Number, Segments[I]);
  }

  TRavlin Ravlin(nullptr);
  Ravlin.SetSegDir(Segs);
  Ravlin.SetTempArchivePath(Tmp);
  Ravlin.SetTargetPath(Out);
  Ravlin.SetPassword(Password);
  Ravlin.SetOnSegPrompt([](std::string& /*SegDir*/, const std::string& /*SegName*/,
                           uint16_t /*SegNumber*/) {});
  Ravlin.SetOnCheckFile([&Out](const std::string& /*Original*/, std::string& NewFilePath,
                               int32_t /*DateTime*/, TPelkanProcessMode /*Mode*/) {
    NewFilePath = Out + "entry";
  });
  try {
    Ravlin.Scan();
  } catch (const Exception&) {
    // A refused set; Verify meets the same set on its own.
  }
  try {
    Ravlin.Verify();
  } catch (const Exception&) {
    // A refused set or entry.
  }
  // Both operations delete every temporary file they made, on failure too.
  const std::string Left = Leftovers(Tmp) + Leftovers(Out);
  if (!Left.empty()) throw TFuzzFinding("files left behind:" + Left);
}

}  // namespace pelkan::fuzz
