#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/options.h"
#include "cli/terminal.h"
#include "support/archive_builder.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"
#include "support/tree.h"

namespace fs = std::filesystem;
using namespace pelkan::cli;

namespace {

struct TRun {
  std::string Out;
  std::string Err;
  std::string Asked;  // what the terminal showed
  bool Failed = false;
};

// Runs the command in-process. Typed, when given, is what the user types on a terminal.
TRun RunInProcess(const TOptions& Options, const std::optional<std::string>& Typed = std::nullopt) {
  std::ostringstream Out;
  std::ostringstream Err;
  std::ostringstream Asked;
  std::istringstream In(Typed.value_or(""));
  TConsole Console(Out, Err, false, !Options.Quiet);
  TTerminal Terminal;
  if (Typed) Terminal = {&In, &Asked};
  RunCommand(Options, Console, Terminal);
  return {Out.str(), Err.str(), Asked.str(), Console.Failed()};
}

TOptions Extract(const std::string& Archive, const std::string& Directory, TReplace Replace) {
  TOptions Options;
  Options.Command = TCommand::Extract;
  Options.Archive = Archive;
  Options.Directory = Directory;
  Options.Replace = Replace;
  return Options;
}

// Text with every "@" replaced by Directory.
std::string At(const std::string& Text, const std::string& Directory) {
  std::string Result;
  for (const char C : Text) Result += C == '@' ? Directory : std::string(1, C);
  return Result;
}

mode_t ModeOf(const std::string& Path) {
  struct stat St {};
  return ::lstat(Path.c_str(), &St) == 0 ? St.st_mode & 07777 : 0;
}

// A level-2 entry with a Unix mode (and a directory or link for -lhd-).
TWideEntry UnixEntry(const std::string& Name, const std::string& Data, uint16_t Mode) {
  const char* Method = (Mode & 0170000) == 0100000 ? "-lh0-" : "-lhd-";
  return TWideEntry{Name, Data, Method, false, {{0x50, Le(Mode, 2)}}};
}

// The question asked about Target.
std::string Question(const std::string& Target) {
  return Target + " exists. Replace? [y]es, [n]o, [A]ll, [N]one: ";
}

// a.txt and b.txt are there already, c.txt is not. The answers are read in archive order;
// "All" and "None" stand for the files after them too; the end of the input ends the
// command there, as a failure that names the file asked about ("!" stands for it).
TEST(CliReplace, ExistingFilesAreReplacedKeptOrAskedAbout) {
  struct TCase {
    const char* Name;
    TReplace Replace;
    bool Quiet;
    std::optional<std::string> Typed;  // nullopt: no terminal
    std::string A, B, C;               // contents afterwards, "-" for none
    std::string Out;                   // "@" stands for the target directory
    std::string AskedAbout;            // the files asked about, in turn
    std::string Err = "";              // "!" stands for the file the question was about
  };
  const std::string New = "extracted @a.txt\nextracted @b.txt\nextracted @c.txt\n";
  const std::vector<TCase> Cases = {
      {"-f", TReplace::Always, false, std::nullopt, "new a", "new b", "new c", New, ""},
      {"-f on a terminal", TReplace::Always, false, "", "new a", "new b", "new c", New, ""},
      {"-k", TReplace::Never, false, std::nullopt, "old a", "old b", "new c",
       "kept @a.txt\nkept @b.txt\nextracted @c.txt\n", ""},
      {"-k -q", TReplace::Never, true, std::nullopt, "old a", "old b", "new c", "", ""},
      {"-k on a terminal", TReplace::Never, false, "", "old a", "old b", "new c",
       "kept @a.txt\nkept @b.txt\nextracted @c.txt\n", ""},
      {"no terminal", TReplace::Ask, false, std::nullopt, "new a", "new b", "new c", New, ""},
      {"y n", TReplace::Ask, false, "y\nn\n", "new a", "old b", "new c",
       "extracted @a.txt\nkept @b.txt\nextracted @c.txt\n", "ab"},
      {"A", TReplace::Ask, false, "A\n", "new a", "new b", "new c", New, "a"},
      {"N", TReplace::Ask, false, "N\n", "old a", "old b", "new c",
       "kept @a.txt\nkept @b.txt\nextracted @c.txt\n", "a"},
      {"words, and lines that answer nothing", TReplace::Ask, false, " maybe\n\n no \nYES\n",
       "old a", "new b", "new c", "kept @a.txt\nextracted @b.txt\nextracted @c.txt\n", "aaab"},
      {"end of input", TReplace::Ask, false, "", "old a", "old b", "-", "", "a",
       "pelkan: !: no answer (end of input), extraction stopped\n"},
      {"end of input after y", TReplace::Ask, false, "y\n", "new a", "old b", "-",
       "extracted @a.txt\n", "ab", "pelkan: !: no answer (end of input), extraction stopped\n"},
  };
  const TTempDir Dir;
  const std::string Archive = Dir.Path() + "arc.lzh";
  WriteBytes(Archive, BuildArchive({{"a.txt", "new a"}, {"b.txt", "new b"}, {"c.txt", "new c"}}));
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string Out = Dir.Path() + "out/";
    fs::remove_all(Out);
    fs::create_directory(Out);
    WriteTestFile(Out + "a.txt", "old a");
    WriteTestFile(Out + "b.txt", "old b");
    TOptions Options = Extract(Archive, Out, C.Replace);
    Options.Quiet = C.Quiet;

    const TRun R = RunInProcess(Options, C.Typed);
    std::string Asked;
    for (const char File : C.AskedAbout) Asked += Question(Out + File + ".txt");
    const std::string Last = C.AskedAbout.empty() ? "" : Out + C.AskedAbout.back() + ".txt";
    std::string Err;
    for (const char Char : C.Err) Err += Char == '!' ? Last : std::string(1, Char);
    EXPECT_EQ(R.Failed, !Err.empty()) << R.Err;
    EXPECT_EQ(R.Err, Err);
    EXPECT_EQ(R.Out, At(C.Out, Out));
    EXPECT_EQ(R.Asked, Asked);
    EXPECT_EQ(ContentOf(Out + "a.txt"), C.A);
    EXPECT_EQ(ContentOf(Out + "b.txt"), C.B);
    EXPECT_EQ(ContentOf(Out + "c.txt"), C.C);
    // Nothing but the targets: no temporary file stays behind.
    EXPECT_EQ(TreeBelow(Out).size(), C.C == "-" ? 2u : 3u);
  }
}

