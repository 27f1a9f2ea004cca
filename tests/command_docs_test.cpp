// The manual page and the shell completions of the command agree with what it does: every
// command and option of its help is in them, each command's options are the ones the
// parser takes, and the bash completion completes values, archives and entry names.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/options.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Words = std::set<std::string>;

const std::string Source = std::string(PELKAN_SOURCE_DIR) + "/";
const std::string BashScript = Source + "completions/pelkan.bash";
const std::string ZshScript = Source + "completions/_pelkan";
const std::string ManualPage = Source + "man/pelkan.1";

std::string Quoted(const std::string& Text) {
  std::string Result = "'";
  for (const char C : Text) Result += C == '\'' ? std::string("'\\''") : std::string(1, C);
  return Result + "'";
}

struct TShellResult {
  int Status = -1;
  std::string Output;
};

// Runs a shell command line; standard error is part of the output.
TShellResult Shell(const std::string& Command) {
  TShellResult Result;
  FILE* Pipe = ::popen((Command + " 2>&1").c_str(), "r");
  if (Pipe == nullptr) return Result;
  char Buffer[4096];
  for (size_t Count; (Count = std::fread(Buffer, 1, sizeof Buffer, Pipe)) > 0;)
    Result.Output.append(Buffer, Count);
  const int Status = ::pclose(Pipe);
  Result.Status = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  return Result;
}

bool Installed(const std::string& Program) {
  return Shell("command -v " + Program + " >/dev/null").Status == 0;
}

// The commands and options that --help shows.
struct THelp {
  Words Commands;
  Words Options;
  Words TakingValues;  // "-m METHOD"
};

THelp Help() {
  THelp Result;
  std::istringstream Lines{std::string(pelkan::cli::UsageText())};
  std::string Section;
  static const std::regex Command(R"(^  ([a-z]) )");
  static const std::regex Option(R"(^  (-[^ ]+(?: [^ -][^ ]*)?(?:, -[^ ]+)*)(?:  |$))");
  for (std::string Line; std::getline(Lines, Line);) {
    if (!Line.empty() && Line[0] != ' ') Section = Line;
    std::smatch Match;
    if (Section == "Commands:" && std::regex_search(Line, Match, Command)) {
      Result.Commands.insert(Match[1]);
    } else if (Section == "Options:" && std::regex_search(Line, Match, Option)) {
      std::istringstream Names(Match[1].str());
      for (std::string Name; std::getline(Names, Name, ',');) {
        Name.erase(0, Name.find_first_not_of(' '));
        const size_t Space = Name.find(' ');
        Result.Options.insert(Name.substr(0, Space));
        if (Space != std::string::npos) Result.TakingValues.insert(Name.substr(0, Space));
      }
    }
  }
  return Result;
}

// The tags of the manual page's lists (the line after each .TP), by section, with roff's
// escapes of "-" undone: ".BI \-m " method"" gives "-m", ".BR \-h ", " \-\-help" both.
std::map<std::string, Words> ManualTags() {
  std::map<std::string, Words> Tags;
  std::istringstream Lines(ReadTestFile(ManualPage));
  std::string Section;
  bool Tag = false;
  static const std::regex Dashed(R"((\\-)+[A-Za-z0-9\\-]+)");
  static const std::regex Plain(R"(^\.B ([A-Za-z0-9_]+)$)");
  for (std::string Line; std::getline(Lines, Line);) {
    if (Line.starts_with(".SH ")) Section = Line.substr(4);
    if (Tag) {
      std::smatch Match;
      if (std::regex_search(Line, Match, Plain)) Tags[Section].insert(Match[1]);
      for (auto It = std::sregex_iterator(Line.begin(), Line.end(), Dashed);
           It != std::sregex_iterator(); ++It)
        Tags[Section].insert(std::regex_replace(It->str(), std::regex(R"(\\-)"), "-"));
    }
    Tag = Line == ".TP";
  }
  return Tags;
}

