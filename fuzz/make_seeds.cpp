// Writes the seed corpora of the fuzz targets: pelkan_fuzz_seeds <corpus directory>
// (fuzz/corpus). Each target's seeds go to a subdirectory named after it.

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "entry_points.h"
#include "host/stream.h"
#include "pelkan/component.h"
#include "pelkan/engine/engine.h"
#include "pelkan/header.h"
#include "ravlin/component.h"
#include "support/archive_builder.h"

namespace {

using namespace pelkan;
namespace fs = std::filesystem;

// Both paths end in a slash, so file names are appended directly; WriteSeeds walks both trees
// recursively for real-world archives.
const std::string DataDir = std::string(PELKAN_TEST_DATA) + "/corpus/";
const std::string JlhaDir = std::string(PELKAN_TEST_DATA) + "/jlha/";
// Real-world archives larger than this are left out.
constexpr uintmax_t MaxRealWorldSize = 16384;

// Gives 24 lines of one sentence that differ only in their numbers: 10 lines of 53 bytes and 14 of
// 54, so 1286 bytes in all, which packs well but not trivially.
std::string SampleText() {
  std::string Text;
  for (int I = 0; I < 24; ++I)
    Text += "Line " + std::to_string(I) + ": the quick brown fox jumps over the lazy dog.\n";
  return Text;
}

// In each 64-byte block, the first 40 bytes are bits 16-23 of a fixed-seed linear congruential
// sequence, and the last 24 bytes repeat the block number. For example, bytes 40-63 are 0 and
// bytes 104-127 are 1. Noise and runs therefore alternate, and every run writes the same bytes.
std::string SampleBinary(size_t Size) {
  std::string Bytes(Size, '\0');
  uint32_t X = 7;
  for (size_t I = 0; I < Size; ++I) {
    X = X * 1103515245 + 12345;
    Bytes[I] = static_cast<char>(I % 64 < 40 ? X >> 16 : I / 64);
  }
  return Bytes;
}

std::string AsString(const std::vector<uint8_t>& Bytes) { return {Bytes.begin(), Bytes.end()}; }

// Holds a packed stream together with the CRC16 of the plain data that DoCompress reported for it.
struct TPacked {
  std::string Data;
  uint16_t CRC = 0;
};

// Any exception from DoCompress is not caught here; it reaches main, which then writes no further
// seeds.
TPacked Pack(const std::string& Plain, TPelkanMethod Method, const std::string& Password = "") {
  TPelkan Pelkan(nullptr);
  Pelkan.SetPassword(Password);
  TMemoryStream Source(std::vector<uint8_t>(Plain.begin(), Plain.end())), Dest;
  TPacked Result;
  Pelkan.DoCompress(Dest, Source, Method, Result.CRC);
  Result.Data = AsString(Dest.Bytes());
  return Result;
}

// Run-length data with literals, an escaped escape byte and two runs.
std::string RleData() { return std::string("abc\x94\x00xyz\x94\x05q\x94\x20", 15); }

// Takes the plain form from the decoder itself, so the sizes, CRCs and checksums that the seeds
// record match what the reader produces.
std::string RleDecoded(const std::string& Packed) {
  TPelkan Pelkan(nullptr);
  TMemoryStream Source(std::vector<uint8_t>(Packed.begin(), Packed.end())), Dest;
  uint16_t CRC = 0;
  Pelkan.ProcessStreams(Dest, Source, static_cast<int32_t>(Packed.size()), 0, coZub, CRC,
                        cmLHAExpand, false);
  return AsString(Dest.Bytes());
}

// An archive of two files written by the component itself.
std::string LibraryArchive(TPelkanMethod Method, TPelkanArchiveType Type,
                           const std::string& Password) {
  // The fixed date and time fields make every run write identical archives.
  TPelkan Pelkan(nullptr);
  Pelkan.SetArchiveType(Type);
  Pelkan.SetPassword(Password);
  TMemoryStream Archive;
  TPelkanFileHeader Header;
  Header.FileDate = 0x5A21;
  Header.FileTime = 0x6000;
  const std::string Text = SampleText();
  TMemoryStream TextStream(std::vector<uint8_t>(Text.begin(), Text.end()));
  // The Header is reused for the second entry, so both entries share the date and time and differ
  // only in Attributes.
  Pelkan.CompressStreamToArchiveStream(Archive, TextStream, "docs\\sample.txt", Header, Method);
  Header.Attributes = 0x01;
  const std::string Binary = SampleBinary(600);
  TMemoryStream BinaryStream(std::vector<uint8_t>(Binary.begin(), Binary.end()));
  Pelkan.CompressStreamToArchiveStream(Archive, BinaryStream, "data.bin", Header, Method);
  // Closes the archive after its last entry, as a reader expects.
  TPelkan::WriteArchiveEnd(Archive);
  return AsString(Archive.Bytes());
}

// An archive with one "-rle-" entry, which the component reads but never writes.
std::string RleArchive() {
  // The header is built by hand through PutFileHeader: PackedSize covers the run-length bytes,
  // while OriginalSize and the CRC describe the decoded form.
  const std::string Packed = RleData();
  const std::string Plain = RleDecoded(Packed);
  TPelkan Pelkan(nullptr);
  TMemoryStream Archive;
  TPelkanFileHeader Header;
  std::memcpy(Header.Method.data(), "-rle-", 5);
  Header.PackedSize = static_cast<int32_t>(Packed.size());
  Header.OriginalSize = static_cast<int32_t>(Plain.size());
  Pelkan.PutFileHeader(Archive, Header, "runs.dat", CRC16(Plain.data(), Plain.size()));
  Archive.WriteBuffer(Packed.data(), static_cast<int32_t>(Packed.size()));
  TPelkan::WriteArchiveEnd(Archive);
  return AsString(Archive.Bytes());
}

// A level-0 archive of a MacBinary image as MacLHA stores a file (header, data fork and
// resource fork, each padded to 128 bytes), packed with -lh5-: listing decodes its header.
std::string MacBinaryArchive() {
  const std::string Name = "sample.txt";
  const std::string Data = SampleText();
  const std::string Resource = SampleBinary(200);
  // Byte 1 holds the name length and the name starts at byte 2, with type and creator at 65. The
  // fork lengths are stored big-endian at 83 and 87: shifts 24, 16, 8 and 0 put the top byte
  // first.
  std::string Image(128, '\0');
  Image[1] = static_cast<char>(Name.size());
  Image.replace(2, Name.size(), Name);
  Image.replace(65, 8, "TEXTttxt");
  for (size_t I = 0; I < 4; ++I) {
    Image[83 + I] = static_cast<char>(Data.size() >> (24 - 8 * I));
    Image[87 + I] = static_cast<char>(Resource.size() >> (24 - 8 * I));
  }
  // Worked example: 128 + 1286 text bytes = 1414, padded to 1536; adding 200 resource bytes gives
  // 1736, padded to 1792, which becomes OriginalSize.
  for (const std::string* Fork : {&Data, &Resource}) {
    Image += *Fork;
    Image.resize((Image.size() + 127) / 128 * 128, '\0');
  }
  const TPacked Packed = Pack(Image, colh5);
  TPelkan Pelkan(nullptr);
  TMemoryStream Archive;
  TPelkanFileHeader Header;
  std::memcpy(Header.Method.data(), "-lh5-", 5);
  Header.PackedSize = static_cast<int32_t>(Packed.Data.size());
  Header.OriginalSize = static_cast<int32_t>(Image.size());
  Pelkan.PutFileHeader(Archive, Header, Name, Packed.CRC);
  Archive.WriteBuffer(Packed.Data.data(), static_cast<int32_t>(Packed.Data.size()));
  TPelkan::WriteArchiveEnd(Archive);
  return AsString(Archive.Bytes());
}

// A foreign archive with one entry for each method code it may use.
std::string ForeignArchive() {
  // The five-byte signature is padded with zeros to a 21-byte archive header, in which only byte
  // 12 is set.
  std::string Bytes("ZRKW\x1A", 5);
  Bytes.resize(21);
  Bytes[12] = 1;  // multi-file
  const std::string Text = SampleText();
  const struct {
    uint8_t Code;
    TPelkanMethod Method;
    const char* Name;
  } Entries[] = {{0, colh0, "stored.txt"}, {1, coZub, "runs.dat"}, {2, colh1, "lh1.txt"},
                 {4, colh5, "lh5.txt"}};
  for (const auto& Entry : Entries) {
    std::string Packed;
    std::string Plain;
    if (Entry.Method == coZub) {
      Packed = RleData();
      Plain = RleDecoded(Packed);
    } else {
      Plain = Text;
      Packed = Pack(Plain, Entry.Method).Data;
    }
    // Each entry header is 25 bytes: name length at 0, date and time at 2, byte 6, original size
    // at 8, packed size at 12, method code at 16 and checksum at 17. The name and the packed data
    // follow it.
    uint8_t Header[25] = {};
    const auto NameLength = static_cast<uint16_t>(std::strlen(Entry.Name));
    PutLE16(Header, NameLength);
    PutLE32(Header + 2, 0x5A216000);
    Header[6] = 0x20;
    PutLE32(Header + 8, static_cast<uint32_t>(Plain.size()));
    PutLE32(Header + 12, static_cast<uint32_t>(Packed.size()));
    Header[16] = Entry.Code;
    uint32_t Sum = 0;
    // The checksum is the byte sum of the plain data, truncated to 16 bits when it is stored.
    for (const char C : Plain) Sum += static_cast<uint8_t>(C);
    PutLE16(Header + 17, static_cast<uint16_t>(Sum));
    Bytes.append(reinterpret_cast<const char*>(Header), sizeof Header);
    Bytes.append(Entry.Name, NameLength);
    Bytes += Packed;
  }
  return Bytes;
}

// A decoder seed: method byte, original size (24 bits), packed data.
std::string DecoderSeed(uint8_t MethodByte, size_t OriginalSize, const std::string& Packed) {
  // Matches the prefix that Decoders reads. The original size is kept to its low 24 bits,
  // little-endian, so 1286 becomes 0x06 0x05 0x00, and Decoders then reduces it modulo
  // MaxDecoderSize + 1.
  std::string Seed(1, static_cast<char>(MethodByte));
  for (int I = 0; I < 3; ++I) Seed += static_cast<char>(OriginalSize >> (8 * I));
  return Seed + Packed;
}

// A decoder seed of the first entry of a real archive.
std::string EntrySeed(uint8_t MethodByte, const std::string& Path) {
  // Only the first listed entry is used. Its DataPosition and PackedSize cut the packed bytes out
  // of the file.
  TPelkan Pelkan(nullptr);
  Pelkan.SetReadExtendedFormats(true);
  TStringList List;
  Pelkan.ScanCompressedFile(Path, List);
  const auto& Info = *static_cast<const TPelkanFileInfo*>(List.Objects(0));
  const std::string Packed = ReadTestFile(Path).substr(static_cast<size_t>(Info.DataPosition),
                                                       static_cast<size_t>(Info.PackedSize));
  const auto Size = static_cast<size_t>(Info.OriginalSize);
  // OriginalSize is copied out before this call, because Info points into the list that it frees.
  Pelkan.FreeFileList(&List);
  return DecoderSeed(MethodByte, Size, Packed);
}

// The segment files of a set that TRavlin writes for Files, one after the other.
std::string SegmentSet(const std::vector<std::pair<std::string, std::string>>& Files,
                       TPelkanMethod Method, const std::string& Password) {
  const TTempDir Dir;
  const std::string Src = Dir.Path() + "src/";
  const std::string Segs = Dir.Path() + "segs/";
  // The "sub" directory has to exist before names such as "sub/data.bin" are written beneath Src.
  fs::create_directories(Src + "sub");
  fs::create_directories(Segs);
  for (const auto& [Name, Data] : Files) WriteTestFile(Src + Name, Data);
  TRavlin Ravlin(nullptr);
  Ravlin.SetSegDir(Segs);
  Ravlin.SetTempArchivePath(Dir.Path());
  // Packed data beyond 8192 bytes continues into further segment files.
  Ravlin.SetSegSize(8192);
  Ravlin.SetArchiveType(caLHA);
  Ravlin.SetStorePath(true);
  Ravlin.SetTargetPath(Src);
  Ravlin.SetCompressionMethod(Method);
  Ravlin.SetPassword(Password);
  // The prompt handler does nothing, so no prompt waits for input while the set is written.
  Ravlin.SetOnSegPrompt([](std::string&, const std::string&, uint16_t) {});
  TStringList Patterns;
  Patterns.Add(Src + "*.*/S");
  Ravlin.SetFilesToProcess(Patterns);
  Ravlin.Compress();
  std::vector<std::string> Names;
  for (const auto& Entry : fs::directory_iterator(Segs)) Names.push_back(Entry.path().string());
  // Sorting keeps the segments in name order when they are joined, so the fuzz target, which
  // splits its input at each "SSID", sees them in sequence.
  std::sort(Names.begin(), Names.end());
  std::string Set;
  for (const std::string& Name : Names) Set += ReadTestFile(Name);
  return Set;
}

class TSeedWriter {
public:
  explicit TSeedWriter(std::string Root) : FRoot(std::move(Root)) {}

