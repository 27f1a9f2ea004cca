#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/filesystem.h"
#include "host/stream.h"
#include "pelkan/component.h"
#include "ravlin/component.h"
#include "ravlin/segment_set.h"
#include "support/archive_builder.h"
#include "support/failures.h"
#include "support/file_bytes.h"
#include "support/listing.h"
#include "support/ravlin_fixture.h"
#include "support/sample_files.h"
#include "support/temp_dir.h"
#include "support/tree.h"

using namespace pelkan;

namespace {

// The three sections of a payload.
struct TSections {
  std::string SetHeader, ScanArchive, Body;
};

TSections SplitPayload(const std::string& Payload) {
  TSections Result;
  Result.SetHeader = Payload.substr(0, 17);
  EXPECT_EQ(Payload.substr(17, 4), "SSCN");
  const auto ScanSize = static_cast<size_t>(LE32At(Payload, 21));
  Result.ScanArchive = Payload.substr(25, ScanSize);
  EXPECT_EQ(Payload.substr(25 + ScanSize, 4), "SARC");
  const auto BodySize = static_cast<size_t>(LE32At(Payload, 29 + ScanSize));
  Result.Body = Payload.substr(33 + ScanSize);
  EXPECT_EQ(Result.Body.size(), BodySize) << "nothing may follow the body";
  return Result;
}

}  // namespace

TEST_F(RavlinTest, ManySegmentsExpandVerifyAndScanByteForByte) {
  const std::vector<std::pair<std::string, std::string>> Files = {
      {"empty.txt", ""},
      {"one.bin", "x"},
      {"big.bin", Noise(120000, 1)},
      {"sub/mid.dat", Noise(50000, 2)},
      {"sub/deeper/x.txt", Noise(30001, 3)}};
  WriteSources(Files);
  Ravlin.SetMakeDirectories(true);
  CompressSources();

  EXPECT_TRUE(Ravlin.ArchiveName().empty());
  EXPECT_EQ(Ravlin.ProcessedFiles().Count(), 5);
  EXPECT_EQ(Ravlin.FileList().Count(), 0);
  EXPECT_TRUE(FilesIn(Tmp).empty());

  const std::vector<std::string> Segments = FilesIn(Segs);
  ASSERT_GT(Segments.size(), 20u);
  ASSERT_EQ(Prompts.size(), Segments.size());
  for (size_t I = 0; I < Segments.size(); ++I) {
    char Name[32];
    std::snprintf(Name, sizeof Name, "SegData.%03zu", I + 1);
    ASSERT_EQ(Segments[I], Name);
    EXPECT_EQ(Prompts[I], I + 1);
    const std::string Bytes = ReadTestFile(Segs + Segments[I]);
    EXPECT_EQ(Bytes.substr(0, 6), std::string("SSID") + char(I + 1) + '\0') << Name;
    if (I + 1 < Segments.size()) {
      EXPECT_EQ(Bytes.size(), 8192u) << Name;
    }
  }

  // The payload: set header, the scan archive and the parent's own archive, byte for byte.
  const TSections Sections = SplitPayload(SetPayload(Segs));
  EXPECT_EQ(Sections.Body, ReadTestFile(ReferenceArchive()));
  TSegSetHeader Set;
  std::memcpy(&Set, Sections.SetHeader.data(), sizeof Set);
  EXPECT_EQ(Set.Signature, SegSetSignature);
  EXPECT_EQ(Set.Method, colh0);
  EXPECT_EQ(Set.SegSize, 8192);
  EXPECT_NEAR(Set.Created, DaysSince1899(std::time(nullptr)), 0.01);

  Prompts.clear();
  ASSERT_TRUE(Ravlin.Scan());
  EXPECT_EQ(Prompts, std::vector<uint16_t>{1}) << "the listing lies in the first segment";
  const auto Expected = ListingOf(ReferenceArchive());
  ASSERT_EQ(Ravlin.FileList().Count(), static_cast<int32_t>(Expected.size()));
  for (int32_t I = 0; I < Ravlin.FileList().Count(); ++I) {
    const auto& [Name, Info] = Expected[I];
    const auto& Read = *static_cast<TPelkanFileInfo*>(Ravlin.FileList().Objects(I));
    SCOPED_TRACE(Name);
    EXPECT_EQ(Ravlin.FileList()[I], Name);
    EXPECT_EQ(&Read, Ravlin.FileInfoList().Items(I));
    EXPECT_EQ(Read.Method, Info.Method);
    EXPECT_EQ(Read.PackedSize, Info.PackedSize);
    EXPECT_EQ(Read.OriginalSize, Info.OriginalSize);
    EXPECT_EQ(Read.DateTime, Info.DateTime);
    EXPECT_EQ(Read.Attributes, Info.Attributes);
    EXPECT_EQ(Read.Level, Info.Level);
    EXPECT_EQ(Read.CRC, Info.CRC);
    EXPECT_EQ(Read.DataPosition, Info.DataPosition);
    EXPECT_FALSE(Read.Encrypted);
  }
  EXPECT_TRUE(Ravlin.ArchiveName().empty());
  EXPECT_TRUE(FilesIn(Tmp).empty());

  Ravlin.Verify();
  EXPECT_EQ(Ravlin.ProcessedFiles().Count(), 5);
  EXPECT_TRUE(FilesIn(Out).empty()) << "Verify leaves no files behind";

  Prompts.clear();
  Ravlin.Expand();
  EXPECT_EQ(Prompts.size(), Segments.size());
  for (const auto& [Name, Data] : Files) EXPECT_EQ(ReadTestFile(Out + Name), Data) << Name;
  EXPECT_EQ(Ravlin.TargetPath(), Out);
  EXPECT_TRUE(Ravlin.ArchiveName().empty());
  EXPECT_EQ(Ravlin.FileList().Count(), 0);
  EXPECT_TRUE(FilesIn(Tmp).empty());
}

