/*
 * Runs entry data through the coding engine in both directions and checks what comes out.
 * DoCompress and DoExpand time their run in FElapsedTicks, and both go through RunStreams.
 * RunStreams reports 0 and 100 to the progress handler, sets the engine's encryption and checksum
 * options, and picks the coder by method. A handler that answers -1 at the start makes RunStreams
 * give nullopt, and both callers raise that as a cancel. Recognize maps a header's method id back
 * to its method.
 */
#include <algorithm>
#include <limits>
#include <optional>

#include "host/system.h"
#include "pelkan/component.h"
#include "pelkan/engine/engine.h"
#include "pelkan/engine/lh5.h"

namespace pelkan {

namespace {

EPelkanUnrecognizedCompressionMethod UnrecognizedMethod(const std::string& MethodId) {
  return EPelkanUnrecognizedCompressionMethod("Unrecognized compression method: \"" +
                                              MethodId + "\" in header");
}

}  // namespace

void TPelkan::CheckExpandable(int64_t PackedSize, int64_t OriginalSize, TPelkanMethod Method,
                              bool Encrypted) const {
  // The missing password is reported before any size test, whatever the sizes are.
  if (Encrypted && Password().empty())
    throw EpelkanEncrypted("File is encrypted -- password required");
  // Stored data is copied byte for byte, and no coder makes anything of no data at all.
  const bool Short = Method == colh0 ? PackedSize < OriginalSize : PackedSize == 0;
  // An empty original passes whatever its packed size. Otherwise lh0 with 90 packed bytes for 100
  // original is short, as is lh5 with 0 packed bytes, while lh5 with 90 for 100 passes.
  if (!Short || OriginalSize <= 0) return;
  // A decoder's data failure under a password reads as the wrong password (DoExpand).
  if (Encrypted) throw EpelkanEncrypted("Invalid password -- cannot decrypt file");
  throw EPelkanUnexpectedEnd("Unexpected end of packed data");
}

TLHAFileStream::TLHAFileStream(const std::string& FileName, uint16_t Mode)
    : TFileStream(FileName, Mode, fmShareDenyWrite, false) {}

int64_t TPelkan::DoCompress(TStream& Dest, TStream& Source, TPelkanMethod Method,
                            uint16_t& CRC) {
  const uint32_t Start = GetTickCount();
  // Holds the start tick while the run goes and the elapsed ticks once it ends; a run that raises
  // leaves the start tick in place.
  FElapsedTicks = static_cast<int32_t>(Start);
  CRC = 0;
  // Only the bytes from Source's position on are packed: Size 1000 at Position 200 gives 800.
  const int64_t InSize = Source.Size() - Source.Position();
  // When packing, encryption follows the password alone (RunStreams), so Encrypted is passed as
  // false.
  const std::optional<int64_t> Result =
      RunStreams(Dest, Source, InSize, 0, Method, CRC, cmLHACompress, false);
  // A run refused before its first byte would leave an entry without its data.
  if (!Result) throw EPelkanOperationAborted("Operation cancelled");
  FElapsedTicks = static_cast<int32_t>(GetTickCount() - Start);
  return *Result;
}

void TPelkan::DoExpand(TStream& Dest, TStream& Source, int64_t PackedSize,
                       int64_t OriginalSize, uint16_t CRC, TPelkanMethod Method,
                       bool Encrypted) {
  CheckExpandable(PackedSize, OriginalSize, Method, Encrypted);
  uint16_t Check = 0;
  const uint32_t Start = GetTickCount();
  FElapsedTicks = static_cast<int32_t>(Start);
  try {
    // A run refused before its first byte is a cancel, not a damaged entry.
    if (!RunStreams(Dest, Source, PackedSize, OriginalSize, Method, Check, cmLHAExpand,
                    Encrypted))
      throw EPelkanOperationAborted("Operation cancelled");
  } catch (const ELZHBadDecodeTable&) {
    // With a password, an undecodable table most likely means the wrong password.
    if (Encrypted) throw EpelkanEncrypted("Invalid password -- cannot decrypt file");
    throw;
  } catch (const EPelkanUnexpectedEnd&) {
    // So does a decoder that runs out of data.
    if (Encrypted) throw EpelkanEncrypted("Invalid password -- cannot decrypt file");
    throw;
  }
  FElapsedTicks = static_cast<int32_t>(GetTickCount() - Start);
  // In a Dorvex archive the check value is the low 16 bits of a byte sum (RunStreams), and a
  // stored entry's is not compared at all.
  if (FDorvexArchive && Method == colh0) return;
  if (Check == CRC) return;
  // A mismatch under a password is reported as the wrong password, like the decoder failures
  // above.
  if (Encrypted) throw EpelkanEncrypted("Invalid password -- cannot decrypt file");
  throw EPelkanBadCRC("Bad CRC during expansion -- data may be invalid");
}

int32_t TPelkan::ProcessStreams(TStream& Dest, TStream& Source, int64_t InSize,
                                int64_t OutSize, TPelkanMethod Method, uint16_t& CRC,
                                TPelkanProcessMode Mode, bool Encrypted) {
  // A cancel counts as 0 bytes, and a count past the int32 range is clamped: 3000000000 bytes
  // gives 2147483647.
  const int64_t Written =
      RunStreams(Dest, Source, InSize, OutSize, Method, CRC, Mode, Encrypted).value_or(0);
  return static_cast<int32_t>(std::min<int64_t>(Written, std::numeric_limits<int32_t>::max()));
}

bool TPelkan::PacksInChunks(TPelkanMethod Method, int64_t Size) const {
  const bool Lh5Family = Method == colh4 || Method == colh5 || Method == colh6 || Method == colh7;
  // Only lh4 to lh7 pack in chunks, and only at a level other than ClassicPacking on more than
  // lh5::ChunkSize bytes.
  return Lh5Family && FPackingLevel != ClassicPacking && Size > lh5::ChunkSize;
}

std::optional<int64_t> TPelkan::RunStreams(TStream& Dest, TStream& Source, int64_t InSize,
                                           int64_t OutSize,
                                           TPelkanMethod Method, uint16_t& CRC,
                                           TPelkanProcessMode Mode, bool Encrypted) {
  TPelkanThreadSafety& E = *FEngine;
  // The engine is shared state: each run points it at this component's abort flag and its current
  // progress handler.
  E.AbortFlag = &AbortRequested;
  E.ProgressHandler = OnShowProgress();
  if (E.ProgressHandler) {
    int32_t Progress = 0;
    E.ProgressHandler(Progress);
    // Returns before StartRun, so nothing is read or written.
    if (Progress == -1) return std::nullopt;
  }

  const bool Compressing = Mode == cmLHACompress;
  TEngineRun Run(E);
  // Output is encrypted when packing with any password, and input is decrypted only for an entry
  // marked encrypted. The CRC is summed over the input when packing and over the output when
  // expanding, except that Dorvex archives sum output bytes instead.
  TEngineRunOptions Options{.Key = PasswordKey(Password()),
                            .EncryptOutput = Compressing && !Password().empty(),
                            .DecryptInput = !Compressing && !Password().empty() && Encrypted,
                            .SumInputCRC = Compressing,
                            .SumOutputCRC = !Compressing && !FDorvexArchive,
                            .SumOutputBytes = !Compressing && FDorvexArchive};
  if (Compressing) Options.OutputLimit = InSize;
  E.StartRun(Source, Dest, InSize, Options);
  if (Method == colh0) {
    E.CopyWithCRC();
  } else if (Method == colh1) {
    if (Compressing)
      E.CompressLZH();
    else
      E.ExpandLZH(OutSize);
  } else if (Method == colh4 || Method == colh5 || Method == colh6 || Method == colh7) {
    const lh5::TDictionary& Dictionary = Method == colh4   ? lh5::Lh4
                                         : Method == colh5 ? lh5::Lh5
                                         : Method == colh6 ? lh5::Lh6
                                                           : lh5::Lh7;
    // Expansion always uses the single-stream decoder, while packing splits large inputs into
    // chunks coded on FPackingThreads.
    if (!Compressing)
      E.ExpandLZH5(OutSize, Dictionary);
    else if (PacksInChunks(Method, InSize))
      lh5::PackInChunks(E, Dictionary, FPackingLevel, FPackingThreads);
    else
      E.CompressLZH5(Dictionary, FPackingLevel);
  } else if ((Method == colzs || Method == colz5) && !Compressing) {
    if (Method == colzs)
      E.ExpandLZS(OutSize);
    else
      E.ExpandLZ5(OutSize);
  } else if ((Method == colz4 || Method == copm0) && !Compressing) {
    E.CopyWithCRC();
  } else if (Method == coZub && !Compressing) {
    E.ExpandRLE();
  } else if (Method == coZub) {
    // There is no "-rle-" packer: let the caller store the data rather than lose it.
    throw EUnableToCompress("Could not compress data, will store instead");
  } else {
    // Any other method lands here with its id from MethodIds; .at raises std::out_of_range for a
    // method past the table.
    throw UnrecognizedMethod(MethodIds.at(Method));
  }
  E.FlushOutput();
  // The stored and run-length copies end with their input: short data is a short output.
  if (!Compressing && E.OutCount < OutSize)
    throw EPelkanUnexpectedEnd("Unexpected end of packed data");
  // Packing reports the input CRC, and expansion reports the output check for DoExpand to compare.
  if (Compressing)
    CRC = E.ReadCRC;
  else
    CRC = FDorvexArchive ? static_cast<uint16_t>(E.ByteSum & 0xFFFF) : E.WriteCRC;
  if (E.ProgressHandler) {
    int32_t Progress = 100;
    E.ProgressHandler(Progress);
  }
  return E.OutCount;
}

TPelkanMethod TPelkan::Recognize(const std::string& MethodId) const {
  // Method values are indexes into MethodIds. Without ReadExtendedFormats only ids up to
  // LastBasicMethod are matched, so a later id raises as unknown.
  const size_t Known = ReadExtendedFormats() ? MethodIds.size() : LastBasicMethod + 1u;
  for (size_t I = 0; I < Known; ++I)
    if (MethodId == MethodIds[I]) return static_cast<TPelkanMethod>(I);
  throw UnrecognizedMethod(MethodId);
}

}  // namespace pelkan