  // Creates the target's subdirectory on every write, so any target name can be used without
  // setting it up first.
  void Write(const std::string& Target, const std::string& Name, const std::string& Bytes) {
    fs::create_directories(FRoot + "/" + Target);
    WriteTestFile(FRoot + "/" + Target + "/" + Name, Bytes);
  }
  // An archive seeds both targets that take archives.
  void WriteArchive(const std::string& Name, const std::string& Bytes) {
    Write("listing", Name, Bytes);
    Write("expand", Name, Bytes);
  }

private:
  std::string FRoot;
};

// Writes real-world archives first, then archives the library writes, then hand-built ones, then
// decoder, round-trip and segment-set seeds.
void WriteSeeds(TSeedWriter& Seeds) {
  for (const std::string& Dir : {DataDir, JlhaDir})
    for (const auto& Entry : fs::recursive_directory_iterator(Dir)) {
      const fs::path& Path = Entry.path();
      if ((Path.extension() != ".lzh" && Path.extension() != ".lzs") ||
          Entry.file_size() > MaxRealWorldSize)
        continue;
      // Prefixing the parent directory keeps equal file names from different test directories
      // apart.
      Seeds.WriteArchive(Path.parent_path().filename().string() + "-" + Path.filename().string(),
                         ReadTestFile(Path.string()));
    }
  // With 3 methods, 2 archive types and 2 passwords, this writes 12 archives; the type enters the
  // name as its number.
  const TPelkanMethod Methods[] = {colh0, colh1, colh5};
  for (const TPelkanMethod Method : Methods)
    for (const TPelkanArchiveType Type : {caLHARC, caLHA})
      for (const std::string& Password : {std::string(), fuzz::Password}) {
        const std::string Name = std::string("made") + MethodIds[Method] + "level" +
                                 std::to_string(Type) + (Password.empty() ? "" : "-password") +
                                 ".lzh";
        Seeds.WriteArchive(Name, LibraryArchive(Method, Type, Password));
      }
  Seeds.WriteArchive("made-rle.lzh", RleArchive());
  Seeds.WriteArchive("made-macbinary.lzh", MacBinaryArchive());
  Seeds.WriteArchive("foreign.zrk", ForeignArchive());
  // The bytes of WideArchive's archive follow the first entry directly, so the reader meets the
  // second entry straight after it.
  std::vector<uint8_t> Os9 = ShortLengthEntry({"first.txt", "alpha"}, 'K', 2);
  const std::vector<uint8_t> Os9Rest = WideArchive({{"second.txt", "beta"}});
  Os9.insert(Os9.end(), Os9Rest.begin(), Os9Rest.end());
  Seeds.WriteArchive("made-os9-level2.lzh", AsString(Os9));
  Seeds.WriteArchive("made-sfx.run",
                     AsString(SelfExtractor(BuildArchive({{"one.txt", "first"}}), 200).Bytes));
  // The archive follows program bytes and mixes -pm0-, -pm2- and default-method entries.
  std::vector<uint8_t> PMarc = ProgramBytes(300, 5);
  const std::vector<uint8_t> PMarcArchive = BuildArchive(
      {{"stored.txt", "stored", "-pm0-"}, {"packed.bin", "xyz", "-pm2-"}, {"plain.txt", "plain"}});
  PMarc.insert(PMarc.end(), PMarcArchive.begin(), PMarcArchive.end());
  Seeds.WriteArchive("made-pmarc-sfx.com", AsString(PMarc));
  // Names in their writers' encodings: Shift_JIS with a trail byte 0x5C, Latin-1 in an Amiga
  // directory header, UTF-8 at level 2.
  Seeds.WriteArchive("made-shift-jis-level0.lzh",
                     AsString(BuildArchive({{"\x93\xfa\x96\x7b.txt", "nihon"},
                                            {"dir\\\x95\x5c\x8e\xa6.txt", "hyouji"}})));
  Seeds.WriteArchive("made-latin1-amiga-level1.lzh",
                     AsString(BuildArchive({{.Name = "Catalogs\\catal\xe0\\ahi.catalog",
                                             .Data = "cat", .Level = 1, .SystemId = 'A'}})));
  Seeds.WriteArchive("made-utf8-level2.lzh",
                     AsString(WideArchive({{"caf\xc3\xa9.txt", "x"}})));

  // Each golden input is paired with its .lh5 and .lh1 packed forms. Method bytes 0 and 1 select
  // colh5 and colh1 in Decoders, and the file size becomes the original size.
  const std::string Golden = DataDir + "golden/";
  for (const char* Input : {"gpl-2.txt", "spaces.txt", "run.bin", "one-low.bin", "one-high.bin"}) {
    const size_t Size = fs::file_size(Golden + Input);
    Seeds.Write("decoders", std::string(Input) + ".lh5",
                DecoderSeed(0, Size, ReadTestFile(Golden + Input + ".lh5")));
    Seeds.Write("decoders", std::string(Input) + ".lh1",
                DecoderSeed(1, Size, ReadTestFile(Golden + Input + ".lh1")));
  }
  // LArc's entries, each the only one of a level-0 archive: method byte 7 picks -lzs-, 8
  // -lz5-, 9 -lz4-.
  const std::pair<const char*, uint8_t> Larc[] = {{"lzs/lzs.lzs", 7},
                                                  {"larc333/lz5.lzs", 8},
                                                  {"larc333/initial.lzs", 8},
                                                  {"larc333/lz4.lzs", 9}};
  for (const auto& [Archive, MethodByte] : Larc) {
    const std::string Bytes = ReadTestFile(DataDir + Archive);
    const auto* Header = reinterpret_cast<const uint8_t*>(Bytes.data());
    // Header[0] gives the header length, so the data starts 2 + Header[0] bytes in. The packed
    // size is read at offset 7 and the original size at offset 11.
    const std::string Packed = Bytes.substr(2u + Header[0], GetLE32(Header + 7));
    Seeds.Write("decoders", fs::path(Archive).filename().string(),
                DecoderSeed(MethodByte, GetLE32(Header + 11), Packed));
  }
  const std::string Rle = RleData();
  // Method byte 2 selects coZub, the run-length method, whose sizes come from its own decoder.
  Seeds.Write("decoders", "runs.rle", DecoderSeed(2, RleDecoded(Rle).size(), Rle));
  const std::string Text = SampleText();
  // Method byte 3 selects colh0, stored data, so the packed data is the text itself and its size
  // equals the original size.
  Seeds.Write("decoders", "sample.lh0", DecoderSeed(3, Text.size(), Text));
  // 0x80 sets the scramble bit with method index 0 (colh5). Decoders then sets fuzz::Password, the
  // same password this data was packed with.
  Seeds.Write("decoders", "sample-password.lh5",
              DecoderSeed(0x80, Text.size(), Pack(Text, colh5, fuzz::Password).Data));
  // Our packer's streams of short data read alike as -lh4-.
  Seeds.Write("decoders", "sample.lh4", DecoderSeed(4, Text.size(), Pack(Text, colh5).Data));
  // Method bytes 5 and 6 select colh6 and colh7.
  Seeds.Write("decoders", "gpl-2.lh6", EntrySeed(5, DataDir + "explzh_723/h0_lh6.lzh"));
  Seeds.Write("decoders", "gpl-2.lh7", EntrySeed(6, DataDir + "lha_unix114i/h1_lh7.lzh"));
  Seeds.Write("decoders", "far9.lh6", EntrySeed(5, DataDir + "jlha_windows/far_lh6.lzh"));

  // Byte 0 decodes as follows: 0 gives colh5, 3 gives colh1 with password, 1 gives colh1, 2 gives
  // colh5 with password, 8 gives colh6 and 14 gives colh7 with password. Every byte has a high
  // nibble of 0, so all six use packing level 0.
  Seeds.Write("roundtrip", "text-lh5", std::string(1, '\0') + Text);
  Seeds.Write("roundtrip", "text-lh1-password", std::string(1, '\3') + Text);
  Seeds.Write("roundtrip", "binary-lh1", std::string(1, '\1') + SampleBinary(3000));
  Seeds.Write("roundtrip", "spaces-lh5-password",
              std::string(1, '\2') + ReadTestFile(Golden + "spaces.txt"));
  Seeds.Write("roundtrip", "text-lh6", std::string(1, '\x08') + Text);
  Seeds.Write("roundtrip", "binary-lh7-password", std::string(1, '\x0E') + SampleBinary(3000));

  // A file in "sub" puts a stored path into the set. The third seed is scrambled with
  // fuzz::Password, which the ravlin target also sets.
  Seeds.Write("ravlin", "one-segment-lh5",
              SegmentSet({{"sample.txt", Text}, {"sub/data.bin", SampleBinary(600)}}, colh5, ""));
  Seeds.Write("ravlin", "two-segments-lh1",
              SegmentSet({{"noise.bin", SampleBinary(14000)}, {"sample.txt", Text}}, colh1, ""));
  Seeds.Write("ravlin", "one-segment-password",
              SegmentSet({{"sample.txt", Text}}, colh5, fuzz::Password));
}

}  // namespace

// Takes the corpus root as its only argument. It exits with 2 on a usage error, and with 1 after
// printing any std::exception that stopped seed writing.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: pelkan_fuzz_seeds <corpus directory>\n";
    return 2;
  }
  try {
    TSeedWriter Seeds(argv[1]);
    WriteSeeds(Seeds);
  } catch (const std::exception& Error) {
    std::cerr << "pelkan_fuzz_seeds: " << Error.what() << '\n';
    return 1;
  }
  return 0;
}
