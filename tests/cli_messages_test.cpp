// The command's messages, run in-process: a file that is no archive, failures that name
// the user's path, the entry and the system's reason, the password question, and what
// "-" as ARCHIVE may not be used for.
#include <gtest/gtest.h>

#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/options.h"
#include "cli/password.h"
#include "cli/terminal.h"
#include "host/exceptions.h"
#include "support/archive_builder.h"
#include "support/file_bytes.h"
#include "support/listing.h"
#include "support/sample_files.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using pelkan::cli::ParseCommandLine;

struct TRun {
  bool Failed = false;
  std::string Out;
  std::string Err;
};

// Sends what is written to std::cout (listings) to Into for as long as it lives.
class TCoutTo {
public:
  explicit TCoutTo(std::ostream& Into) : FSaved(std::cout.rdbuf(Into.rdbuf())) {}
  ~TCoutTo() { std::cout.rdbuf(FSaved); }
  TCoutTo(const TCoutTo&) = delete;
  TCoutTo& operator=(const TCoutTo&) = delete;

private:
  std::streambuf* FSaved;
};

// Runs the command as main() does, with listings, the console's lines and failures captured.
TRun RunInProcess(const std::vector<std::string>& Args) {
  const pelkan::cli::TCommandLine Line = ParseCommandLine(Args);
  std::ostringstream Out;
  std::ostringstream Err;
  pelkan::cli::TConsole Console(Out, Err, false, true);
  const TCoutTo Listing(Out);
  try {
    pelkan::cli::RunCommand(Line.Options, Console);
  } catch (const pelkan::Exception& E) {
    Console.Failure(E.what());
  }
  return {Console.Failed(), Out.str(), Err.str()};
}

std::string Trace(const TRun& R) { return "stdout:\n" + R.Out + "stderr:\n" + R.Err; }

class CliMessages : public ::testing::Test {
protected:
  std::string At(const std::string& Name) const { return Dir.Path() + Name; }
  void Put(const std::string& Name, const std::string& Content) {
    WriteTestFile(At(Name), Content);
  }
  std::string Get(const std::string& Name) const { return ReadTestFile(At(Name)); }
  // An archive of one.txt and two.txt, stored (their bytes as they are).
  void MakeArchive(const std::string& Name) {
    Put("one.txt", Prose(3000, 41));
    Put("two.txt", Prose(3000, 42));
    const TRun Made =
        RunInProcess({"a", "-m", "lh0", "-C", Dir.Path(), At(Name), "one.txt", "two.txt"});
    ASSERT_FALSE(Made.Failed) << Trace(Made);
  }

  TTempDir Dir;
};

