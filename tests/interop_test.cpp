#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <utime.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/classes.h"
#include "host/text.h"
#include "pelkan/archive.h"
#include "pelkan/component.h"
#include "support/file_bytes.h"
#include "support/ravlin_fixture.h"
#include "support/sample_files.h"
#include "support/tree.h"

using namespace pelkan;

namespace {

struct TToolRun {
  int Status = -1;
  std::string Out;
  std::string Err;
};

// Runs a shell command with its output and errors caught in files of Dir.
TToolRun RunTool(const std::string& Command, const std::string& Dir) {
  TToolRun Run;
  const int Wait =
      std::system((Command + " >'" + Dir + "tool.out' 2>'" + Dir + "tool.err'").c_str());
  Run.Status = WIFEXITED(Wait) ? WEXITSTATUS(Wait) : -1;
  Run.Out = ReadTestFile(Dir + "tool.out");
  Run.Err = ReadTestFile(Dir + "tool.err");
  return Run;
}

std::vector<std::string> Lines(const std::string& Text) {
  std::vector<std::string> Result;
  std::istringstream Stream(Text);
  for (std::string Line; std::getline(Stream, Line);) Result.push_back(Line);
  return Result;
}

std::time_t ModificationTime(const std::string& Path) {
  struct stat St {};
  return ::stat(Path.c_str(), &St) == 0 ? St.st_mtime : -1;
}

struct TInteropCase {
  TPelkanMethod Method;
  TPelkanArchiveType Type;
};

// The files of every archive: text that packs, noise that is stored instead, an empty
// file, and directories in the stored names, one with a space in it.
const std::vector<TSampleFile> Files = {
    {"readme.txt", Prose(5000, 1)},          {"docs/manual/chapter 1.txt", Prose(40000, 2)},
    {"docs/data.bin", Noise(3000, 3)},       {"docs/empty.txt", ""},
    {"src/deep/er/tree/x.c", Prose(700, 4)},
};

// An even number of seconds, which DOS times can hold.
constexpr std::time_t FileTime = 1592224496;

// Packs every file below Src, stored with its path relative to Src, into the new archive
// Archive.
void PackTree(TPelkan& Pelkan, const std::string& Archive, const std::string& Src,
              TPelkanMethod Method, TPelkanArchiveType Type) {
  Pelkan.SetArchiveName(Archive);
  Pelkan.SetCompressionMethod(Method);
  Pelkan.SetArchiveType(Type);
  Pelkan.SetStorePath(true);
  Pelkan.SetTargetPath(Src);
  TStringList Patterns;
  Patterns.Add(Src + "*.*/S");
  Pelkan.SetFilesToProcess(Patterns);
  Pelkan.Compress();
}

}  // namespace

