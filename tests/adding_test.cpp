#include <gtest/gtest.h>
#include <unistd.h>
#include <utime.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <typeindex>
#include <vector>

#include "host/dialogs.h"
#include "host/filesystem.h"
#include "host/stream.h"
#include "host/text.h"
#include "pelkan/component.h"
#include "support/archive_builder.h"
#include "support/failures.h"
#include "support/file_bytes.h"
#include "support/listing.h"
#include "support/sample_files.h"
#include "support/temp_dir.h"
#include "support/tree.h"

using namespace pelkan;

namespace {

struct TEntry {
  std::string Name;
  TPelkanFileInfo Info;
  std::string Raw;  // the packed data as it stands in the archive
};

std::vector<TEntry> ReadEntries(const std::string& Archive) {
  TPelkan Reader(nullptr);
  TStringList List;
  Reader.ScanCompressedFile(Archive, List);
  const std::string Bytes = ReadTestFile(Archive);
  std::vector<TEntry> Entries;
  for (int32_t I = 0; I < List.Count(); ++I) {
    const auto& Info = *static_cast<TPelkanFileInfo*>(List.Objects(I));
    Entries.push_back({List[I], Info,
                       Bytes.substr(static_cast<size_t>(Info.DataPosition),
                                    static_cast<size_t>(Info.PackedSize))});
  }
  return Entries;
}

std::vector<std::string> NamesOf(const std::vector<TEntry>& Entries) {
  std::vector<std::string> Names;
  for (const TEntry& Entry : Entries) Names.push_back(Entry.Name);
  return Names;
}

// The entry's data decoded by the pipeline, with the password of Pelkan.
std::string Decoded(TPelkan& Pelkan, const TEntry& Entry) {
  TMemoryStream Source(std::vector<uint8_t>(Entry.Raw.begin(), Entry.Raw.end()));
  TMemoryStream Dest;
  Pelkan.DoExpand(Dest, Source, Entry.Info.PackedSize, Entry.Info.OriginalSize, Entry.Info.CRC,
                  Entry.Info.Method, Entry.Info.Encrypted);
  return {Dest.Bytes().begin(), Dest.Bytes().end()};
}

// The archive ends right after the last entry's data with exactly one end byte.
bool EndsWithOneEndByte(const std::string& Archive) {
  const std::vector<TEntry> Entries = ReadEntries(Archive);
  const std::string Bytes = ReadTestFile(Archive);
  const size_t End =
      Entries.empty()
          ? 0
          : static_cast<size_t>(Entries.back().Info.DataPosition + Entries.back().Info.PackedSize);
  return Bytes.size() == End + 1 && Bytes.back() == '\0';
}

}  // namespace

TEST(Adding, NewArchiveHoldsTheFilesInListOrder) {
  TTempDir Dir;
  const std::string Src = Dir.Path() + "src/";
  std::filesystem::create_directories(Src + "sub");
  WriteTestFile(Src + "a.txt", "alpha alpha alpha");
  WriteTestFile(Src + "sub/b.txt", "bravo");
  WriteTestFile(Src + "old.txt", "from before 1980");
  std::filesystem::permissions(Src + "sub/b.txt", std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::remove);
  // A time outside the DOS range is clamped, not a reason to leave the file out.
  const utimbuf Epoch{0, 0};
  ASSERT_EQ(::utime((Src + "old.txt").c_str(), &Epoch), 0);
  const std::vector<std::string> Paths = {Src + "sub/b.txt", Src + "a.txt", Src + "old.txt"};
  const std::vector<std::string> Contents = {"bravo", "alpha alpha alpha", "from before 1980"};

  struct Case {
    TPelkanArchiveType Type = caLHARC;
    bool StorePath = false;
    std::string Password{};
    std::vector<std::string> Names;
  };
  const std::vector<Case> Cases = {
      {.Type = caLHARC, .Names = {"B.TXT", "A.TXT", "OLD.TXT"}},
      {.Type = caLHA, .Names = {"b.txt", "a.txt", "old.txt"}},
      {.Type = caLHA, .StorePath = true, .Names = {"sub\\b.txt", "a.txt", "old.txt"}},
      {.Type = caLHARC,
       .StorePath = true,
       .Password = "secret",
       .Names = {"SUB\\B.TXT", "A.TXT", "OLD.TXT"}},
      {.Type = caLHA, .Password = "pw", .Names = {"b.txt", "a.txt", "old.txt"}},
  };
  int Number = 0;
  for (const Case& C : Cases) {
    const std::string Archive = Dir.Path() + "arc" + std::to_string(++Number) + ".lzh";
    SCOPED_TRACE(Archive);
    TPelkan Pelkan(nullptr);
    Pelkan.SetArchiveType(C.Type);
    Pelkan.SetStorePath(C.StorePath);
    Pelkan.SetTargetPath(Dir.Path() + "SRC");  // matched without regard to case
    Pelkan.SetPassword(C.Password);
    std::vector<std::string> Asked;
    Pelkan.SetOnCheckFile([&](const std::string& Path, std::string&, int32_t, TPelkanProcessMode) {
      Asked.push_back(Path);
    });
    Pelkan.SetArchiveName(Archive);
    // Missing files and directories drop out without an event.
    Pelkan.SetFilesToProcess(
        ListOf({Src + "sub/b.txt", Src + "a.*", Src + "old.txt", Src + "gone.txt", Src + "sub"}));
    Pelkan.Compress();

    EXPECT_EQ(Asked, Paths);
    EXPECT_EQ(Pelkan.FilesToProcess().Lines(), C.Names);
    EXPECT_EQ(Pelkan.ProcessedFiles().Lines(), C.Names);
    const std::vector<TEntry> Entries = ReadEntries(Archive);
    ASSERT_EQ(NamesOf(Entries), C.Names);
    for (size_t I = 0; I < Entries.size(); ++I) {
      const TPelkanFileInfo& Info = Entries[I].Info;
      EXPECT_EQ(Info.Level, C.Type == caLHA ? 1 : 0);
      EXPECT_EQ(Info.Encrypted, !C.Password.empty());
      EXPECT_EQ(Info.Method, colh0);
      EXPECT_EQ(Info.DateTime, FileAge(Paths[I]));
      EXPECT_EQ(Info.Attributes, I == 0 ? 0x21 : 0x20);
      EXPECT_EQ(Entries[I].Raw == Contents[I], C.Password.empty());
      EXPECT_EQ(Decoded(Pelkan, Entries[I]), Contents[I]);
    }
    EXPECT_EQ(Entries[2].Info.DateTime, 0x00210000);  // 1980-01-01 00:00:00
    EXPECT_TRUE(EndsWithOneEndByte(Archive));
  }
}