// Every command says the same of a file that is not an archive, and leaves it alone.
TEST_F(CliMessages, NotAnArchiveForEveryCommand) {
  MakeArchive("arc.lzh");
  std::string Elf;
  {
    std::ifstream Program(PELKAN_CLI_PATH, std::ios::binary);
    Elf.resize(65536);
    Program.read(Elf.data(), static_cast<std::streamsize>(Elf.size()));
    Elf.resize(static_cast<size_t>(Program.gcount()));
  }
  ASSERT_TRUE(Elf.starts_with("\x7f" "ELF"));
  const std::string Gzip("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\x03\x00\x00\x00\x00\x00\x00\x00"
                         "\x00\x00",
                         20);
  const std::vector<std::pair<std::string, std::string>> Files = {
      {"text", "root:x:0:0:root:/root:/bin/bash\ndaemon:x:1:1::/usr/sbin:/bin/sh\n"},
      {"empty", ""},
      {"noise", Noise(5000, 1)},
      {"elf", Elf},
      {"gzip", Gzip},
      // A font, a video or a disk image begins with 0, like the end byte.
      {"font", std::string("\0\1\0\0\0\x12\1\0\0\4", 10) + Noise(3000, 2)},
      {"zeros", std::string(8192, '\0')},
      {"end bytes", std::string(2, '\0')},
  };
  for (const auto& [Name, Content] : Files) {
    const std::string Path = At(Name);
    Put(Name, Content);
    const std::vector<std::vector<std::string>> Commands = {
        {"l", Path},
        {"l", "--tsv", Path},
        {"v", Path},
        {"t", Path},
        {"x", "-C", At("out"), Path},
        {"p", Path, "one.txt"},
        {"d", Path, "one.txt"},
        {"a", Path, At("one.txt")},
    };
    for (const std::vector<std::string>& Args : Commands) {
      // An empty file holds nothing to lose: a makes an archive of it (below).
      if (Name == "empty" && Args[0] == "a") continue;
      SCOPED_TRACE(Name + ": " + Args[0]);
      const TRun R = RunInProcess(Args);
      EXPECT_TRUE(R.Failed);
      EXPECT_EQ(R.Err, "pelkan: " + Path + ": not an LHA archive\n");
      EXPECT_EQ(R.Out, "");
      EXPECT_EQ(Get(Name), Content);
    }
  }
  EXPECT_FALSE(fs::exists(At("out")));
  const TRun Filled = RunInProcess({"a", "-C", Dir.Path(), At("empty"), "one.txt"});
  EXPECT_FALSE(Filled.Failed) << Trace(Filled);
  const TRun Tested = RunInProcess({"t", At("empty")});
  EXPECT_EQ(Tested.Out, "tested one.txt\n") << Trace(Tested);
}