// A directory there takes a directory entry without a question. Where a file would take a
// directory's place, or a directory a file's, the entry is reported and skipped, even with
// -f; a link is anything else there: replaced or kept, never written through.
TEST(CliReplace, KindsThatDifferAreReportedNotReplaced) {
  struct TCase {
    const char* Name;
    std::function<void(const std::string& Out)> Setup;
    TReplace Replace;
    std::string Out;
    std::string Err;
    std::function<void(const std::string& Out)> Check;
  };
  const TTempDir Dir;
  const std::string Outside = Dir.Path() + "outside.txt";
  const std::vector<TCase> Cases = {
      {"file entry where a directory is",
       [](const std::string& Out) {
         fs::create_directories(Out + "f.txt");
         WriteTestFile(Out + "f.txt/mine", "mine");
       },
       TReplace::Always, "extracted @d/\n", "pelkan: f.txt: cannot write @f.txt: Is a directory\n",
       [](const std::string& Out) { EXPECT_EQ(ContentOf(Out + "f.txt/mine"), "mine"); }},
      {"file entry where an empty directory is",
       [](const std::string& Out) { fs::create_directories(Out + "f.txt"); }, TReplace::Always,
       "extracted @d/\n", "pelkan: f.txt: cannot write @f.txt: Is a directory\n",
       [](const std::string& Out) { EXPECT_TRUE(fs::is_directory(Out + "f.txt")); }},
      {"directory entry where a file is",
       [](const std::string& Out) { WriteTestFile(Out + "d", "mine"); }, TReplace::Always,
       "extracted @f.txt\n", "pelkan: d/: cannot make directory @d: File exists\n",
       [](const std::string& Out) { EXPECT_EQ(ContentOf(Out + "d"), "mine"); }},
      {"directory where a directory is",
       [](const std::string& Out) {
         fs::create_directories(Out + "d");
         WriteTestFile(Out + "d/mine", "mine");
       },
       TReplace::Ask, "extracted @d/\nextracted @f.txt\n", "",
       [](const std::string& Out) { EXPECT_EQ(ContentOf(Out + "d/mine"), "mine"); }},
      {"link where a file goes, -k",
       [&](const std::string& Out) { fs::create_symlink(Outside, Out + "f.txt"); },
       TReplace::Never, "extracted @d/\nkept @f.txt\n", "",
       [&](const std::string& Out) { EXPECT_TRUE(fs::is_symlink(Out + "f.txt")); }},
      {"link where a file goes, -f",
       [&](const std::string& Out) { fs::create_symlink(Outside, Out + "f.txt"); },
       TReplace::Always, "extracted @d/\nextracted @f.txt\n", "",
       [](const std::string& Out) {
         EXPECT_FALSE(fs::is_symlink(Out + "f.txt"));
         EXPECT_EQ(ContentOf(Out + "f.txt"), "file");
       }},
  };
  const std::string Archive = Dir.Path() + "arc.lzh";
  WriteBytes(Archive, WideArchive({UnixEntry("d\\", "", 040755), UnixEntry("f.txt", "file", 0100644)}));
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    WriteTestFile(Outside, "outside");
    const std::string Out = Dir.Path() + "out/";
    fs::remove_all(Out);
    fs::create_directory(Out);
    C.Setup(Out);
    // A terminal with nothing typed: a question would end the command.
    const TRun R = RunInProcess(Extract(Archive, Out, C.Replace), "");
    EXPECT_EQ(R.Asked, "");
    EXPECT_EQ(R.Out, At(C.Out, Out));
    EXPECT_EQ(R.Err, At(C.Err, Out));
    EXPECT_EQ(R.Failed, !C.Err.empty());
    C.Check(Out);
    EXPECT_EQ(ContentOf(Outside), "outside");
  }
}