TEST(Adding, ReplacingPutsNewEntriesFirstAndKeepsTheOthersInOrder) {
  TTempDir Dir;
  std::filesystem::create_directory(Dir.Path() + "tmp");
  WriteTestFile(Dir.Path() + "readme.txt", "new readme");
  const std::vector<TTestEntry> Kept = {{"KEEP1", "k1"}, {"KEEP2", "k2"}};
  const std::vector<uint8_t> Old = BuildArchive({{"README.TXT", "old readme"}, Kept[0], Kept[1]});

  struct Case {
    const char* Title = "";
    bool AllowDuplicates = false;
    bool TempPath = false;
    std::vector<std::string> Names;
  };
  const std::vector<Case> Cases = {
      {.Title = "replace", .Names = {"readme.txt", "KEEP1", "KEEP2"}},
      {.Title = "replace through TempArchivePath",
       .TempPath = true,
       .Names = {"readme.txt", "KEEP1", "KEEP2"}},
      {.Title = "append",
       .AllowDuplicates = true,
       .Names = {"README.TXT", "KEEP1", "KEEP2", "readme.txt"}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Title);
    const std::string Archive = Dir.Path() + "arc.lzh";
    WriteBytes(Archive, Old);
    TPelkan Pelkan(nullptr);
    Pelkan.SetArchiveType(caLHA);
    Pelkan.SetAllowDuplicates(C.AllowDuplicates);
    if (C.TempPath) Pelkan.SetTempArchivePath(Dir.Path() + "tmp");
    // Where the new entries are written while the old archive still stands.
    std::vector<bool> TempSeen;
    Pelkan.SetOnShowProgress([&](int32_t&) {
      TempSeen = {!FileWithExtension(Dir.Path(), ".$$$").empty(),
                  !FileWithExtension(Dir.Path() + "tmp", ".$$$").empty()};
    });
    TStringList List = ListOf({Dir.Path() + "readme.txt"});
    Pelkan.CompressFiles(Archive, List, colh0);

    EXPECT_EQ(TempSeen, (std::vector<bool>{!C.AllowDuplicates && !C.TempPath, C.TempPath}));
    const std::vector<TEntry> Entries = ReadEntries(Archive);
    EXPECT_EQ(NamesOf(Entries), C.Names);
    const std::string Bytes = ReadTestFile(Archive);
    if (C.AllowDuplicates) {
      EXPECT_EQ(Bytes.substr(0, Old.size() - 1), AsString(Old).substr(0, Old.size() - 1));
    } else {
      // The old entries are copied unchanged behind the new one.
      const auto NewEnd =
          static_cast<size_t>(Entries[0].Info.DataPosition + Entries[0].Info.PackedSize);
      EXPECT_EQ(Bytes.substr(NewEnd), AsString(BuildArchive(Kept)));
    }
    EXPECT_FALSE(HoldsExtension(Dir.Path(), ".$$$"));
  }
}

// A cancel that comes after the last new entry, while the old entries are copied behind
// the new ones, is a cancel too: the old archive stays, the temporary one goes.
TEST(Adding, CancelWhileCopyingTheOldEntriesLeavesTheArchive) {
  TTempDir Dir;
  WriteTestFile(Dir.Path() + "readme.txt", "new readme");
  const std::string Archive = Dir.Path() + "arc.lzh";
  const std::vector<uint8_t> Old = BuildArchive({{"README.TXT", "old"}, {"KEEP", "kept"}});
  WriteBytes(Archive, Old);
  TPelkan Pelkan(nullptr);
  Pelkan.SetOnAfterProcessed([&](const std::string&, const std::string&, int32_t,
                                 TPelkanProcessMode) { Pelkan.AbortRequested = 1; });
  TStringList List = ListOf({Dir.Path() + "readme.txt"});
  EXPECT_THROW(Pelkan.CompressFiles(Archive, List, colh0), EPelkanOperationAborted);
  EXPECT_EQ(ReadTestFile(Archive), AsString(Old));
  EXPECT_FALSE(HoldsExtension(Dir.Path(), ".$$$"));
}

// A new entry replaces the old entries of its own stored name, compared without case and
// with either delimiter, and nothing else: its name is no pattern.
TEST(Adding, ReplacingTakesOnlyEntriesOfTheSameName) {
  struct Case {
    std::vector<std::string> Old;
    std::string Added;  // a file path below the directory, which is the TargetPath
    std::vector<std::string> After;
  };
  const std::vector<Case> Cases = {
      {{"Makefile.am", "Makefile.in"}, "Makefile", {"Makefile", "Makefile.am", "Makefile.in"}},
      {{"axb.txt", "a*b.txt", "ab.txt"}, "a*b.txt", {"a*b.txt", "axb.txt", "ab.txt"}},
      {{"x.txt", "?.txt", "xy.txt"}, "?.txt", {"?.txt", "x.txt", "xy.txt"}},
      {{"README.TXT", "other"}, "readme.txt", {"readme.txt", "other"}},
      {{"dir/x", "dir/x.c", "x"}, "dir/x", {"dir\\x", "dir/x.c", "x"}},
      {{"dir\\x", "DIR/X"}, "dir/x", {"dir\\x"}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Added);
    TTempDir Dir;
    std::filesystem::create_directories(Dir.Path() + "dir");
    WriteTestFile(Dir.Path() + C.Added, "new");
    std::vector<TTestEntry> Old;
    for (const std::string& Name : C.Old) Old.push_back({Name, "old " + Name});
    const std::string Archive = Dir.Path() + "arc.lzh";
    WriteBytes(Archive, BuildArchive(Old));
    TPelkan Pelkan(nullptr);
    Pelkan.SetArchiveType(caLHA);
    Pelkan.SetStorePath(true);
    Pelkan.SetTargetPath(Dir.Path());
    // A name holding "*" or "?" is searched for: the directory holds that one file only.
    TStringList List = ListOf({Dir.Path() + C.Added});
    Pelkan.CompressFiles(Archive, List, colh0);
    EXPECT_EQ(NamesOf(ReadEntries(Archive)), C.After);
  }
}