TEST_F(RavlinTest, ListingAndFilesNeedThePassword) {
  WriteSources({{"a.txt", "alpha alpha alpha"}, {"b.txt", Noise(9000, 4)}});
  Ravlin.SetPassword("secret");
  CompressSources();
  // The body's entries are scrambled; the listing read from the set does not say so.
  WriteTestFile(Dir.Path() + "body.lzh", SplitPayload(SetPayload(Segs)).Body);
  for (const auto& [Name, Info] : ListingOf(Dir.Path() + "body.lzh"))
    EXPECT_TRUE(Info.Encrypted) << Name;

  struct TCase {
    std::string Password, Message;
  };
  for (const TCase& C : {TCase{"", "File is encrypted -- password required"},
                         TCase{"wrong", "Invalid password -- cannot decrypt file"}}) {
    SCOPED_TRACE(C.Password);
    Ravlin.SetPassword(C.Password);
    EXPECT_EQ(MessageOf<EpelkanEncrypted>([&] { Ravlin.Scan(); }), C.Message);
    EXPECT_EQ(Ravlin.FileList().Count(), 0);
    EXPECT_EQ(MessageOf<EpelkanEncrypted>([&] { Ravlin.Expand(); }), C.Message);
    EXPECT_TRUE(FilesIn(Out).empty());
    EXPECT_TRUE(FilesIn(Tmp).empty());
  }

  Ravlin.SetPassword("secret");
  ASSERT_TRUE(Ravlin.Scan());
  ASSERT_EQ(Ravlin.FileList().Count(), 2);
  for (int32_t I = 0; I < 2; ++I)
    EXPECT_FALSE(static_cast<TPelkanFileInfo*>(Ravlin.FileList().Objects(I))->Encrypted);
  Ravlin.Expand();
  EXPECT_EQ(ReadTestFile(Out + "a.txt"), "alpha alpha alpha");
  EXPECT_EQ(ReadTestFile(Out + "b.txt"), Noise(9000, 4));
}

TEST_F(RavlinTest, EmptySetIsCompleteButListsNothing) {
  ProcessAllSources(Ravlin);  // the source directory is empty
  Ravlin.Compress();
  ASSERT_EQ(FilesIn(Segs), std::vector<std::string>{"SegData.001"});
  const TSections Sections = SplitPayload(SetPayload(Segs));
  EXPECT_EQ(Sections.Body, std::string(1, '\0')) << "an archive of its end byte alone";
  EXPECT_FALSE(Ravlin.Scan());
  Ravlin.SetTargetPath(Out);
  Ravlin.Expand();
  EXPECT_EQ(Ravlin.ProcessedFiles().Count(), 0);
  EXPECT_TRUE(FilesIn(Out).empty());
  EXPECT_TRUE(FilesIn(Tmp).empty());
}