// What the bash completion offers for the command line Typed (the last word is the one
// being completed), run in Dir with the built command as the program.
Words BashCompletions(const std::string& Dir, std::vector<std::string> Typed) {
  Typed.insert(Typed.begin(), PELKAN_CLI_PATH);
  std::string Command = "cd " + Quoted(Dir) + " && bash -c " +
                        Quoted("source \"$0\"; COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); "
                               "_pelkan; printf '%s\\n' \"${COMPREPLY[@]}\"") +
                        " " + Quoted(BashScript);
  for (const std::string& Word : Typed) Command += " " + Quoted(Word);
  const TShellResult Result = Shell(Command);
  EXPECT_EQ(Result.Status, 0) << Result.Output;
  Words Offered;
  std::istringstream Lines(Result.Output);
  for (std::string Line; std::getline(Lines, Line);)
    if (!Line.empty()) Offered.insert(Line);
  return Offered;
}

// The options that the parser takes for Command, tried one by one.
Words OptionsTakenBy(const std::string& Command, const THelp& H, const std::string& Dir) {
  Words Taken;
  for (const std::string& Option : H.Options) {
    std::vector<std::string> Args = {Command, Option};
    if (H.TakingValues.contains(Option)) {
      // A value the option accepts: the first the completion offers, else a number.
      const Words Values = BashCompletions(Dir, {"a", Option, ""});
      Args.push_back(Values.empty() ? "8192" : *Values.begin());
    }
    Args.push_back("arc.lzh");
    if (Command == "a" || Command == "d" || Command == "p") Args.push_back("name");
    try {
      pelkan::cli::ParseCommandLine(Args);
      Taken.insert(Option);
    } catch (const pelkan::cli::TUsageError& E) {
      // Only "does not apply" says no; --segment-size without --segments applies but needs
      // another option.
      if (std::string(E.what()).find("does not apply") == std::string::npos) Taken.insert(Option);
    }
  }
  return Taken;
}

TEST(ManualPage, DocumentsWhatTheHelpShows) {
  const THelp H = Help();
  ASSERT_GE(H.Commands.size(), 7u);
  ASSERT_GE(H.Options.size(), 20u);
  std::map<std::string, Words> Tags = ManualTags();
  EXPECT_EQ(Tags["COMMANDS"], H.Commands);
  EXPECT_EQ(Tags["OPTIONS"], H.Options);
  EXPECT_EQ(Tags["ENVIRONMENT"], (Words{"PELKAN_PASSWORD", "TMPDIR"}));
  EXPECT_EQ(Tags["EXIT STATUS"], (Words{"0", "1", "2", "130"}));
  const std::string Page = ReadTestFile(ManualPage);
  for (const char* Section : {"NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "OPTIONS", "NAMES",
                              "EXIT STATUS", "ENVIRONMENT", "EXAMPLES", "SEE ALSO"})
    EXPECT_NE(Page.find(std::string("\n.SH ") + Section + "\n"), std::string::npos) << Section;
}

TEST(ManualPage, FormatsWithoutWarnings) {
  std::string Check;
  if (Installed("groff"))
    Check = "groff -man -ww -z " + Quoted(ManualPage);
  else if (Installed("man"))
    Check = "man --warnings -l " + Quoted(ManualPage) + " >/dev/null";
  else
    GTEST_SKIP() << "neither groff nor man is installed";
  const TShellResult Result = Shell(Check);
  EXPECT_EQ(Result.Status, 0) << Result.Output;
  EXPECT_EQ(Result.Output, "");
}