TEST(Adding, FailuresLeaveTheArchiveAsItWas) {
  TTempDir Dir;
  const std::string Src = Dir.Path() + "src/";
  std::filesystem::create_directory(Src);
  WriteTestFile(Src + "a.txt", "first file");
  WriteTestFile(Src + "big.bin", std::string(20000, 'b'));
  WriteTestFile(Src + "huge.bin", "");
  std::filesystem::resize_file(Src + "huge.bin", int64_t{1} << 31);  // sparse
  // One byte more than a level-1 entry with an attribute header can carry.
  WriteTestFile(Src + "edge.bin", "");
  std::filesystem::resize_file(Src + "edge.bin", 2147483643);

  const std::vector<uint8_t> Good = BuildArchive({{"OLD1", "one"}, {"OLD2", "two"}});
  std::vector<uint8_t> BadChecksum = Good;
  BadChecksum[BuildArchive({{"OLD1", "one"}}, false).size() + 3] ^= 1;
  const std::vector<uint8_t> Level1 =
      BuildArchive({{"OLD1", "one"}, {"DIR\\B", "bb", "-lh0-", 1, 0x01}});
  // Cut inside the second entry's extended headers.
  const std::vector<uint8_t> CutShort(
      Level1.begin(),
      Level1.begin() + static_cast<long>(BuildArchive({{"OLD1", "one"}}, false).size() + 30));
  const std::vector<uint8_t> Foreign = BuildForeignArchive({{"F", "x"}});
  const std::vector<uint8_t> NoArchive;

  using TProgress = std::function<void(int32_t&, bool FirstDone)>;
  const TProgress WriteFails = [](int32_t& P, bool FirstDone) {
    if (FirstDone && P == 100) throw EWriteError("Stream write error");
  };
  const TProgress CancelLater = [](int32_t& P, bool FirstDone) {
    if (FirstDone && P > 0 && P < 100) P = -1;
  };
  const TProgress RefuseAtStart = [](int32_t& P, bool FirstDone) {
    if (FirstDone && P == 0) P = -1;
  };
  const std::string DiskFull = "Disk protected or full during compression";
  struct Case {
    const char* Title = "";
    std::vector<uint8_t> Old;  // empty: no archive yet
    bool AllowDuplicates = false;
    TProgress Progress = nullptr;
    std::string Second = "big.bin";  // the file after src/a.txt
    bool LockSecond = false;
    std::type_index Type;
    std::string Message{};  // empty: not compared
  };
  const std::vector<Case> Cases = {
      {.Title = "new archive",
       .Old = NoArchive,
       .Progress = WriteFails,
       .Type = typeid(EPelkanInsufficientDiskSpace),
       .Message = DiskFull},
      {.Title = "phase 1 replacing",
       .Old = Good,
       .Progress = WriteFails,
       .Type = typeid(EPelkanInsufficientDiskSpace),
       .Message = DiskFull},
      {.Title = "phase 1 appending",
       .Old = Good,
       .AllowDuplicates = true,
       .Progress = WriteFails,
       .Type = typeid(EPelkanInsufficientDiskSpace),
       .Message = DiskFull},
      {.Title = "cancel replacing",
       .Old = Good,
       .Progress = CancelLater,
       .Type = typeid(EPelkanOperationAborted),
       .Message = "Operation cancelled"},
      {.Title = "cancel appending",
       .Old = Good,
       .AllowDuplicates = true,
       .Progress = CancelLater,
       .Type = typeid(EPelkanOperationAborted),
       .Message = "Operation cancelled"},
      {.Title = "refused at start",
       .Old = Good,
       .AllowDuplicates = true,
       .Progress = RefuseAtStart,
       .Type = typeid(EPelkanOperationAborted),
       .Message = "Operation cancelled"},
      {.Title = "file in use",
       .Old = Good,
       .AllowDuplicates = true,
       .LockSecond = true,
       .Type = typeid(EFOpenError)},
      {.Title = "file too large",
       .Old = Good,
       .Second = "huge.bin",
       .Type = typeid(EPelkanFormatLimit),
       .Message = "File too large for an archive entry: huge.bin"},
      {.Title = "entry too large appending",
       .Old = Good,
       .AllowDuplicates = true,
       .Second = "edge.bin",
       .Type = typeid(EPelkanFormatLimit),
       .Message = "File too large for an archive entry: edge.bin"},
      {.Title = "entry too large new archive",
       .Old = NoArchive,
       .Second = "edge.bin",
       .Type = typeid(EPelkanFormatLimit),
       .Message = "File too large for an archive entry: edge.bin"},
      // Damage of the old archive is reported as such, not as a full disk.
      {.Title = "phase 2 bad checksum",
       .Old = BadChecksum,
       .Type = typeid(EPelkanBadChecksum)},
      {.Title = "phase 2 cut header",
       .Old = CutShort,
       .Type = typeid(EPelkanInvalidHeader),
       .Message = "Archive is truncated: B"},
      {.Title = "phase 2 foreign",
       .Old = Foreign,
       .Type = typeid(EPelkanFormatLimit),
       .Message = "Cannot alter Dorvex archives!"},
      {.Title = "foreign appending",
       .Old = Foreign,
       .AllowDuplicates = true,
       .Type = typeid(EPelkanFormatLimit),
       .Message = "Cannot alter Dorvex archives!"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Title);
    const std::string Archive = Dir.Path() + "arc.lzh";
    std::filesystem::remove(Archive);
    if (!C.Old.empty()) WriteBytes(Archive, C.Old);
    TPelkan Pelkan(nullptr);
    Pelkan.SetAllowDuplicates(C.AllowDuplicates);
    Pelkan.SetExceptionOnFileError(true);
    // Level 1, where the attribute header counts in the packed size (and names keep case).
    Pelkan.SetArchiveType(caLHA);
    bool FirstDone = false;
    Pelkan.SetOnAfterProcessed([&](const std::string&, const std::string&, int32_t,
                                   TPelkanProcessMode) { FirstDone = true; });
    if (C.Progress) Pelkan.SetOnShowProgress([&](int32_t& P) { C.Progress(P, FirstDone); });
    std::unique_ptr<TFileStream> Lock;
    if (C.LockSecond)
      Lock = std::make_unique<TFileStream>(Src + C.Second, fmOpenRead | fmShareExclusive);
    TStringList List = ListOf({Src + "a.txt", Src + C.Second});
    try {
      Pelkan.CompressFiles(Archive, List, colh0);
      ADD_FAILURE() << "no failure";
    } catch (const Exception& Error) {
      EXPECT_EQ(std::type_index(typeid(Error)), C.Type) << Error.what();
      if (!C.Message.empty()) {
        EXPECT_EQ(Error.what(), C.Message);
      }
    }
    if (C.Old.empty())
      EXPECT_FALSE(FileExists(Archive));
    else
      EXPECT_EQ(ReadTestFile(Archive), AsString(C.Old));
    EXPECT_FALSE(HoldsExtension(Dir.Path(), ".$$$"));
  }
}

