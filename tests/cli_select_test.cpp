// Which entries the command's NAME operands select, and the -n and -v forms of a, x, t and d,
// run in-process.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/names.h"
#include "cli/options.h"
#include "cli/terminal.h"
#include "ravlin/component.h"
#include "support/archive_builder.h"
#include "support/file_bytes.h"
#include "support/sample_files.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace pelkan::cli;
using Strings = std::vector<std::string>;

TEST(CliSelect, PatternSelectsEntries) {
  const Strings Stored = {"a.txt",         "doc\\",     "doc\\a.txt", "doc\\sub\\",
                          "doc\\sub\\b.txt", "readme",  "readme.md",  "a*b.txt",
                          "OLD\\NOTES.TXT",  "\\abs\\x.c"};
  const struct {
    const char* Pattern;
    Strings Selected;
  } Cases[] = {
      {"*.txt", {"a.txt", "doc\\a.txt", "doc\\sub\\b.txt", "a*b.txt", "OLD\\NOTES.TXT"}},
      {"doc/*.txt", {"doc\\a.txt"}},
      {"doc\\*.txt", {"doc\\a.txt"}},
      {"*/*.txt", {"doc\\a.txt", "OLD\\NOTES.TXT"}},
      {"?.txt", {"a.txt", "doc\\a.txt", "doc\\sub\\b.txt"}},
      // A directory takes in what is below it, by its whole path or by its name alone.
      {"doc", {"doc\\", "doc\\a.txt", "doc\\sub\\", "doc\\sub\\b.txt"}},
      {"doc/", {"doc\\", "doc\\a.txt", "doc\\sub\\", "doc\\sub\\b.txt"}},
      {"SUB", {"doc\\sub\\", "doc\\sub\\b.txt"}},
      {"d*/s?b", {"doc\\sub\\", "doc\\sub\\b.txt"}},
      {"doc/sub/b.txt", {"doc\\sub\\b.txt"}},
      {"./a.txt", {"a.txt"}},
      {"sub/", {}},
      // No extension stands for any here.
      {"readme", {"readme"}},
      {"a*b.txt", {"a*b.txt"}},
      {"old/notes.txt", {"OLD\\NOTES.TXT"}},
      {"/abs/x.c", {"\\abs\\x.c"}},
      {"abs/x.c", {"\\abs\\x.c"}},
      {"sub/b.txt", {}},
      {"*.md*", {"readme.md"}},
      {"nothing", {}},
      {".", Stored},
  };
  for (const auto& Case : Cases) {
    Strings Selected;
    std::copy_if(Stored.begin(), Stored.end(), std::back_inserter(Selected),
                 [&](const std::string& Name) { return PatternSelects(Case.Pattern, Name); });
    EXPECT_EQ(Selected, Case.Selected) << Case.Pattern;
  }
}

struct TRun {
  std::string Out;
  std::string Err;
  bool Failed = false;
};

Strings SortedLines(const std::string& Text) {
  Strings Lines;
  std::istringstream In(Text);
  for (std::string Line; std::getline(In, Line);) Lines.push_back(Line);
  std::sort(Lines.begin(), Lines.end());
  return Lines;
}

// Every path below Root with what it holds: the state a dry run must leave as it was.
std::map<std::string, std::string> Snapshot(const std::string& Root) {
  std::map<std::string, std::string> Result;
  for (const fs::directory_entry& Entry : fs::recursive_directory_iterator(Root)) {
    const std::string Path = fs::relative(Entry.path(), Root).string();
    Result[Path] = Entry.is_regular_file() ? ReadTestFile(Entry.path().string()) : "<dir>";
  }
  return Result;
}

// A tree in src/ and arc.lzh made of it at level 2, with directory entries; hostile.lzh
// holds a name that climbs out of the target directory.
class CliSelectRun : public ::testing::Test {
protected:
  void SetUp() override {
    for (const auto& [Path, Data] : std::map<std::string, std::string>{
             {"a.txt", Prose(3000, 1)},
             {"doc/a.txt", "doc a"},
             {"doc/x*y.txt", "star"},
             {"doc/xz.txt", "xz"},
             {"doc/sub/b.txt", "b"},
             {"readme", "r"},
             {"readme.md", "md"}}) {
      fs::create_directories(fs::path(Src() + Path).parent_path());
      WriteTestFile(Src() + Path, Data);
    }
    const TRun Added =
        Command({"a", "-r", "-p", "-C", Src(), Archive(), "a.txt", "doc", "readme", "readme.md"});
    ASSERT_FALSE(Added.Failed) << Added.Err;
    const std::vector<uint8_t> Hostile = BuildArchive({{"..\\evil.txt", "e"}, {"ok.txt", "o"}});
    WriteBytes(Work.Path() + "hostile.lzh", Hostile);
  }