// The user's events during Compress and Expand: the scan list steps call none of them,
// segment prompts and changes come in pairs, and the body copy reports its progress.
TEST_F(RavlinTest, EventsComeInTheDocumentedOrder) {
  // A file whose archive body is exactly 20000 bytes: progress 40, 81, 100.
  WriteSources({{"data.bin", Noise(1000, 5)}});
  const int64_t Overhead = TRavlin::GetFileSize(ReferenceArchive()) - 1000;
  WriteSources({{"data.bin", Noise(static_cast<size_t>(20000 - Overhead), 5)}});
  ASSERT_EQ(TRavlin::GetFileSize(ReferenceArchive()), 20000);

  std::vector<std::string> Log;
  Ravlin.SetOnCheckFile([&](const std::string&, std::string&, int32_t, TPelkanProcessMode) {
    Log.push_back("check");
  });
  Ravlin.SetOnAfterProcessed(
      [&](const std::string&, const std::string&, int32_t, TPelkanProcessMode) {
        Log.push_back("after");
      });
  Ravlin.SetOnShowProgress([&](int32_t& Percent) { Log.push_back(std::to_string(Percent)); });
  Ravlin.SetOnSegPrompt([&](std::string&, const std::string&, uint16_t Number) {
    Log.push_back("prompt " + std::to_string(Number));
  });
  Ravlin.SetOnSegChange([&](const std::string& Path) {
    Log.push_back("change " + Path.substr(Segs.size()));
  });
  Ravlin.SetOnSegExpand([&](const std::string&, std::string&, std::unique_ptr<TStringList>&) {
    Log.push_back("expand");
  });

  // Segment events pair up in number order; the rest of the log is returned.
  const auto CheckSegmentEvents = [](const std::vector<std::string>& Events) {
    std::vector<std::string> Rest;
    int Number = 0;
    for (size_t I = 0; I < Events.size(); ++I) {
      if (Events[I].rfind("prompt ", 0) != 0) {
        Rest.push_back(Events[I]);
        continue;
      }
      char Expected[32];
      std::snprintf(Expected, sizeof Expected, "prompt %d", ++Number);
      EXPECT_EQ(Events[I], Expected);
      std::snprintf(Expected, sizeof Expected, "change SegData.%03d", Number);
      EXPECT_EQ(I + 1 < Events.size() ? Events[++I] : "", Expected);
    }
    EXPECT_EQ(Number, 3) << "20000 bytes of body and the listing take three segments";
    return Rest;
  };

  CompressSources();
  const auto After = std::find(Log.begin(), Log.end(), "after");
  ASSERT_NE(After, Log.end());
  EXPECT_EQ(Log.front(), "check");
  EXPECT_EQ(*(After + 1), "prompt 1") << "nothing between the user's file and segment 1";
  EXPECT_EQ(CheckSegmentEvents({After + 1, Log.end()}),
            (std::vector<std::string>{"40", "81", "100"}));

  Log.clear();
  Ravlin.Expand();
  ASSERT_GE(Log.size(), 3u);
  EXPECT_EQ(Log[0], "prompt 1");
  EXPECT_EQ(Log[1], "change SegData.001");
  const std::vector<std::string> Rest = CheckSegmentEvents(Log);
  // OnSegExpand, the body copy, then the parent's expansion with a new progress run.
  ASSERT_GE(Rest.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(Rest.begin(), Rest.begin() + 6),
            (std::vector<std::string>{"expand", "40", "81", "100", "check", "0"}));
  EXPECT_EQ(Rest.back(), "after");
  EXPECT_EQ(ReadTestFile(Out + "data.bin"), ReadTestFile(Src + "data.bin"));
}

TEST_F(RavlinTest, ProgressOfALargeBodyStaysWithin32Bits) {
  WriteSources({{"data.bin", Noise(1000, 6)}});
  const int64_t Overhead = TRavlin::GetFileSize(ReferenceArchive()) - 1000;
  WriteSources({{"data.bin", Noise(static_cast<size_t>(1000000 - Overhead), 6)}});
  Ravlin.SetSegSize(2000000);
  std::vector<int32_t> Progress;
  bool Body = false;
  Ravlin.SetOnSegPrompt([&](std::string&, const std::string&, uint16_t) { Body = true; });
  Ravlin.SetOnShowProgress([&](int32_t& Percent) {
    if (!Body) return;
    Progress.push_back(Percent);
    Percent = -1;  // ignored by the body copy
  });
  CompressSources();
  ASSERT_EQ(Progress.size(), 123u);  // 1000000 bytes in pieces of 8192
  EXPECT_EQ(Progress[11], 9);   // 12 * 8192 * 100 / 1000000
  EXPECT_EQ(Progress[12], 10);  // 13 * 8192 / 10000
  EXPECT_EQ(Progress.back(), 100);
}