// The largest entry each header level carries for a name and attributes: the reader takes
// the header back; one byte more is refused before anything is written. Sizes are signed
// 32-bit, or unsigned with extended formats.
TEST(Adding, EntriesTheReaderWouldRefuseAreNeverWritten) {
  TTempDir Dir;
  constexpr int64_t Max = 2147483647;
  constexpr int64_t UnsignedMax = 4294967295;
  struct Case {
    TPelkanArchiveType Type = caLHARC;
    std::string Name;
    uint8_t Attributes = 0;
    bool Extended = false;
    int64_t Largest = 0;
  };
  const std::vector<Case> Cases = {
      {.Type = caLHARC, .Name = "A.TXT", .Largest = Max},
      {.Type = caLHARC, .Name = "DIR\\A.TXT", .Attributes = 0x21, .Largest = Max},
      {.Type = caLHA, .Name = "A.TXT", .Largest = Max},
      {.Type = caLHA, .Name = "A.TXT", .Attributes = 0x20, .Largest = Max - 5},
      {.Type = caLHA, .Name = "DIR\\A.TXT", .Largest = Max - 7},
      {.Type = caLHA, .Name = "DIR\\A.TXT", .Attributes = 0x21, .Largest = Max - 12},
      {.Type = caLHARC, .Name = "A.TXT", .Extended = true, .Largest = UnsignedMax},
      {.Type = caLHA,
       .Name = "DIR\\A.TXT",
       .Attributes = 0x21,
       .Extended = true,
       .Largest = UnsignedMax - 12},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name + " level " + std::to_string(C.Type == caLHARC ? 0 : 1) + " attributes " +
                 std::to_string(C.Attributes) + (C.Extended ? " extended" : ""));
    const uint8_t Level = C.Type == caLHARC ? 0 : 1;
    EXPECT_EQ(LargestEntrySize(Level, C.Name, C.Attributes, C.Extended), C.Largest);
    const auto SizeField = static_cast<int32_t>(static_cast<uint32_t>(C.Largest));

    // The largest: a header with its (sparse) data reads back with the sizes written.
    const std::string Archive = Dir.Path() + "fits.lzh";
    {
      TFileStream File(Archive, fmCreate);
      TPelkan Writer(nullptr);
      TPelkanFileHeader Header;
      std::memcpy(Header.Method.data(), "-lh0-", 5);
      Header.PackedSize = SizeField;
      Header.OriginalSize = SizeField;
      Header.Attributes = C.Attributes;
      Header.Level = Level;
      Writer.PutFileHeader(File, Header, C.Name, 0);
      File.SetSize(File.Position() + C.Largest);
    }
    {
      TPelkan Reader(nullptr);
      Reader.SetReadExtendedFormats(C.Extended);
      TFileStream File(Archive, fmOpenRead);
      TPelkanFileHeader Header;
      TPelkanHeaderExtras Extras;
      std::string Name;
      uint16_t CRC = 1;
      ASSERT_TRUE(Reader.GetFileHeader(File, Header, Name, CRC, Extras));
      EXPECT_EQ(Name, C.Name);
      EXPECT_EQ(Extras.PackedSize, C.Largest);
      EXPECT_EQ(Extras.OriginalSize, C.Largest);
      EXPECT_EQ(File.Position() + C.Largest, File.Size());
    }

    // One byte more: refused by the writer, nothing written.
    const std::string Source = Dir.Path() + "source.bin";
    WriteTestFile(Source, "");
    std::filesystem::resize_file(Source, C.Largest + 1);
    TFileStream Input(Source, fmOpenRead);
    TMemoryStream Output;
    TPelkan Writer(nullptr);
    Writer.SetArchiveType(C.Type);
    Writer.SetReadExtendedFormats(C.Extended);
    TPelkanFileHeader Header;
    Header.Attributes = C.Attributes;
    const auto Write = [&] {
      Writer.CompressStreamToArchiveStream(Output, Input, C.Name, Header, colh0);
    };
    EXPECT_EQ(MessageOf<EPelkanInvalidHeader>(Write),
              "File too large for an archive entry: " + C.Name);
    EXPECT_EQ(Output.Size(), 0);
  }
}

TEST(Adding, TheArchiveCannotBeAddedToItself) {
  TTempDir Dir;
  WriteTestFile(Dir.Path() + "a.txt", "a");
  const std::vector<uint8_t> Old = BuildArchive({{"OLD", "old"}});
  struct Case {
    bool Existing = false;
    bool AllowDuplicates = false;
    std::string Quoted;  // the file named in the message
    std::string Line;
  };
  std::filesystem::create_directory(Dir.Path() + "sub");
  // The recursion switch comes off before the check, and such a line reaches below too.
  const std::vector<Case> Cases = {
      {.Quoted = "arc.lzh", .Line = "*.*"},
      {.Existing = true, .Quoted = "arc.$$$", .Line = "*.*"},
      {.Existing = true, .AllowDuplicates = true, .Quoted = "arc.lzh", .Line = "*.*"},
      {.Quoted = "arc.lzh", .Line = "*.*/S"},
      {.Existing = true, .Quoted = "arc.$$$", .Line = "*.*/S"},
      {.Existing = true, .AllowDuplicates = true, .Quoted = "arc.lzh", .Line = "*.LZH/s"},
      {.Quoted = "sub/arc.lzh", .Line = "*.*/S"},
      {.Existing = true, .Quoted = "sub/arc.$$$", .Line = "*.*/S"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Quoted + (C.Existing ? " existing " : " new ") + C.Line);
    const std::string Archive = Dir.Path() + ChangeFileExt(C.Quoted, ".lzh");
    std::filesystem::remove(Archive);
    if (C.Existing) WriteBytes(Archive, Old);
    TPelkan Pelkan(nullptr);
    Pelkan.SetAllowDuplicates(C.AllowDuplicates);
    TStringList List = ListOf({Dir.Path() + C.Line});
    // A temporary archive has a name of its own: "arc.XXXXXX.$$$".
    const std::string Message =
        MessageOf<EWriteError>([&] { Pelkan.CompressFiles(Archive, List, colh0); });
    const bool Temporary = C.Existing && !C.AllowDuplicates;
    const std::string Quoted = Dir.Path() + C.Quoted;
    const std::string Head = "Cannot add " + (Temporary ? ChangeFileExt(Quoted, ".") : Quoted);
    const std::string Tail = std::string(Temporary ? ".$$$" : "") + " to itself!";
    EXPECT_EQ(Message.size(), Head.size() + (Temporary ? 6 : 0) + Tail.size()) << Message;
    EXPECT_TRUE(Message.starts_with(Head) && Message.ends_with(Tail)) << Message;
    EXPECT_EQ(FileExists(Archive), C.Existing);
    if (C.Existing) {
      EXPECT_EQ(ReadTestFile(Archive), AsString(Old));
    }
    EXPECT_FALSE(HoldsExtension(Dir.Path(), ".$$$"));
  }
}