// An archive with a read-only file and a read-only directory extracts again over what its
// first extraction made: the files are renamed into place and the directory takes them
// before it gets its mode back. As root, the read-only file is what the second extraction
// meets; otherwise the directory too.
TEST(CliReplace, SecondExtractionOverReadOnlyFilesAndDirectories) {
  struct TCase {
    const char* Name;
    TReplace Replace;
    std::string Out;
  };
  const std::string Extracted =
      "extracted @tree/\nextracted @tree/sub/\nextracted @tree/sub/b.txt\nextracted @tree/a.txt\n";
  const std::vector<TCase> Cases = {
      {"-f", TReplace::Always, Extracted},
      {"no terminal", TReplace::Ask, Extracted},
      {"-k", TReplace::Never,
       "extracted @tree/\nextracted @tree/sub/\nkept @tree/sub/b.txt\nkept @tree/a.txt\n"},
  };
  const TTempDir Dir;
  const std::string Archive = Dir.Path() + "arc.lzh";
  WriteBytes(Archive, WideArchive({UnixEntry("tree\\", "", 040755),
                                     UnixEntry("tree\\sub\\", "", 040555),
                                     UnixEntry("tree\\sub\\b.txt", "bee", 0100644),
                                     UnixEntry("tree\\a.txt", "ay", 0100444)}));
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string Out = Dir.Path() + "twice/";
    if (fs::exists(Out)) fs::permissions(Out + "tree/sub", fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(Out);
    const TRun First = RunInProcess(Extract(Archive, Out, TReplace::Ask));
    ASSERT_FALSE(First.Failed) << First.Err;
    for (const char* File : {"tree/a.txt", "tree/sub/b.txt"}) {
      const fs::perms Mode = fs::status(Out + File).permissions();
      fs::permissions(Out + File, fs::perms::owner_write, fs::perm_options::add);
      WriteTestFile(Out + File, "edited");
      fs::permissions(Out + File, Mode);
    }

    const TRun Second = RunInProcess(Extract(Archive, Out, C.Replace));
    EXPECT_FALSE(Second.Failed) << Second.Err;
    EXPECT_EQ(Second.Err, "");
    EXPECT_EQ(Second.Out, At(C.Out, Out));
    const bool Kept = C.Replace == TReplace::Never;
    EXPECT_EQ(ContentOf(Out + "tree/a.txt"), Kept ? "edited" : "ay");
    EXPECT_EQ(ContentOf(Out + "tree/sub/b.txt"), Kept ? "edited" : "bee");
    EXPECT_EQ(ModeOf(Out + "tree/a.txt"), 0444u);
    EXPECT_EQ(ModeOf(Out + "tree/sub/b.txt"), 0644u);
    EXPECT_EQ(ModeOf(Out + "tree/sub"), 0555u);
    EXPECT_EQ(TreeBelow(Out),
              (std::set<std::string>{"tree", "tree/a.txt", "tree/sub", "tree/sub/b.txt"}));
  }
}