TEST_F(RavlinTest, SegExpandChoosesFilesAndTarget) {
  WriteSources({{"a.txt", "A"}, {"b.txt", "BB"}, {"c.txt", "CCC"}});
  CompressSources();
  const std::string Other = Dir.Path() + "other";
  struct TCase {
    std::string Name;
    std::function<void(std::string&, std::unique_ptr<TStringList>&)> Handler;
    std::string Target;
    std::vector<std::string> Expected;
  };
  const std::vector<TCase> Cases = {
      {"no handler", nullptr, Out, {"a.txt", "b.txt", "c.txt"}},
      {"narrowed in place, new target",
       [&](std::string& Target, std::unique_ptr<TStringList>& List) {
         Target = Other;
         List->Delete(List->IndexOf("a.txt"));
         List->Delete(List->IndexOf("c.txt"));
       },
       Other + "/", {"b.txt"}},
      {"another list",
       [](std::string&, std::unique_ptr<TStringList>& List) {
         List = std::make_unique<TStringList>();
         List->Add("c.txt");
       },
       Out, {"c.txt"}},
      {"emptied list", [](std::string&, std::unique_ptr<TStringList>& List) { List->Clear(); },
       Out, {"a.txt", "b.txt", "c.txt"}},
      {"no list", [](std::string&, std::unique_ptr<TStringList>& List) { List.reset(); }, Out,
       {"a.txt", "b.txt", "c.txt"}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::filesystem::remove_all(Out);
    std::filesystem::remove_all(Other);
    std::filesystem::create_directories(Out);
    std::filesystem::create_directories(Other);
    Ravlin.SetTargetPath(Out);
    TStringList Ignored;
    Ignored.Add("b.txt");  // the application's own list plays no part
    Ravlin.SetFilesToProcess(Ignored);
    std::string Current;
    Ravlin.SetOnSegExpand(nullptr);
    if (C.Handler) {
      Ravlin.SetOnSegExpand([&](const std::string& Cur, std::string& New,
                                std::unique_ptr<TStringList>& List) {
        Current = Cur;
        EXPECT_EQ(New, Cur);
        std::vector<std::string> Names = List->Lines();
        std::sort(Names.begin(), Names.end());
        EXPECT_EQ(Names, (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
        // Each entry's details come along: a.txt has one byte, b.txt two, c.txt three.
        for (int32_t I = 0; I < List->Count(); ++I) {
          const auto* Info = dynamic_cast<const TPelkanFileInfo*>(List->Objects(I));
          ASSERT_NE(Info, nullptr) << (*List)[I];
          EXPECT_EQ(Info->OriginalSize64, (*List)[I][0] - 'a' + 1) << (*List)[I];
          EXPECT_EQ(Info->MethodId, std::string(MethodIds[Ravlin.CompressionMethod()]));
        }
        C.Handler(New, List);
      });
    }
    Ravlin.Expand();
    if (C.Handler) {
      EXPECT_EQ(Current, Out);
    }
    EXPECT_EQ(Ravlin.TargetPath(), C.Target);
    EXPECT_EQ(FilesIn(C.Target), C.Expected);
    EXPECT_EQ(Ravlin.ProcessedFiles().Count(), static_cast<int32_t>(C.Expected.size()));
  }

  Ravlin.SetTargetPath(Out);
  std::filesystem::remove_all(Out);
  std::filesystem::create_directories(Out);
  Ravlin.SetOnSegExpand([&](const std::string&, std::string&, std::unique_ptr<TStringList>&) {
    Ravlin.AbortRequested = 1;
  });
  EXPECT_EQ(MessageOf<EPelkanOperationAborted>([&] { Ravlin.Expand(); }), "Operation cancelled");
  EXPECT_TRUE(FilesIn(Out).empty());
  EXPECT_TRUE(FilesIn(Tmp).empty());
}

// A damaged set fails with its own message before anything is extracted, and leaves no
// temporary file and the user's handlers in place.
TEST_F(RavlinTest, DamagedSetHeadersAreReported) {
  WriteSources({{"a.txt", Noise(3000, 7)}});
  CompressSources();
  const std::string Segment = ReadTestFile(Segs + "SegData.001");
  const auto ScanSize = static_cast<size_t>(LE32At(Segment, 6 + 21));
  struct TCase {
    size_t Offset;  // of the byte spoiled; npos cuts the segment to 4 bytes
    std::string Message;
  };
  for (const TCase& C : {TCase{6, "Segment Set Header invalid"},
                         TCase{6 + 17, "Segment Scan Header invalid"},
                         TCase{6 + 25 + ScanSize, "Segment Archive Header invalid"},
                         TCase{std::string::npos, "Unable to open selected segment."}}) {
    SCOPED_TRACE(C.Message);
    std::string Damaged = Segment.substr(0, 4);
    if (C.Offset != std::string::npos) {
      Damaged = Segment;
      Damaged[C.Offset] = 'X';
    }
    WriteTestFile(Segs + "SegData.001", Damaged);
    int Calls = 0;
    Ravlin.SetOnCheckFile([&](const std::string&, std::string&, int32_t, TPelkanProcessMode) { ++Calls; });
    Ravlin.SetOnAfterProcessed(
        [&](const std::string&, const std::string&, int32_t, TPelkanProcessMode) { ++Calls; });
    Ravlin.SetOnShowProgress([&](int32_t&) { ++Calls; });

    EXPECT_EQ(MessageOf<ERavlinError>([&] { Ravlin.Expand(); }), C.Message);
    EXPECT_EQ(Calls, 0);
    EXPECT_TRUE(FilesIn(Out).empty());
    EXPECT_TRUE(FilesIn(Tmp).empty());
    std::string Name;
    int32_t Percent = 0;
    Ravlin.OnCheckFile()("", Name, 0, cmLHAExpand);
    Ravlin.OnAfterProcessed()("", "", 0, cmLHAExpand);
    Ravlin.OnShowProgress()(Percent);
    EXPECT_EQ(Calls, 3) << "the user's handlers are back";
  }
}

TEST_F(RavlinTest, StoredNameTooLongForTheScanListIsRefusedBeforeAnySegment) {
  WriteSources({{"a.txt", "A"}});
  const std::string Long = std::string(250, 'd') + "\\a.txt";
  Ravlin.SetOnCheckFile([&](const std::string&, std::string& New, int32_t, TPelkanProcessMode) {
    New = Long;
  });
  ProcessAllSources(Ravlin);
  const std::string Message = MessageOf<ERavlinError>([&] { Ravlin.Compress(); });
  EXPECT_NE(Message.find(Long), std::string::npos) << Message;
  EXPECT_TRUE(Prompts.empty());
  EXPECT_TRUE(FilesIn(Segs).empty());
  EXPECT_TRUE(FilesIn(Tmp).empty());
  EXPECT_EQ(Ravlin.FilesToProcess().Lines(), std::vector<std::string>{Long});
  EXPECT_EQ(Ravlin.ProcessedFiles().Lines(), std::vector<std::string>{Long});
  EXPECT_TRUE(Ravlin.ArchiveName().empty());
}

TEST_F(RavlinTest, ScanListCutInsideARecordGivesNoListing) {
  std::string Record = std::string(1, 5) + "A.TXT" + '\0';
  TFileInfo Info;
  Info.OriginalSize = 7;
  Record.append(reinterpret_cast<const char*>(&Info), sizeof Info);
  for (const std::string& List : {Record + Record.substr(0, 10),
                                  Record + std::string(1, static_cast<char>(200)) + std::string(30, 'n')}) {
    const auto Scan =
        BuildArchive({{"SEGDATA.$T$", List}});
    WriteTestFile(Segs + "SegData.001",
                  SegmentFile(AsString(Scan), std::string(1, '\0')));
    EXPECT_EQ(MessageOf<ERavlinError>([&] { Ravlin.Scan(); }), "Unable to open scan file.");
    EXPECT_EQ(Ravlin.FileList().Count(), 0);
    EXPECT_EQ(Ravlin.FileInfoList().Count(), 0);
    EXPECT_TRUE(FilesIn(Tmp).empty());
  }
}

// The scan archive comes from the medium: whatever its entries are called, only the first
// is extracted, and only under the component's own temporary name.
TEST_F(RavlinTest, ScanArchiveEntryNamesAreNotTrusted) {
  std::string Record = std::string(1, 5) + "A.TXT" + '\0';
  TFileInfo Info;
  Info.OriginalSize = 7;
  Record.append(reinterpret_cast<const char*>(&Info), sizeof Info);
  const std::string Outside = Dir.Path() + "outside/";
  std::filesystem::create_directories(Outside);
  const auto Scan = BuildArchive({{TPelkan::StoredNameFromPath(Outside + "evil"), Record},
                                  {"LEFT.TXT", "left behind?"}});
  WriteTestFile(Segs + "SegData.001",
                SegmentFile(AsString(Scan), std::string(1, '\0')));
  ASSERT_TRUE(Ravlin.Scan());
  EXPECT_EQ(Ravlin.FileList().Lines(), std::vector<std::string>{"A.TXT"});
  EXPECT_EQ(static_cast<TPelkanFileInfo*>(Ravlin.FileList().Objects(0))->OriginalSize, 7);
  EXPECT_TRUE(FilesIn(Outside).empty());
  EXPECT_TRUE(FilesIn(Tmp).empty());
}

// A link made of the scan archive's first entry is no scan list: it goes unread, and what it
// points to keeps its mode.
TEST_F(RavlinTest, ScanListIsNeverReadOrChangedThroughALink) {
  std::string Record = std::string(1, 5) + "A.TXT" + '\0';
  Record.append(sizeof(TFileInfo), '\0');
  const std::string Outside = Dir.Path() + "outside.lst";
  WriteTestFile(Outside, Record);
  std::filesystem::permissions(Outside, std::filesystem::perms::owner_read |
                                            std::filesystem::perms::group_read |
                                            std::filesystem::perms::others_read);
  std::string Stored = Outside;
  std::replace(Stored.begin(), Stored.end(), '/', '\\');
  const auto Scan = WideArchive(
      {{"SEGDATA.$T$|" + Stored, "", "-lhd-", false, {{0x50, Le(0120777, 2)}}}});
  WriteTestFile(Segs + "SegData.001", SegmentFile(AsString(Scan), std::string(1, '\0')));
  Ravlin.SetReadExtendedFormats(true);
  EXPECT_EQ(MessageOf<ERavlinError>([&] { Ravlin.Scan(); }), "Unable to open scan file.");
  EXPECT_EQ(Ravlin.FileList().Count(), 0);
  EXPECT_EQ(std::filesystem::status(Outside).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                std::filesystem::perms::others_read);
  EXPECT_EQ(ReadTestFile(Outside), Record);
  EXPECT_TRUE(FilesIn(Tmp).empty());
}

// The scan list must name what the archive body holds: a set whose list hides an entry, or
// names one that is not there, is refused before anything is made.
TEST_F(RavlinTest, AScanListThatDisagreesWithTheBodyIsRefused) {
  const std::string Body = AsString(BuildArchive({{"A.TXT", "alpha"}, {"B.TXT", "beta"}}));
  // Where the first entry's data begin: after its level-0 header.
  const int32_t First = static_cast<int32_t>(AsString(BuildArchive({{"A.TXT", ""}}, false)).size());
  const std::string Agreeing = ScanListRecord("A.TXT", First, 5);
  const std::vector<std::pair<const char*, std::string>> Lists = {
      {"an entry left out", Agreeing},
      {"another name", ScanListRecord("C.TXT", First, 5)},
      {"another place", ScanListRecord("A.TXT", First + 1, 5) + Agreeing},
  };
  for (const auto& [What, List] : Lists) {
    SCOPED_TRACE(What);
    const auto Scan = BuildArchive({{"SEGDATA.$T$", List}});
    WriteTestFile(Segs + "SegData.001", SegmentFile(AsString(Scan), Body));
    EXPECT_EQ(MessageOf<ERavlinError>([&] { Ravlin.Expand(); }),
              "The scan list does not match the archive of the set");
    EXPECT_EQ(MessageOf<ERavlinError>([&] { Ravlin.AssembleArchiveFile(); }),
              "The scan list does not match the archive of the set");
    EXPECT_TRUE(FilesIn(Out).empty());
    EXPECT_TRUE(FilesIn(Tmp).empty());
  }
}

TEST(RavlinSetSize, SectionsAndSegmentCountAreBounded) {
  TRavlin Ravlin(nullptr);
  constexpr int64_t Max32 = 2147483647;
  const std::string Sections =
      "Archive too large for a segment set: sections are limited to 2147483647 bytes";
  struct TCase {
    int32_t SegSize;
    int64_t Scan, Archive;
    std::string Message;  // empty: accepted
  };
  for (const TCase& C : {
           TCase{2147483647, Max32, 0, ""},
           TCase{2147483647, 0, Max32, ""},
           TCase{2147483647, Max32 + 1, 0, Sections},
           TCase{2147483647, 0, Max32 + 1, Sections},
           TCase{8192, 100, int64_t{65535} * 8186 - 133, ""},
           TCase{8192, 100, int64_t{65535} * 8186 - 132,
                 "Archive too large for a segment set: more than 65535 segments of 8192 bytes "
                 "needed"},
       }) {
    Ravlin.SetSegSize(C.SegSize);
    SCOPED_TRACE(std::to_string(C.Scan) + " + " + std::to_string(C.Archive));
    if (C.Message.empty()) {
      EXPECT_NO_THROW(Ravlin.CheckSetSize(C.Scan, C.Archive));
    } else {
      EXPECT_EQ(MessageOf<ERavlinError>([&] { Ravlin.CheckSetSize(C.Scan, C.Archive); }),
                C.Message);
    }
  }
}

TEST(RavlinRecords, CreationTimeIsDaysSince1899InLocalTime) {
  std::tm Noon{};
  Noon.tm_year = 100;  // 2000-01-01 12:00
  Noon.tm_mday = 1;
  Noon.tm_hour = 12;
  Noon.tm_isdst = -1;
  EXPECT_DOUBLE_EQ(DaysSince1899(std::mktime(&Noon)), 36526.5);

  TSegSetHeader Header;
  Header.Signature = SegSetSignature;
  Header.Method = colh5;
  Header.Created = 36526.5;
  Header.SegSize = 1440000;
  const std::string Expected = std::string("SSET\x02", 5) +
                               std::string("\x00\x00\x00\x00\xD0\xD5\xE1\x40", 8) +
                               std::string("\x00\xF9\x15\x00", 4);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&Header), sizeof Header), Expected);
}