// The archive is never one of its own files, however the list names it: a search from
// the current directory while the archive is named absolutely, another spelling of its path,
// a link to it. Files are compared by identity, not by name.
TEST(Adding, TheArchiveIsNeverPackedIntoItself) {
  struct Case {
    const char* Title;
    bool Existing;
    bool AllowDuplicates;
    std::vector<std::string> Lines;
    std::vector<std::string> Names;
  };
  const std::vector<Case> Cases = {
      {"new, searched", false, false, {"*.*"}, {"a.txt"}},
      {"appended to, searched", true, true, {"*.*"}, {"OLD", "a.txt"}},
      {"rebuilt, searched", true, false, {"*.*"}, {"a.txt", "OLD"}},
      {"appended to, ./arc.lzh", true, true, {"a.txt", "./arc.lzh"}, {"OLD", "a.txt"}},
      {"rebuilt, ./arc.lzh", true, false, {"a.txt", "./arc.lzh"}, {"a.txt", "OLD"}},
      {"appended to, a link", true, true, {"a.txt", "ln"}, {"OLD", "a.txt"}},
      {"rebuilt, a link", true, false, {"a.txt", "ln"}, {"a.txt", "OLD"}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Title);
    TTempDir Dir;
    WriteTestFile(Dir.Path() + "a.txt", "a");
    const std::string Archive = Dir.Path() + "arc.lzh";
    if (C.Existing) WriteBytes(Archive, BuildArchive({{"OLD", "old"}}));
    std::filesystem::create_symlink("arc.lzh", Dir.Path() + "ln");
    const TCurrentDir Inside(Dir.Path());
    TPelkan Pelkan(nullptr);
    Pelkan.SetArchiveType(caLHA);
    Pelkan.SetAllowDuplicates(C.AllowDuplicates);
    TStringList List = ListOf(C.Lines);
    Pelkan.CompressFiles(Archive, List, colh0);
    EXPECT_EQ(NamesOf(ReadEntries(Archive)), C.Names);
    EXPECT_EQ(List.Lines(), std::vector<std::string>{"a.txt"});
    EXPECT_FALSE(HoldsExtension(Dir.Path(), ".$$$"));
  }
}

TEST(Adding, DataThatCannotBePackedIsStored) {
  TTempDir Dir;
  // Bytes no coder shrinks: packing gives up part way through and the data is read again.
  std::mt19937 Random(5);
  std::string Noisy(20000, '\0');
  for (char& Byte : Noisy) Byte = static_cast<char>(Random());
  struct Case {
    TPelkanMethod Method;
    std::string Password;
    std::string Content;
  };
  const std::vector<Case> Cases = {
      {coZub, "", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
      {coZub, "pw", "scrambled as well"},
      {coZub, "", ""},
      {colh0, "", ""},
      {colh5, "", Noisy},
      {colh1, "pw", Noisy},
  };
  int Number = 0;
  for (const Case& C : Cases) {
    const std::string Name = "f" + std::to_string(++Number) + ".bin";
    SCOPED_TRACE(Name);
    WriteTestFile(Dir.Path() + Name, C.Content);
    TPelkan Pelkan(nullptr);
    Pelkan.SetPassword(C.Password);
    std::string FileName = Dir.Path() + Name;
    Pelkan.CompressFile(Dir.Path() + "arc.lzh", FileName, C.Method);
    EXPECT_EQ(FileName, "F" + std::to_string(Number) + ".BIN");
    EXPECT_EQ(Pelkan.GetCompressedPercentage(), 0);
    const std::vector<TEntry> Entries = ReadEntries(Dir.Path() + "arc.lzh");
    ASSERT_EQ(Entries.size(), static_cast<size_t>(Number));
    const TEntry& Entry = Entries.front();  // new entries come first
    EXPECT_EQ(Entry.Info.Method, colh0);
    EXPECT_EQ(Entry.Info.PackedSize, static_cast<int32_t>(C.Content.size()));
    EXPECT_EQ(Entry.Info.OriginalSize, static_cast<int32_t>(C.Content.size()));
    EXPECT_EQ(Entry.Raw == C.Content, C.Password.empty());
    EXPECT_EQ(Decoded(Pelkan, Entry), C.Content);
  }
}

TEST(Adding, StreamsAreAlwaysAppendedUnderTheirName) {
  TTempDir Dir;
  const std::string Archive = Dir.Path() + "arc.lzh";
  TPelkan Pelkan(nullptr);
  TMemoryStream Source(std::vector<uint8_t>{'s', 'k', 'i', 'p', 'd', 'a', 't', 'a'});
  for (int Round = 0; Round < 2; ++Round) {
    Source.SetPosition(4);  // only the rest of the stream is added
    Pelkan.CompressStreamToArchive(Archive, Source, "Mixed Case.txt", colh0);
  }
  const std::vector<TEntry> Entries = ReadEntries(Archive);
  ASSERT_EQ(NamesOf(Entries), (std::vector<std::string>{"Mixed Case.txt", "Mixed Case.txt"}));
  for (const TEntry& Entry : Entries) {
    EXPECT_EQ(Entry.Raw, "data");
    EXPECT_EQ(Entry.Info.DateTime, 0);
    EXPECT_EQ(Entry.Info.Attributes, 0x20);
  }
  EXPECT_TRUE(EndsWithOneEndByte(Archive));
  EXPECT_EQ(Pelkan.ProcessedFiles().Count(), 0);

  // A failure cuts the archive back to exactly what it was, end byte included.
  const std::string Before = ReadTestFile(Archive);
  Pelkan.SetOnShowProgress([](int32_t& P) {
    if (P == 100) throw EWriteError("Stream write error");
  });
  Source.SetPosition(0);
  EXPECT_THROW(Pelkan.CompressStreamToArchive(Archive, Source, "third", colh0),
               EPelkanInsufficientDiskSpace);
  EXPECT_EQ(ReadTestFile(Archive), Before);
}

TEST(Adding, HandlersAndConfirmationsChooseTheFiles) {
  TTempDir Dir;
  std::vector<std::string> Paths;
  for (const char* Name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}) {
    WriteTestFile(Dir.Path() + Name, Name);
    Paths.push_back(Dir.Path() + Name);
  }
  TPelkan Pelkan(nullptr);
  auto Dialogs = std::make_shared<TScriptedDialogs>();
  Dialogs->AddAnswer(TModalResult::mrYes);
  Dialogs->AddAnswer(TModalResult::mrYes);
  Pelkan.SetDialogs(Dialogs);
  Pelkan.SetConfirm(true);
  // a is renamed, b skipped, c kept, d stops the walk: no dialog for b and d.
  Pelkan.SetOnCheckFile(
      [&](const std::string& Path, std::string& Name, int32_t, TPelkanProcessMode) {
        if (Path == Paths[0]) Name = "c:renamed.txt";
        if (Path == Paths[1]) Name = "";
        if (Path == Paths[3]) Name = "*";
      });
  std::vector<std::string> After;
  Pelkan.SetOnAfterProcessed([&](const std::string& Path, const std::string& Name, int32_t DateTime,
                                 TPelkanProcessMode Mode) {
    EXPECT_EQ(DateTime, FileAge(Path));
    EXPECT_EQ(Mode, cmLHACompress);
    After.push_back(Path + " " + Name);
  });
  TStringList List = ListOf(Paths);
  Pelkan.CompressFiles(Dir.Path() + "arc.lzh", List, colh0);

  EXPECT_EQ(List.Lines(), (std::vector<std::string>{"RENAMED.TXT", "C.TXT", Paths[4]}));
  EXPECT_EQ(After, (std::vector<std::string>{Paths[0] + " RENAMED.TXT", Paths[2] + " C.TXT"}));
  ASSERT_EQ(Dialogs->Calls.size(), 2u);
  EXPECT_EQ(Dialogs->Calls[0].Caption, "Please confirm");
  EXPECT_EQ(Dialogs->Calls[0].Text, "Compress " + Paths[0] + " as RENAMED.TXT?");
  EXPECT_EQ(NamesOf(ReadEntries(Dir.Path() + "arc.lzh")),
            (std::vector<std::string>{"RENAMED.TXT", "C.TXT"}));
}