// libarchive's bsdtar, an independent reader of LHA archives, run as a black box on the
// archives Pelkan writes: it must list the same names and extract the same bytes and dates.
// It has no "-lh1-" decoder: it lists such entries and reports them unsupported.
TEST(Interop, BsdtarReadsWhatPelkanWrites) {
  if (std::system("command -v bsdtar >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "bsdtar (Debian package libarchive-tools) is not installed";
  const std::vector<TInteropCase> Cases = {
      {colh0, caLHARC}, {colh0, caLHA}, {colh0, caLHA2}, {colh1, caLHARC},
      {colh1, caLHA},   {colh5, caLHARC}, {colh5, caLHA}, {colh5, caLHA2}};
  TTempDir Dir;
  const std::string Src = Dir.Path() + "src/";
  WriteSampleFiles(Src, Files);
  for (const TSampleFile& File : Files) {
    const utimbuf Times{FileTime, FileTime};
    ::utime((Src + File.Path).c_str(), &Times);
  }

  for (const TInteropCase& Case : Cases) {
    const std::string Label =
        std::string(MethodIds[Case.Method]) + " level " + std::to_string(Case.Type);
    SCOPED_TRACE(Label);
    const std::string Work =
        Dir.Path() + std::to_string(Case.Method) + std::to_string(Case.Type) + "/";
    const std::string Archive = Work + "files.lzh";
    std::filesystem::create_directories(Work + "out/");
    TPelkan Pelkan(nullptr);
    Pelkan.SetReadExtendedFormats(true);
    PackTree(Pelkan, Archive, Src, Case.Method, Case.Type);
    ASSERT_TRUE(Pelkan.Scan());

    // bsdtar shows stored names with "/" between directories, at every level.
    std::vector<std::string> Names;
    for (int32_t I = 0; I < Pelkan.FileList().Count(); ++I) {
      std::string Name = Pelkan.FileList()[I];
      std::replace(Name.begin(), Name.end(), '\\', '/');
      Names.push_back(Name);
    }
    const TToolRun List = RunTool("bsdtar -tf '" + Archive + "'", Work);
    EXPECT_EQ(List.Status, 0) << List.Err;
    EXPECT_EQ(Lines(List.Out), Names);

    const TToolRun Extract = RunTool("bsdtar -xf '" + Archive + "' -C '" + Work + "out'", Work);
    int Unsupported = 0;
    for (int32_t I = 0; I < Pelkan.FileList().Count(); ++I) {
      const std::string& Name = Names[static_cast<size_t>(I)];
      SCOPED_TRACE(Name);
      const TPelkanMethod Method = Pelkan.FileInfoList().Items(I)->Method;
      if (Extract.Err.find(Name + ": Unsupported lzh compression method -lh1-") !=
          std::string::npos) {
        EXPECT_EQ(Method, colh1);
        ++Unsupported;
        continue;
      }
      // Level 0 stores names in upper case; the sources are named in lower case.
      EXPECT_EQ(ReadTestFile(Work + "out/" + Name), ReadTestFile(Src + LowerCase(Name)));
      EXPECT_EQ(ModificationTime(Work + "out/" + Name), FileTime);
    }
    EXPECT_EQ(Extract.Status, Unsupported == 0 ? 0 : 1) << Extract.Err;
  }
}

namespace {

// Three times over, so that every copy is a match Block bytes back.
std::string Thrice(const std::string& Block) { return Block + Block + Block; }

// Has ToolName extract, with ExtractCommand (ARC and DIR stand for the archive and the
// directory), what Pelkan packs with the larger dictionaries at every level: text and
// program bytes over several windows, copies farther back than -lh5- (and -lh6-) reach, a
// long run, and entries that are stored or empty. Bytes are compared, not exit codes alone:
// jlha exits with 0 even when a CRC does not match.
void CheckLargerDictionariesExtract(const std::string& ToolName,
                                    const std::string& ExtractCommand,
                                    const std::vector<TPelkanMethod>& Methods) {
  const std::vector<TSampleFile> Sources = {
      {"prose.txt", Prose(300000, 5)},
      {"bin/program", ProgramBytes(400000, 5)},
      {"far/20k.bin", Thrice(Noise(20000, 8))},
      {"far/40k.bin", Thrice(Noise(40000, 7))},
      {"run.bin", std::string(200000, 'z')},
      {"noise.bin", Noise(3000, 3)},
      {"docs/empty.txt", ""},
  };
  TTempDir Dir;
  const std::string Src = Dir.Path() + "src/";
  WriteSampleFiles(Src, Sources);
  for (const TPelkanMethod Method : Methods) {
    for (const TPelkanArchiveType Type : {caLHARC, caLHA, caLHA2}) {
      const std::string Label = std::string(MethodIds[Method]) + " level " + std::to_string(Type);
      SCOPED_TRACE(Label);
      const std::string Work =
          Dir.Path() + std::to_string(Method) + std::to_string(Type) + "/";
      const std::string Archive = Work + "files.lzh";
      std::filesystem::create_directories(Work + "out/");
      TPelkan Pelkan(nullptr);
      PackTree(Pelkan, Archive, Src, Method, Type);

      std::string Command = ExtractCommand;
      Command.replace(Command.find("ARC"), 3, "'" + Archive + "'");
      Command.replace(Command.find("DIR"), 3, "'" + Work + "out'");
      const TToolRun Extract = RunTool(Command, Work);
      EXPECT_EQ(Extract.Status, 0) << ToolName << ": " << Extract.Err;
      // Level 0 stores names in upper case, which the tools may keep.
      std::vector<std::string> Extracted = FilesIn(Work + "out/");
      std::vector<std::string> Expected;
      for (const TSampleFile& File : Sources) Expected.push_back(File.Path);
      std::sort(Expected.begin(), Expected.end());
      std::vector<std::string> Lowered;
      for (const std::string& Name : Extracted) Lowered.push_back(LowerCase(Name));
      std::sort(Lowered.begin(), Lowered.end());
      ASSERT_EQ(Lowered, Expected) << ToolName;
      for (const std::string& Name : Extracted) {
        SCOPED_TRACE(Name);
        EXPECT_TRUE(ReadTestFile(Work + "out/" + Name) == ReadTestFile(Src + LowerCase(Name)));
      }
    }
  }
}

}  // namespace

// Every reader at hand extracts what the larger dictionaries pack; bsdtar has no -lh4-
// decoder.
TEST(Interop, OtherReadersExtractTheLargerDictionaries) {
  struct TReader {
    const char* Tool;
    const char* Package;
    const char* Command;
    std::vector<TPelkanMethod> Methods;
  };
  const std::vector<TReader> Readers = {
      {"lhasa", "lhasa", "lhasa xqw=DIR ARC", {colh4, colh6, colh7}},
      {"jlha", "jlha-utils", "jlha xqw=DIR ARC", {colh4, colh6, colh7}},
      {"7zz", "7zip", "7zz x -y -oDIR ARC", {colh4, colh6, colh7}},
      {"bsdtar", "libarchive-tools", "bsdtar -xf ARC -C DIR", {colh6, colh7}},
  };
  std::string Missing;
  for (const TReader& Reader : Readers) {
    if (std::system((std::string("command -v ") + Reader.Tool + " >/dev/null 2>&1").c_str()) !=
        0) {
      Missing += std::string(" ") + Reader.Tool + " (Debian package " + Reader.Package + ")";
      continue;
    }
    CheckLargerDictionariesExtract(Reader.Tool, Reader.Command, Reader.Methods);
  }
  if (!Missing.empty()) GTEST_SKIP() << "not installed:" << Missing;
}

// The other readers take an entry that carries a comment, at each level the archive writer
// stores one, under its own name; unar's lsar also shows the comment.
TEST(Interop, OtherReadersTakeWrittenComments) {
  const std::vector<std::pair<std::string, std::string>> Readers = {
      {"lhasa", "lhasa xqw=DIR ARC"},
      {"7zz", "7zz x -y -oDIR ARC"},
      {"unar", "unar -q -D -o DIR ARC"},
      {"bsdtar", "bsdtar -xf ARC -C DIR"},
  };
  const auto Installed = [](const std::string& Tool) {
    return std::system(("command -v " + Tool + " >/dev/null 2>&1").c_str()) == 0;
  };
  const std::string Text = Prose(2000, 9);
  TTempDir Dir;
  std::string Missing;
  for (const auto& [Tool, ExtractCommand] : Readers) {
    if (!Installed(Tool)) {
      Missing += " " + Tool;
      continue;
    }
    for (const TPelkanArchiveType Level : {caLHARC, caLHA, caLHA2}) {
      SCOPED_TRACE(Tool + " level " + std::to_string(Level));
      const std::string Work = Dir.Path() + Tool + std::to_string(Level) + "/";
      std::filesystem::create_directories(Work + "out/");
      const std::string Archive = Work + "comment.lzh";
      TArchiveWriter Writer = TArchiveWriter::Create(Archive, {.HeaderLevel = Level});
      Writer.AddBytes("docs/notes.txt", Text, {.Comment = "a file comment"});
      Writer.Finish();
      std::string Command = ExtractCommand;
      Command.replace(Command.find("ARC"), 3, "'" + Archive + "'");
      Command.replace(Command.find("DIR"), 3, "'" + Work + "out'");
      const TToolRun Extract = RunTool(Command, Work);
      EXPECT_EQ(Extract.Status, 0) << Extract.Err;
      EXPECT_EQ(FilesIn(Work + "out/"), std::vector<std::string>{"docs/notes.txt"});
      EXPECT_EQ(ReadTestFile(Work + "out/docs/notes.txt"), Text);
      if (Tool == "unar" && Installed("lsar")) {
        const TToolRun List = RunTool("lsar -L '" + Archive + "'", Work);
        EXPECT_NE(List.Out.find("Comment: "), std::string::npos) << List.Out;
        EXPECT_NE(List.Out.find("a file comment"), std::string::npos) << List.Out;
      }
    }
  }
  if (!Missing.empty()) GTEST_SKIP() << "not installed:" << Missing;
}

namespace {

// What of Expected's tree Actual holds alike: the same paths, directories as directories,
// links with the same targets and files with the same bytes. Without Links (a reader that
// drops links) the regular files alone are compared.
void ExpectSameTree(const std::string& Expected, const std::string& Actual, bool Links) {
  std::set<std::string> Wanted;
  for (const std::string& Path : TreeBelow(Expected))
    if (Links || !std::filesystem::is_symlink(Expected + Path)) Wanted.insert(Path);
  std::set<std::string> Found;
  for (const std::string& Path : TreeBelow(Actual))
    if (Links || !std::filesystem::is_symlink(Actual + Path)) Found.insert(Path);
  EXPECT_EQ(Found, Wanted);
  for (const std::string& Path : Wanted) {
    SCOPED_TRACE(Path);
    const std::string From = Expected + Path;
    const std::string To = Actual + Path;
    if (std::filesystem::is_symlink(From)) {
      ASSERT_TRUE(std::filesystem::is_symlink(To));
      EXPECT_EQ(std::filesystem::read_symlink(To), std::filesystem::read_symlink(From));
    } else if (std::filesystem::is_directory(From)) {
      EXPECT_TRUE(std::filesystem::is_directory(To));
    } else {
      EXPECT_EQ(ReadTestFile(To), ReadTestFile(From));
    }
  }
}

}  // namespace

// A tree with files of one name in several directories, relative links and empty
// directories comes back whole through `pelkan a -r` and `pelkan x`, and lhasa extracts the
// same from the archive; jlha, which drops links, the same bytes.
TEST(Interop, CommandKeepsTheTreeAsLhasaReadsIt) {
  TTempDir Dir;
  const std::string Src = Dir.Path() + "src/";
  WriteSampleFiles(Src, {{"proj/lib/component.cpp", Prose(6000, 11)},
                         {"proj/app/component.cpp", Prose(4000, 12)},
                         {"proj/app/main.cpp", Prose(900, 13)},
                         {"proj/test/app/main.cpp", Prose(700, 14)},
                         {"proj/README", "read me\n"}});
  std::filesystem::create_directories(Src + "proj/empty");
  std::filesystem::create_directories(Src + "proj/app/build/empty");
  std::filesystem::create_symlink("../component.cpp", Src + "proj/app/build/component.cpp");
  std::filesystem::create_symlink("../lib/component.cpp", Src + "proj/app/lib.cpp");
  std::filesystem::create_symlink("proj/README", Src + "README");
  const std::string Archive = Dir.Path() + "tree.lzh";
  const std::string Pelkan = std::string("'") + PELKAN_CLI_PATH + "'";

  const TToolRun Added = RunTool(
      "cd '" + Src + "' && " + Pelkan + " a -q -r '" + Archive + "' proj README", Dir.Path());
  ASSERT_EQ(Added.Status, 0) << Added.Err;
  EXPECT_EQ(Added.Err, "");
  std::filesystem::create_directories(Dir.Path() + "pelkan");
  const TToolRun Extracted =
      RunTool(Pelkan + " x -q -C '" + Dir.Path() + "pelkan' '" + Archive + "'", Dir.Path());
  ASSERT_EQ(Extracted.Status, 0) << Extracted.Err;
  ExpectSameTree(Src, Dir.Path() + "pelkan/", true);

  std::string Missing;
  const std::vector<std::pair<std::string, bool>> Readers = {{"lhasa", true}, {"jlha", false}};
  for (const auto& [Tool, Links] : Readers) {
    if (std::system(("command -v " + Tool + " >/dev/null 2>&1").c_str()) != 0) {
      Missing += " " + Tool;
      continue;
    }
    SCOPED_TRACE(Tool);
    const std::string Out = Dir.Path() + Tool + "/";
    std::filesystem::create_directories(Out);
    const TToolRun Read =
        RunTool("cd '" + Out + "' && " + Tool + " xq '" + Archive + "'", Dir.Path());
    EXPECT_EQ(Read.Status, 0) << Read.Err;
    ExpectSameTree(Src, Out, Links);
  }
  if (!Missing.empty()) GTEST_SKIP() << "not installed:" << Missing;
}

// Each packing level of `pelkan a`, and the classic packer, writes archives that lhasa
// tests sound, for every method with a dictionary of its own.
TEST(Interop, LhasaTestsEachPackingLevelOfTheCommand) {
  if (std::system("command -v lhasa >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "not installed: lhasa (Debian package lhasa)";
  TTempDir Dir;
  const std::string Src = Dir.Path() + "src/";
  // Text that packs, programs across several windows, and a few bytes.
  const std::vector<TSampleFile> Samples = {{"prose.txt", Prose(150000, 31)},
                                            {"program.bin", ProgramBytes(200000, 32)},
                                            {"short.txt", "abcabcabc"}};
  WriteSampleFiles(Src, Samples);
  const std::string Pelkan = std::string("'") + PELKAN_CLI_PATH + "'";
  for (const char* Method : {"lh5", "lh6", "lh7"}) {
    for (const char* Level : {"-1", "-9", "--classic"}) {
      SCOPED_TRACE(std::string(Method) + " " + Level);
      const std::string Archive = Dir.Path() + Method + Level + ".lzh";
      const TToolRun Added = RunTool("cd '" + Src + "' && " + Pelkan + " a -q -m " + Method +
                                         " " + Level + " '" + Archive + "' " +
                                         "prose.txt program.bin short.txt",
                                     Dir.Path());
      ASSERT_EQ(Added.Status, 0) << Added.Err;
      const TToolRun Tested = RunTool("lhasa t '" + Archive + "'", Dir.Path());
      EXPECT_EQ(Tested.Status, 0) << Tested.Out << Tested.Err;
      for (const TSampleFile& Sample : Samples)
        EXPECT_NE(Tested.Out.find(Sample.Path), std::string::npos) << Tested.Out;
      EXPECT_EQ(Tested.Out.find("CRC"), std::string::npos) << Tested.Out;
    }
  }
}

// An entry of several chunks packed on several threads is one sound stream to lhasa.
TEST(Interop, LhasaTestsEntriesPackedInChunksOnThreads) {
  if (std::system("command -v lhasa >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "not installed: lhasa (Debian package lhasa)";
  TTempDir Dir;
  const std::string Data = Prose(1500000, 33) + ProgramBytes(1000000, 34) + Noise(200000, 35);
  for (const TPelkanMethod Method : {colh5, colh7}) {
    for (const int32_t Level : {FastestPacking, TightestPacking}) {
      SCOPED_TRACE(std::string(MethodIds.at(Method)) + " level " + std::to_string(Level));
      const std::string Archive = Dir.Path() + "chunks.lzh";
      TWriteOptions Options;
      Options.Method = Method;
      Options.Level = Level;
      Options.Threads = 4;
      TArchiveWriter Writer = TArchiveWriter::Create(Archive, Options);
      EXPECT_EQ(Writer.AddBytes("large.bin", Data).Method, MethodIds.at(Method));
      Writer.Finish();
      const TToolRun Tested = RunTool("lhasa t '" + Archive + "'", Dir.Path());
      EXPECT_EQ(Tested.Status, 0) << Tested.Out << Tested.Err;
      EXPECT_NE(Tested.Out.find("large.bin"), std::string::npos) << Tested.Out;
      EXPECT_EQ(Tested.Out.find("CRC"), std::string::npos) << Tested.Out;
    }
  }
}