// An archive damaged in or after its first header keeps the failure that says what is wrong;
// what comes before the damage is still done.
TEST_F(CliMessages, DamagedArchiveIsNoNonArchive) {
  MakeArchive("arc.lzh");
  const std::string Bytes = Get("arc.lzh");
  // The time in the second header, which its header CRC covers.
  const pelkan::TPelkanFileInfo First = ListingOf(At("arc.lzh"), true).at(0).second;
  std::string BadHeader = Bytes;
  BadHeader.at(static_cast<size_t>(First.DataPosition + First.PackedSize + 15)) ^= 0x55;
  struct TCase {
    const char* Name;
    std::string Content;
    std::string Out;
    std::string Err;  // the start of the failure
  };
  const std::vector<TCase> Cases = {
      {"cut in the first header", Bytes.substr(0, 12), "", "pelkan: archive is truncated"},
      {"cut in the second entry", Bytes.substr(0, Bytes.size() - 100), "tested one.txt\n",
       "pelkan: archive is truncated: two.txt"},
      {"damaged second header", BadHeader, "tested one.txt\n", "pelkan: bad header CRC"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    Put("damaged.lzh", C.Content);
    const TRun R = RunInProcess({"t", At("damaged.lzh")});
    EXPECT_TRUE(R.Failed);
    EXPECT_EQ(R.Out, C.Out);
    EXPECT_TRUE(R.Err.starts_with(C.Err)) << R.Err;
    EXPECT_EQ(R.Err.find("not an LHA archive"), std::string::npos) << R.Err;
  }
}

// A failure names the path the user gave (and the entry, for an entry) with the system's
// reason, never a temporary file; what could be done is done. Where only file modes stand
// in the way, root passes.
TEST_F(CliMessages, FailuresNameThePathAndTheReason) {
  MakeArchive("arc.lzh");
  const bool Root = ::geteuid() == 0;
  fs::create_directories(At("locked"));
  fs::create_directories(At("clash/one.txt"));
  Put("locked.lzh", Get("arc.lzh"));
  Put("readonly.lzh", Get("arc.lzh"));
  Put("unreadable.lzh", Get("arc.lzh"));
  fs::permissions(At("locked"), fs::perms::owner_read | fs::perms::owner_exec);
  fs::permissions(At("readonly.lzh"), fs::perms::owner_read);
  fs::permissions(At("unreadable.lzh"), fs::perms::owner_write);
  const std::string Denied = ": Permission denied\n";
  const std::string Missing = ": No such file or directory\n";

  struct TCase {
    const char* Name;
    std::vector<std::string> Args;
    std::string Err;
    bool ModesOnly;  // root is not stopped
  };
  const std::vector<TCase> Cases = {
      {"a into a locked directory", {"a", At("locked/new.lzh"), At("one.txt")},
       "pelkan: " + At("locked/new.lzh") + Denied, true},
      {"a into a missing directory", {"a", At("nowhere/new.lzh"), At("one.txt")},
       "pelkan: " + At("nowhere/new.lzh") + Missing, false},
      {"a to a read-only archive", {"a", At("readonly.lzh"), At("one.txt")},
       "pelkan: " + At("readonly.lzh") + Denied, false},
      {"d from a read-only archive", {"d", At("readonly.lzh"), "one.txt"},
       "pelkan: " + At("readonly.lzh") + Denied, false},
      {"l of an unreadable archive", {"l", "--tsv", At("unreadable.lzh")},
       "pelkan: " + At("unreadable.lzh") + Denied, true},
      {"a of an unreadable file",
       {"a", "-C", Dir.Path(), At("new.lzh"), "unreadable.lzh", "one.txt"},
       "pelkan: unreadable.lzh" + Denied, true},
      {"x into a locked directory", {"x", "-C", At("locked"), At("arc.lzh")},
       "pelkan: one.txt: cannot write " + At("locked/one.txt") + Denied +
           "pelkan: two.txt: cannot write " + At("locked/two.txt") + Denied,
       true},
      {"x below a locked directory", {"x", "-C", At("locked/sub"), At("arc.lzh")},
       "pelkan: one.txt: cannot write " + At("locked/sub/one.txt") + Denied +
           "pelkan: two.txt: cannot write " + At("locked/sub/two.txt") + Denied,
       true},
      {"x where a directory is", {"x", "-C", At("clash"), At("arc.lzh")},
       "pelkan: one.txt: cannot write " + At("clash/one.txt") + ": Is a directory\n", false},
      {"x of a directory", {"x", At("clash")}, "pelkan: " + At("clash") + ": Is a directory\n",
       false},
      {"t of a missing archive", {"t", At("missing.lzh")},
       "pelkan: " + At("missing.lzh") + Missing, false},
      {"d of a missing archive", {"d", At("missing.lzh"), "one.txt"},
       "pelkan: " + At("missing.lzh") + Missing, false},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    const TRun R = RunInProcess(C.Args);
    if (Root && C.ModesOnly) {
      EXPECT_FALSE(R.Failed) << Trace(R);
    } else {
      EXPECT_TRUE(R.Failed);
      EXPECT_EQ(R.Err, C.Err);
    }
  }
  // Damage after an entry that failed hides neither failure.
  std::string Damaged = Get("arc.lzh");
  const pelkan::TPelkanFileInfo First = ListingOf(At("arc.lzh"), true).at(0).second;
  Damaged.at(static_cast<size_t>(First.DataPosition + First.PackedSize + 15)) ^= 0x55;
  Put("damaged.lzh", Damaged);
  const TRun R = RunInProcess({"x", "-C", At("locked"), At("damaged.lzh")});
  EXPECT_TRUE(R.Failed);
  EXPECT_TRUE(R.Err.starts_with("pelkan: bad header CRC in archive, ")) << R.Err;
  if (Root)
    EXPECT_EQ(Get("locked/one.txt"), Prose(3000, 41));
  else
    EXPECT_TRUE(R.Err.ends_with("\npelkan: one.txt: cannot write " + At("locked/one.txt") + Denied))
        << R.Err;

  // Next to the failures, what could be done was done, and the archives are as they were.
  EXPECT_EQ(Get("clash/two.txt"), Prose(3000, 42));
  EXPECT_EQ(ListingOf(At("new.lzh"), true).size(), Root ? 2u : 1u);
  EXPECT_EQ(Get("readonly.lzh"), Get("arc.lzh"));
  EXPECT_FALSE(fs::exists(At("nowhere")));
}

// The question goes out once, the answer is the line typed; no line, no password.
// A name longer than the system takes is no unexplained failure: the reason is the name's
// length, for a directory part and for a file name alike.
TEST_F(CliMessages, OverLongNamesSayWhy) {
  const std::string Long(300, 'n');
  const std::string Data = "data";
  Put("long.lzh", AsString(BuildArchive({{Long + "\\x.txt", Data, "-lh0-", 1},
                                          {"d\\" + Long + ".txt", Data, "-lh0-", 2}})));
  fs::create_directories(At("out"));
  const TRun R = RunInProcess({"x", "-C", At("out"), At("long.lzh")});
  EXPECT_TRUE(R.Failed);
  EXPECT_EQ(R.Err, "pelkan: " + Long + "/x.txt: cannot write " + At("out/" + Long + "/x.txt") +
                       ": File name too long\n" + "pelkan: d/" + Long + ".txt: cannot write " +
                       At("out/d/" + Long + ".txt") + ": File name too long\n");
}

TEST_F(CliMessages, PasswordIsReadFromTheGivenStreams) {
  struct TCase {
    std::string Typed;
    std::optional<std::string> Password;
    std::string Shown;
  };
  const std::vector<TCase> Cases = {
      {"secret\nnext line\n", "secret", "Password: "},
      {"with spaces \n", "with spaces ", "Password: "},
      {"\n", "", "Password: "},
      {"", std::nullopt, "Password: \n"},
  };
  for (const TCase& C : Cases) {
    std::istringstream In(C.Typed);
    std::ostringstream Out;
    EXPECT_EQ(pelkan::cli::ReadPassword(In, Out, -1), C.Password) << C.Typed;
    EXPECT_EQ(Out.str(), C.Shown) << C.Typed;
  }

  // On a terminal, echo is off only while the answer is read, whether one comes or not.
  int Master = -1;
  int Slave = -1;
  ASSERT_EQ(::openpty(&Master, &Slave, nullptr, nullptr, nullptr), 0);
  termios Before{};
  ASSERT_EQ(::tcgetattr(Slave, &Before), 0);
  ASSERT_NE(Before.c_lflag & ECHO, 0u);
  for (const std::string Typed : {"typed\n", ""}) {
    std::istringstream In(Typed);
    std::ostringstream Out;
    EXPECT_EQ(pelkan::cli::ReadPassword(In, Out, Slave).has_value(), !Typed.empty());
    termios After{};
    ASSERT_EQ(::tcgetattr(Slave, &After), 0);
    EXPECT_EQ(After.c_lflag, Before.c_lflag) << Typed;
  }
  ::close(Slave);
  ::close(Master);
}

// "-" reads the archive for l, v, t, x and p and writes a new one for a; the rest is a
// usage error. "./-" is a file like any other.
TEST_F(CliMessages, StandardStreamsInTheCommandLine) {
  const std::vector<std::vector<std::string>> Accepted = {
      {"l", "-"},      {"v", "-"},           {"t", "-"},         {"x", "-C", "out", "-"},
      {"p", "-", "a"}, {"a", "-", "f.txt"}, {"d", "./-", "a"}, {"a", "-D", "./-", "f.txt"},
  };
  for (const std::vector<std::string>& Args : Accepted)
    EXPECT_NO_THROW(ParseCommandLine(Args)) << Args[0] << ' ' << Args[1];
  const std::vector<std::vector<std::string>> Refused = {
      {"d", "-", "a"},
      {"a", "-D", "-", "f.txt"},
      {"a", "--segments", "s", "-", "f.txt"},
      {"x", "--segments", "s", "-"},
  };
  for (const std::vector<std::string>& Args : Refused)
    EXPECT_THROW(ParseCommandLine(Args), pelkan::cli::TUsageError) << Args[0] << ' ' << Args[1];
}

}  // namespace