// A name that OnCheckFile gives is held to what extracting takes back to the same place:
// one with a root or a drive, or with ".", ".." or empty parts, is refused like a file that
// cannot be opened. A drive FixStoredFilename takes off is no longer there to refuse.
TEST(Adding, HandlerNamesThatWouldNotExtractInPlaceAreRefused) {
  TTempDir Dir;
  WriteTestFile(Dir.Path() + "evil.txt", "e");
  WriteTestFile(Dir.Path() + "b.txt", "b");
  const TStringList Files = ListOf({Dir.Path() + "evil.txt", Dir.Path() + "b.txt"});
  for (const std::string Renamed : {"..\\..\\EVIL.TXT", "../../EVIL.TXT", "\\ETC\\X.TXT",
                                    "/ETC/X.TXT", "A\\..\\..\\Y.TXT", "C:\\X.TXT", "A\\.\\B",
                                    "A\\\\B", "A\\"}) {
    SCOPED_TRACE(Renamed);
    for (const bool Raise : {false, true}) {
      const std::string Archive = Dir.Path() + "arc.lzh";
      std::filesystem::remove(Archive);
      TPelkan Pelkan(nullptr);
      Pelkan.SetExceptionOnFileError(Raise);
      Pelkan.SetOnCheckFile([&](const std::string& Path, std::string& Name, int32_t,
                                TPelkanProcessMode) {
        if (Path.ends_with("evil.txt")) Name = Renamed;
      });
      TStringList List = Files;
      if (Raise) {
        EXPECT_EQ(FailureOf([&] { Pelkan.CompressFiles(Archive, List, colh0); }),
                  "pelkan::EPelkanUnsafeName: Unsafe stored name: " +
                      (Renamed == "C:\\X.TXT" ? std::string("\\X.TXT") : Renamed));
        EXPECT_FALSE(FileExists(Archive));
      } else {
        Pelkan.CompressFiles(Archive, List, colh0);
        EXPECT_EQ(List.Lines(), std::vector<std::string>{"B.TXT"});
        EXPECT_EQ(NamesOf(ReadEntries(Archive)), std::vector<std::string>{"B.TXT"});
      }
    }
  }
  // The drive of "c:x.txt" goes by the rule of stored names before anything is judged.
  TPelkan Pelkan(nullptr);
  Pelkan.SetOnCheckFile(
      [](const std::string&, std::string& Name, int32_t, TPelkanProcessMode) { Name = "c:x.txt"; });
  TStringList List = ListOf({Dir.Path() + "b.txt"});
  Pelkan.CompressFiles(Dir.Path() + "drive.lzh", List, colh0);
  EXPECT_EQ(NamesOf(ReadEntries(Dir.Path() + "drive.lzh")), std::vector<std::string>{"X.TXT"});

  // A stream's name is the caller's own, and refused before the archive is made.
  TMemoryStream Source(std::vector<uint8_t>{'s'});
  EXPECT_EQ(FailureOf([&] {
              Pelkan.CompressStreamToArchive(Dir.Path() + "s.lzh", Source, "..\\s.txt", colh0);
            }),
            "pelkan::EPelkanUnsafeName: Unsafe stored name: ..\\s.txt");
  EXPECT_FALSE(FileExists(Dir.Path() + "s.lzh"));
}