  static TRun Command(const Strings& Args) {
    std::ostringstream Out;
    std::ostringstream Err;
    TConsole Console(Out, Err, false, true);
    RunCommand(ParseCommandLine(Args).Options, Console);
    return {Out.str(), Err.str(), Console.Failed()};
  }

  std::string Src() const { return Work.Path() + "src/"; }
  std::string Archive() const { return Work.Path() + "arc.lzh"; }
  std::string Target() const { return Work.Path() + "out/"; }

  Strings StoredNames(const std::string& Path) {
    pelkan::TPelkan Reader(nullptr);
    Reader.SetReadExtendedFormats(true);
    Strings Names = EntryNames(Reader, Path).Names;
    std::sort(Names.begin(), Names.end());
    return Names;
  }

  TEntryFacts FactsOf(const std::string& Path, const std::string& Name) {
    pelkan::TPelkan Reader(nullptr);
    Reader.SetReadExtendedFormats(true);
    const TEntryNames Entries = EntryNames(Reader, Path);
    const auto It = std::find(Entries.Names.begin(), Entries.Names.end(), Name);
    EXPECT_NE(It, Entries.Names.end()) << Name;
    return It == Entries.Names.end() ? TEntryFacts{} : Entries.Facts[It - Entries.Names.begin()];
  }

  // The regular files below the target directory.
  Strings Extracted() {
    Strings Files;
    if (!fs::exists(Target())) return Files;
    for (const fs::directory_entry& Entry : fs::recursive_directory_iterator(Target()))
      if (Entry.is_regular_file()) Files.push_back(fs::relative(Entry.path(), Target()).string());
    std::sort(Files.begin(), Files.end());
    return Files;
  }

  TTempDir Work;
};

// x, t and d on the same archive: what each acted on, and the NAME that matched nothing.
TEST_F(CliSelectRun, CommandsActOnTheSelectedEntries) {
  const Strings All = StoredNames(Archive());
  const auto AllBut = [&](const Strings& Gone) {
    Strings Left;
    std::copy_if(All.begin(), All.end(), std::back_inserter(Left), [&](const std::string& Name) {
      return std::find(Gone.begin(), Gone.end(), Name) == Gone.end();
    });
    return Left;
  };
  const struct {
    Strings Args;
    Strings Result;  // x: the files extracted; t: its lines; d: the entries left
    std::string Err;
  } Cases[] = {
      {{"x", "*.txt"}, {"a.txt", "doc/a.txt", "doc/sub/b.txt", "doc/x*y.txt", "doc/xz.txt"}, ""},
      {{"x", "doc/*.txt"}, {"doc/a.txt", "doc/x*y.txt", "doc/xz.txt"}, ""},
      {{"x", "doc/sub"}, {"doc/sub/b.txt"}, ""},
      {{"x", "README"}, {"readme"}, ""},
      {{"t", "B.txt", "readme.md", "nothing"},
       {"tested doc/sub/b.txt", "tested readme.md"},
       "pelkan: nothing: not in archive\n"},
      // A NAME that matches nothing is shown as typed, with "/".
      {{"t", "doc/none/*.txt"}, {}, "pelkan: doc/none/*.txt: not in archive\n"},
      // The component would take xz.txt for x*y.txt, and readme.md for readme.
      {{"d", "doc/x*y.txt"}, AllBut({"doc\\x*y.txt"}), ""},
      {{"d", "readme"}, AllBut({"readme"}), ""},
      {{"d", "doc", "nothing"},
       {"a.txt", "readme", "readme.md"},
       "pelkan: nothing: not in archive\n"},
  };
  const std::string Pristine = ReadTestFile(Archive());
  for (const auto& Case : Cases) {
    WriteTestFile(Archive(), Pristine);
    fs::remove_all(Target());
    const std::string Verb = Case.Args.front();
    Strings Args = {Verb, "-C", Target(), Archive()};
    if (Verb != "x") Args.erase(Args.begin() + 1, Args.begin() + 3);
    Args.insert(Args.end(), Case.Args.begin() + 1, Case.Args.end());
    const TRun Run = Command(Args);
    const std::string Label = ::testing::PrintToString(Case.Args);
    EXPECT_EQ(Run.Err, Case.Err) << Label;
    EXPECT_EQ(Run.Failed, !Case.Err.empty()) << Label;
    if (Verb == "x") {
      EXPECT_EQ(Extracted(), Case.Result) << Label;
    }
    if (Verb == "t") {
      EXPECT_EQ(SortedLines(Run.Out), Case.Result) << Label;
    }
    if (Verb == "d") {
      EXPECT_EQ(StoredNames(Archive()), Case.Result) << Label;
    }
  }
}