// Each command's options in both scripts are the ones the parser takes for it.
TEST(Completion, OffersEachCommandTheOptionsItTakes) {
  ASSERT_TRUE(Installed("bash"));
  EXPECT_EQ(Shell("bash -n " + Quoted(BashScript)).Output, "");
  const THelp H = Help();
  TTempDir Dir;
  EXPECT_EQ(BashCompletions(Dir.Path(), {""}), H.Commands);
  EXPECT_EQ(BashCompletions(Dir.Path(), {"-"}), H.Options);

  const std::string Zsh = ReadTestFile(ZshScript);
  for (const std::string& Command : H.Commands) {
    SCOPED_TRACE(Command);
    const Words Taken = OptionsTakenBy(Command, H, Dir.Path());
    EXPECT_EQ(BashCompletions(Dir.Path(), {Command, "-"}), Taken);
    // Options typed before the command are no different.
    EXPECT_EQ(BashCompletions(Dir.Path(), {"-q", Command, "-"}), Taken);

    std::smatch Match;
    const std::regex Options("\n *" + Command + R"(\) options=\(([^)]*)\) ;;)");
    ASSERT_TRUE(std::regex_search(Zsh, Match, Options));
    std::istringstream Listed(Match[1].str());
    Words ZshOptions = {"-h", "--help", "--version"};  // added for every command
    for (std::string Option; Listed >> Option;) ZshOptions.insert(Option);
    EXPECT_EQ(ZshOptions, Taken);
    EXPECT_NE(Zsh.find("'" + Command + ":"), std::string::npos) << "no description";
  }
  // Every option has its description in the zsh script.
  for (const std::string& Option : H.Options)
    EXPECT_NE(Zsh.find("\n    " + Option + " '"), std::string::npos) << Option;
}

TEST(Completion, CompletesValuesArchivesFilesAndEntries) {
  TTempDir Dir;
  fs::create_directories(Dir.Path() + "src");
  fs::create_directories(Dir.Path() + "sub");
  WriteTestFile(Dir.Path() + "src/a.txt", "a");
  WriteTestFile(Dir.Path() + "readme.txt", "readme");
  WriteTestFile(Dir.Path() + "notes.txt", "notes");
  WriteTestFile(Dir.Path() + "OLD.LHA", "");
  const TShellResult Added = Shell("cd " + Quoted(Dir.Path()) + " && " + PELKAN_CLI_PATH +
                                   " a -q -r -p arc.lzh readme.txt src");
  ASSERT_EQ(Added.Status, 0) << Added.Output;

  struct TCase {
    std::vector<std::string> Typed;
    Words Expected;
  };
  const TCase Cases[] = {
      {{"a", "-m", ""}, {"lh0", "lh1", "lh5", "lh6", "lh7"}},
      {{"a", "-L", ""}, {"0", "1", "2"}},
      {{"x", "-C", ""}, {"src", "sub"}},
      {{"l", "--segments", "s"}, {"src", "sub"}},
      // Archives, the directories that may hold them, and standard input.
      {{"x", ""}, {"-", "OLD.LHA", "arc.lzh", "src", "sub"}},
      {{"t", "-q", "a"}, {"arc.lzh"}},
      {{"a", "arc.lzh", "n"}, {"notes.txt"}},
      // Entry names, directories with "/".
      {{"t", "arc.lzh", ""}, {"readme.txt", "src/", "src/a.txt"}},
      {{"x", "-C", "sub", "arc.lzh", "readme.txt", "src/"}, {"src/", "src/a.txt"}},
      {{"p", "arc.lzh", "r"}, {"readme.txt"}},
      {{"d", "arc.lzh", "z"}, {}},
      {{"x", "missing.lzh", ""}, {}},
      {{"l", "arc.lzh", ""}, {"readme.txt", "src/", "src/a.txt"}},
      {{"v", "arc.lzh", "s"}, {"src/", "src/a.txt"}},
  };
  for (const TCase& C : Cases) {
    std::string Line;
    for (const std::string& Word : C.Typed) Line += Word + " ";
    SCOPED_TRACE(Line);
    EXPECT_EQ(BashCompletions(Dir.Path(), C.Typed), C.Expected);
  }
}

TEST(Completion, ZshScriptParses) {
  if (!Installed("zsh")) GTEST_SKIP() << "zsh is not installed";
  const TShellResult Result = Shell("zsh -n " + Quoted(ZshScript));
  EXPECT_EQ(Result.Status, 0) << Result.Output;
  EXPECT_EQ(Result.Output, "");
}

}  // namespace