// With StorePath, a file outside TargetPath is stored from its root on, as tar stores it,
// and comes back below the directory it is extracted to.
TEST(Adding, FilesOutsideTargetPathAreStoredWithoutTheirRoot) {
  TTempDir Dir;
  WriteSampleFiles(Dir.Path(), {{"outside/a.txt", "outside"}, {"base/b.txt", "inside"}});
  TPelkan Pelkan(nullptr);
  Pelkan.SetArchiveType(caLHA);
  Pelkan.SetStorePath(true);
  Pelkan.SetTargetPath(Dir.Path() + "base");
  TStringList List = ListOf({Dir.Path() + "outside/a.txt", Dir.Path() + "base/b.txt"});
  Pelkan.CompressFiles(Dir.Path() + "arc.lzh", List, colh0);
  const std::string Outside = TPelkan::StoredNameFromPath(Dir.Path().substr(1) + "outside/a.txt");
  EXPECT_EQ(NamesOf(ReadEntries(Dir.Path() + "arc.lzh")),
            (std::vector<std::string>{Outside, "b.txt"}));

  TPelkan Reader(nullptr);
  Reader.SetArchiveName(Dir.Path() + "arc.lzh");
  Reader.SetTargetPath(Dir.Path() + "out");
  Reader.SetMakeDirectories(true);
  Reader.Expand();
  EXPECT_EQ(ReadTestFile(Dir.Path() + "out/" + Dir.Path().substr(1) + "outside/a.txt"), "outside");
  EXPECT_EQ(ReadTestFile(Dir.Path() + "out/b.txt"), "inside");
}

TEST(Adding, CancelAtTheSecondOfThreeAddsTheFirstOnly) {
  TTempDir Dir;
  std::vector<std::string> Paths;
  for (const char* Name : {"a.txt", "b.txt", "c.txt"}) {
    WriteTestFile(Dir.Path() + Name, std::string("new ") + Name);
    Paths.push_back(Dir.Path() + Name);
  }
  // An archive made earlier of the same files under their full paths.
  TPelkan Pelkan(nullptr);
  Pelkan.SetArchiveType(caLHA);
  Pelkan.SetStorePath(true);
  const std::string Archive = Dir.Path() + "arc.lzh";
  TStringList First = ListOf(Paths);
  Pelkan.CompressFiles(Archive, First, colh0);
  ASSERT_EQ(First.Count(), 3);

  auto Dialogs = std::make_shared<TScriptedDialogs>();
  Dialogs->AddAnswer(TModalResult::mrYes);
  Dialogs->AddAnswer(TModalResult::mrCancel);
  Pelkan.SetDialogs(Dialogs);
  Pelkan.SetConfirm(true);
  TStringList Second = ListOf(Paths);
  Pelkan.CompressFiles(Archive, Second, colh0);

  EXPECT_EQ(Second.Lines(), (std::vector<std::string>{First[0], Paths[2]}));
  // The path left in the list does not take the old entry of that file away.
  EXPECT_EQ(NamesOf(ReadEntries(Archive)),
            (std::vector<std::string>{First[0], First[1], First[2]}));
}

TEST(Adding, UnreadableFilesAreDroppedUnlessAskedToFail) {
  TTempDir Dir;
  WriteTestFile(Dir.Path() + "a.txt", "a");
  WriteTestFile(Dir.Path() + "b.txt", "b");
  const TFileStream Lock(Dir.Path() + "a.txt", fmOpenRead | fmShareExclusive);
  TPelkan Pelkan(nullptr);
  TStringList List = ListOf({Dir.Path() + "a.txt", Dir.Path() + "b.txt"});
  Pelkan.CompressFiles(Dir.Path() + "arc.lzh", List, colh0);
  EXPECT_EQ(List.Lines(), std::vector<std::string>{"B.TXT"});
  EXPECT_EQ(NamesOf(ReadEntries(Dir.Path() + "arc.lzh")), std::vector<std::string>{"B.TXT"});
}

// A recursive search takes dot files and the files of dot directories; a dot file is
// stored as hidden.
TEST(Adding, RecursiveSearchesTakeDotFiles) {
  TTempDir Dir;
  const std::string Tree = Dir.Path() + "tree/";
  std::filesystem::create_directories(Tree + ".git");
  WriteTestFile(Tree + ".profile", "p");
  WriteTestFile(Tree + ".git/config", "c");
  WriteTestFile(Tree + "a.txt", "a");
  TPelkan Pelkan(nullptr);
  Pelkan.SetArchiveType(caLHA);
  Pelkan.SetStorePath(true);
  Pelkan.SetTargetPath(Tree);
  TStringList List = ListOf({Tree + "*.*/S"});
  Pelkan.CompressFiles(Dir.Path() + "arc.lzh", List, colh0);
  std::map<std::string, int32_t> Stored;
  for (const TEntry& Entry : ReadEntries(Dir.Path() + "arc.lzh"))
    Stored[Entry.Name] = Entry.Info.Attributes;
  EXPECT_EQ(Stored, (std::map<std::string, int32_t>{
                        {".git\\config", faArchive}, {".profile", faArchive | faHidden},
                        {"a.txt", faArchive}}));
}

// Only regular files are read: a FIFO could wait for a writer forever, a device could give
// bytes forever. A path naming anything else is dropped like a file that cannot be opened.
TEST(Adding, OnlyRegularFilesAreAdded) {
  TTempDir Dir;
  WriteTestFile(Dir.Path() + "b.txt", "b");
  const std::string Socket = Dir.Path() + "sock";
  MakeSocketFile(Socket);
  for (const std::string& Special : {std::string("/dev/null"), Socket}) {
    SCOPED_TRACE(Special);
    const std::string Archive = Dir.Path() + "arc.lzh";
    std::filesystem::remove(Archive);
    TPelkan Pelkan(nullptr);
    TStringList List = ListOf({Special, Dir.Path() + "b.txt"});
    Pelkan.CompressFiles(Archive, List, colh0);
    EXPECT_EQ(NamesOf(ReadEntries(Archive)), std::vector<std::string>{"B.TXT"});

    Pelkan.SetExceptionOnFileError(true);
    List = ListOf({Special});
    const auto Add = [&] { Pelkan.CompressFiles(Dir.Path() + "raise.lzh", List, colh0); };
    EXPECT_EQ(MessageOf<EFOpenError>(Add), "Cannot open file " + Special + ": not a regular file");
    EXPECT_FALSE(FileExists(Dir.Path() + "raise.lzh"));
  }
}

TEST(Adding, CompressFileReturnsTheFirstStoredNameOrNothing) {
  TTempDir Dir;
  WriteTestFile(Dir.Path() + "a.txt", "a");
  WriteTestFile(Dir.Path() + "b.txt", "b");
  struct Case {
    std::string FileName;
    bool Stop = false;
    std::string Result;
  };
  const std::vector<Case> Cases = {
      {.FileName = Dir.Path() + "a.txt", .Result = "A.TXT"},
      {.FileName = Dir.Path() + "*.none", .Result = ""},
      // Stopped before any file: the path not handled is no stored name.
      {.FileName = Dir.Path() + "?.txt", .Stop = true, .Result = ""},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.FileName);
    const std::string Archive = Dir.Path() + "out/arc.lzh";
    std::filesystem::remove_all(Dir.Path() + "out");
    TPelkan Pelkan(nullptr);
    Pelkan.SetMakeDirectories(true);
    if (C.Stop)
      Pelkan.SetOnCheckFile(
          [](const std::string&, std::string& Name, int32_t, TPelkanProcessMode) { Name = "*"; });
    std::string FileName = C.FileName;
    Pelkan.CompressFile(Archive, FileName, colh0);
    EXPECT_EQ(FileName, C.Result);
    if (C.Result.empty()) {
      EXPECT_EQ(ReadTestFile(Archive), std::string(1, '\0'));
    }
  }
}