// The names reported unsafe are those the library refuses, and no others: t and -j pass
// directories by, a directory that stands for the target directory is passed by as well
// (and never dates it), and a file with no name left is refused.
TEST_F(CliSelectRun, UnsafeNamesAreTheOnesTheLibraryRefuses) {
  const std::string Names = Work.Path() + "names.lzh";
  WriteBytes(Names, WideArchive({{"..\\up\\", "", "-lhd-"},
                                 {".", "", "-lhd-"},
                                 {"C:\\drive\\a.txt", "a"},
                                 {".", "dot"}}));
  const std::string Climbs = "pelkan: ../up/: unsafe stored name, entry skipped\n";
  const std::string Nameless = "pelkan: .: unsafe stored name, entry skipped\n";
  const struct {
    Strings Args;
    std::string Err;
    Strings Files;
  } Cases[] = {
      {{"x", "-C", Target(), Names}, Climbs + Nameless, {"drive/a.txt"}},
      {{"x", "-j", "-C", Target(), Names}, Nameless, {"a.txt"}},
      {{"t", Names}, Nameless, {}},
  };
  for (const auto& Case : Cases) {
    fs::remove_all(Target());
    const TRun Run = Command(Case.Args);
    const std::string Label = ::testing::PrintToString(Case.Args);
    EXPECT_EQ(Run.Err, Case.Err) << Label;
    EXPECT_EQ(Extracted(), Case.Files) << Label;
    struct stat Status {};
    if (::stat(Target().c_str(), &Status) == 0) {
      EXPECT_NE(Status.st_mtime, 1600000000) << Label;  // the time the entries carry
    }
  }
}

// A dry run refuses, as the real run does, an entry whose path passes through a link that an
// earlier entry makes, in an archive and in a segment set alike; a file or directory entry
// that takes the link's place ends that.
TEST_F(CliSelectRun, DryRunSeesTheLinksEarlierEntriesMake) {
  const auto Link = [](const std::string& Name, const std::string& To) {
    return TWideEntry{Name + "|" + To, "", "-lhd-", false, {{0x50, Le(0120777, 2)}}};
  };
  const auto File = [](const std::string& Name) {
    return TWideEntry{Name, "x", "-lh0-", false, {}};
  };
  const auto Directory = [](const std::string& Name) {
    return TWideEntry{Name, "", "-lhd-", false, {{0x50, Le(040755, 2)}}};
  };
  const std::string Linked = Work.Path() + "linked.lzh";
  WriteBytes(Linked, WideArchive({Link("ln", Work.Path()), File("ln\\evil.txt"),
                                  File("ok.txt"), Directory("ln\\"), File("ln\\fine.txt")}));
  const std::string Segments = Work.Path() + "linked-set";
  fs::create_directory(Segments);
  {
    pelkan::TRavlin Ravlin(nullptr);
    Ravlin.SetSegDir(Segments);
    Ravlin.SetSegBaseName("linked");
    Ravlin.SetTempArchivePath(Work.Path());
    Ravlin.SetReadExtendedFormats(true);
    Ravlin.SetArchiveName(Linked);
    // The directory given stands for every segment.
    Ravlin.SetOnSegPrompt([](std::string&, const std::string&, uint16_t) {});
    Ravlin.SegmentArchiveFile(Linked);
  }
  const std::string Out = Target();
  const std::string Refused = "pelkan: ln/evil.txt: path passes through a symbolic link, entry skipped\n";
  const Strings Lines = {"would extract " + Out + "ln -> " + Work.Path(),
                         "would extract " + Out + "ln/", "would extract " + Out + "ln/fine.txt",
                         "would extract " + Out + "ok.txt"};
  for (const Strings& Args : {Strings{"x", "-n", "-C", Out, Linked},
                              Strings{"x", "-n", "--segments", Segments, "-C", Out, "linked"}}) {
    const TRun Run = Command(Args);
    const std::string Label = ::testing::PrintToString(Args);
    EXPECT_EQ(SortedLines(Run.Out), Lines) << Label;
    EXPECT_EQ(Run.Err, Refused) << Label;
    EXPECT_FALSE(fs::exists(Out)) << Label;
  }
  // The real run refuses the same entry.
  EXPECT_EQ(Command({"x", "-C", Out, Linked}).Err, Refused);
  EXPECT_FALSE(fs::exists(Work.Path() + "evil.txt"));
  EXPECT_TRUE(fs::exists(Out + "ln/fine.txt"));
}