// A stale temporary that cannot be deleted would be read, or appended to, as the
// operation's own: the operation is refused instead.
TEST_F(RavlinTest, StaleTemporariesThatCannotBeDeletedAreRefused) {
  WriteSources({{"a.txt", "real content"}});
  CompressSources();
  // A scan list holding one bogus record: what a reader must not take for the listing.
  std::string Bogus = std::string(1, 5) + "BOGUS" + '\0';
  const TFileInfo Info;
  Bogus.append(reinterpret_cast<const char*>(&Info), sizeof Info);

  struct TCase {
    const char* Operation;
    const char* Ext;
    std::function<void()> Run;
  };
  const std::vector<TCase> Cases = {
      {"Scan", ".$t$", [&] { Ravlin.Scan(); }},
      {"Scan", ".$a$", [&] { Ravlin.Scan(); }},
      {"Expand", ".$t$", [&] { Ravlin.Expand(); }},
      {"Expand", ".$a$", [&] { Ravlin.Expand(); }},
      {"Compress", ".$a$", [&] { CompressSources(); }},
      {"Compress", ".$t$", [&] { CompressSources(); }},
      {"Compress", ".$s$", [&] { CompressSources(); }},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(std::string(C.Operation) + " " + C.Ext);
    const std::string Stale = Tmp + "SegData" + C.Ext;
    WriteTestFile(Stale, Bogus);
    // Read-only as the library judges it: DeleteFile refuses it, also for root.
    std::filesystem::permissions(Stale, std::filesystem::perms::owner_read);
    EXPECT_EQ(MessageOf<ERavlinError>(C.Run), "Unable to open scan file.");
    EXPECT_EQ(Ravlin.FileList().IndexOf("BOGUS"), -1);
    EXPECT_TRUE(FilesIn(Out).empty());
    std::error_code Error;
    std::filesystem::permissions(Stale, std::filesystem::perms::owner_all, Error);
    std::filesystem::remove(Stale, Error);
    EXPECT_TRUE(FilesIn(Tmp).empty());
  }
  // Nothing was spoilt: the set still reads.
  ASSERT_TRUE(Ravlin.Scan());
  EXPECT_EQ(Ravlin.FileList().Lines(), std::vector<std::string>{"a.txt"});
}