TEST(Adding, UseTempArchivePathNeedsAnotherWritableDirectory) {
  TTempDir Dir;
  std::filesystem::create_directory(Dir.Path() + "tmp");
  std::filesystem::create_directory(Dir.Path() + "ro");
  std::filesystem::permissions(Dir.Path() + "ro", std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::remove);
  WriteTestFile(Dir.Path() + "file", "");
  const std::string Archive = Dir.Path() + "arc.lzh";
  struct Case {
    std::string TempPath;
    bool AllowDuplicates = false;
    bool Result = false;
  };
  const std::vector<Case> Cases = {
      {.TempPath = Dir.Path() + "tmp/", .Result = true},
      {.TempPath = Dir.Path() + "tmp/", .AllowDuplicates = true, .Result = false},
      {.TempPath = "", .Result = false},
      {.TempPath = Dir.Path(), .Result = false},
      {.TempPath = Dir.Path() + "ro/", .Result = false},
      {.TempPath = Dir.Path() + "missing/", .Result = false},
      {.TempPath = Dir.Path() + "file", .Result = false},
  };
  for (const Case& C : Cases)
    EXPECT_EQ(TPelkan::UseTempArchivePath(C.TempPath, Archive, C.AllowDuplicates), C.Result)
        << C.TempPath << " " << C.AllowDuplicates;
  // The directory part is compared without regard to case.
  EXPECT_FALSE(TPelkan::UseTempArchivePath(Dir.Path(), UpperCase(Dir.Path()) + "arc.lzh", false));
}

namespace {

enum class TWay { Append, Rebuild, Stream };

// Adds NEW.TXT to Archive the way given: Compress appending in place or rebuilding, or
// CompressStreamToArchive.
void AddNew(const std::string& Archive, const std::string& File, TWay Way) {
  TPelkan Pelkan(nullptr);
  if (Way == TWay::Stream) {
    TMemoryStream Source(ReadBytes(File));
    Pelkan.CompressStreamToArchive(Archive, Source, "NEW.TXT", colh0);
    return;
  }
  Pelkan.SetAllowDuplicates(Way == TWay::Append);
  Pelkan.SetArchiveName(Archive);
  Pelkan.SetFilesToProcess(ListOf({File}));
  Pelkan.SetCompressionMethod(colh0);
  Pelkan.Compress();
}

std::vector<uint8_t> Followed(std::vector<uint8_t> Bytes, const std::vector<uint8_t>& Tail) {
  Bytes.insert(Bytes.end(), Tail.begin(), Tail.end());
  return Bytes;
}

}  // namespace

// Padding behind an archive (0 and 0x1A bytes, with or without the end byte) goes: the new
// entry and one end byte take its place, where every reader finds them.
TEST(Adding, NewEntriesGoOverPaddingBehindTheEnd) {
  TTempDir Dir;
  const std::string Archive = Dir.Path() + "arc.lzh";
  const std::string File = Dir.Path() + "NEW.TXT";
  WriteTestFile(File, "new entry");
  const std::vector<uint8_t> Old = BuildArchive({{"OLD.TXT", "old entry"}}, false);
  const std::vector<std::vector<uint8_t>> Tails = {
      {0x1A, 0x1A, 0x1A, 0x1A, 0x1A}, {0, 0}, {0, 0x1A, 0x1A}, std::vector<uint8_t>(300, 0x1A)};
  for (const std::vector<uint8_t>& Tail : Tails) {
    for (const TWay Way : {TWay::Append, TWay::Rebuild, TWay::Stream}) {
      SCOPED_TRACE(std::to_string(Tail.size()) + " bytes, way " +
                   std::to_string(static_cast<int>(Way)));
      WriteBytes(Archive, Followed(Old, Tail));
      AddNew(Archive, File, Way);
      const std::vector<std::string> Expected =
          Way == TWay::Rebuild ? std::vector<std::string>{"NEW.TXT", "OLD.TXT"}
                               : std::vector<std::string>{"OLD.TXT", "NEW.TXT"};
      EXPECT_EQ(NamesOf(ReadEntries(Archive)), Expected);
      EXPECT_TRUE(EndsWithOneEndByte(Archive));
    }
  }
}

// A file that is no archive (many begin with a 0 byte, a disk image is all zeros), or an
// archive with other bytes behind its end, is refused by every way of adding and stays as
// it was; no temporary archive is left.
TEST(Adding, WhatWouldBeSpoiledIsRefused) {
  TTempDir Dir;
  const std::string Archive = Dir.Path() + "arc.lzh";
  const std::string File = Dir.Path() + "NEW.TXT";
  WriteTestFile(File, "new entry");
  std::vector<uint8_t> Font = AsBytes(Noise(5000, 3));
  Font[0] = 0;
  const struct {
    const char* What;
    std::vector<uint8_t> Bytes;
    std::string Message;
  } Cases[] = {
      {"first byte 0", Font, "Not an LHA archive: " + Archive},
      {"all zeros", std::vector<uint8_t>(8192, 0), "Not an LHA archive: " + Archive},
      {"bytes after the end", Followed(BuildArchive({{"OLD.TXT", "old"}}), AsBytes("note")),
       "Data after the end of the archive: " + Archive},
  };
  for (const auto& C : Cases) {
    for (const TWay Way : {TWay::Append, TWay::Rebuild, TWay::Stream}) {
      SCOPED_TRACE(std::string(C.What) + ", way " + std::to_string(static_cast<int>(Way)));
      WriteBytes(Archive, C.Bytes);
      EXPECT_EQ(MessageOf<EPelkanInvalidHeader>([&] { AddNew(Archive, File, Way); }), C.Message);
      EXPECT_EQ(ReadBytes(Archive), C.Bytes);
      EXPECT_FALSE(HoldsExtension(Dir.Path(), ".$$$"));
    }
  }
}