TEST_F(CliSelectRun, DryRunShowsTheLinesAndChangesNothing) {
  const std::string Out = Target();
  const std::string New = Work.Path() + "new.lzh";
  const std::string Segments = Work.Path() + "segs";
  fs::create_directory(Segments);
  ASSERT_FALSE(
      Command({"a", "-r", "-p", "--segments", Segments, "-C", Src(), "set", "doc"}).Failed);
  const struct {
    Strings Args;
    Strings Lines;
    std::string Err;
  } Cases[] = {
      {{"a", "-n", "-r", "-p", "-C", Src(), New, "doc"},
       {"would add doc/", "would add doc/a.txt", "would add doc/sub/",
        "would add doc/sub/b.txt", "would add doc/x*y.txt", "would add doc/xz.txt"},
       ""},
      {{"a", "-n", "-C", Src(), Archive(), "readme", "missing.txt"},
       {"would add readme"},
       "pelkan: missing.txt: no such file or directory\n"},
      {{"x", "-n", "-C", Out, Archive(), "doc/sub", "nothing"},
       {"would extract " + Out + "doc/sub/", "would extract " + Out + "doc/sub/b.txt"},
       "pelkan: nothing: not in archive\n"},
      {{"x", "-n", "-C", Out, Work.Path() + "hostile.lzh"},
       {"would extract " + Out + "ok.txt"},
       "pelkan: ../evil.txt: unsafe stored name, entry skipped\n"},
      {{"x", "-n", "--segments", Segments, "-C", Out, "set", "sub"},
       {"would extract " + Out + "doc/sub/", "would extract " + Out + "doc/sub/b.txt"},
       ""},
      {{"d", "-n", Archive(), "doc/x*y.txt", "readme"},
       {"would delete doc/x*y.txt", "would delete readme"},
       ""},
  };
  for (const auto& Case : Cases) {
    const auto Before = Snapshot(Work.Path());
    const TRun Run = Command(Case.Args);
    const std::string Label = ::testing::PrintToString(Case.Args);
    EXPECT_EQ(SortedLines(Run.Out), Case.Lines) << Label;
    EXPECT_EQ(Run.Err, Case.Err) << Label;
    EXPECT_EQ(Run.Failed, !Case.Err.empty()) << Label;
    EXPECT_EQ(Snapshot(Work.Path()), Before) << Label;
  }
  // A file that cannot be read is known beforehand; root reads every file.
  if (::geteuid() != 0) {
    ::chmod((Src() + "readme").c_str(), 0);
    const TRun Run = Command({"a", "-n", "-C", Src(), New, "readme", "readme.md"});
    EXPECT_EQ(Run.Out, "would add readme.md\n");
    EXPECT_EQ(Run.Err, "pelkan: readme: Permission denied\n");
    EXPECT_TRUE(Run.Failed);
    EXPECT_FALSE(fs::exists(New));
  }
}

TEST_F(CliSelectRun, VerboseLinesGiveMethodSizesAndCrc) {
  const TEntryFacts Text = FactsOf(Archive(), "a.txt");
  ASSERT_EQ(Text.OriginalSize, 3000);
  ASSERT_EQ(Text.Method, "lh5");
  const std::string Packed = std::to_string(Text.PackedSize);
  char CRC[8];
  std::snprintf(CRC, sizeof CRC, "%04x", Text.CRC);
  const struct {
    Strings Args;
    std::string Line;
  } Cases[] = {
      {{"x", "-v", "-C", Target(), Archive(), "./a.txt"},
       "extracted " + Target() + "a.txt (3000 bytes, lh5)\n"},
      // Directories have no data to tell of.
      {{"x", "-v", "-C", Target(), Archive(), "doc\\sub\\"},
       "extracted " + Target() + "doc/sub/\nextracted " + Target() +
           "doc/sub/b.txt (1 bytes, lh0)\n"},
      {{"t", "-v", Archive(), "./a.txt"},
       "tested a.txt (3000 bytes, crc " + std::string(CRC) + ")\n"},
      {{"d", "-v", Archive(), "./a.txt"}, "deleted a.txt (lh5, 3000 -> " + Packed + " bytes)\n"},
      {{"d", Archive(), "readme"}, "deleted readme\n"},
  };
  for (const auto& Case : Cases) {
    const TRun Run = Command(Case.Args);
    EXPECT_EQ(Run.Out, Case.Line) << ::testing::PrintToString(Case.Args);
    EXPECT_FALSE(Run.Failed) << Run.Err;
  }

  // What a says is what it stored; a byte that would not pack is stored.
  const std::string New = Work.Path() + "new.lzh";
  const TRun Added = Command({"a", "-v", "-C", Src(), New, "a.txt", "readme"});
  EXPECT_FALSE(Added.Failed) << Added.Err;
  const TEntryFacts Stored = FactsOf(New, "a.txt");
  const std::regex Expected("added a\\.txt \\(lh5, 3000 -> " + std::to_string(Stored.PackedSize) +
                            " bytes, [0-9]+%\\)\nadded readme \\(lh0, 1 -> 1 bytes, 100%\\)\n");
  EXPECT_TRUE(std::regex_match(Added.Out, Expected)) << Added.Out;
}

}  // namespace