// A target that cannot be written is named with the system's reason, never with the name
// of a temporary file. Root writes into a read-only directory all the same.
TEST(CliReplace, UnwritableTargetIsNamedWithTheReason) {
  const TTempDir Dir;
  const std::string Archive = Dir.Path() + "arc.lzh";
  WriteBytes(Archive, BuildArchive({{"locked\\x.txt", "x"}, {"y.txt", "y"}}));
  const std::string Out = Dir.Path() + "out/";
  fs::create_directories(Out + "locked");
  fs::permissions(Out + "locked", fs::perms::owner_read | fs::perms::owner_exec);

  const TRun R = RunInProcess(Extract(Archive, Out, TReplace::Always));
  EXPECT_EQ(ContentOf(Out + "y.txt"), "y");
  if (::geteuid() == 0) {
    EXPECT_FALSE(R.Failed) << R.Err;
    EXPECT_EQ(ContentOf(Out + "locked/x.txt"), "x");
  } else {
    EXPECT_TRUE(R.Failed);
    EXPECT_EQ(R.Err, "pelkan: locked/x.txt: cannot write " + Out +
                         "locked/x.txt: Permission denied\n");
    EXPECT_TRUE(fs::is_empty(Out + "locked"));
  }
}

// -j puts files and links into the target directory itself under their names, makes none
// of the stored directories, and two files of one name meet the replace rules. It works
// with NAMEs and on a segment set.
TEST(CliReplace, JunkPathsExtractsIntoTheTargetDirectory) {
  struct TCase {
    const char* Name;
    TReplace Replace;
    std::vector<std::string> Operands;
    std::string Out;
    std::string A;  // a.txt afterwards
    std::set<std::string> Tree;
  };
  const std::vector<TCase> Cases = {
      {"-f", TReplace::Always, {},
       "extracted @a.txt\nextracted @ln -> a.txt\nextracted @a.txt\nextracted @b.txt\n", "two",
       {"a.txt", "b.txt", "ln"}},
      {"-k", TReplace::Never, {},
       "extracted @a.txt\nextracted @ln -> a.txt\nkept @a.txt\nextracted @b.txt\n", "one",
       {"a.txt", "b.txt", "ln"}},
      {"a NAME", TReplace::Ask, {"d2/a.txt"}, "extracted @a.txt\n", "two", {"a.txt"}},
  };
  const TTempDir Dir;
  const std::string Archive = Dir.Path() + "arc.lzh";
  WriteBytes(Archive, WideArchive({UnixEntry("d1\\", "", 040755),
                                     UnixEntry("d1\\a.txt", "one", 0100644),
                                     UnixEntry("d1\\ln|a.txt", "", 0120777),
                                     UnixEntry("d2\\a.txt", "two", 0100644),
                                     UnixEntry("b.txt", "bee", 0100644)}));
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string Out = Dir.Path() + "flat/";
    fs::remove_all(Out);
    TOptions Options = Extract(Archive, Out, C.Replace);
    Options.JunkPaths = true;
    Options.Operands = C.Operands;
    const TRun R = RunInProcess(Options);
    EXPECT_FALSE(R.Failed) << R.Err;
    EXPECT_EQ(R.Out, At(C.Out, Out));
    EXPECT_EQ(ContentOf(Out + "a.txt"), C.A);
    EXPECT_EQ(TreeBelow(Out), C.Tree);
  }

  // A segment set of the same tree, read with -j.
  fs::create_directories(Dir.Path() + "src/d1");
  fs::create_directories(Dir.Path() + "src/d2");
  fs::create_directories(Dir.Path() + "segs");
  WriteTestFile(Dir.Path() + "src/d1/a.txt", "one");
  WriteTestFile(Dir.Path() + "src/d2/c.txt", "sea");
  TOptions Add;
  Add.Command = TCommand::Add;
  Add.Archive = "set";
  Add.SegmentDir = Dir.Path() + "segs";
  Add.Directory = Dir.Path() + "src";
  Add.Operands = {"d1", "d2"};
  Add.Recurse = true;
  ASSERT_FALSE(RunInProcess(Add).Failed);
  TOptions Set = Extract("set", Dir.Path() + "fromset", TReplace::Ask);
  Set.SegmentDir = Dir.Path() + "segs";
  Set.JunkPaths = true;
  const TRun R = RunInProcess(Set);
  EXPECT_FALSE(R.Failed) << R.Err;
  EXPECT_EQ(TreeBelow(Dir.Path() + "fromset/"), (std::set<std::string>{"a.txt", "c.txt"}));
  EXPECT_EQ(ContentOf(Dir.Path() + "fromset/c.txt"), "sea");
}

}  // namespace
