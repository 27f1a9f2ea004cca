// The pelkan command, run as a user runs it: a separate process in a temporary working
// directory, with standard output and error captured and standard input empty.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "host/stream.h"
#include "host/text.h"
#include "pelkan/component.h"
#include "pelkan/engine/engine.h"
#include "support/archive_builder.h"
#include "support/file_bytes.h"
#include "support/listing.h"
#include "support/ravlin_fixture.h"
#include "support/sample_files.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "support/tree.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;


struct TResult {
  int Status = -1;
  std::string Out;
  std::string Err;
};


std::string Hex4(uint16_t Value) {
  char Buffer[8];
  std::snprintf(Buffer, sizeof Buffer, "%04x", Value);
  return Buffer;
}

std::vector<std::vector<std::string>> TsvRows(const std::string& Out) {
  std::vector<std::vector<std::string>> Rows;
  std::istringstream Lines(Out);
  std::string Line;
  while (std::getline(Lines, Line)) {
    // Empty fields count, the last one too.
    std::vector<std::string> Fields;
    for (size_t Start = 0;;) {
      const size_t Tab = Line.find('\t', Start);
      Fields.push_back(Line.substr(Start, Tab - Start));
      if (Tab == std::string::npos) break;
      Start = Tab + 1;
    }
    Rows.push_back(Fields);
  }
  return Rows;
}

std::vector<std::string> SortedNames(const std::string& TsvOut) {
  std::vector<std::string> Names;
  for (const auto& Row : TsvRows(TsvOut)) Names.push_back(Row.at(0));
  std::sort(Names.begin(), Names.end());
  return Names;
}

// Nothing that a terminal would take as a control: only printable bytes, UTF-8, tabs and
// line feeds.
bool TerminalSafe(const std::string& Text) {
  return std::none_of(Text.begin(), Text.end(), [](char C) {
    const auto Byte = static_cast<unsigned char>(C);
    return (Byte < 0x20 && Byte != '\n' && Byte != '\t') || Byte == 0x7F;
  });
}

// The argument and environment vectors of one run, ready for execve (made before fork).
class TExecArgs {
public:
  TExecArgs(const std::vector<std::string>& Args, const std::vector<std::string>& Env) {
    FArgs = {PELKAN_CLI_PATH};
    FArgs.insert(FArgs.end(), Args.begin(), Args.end());
    // Env's variables replace those of the same names; PELKAN_PASSWORD comes only from Env.
    const auto Replaced = [&](const std::string& Var) {
      const std::string Name = Var.substr(0, Var.find('=') + 1);
      return Name == "PELKAN_PASSWORD=" ||
             std::any_of(Env.begin(), Env.end(),
                         [&](const std::string& New) { return New.starts_with(Name); });
    };
    for (char** Var = environ; *Var != nullptr; ++Var)
      if (!Replaced(*Var)) FEnv.emplace_back(*Var);
    FEnv.insert(FEnv.end(), Env.begin(), Env.end());
    for (std::string& Arg : FArgs) FArgPointers.push_back(Arg.data());
    FArgPointers.push_back(nullptr);
    for (std::string& Var : FEnv) FEnvPointers.push_back(Var.data());
    FEnvPointers.push_back(nullptr);
  }
  [[noreturn]] void Exec() const {
    // A command that hangs is ended (the alarm outlives execve) rather than the suite.
    ::alarm(120);
    ::execve(FArgPointers[0], FArgPointers.data(), FEnvPointers.data());
    ::_exit(127);
  }

private:
  std::vector<std::string> FArgs;
  std::vector<std::string> FEnv;
  std::vector<char*> FArgPointers;
  std::vector<char*> FEnvPointers;
};

// Every file below Root, relative to it, sorted; directories are left out.
// An archive of Small, then Size zero bytes stored as zeros.bin: the zeros are a hole, so
// the file takes no room however large it is (and their CRC-16 is 0). Size is below 4 GiB,
// which the 32-bit size fields hold as unsigned values.
void WriteSparseArchive(const std::string& Path, const std::string& Small, int64_t Size) {
  pelkan::TFileStream Archive(Path, pelkan::fmCreate);
  AppendEntry(Archive, {"small.txt", Small});
  pelkan::TPelkan Writer(nullptr);
  pelkan::TPelkanFileHeader Header;
  std::memcpy(Header.Method.data(), "-lh0-", 5);
  Header.PackedSize = static_cast<int32_t>(static_cast<uint32_t>(Size));
  Header.OriginalSize = static_cast<int32_t>(static_cast<uint32_t>(Size));
  Header.FileDate = 0x5A21;
  Writer.PutFileHeader(Archive, Header, "zeros.bin", 0);
  Archive.SetSize(Archive.Position() + Size);
  Archive.Seek(0, pelkan::TSeekOrigin::soEnd);
  pelkan::TPelkan::WriteArchiveEnd(Archive);
}

int ExitStatus(pid_t Child) {
  int Status = 0;
  if (Child > 0 && ::waitpid(Child, &Status, 0) == Child && WIFEXITED(Status))
    return WEXITSTATUS(Status);
  return -1;
}

class Cli : public ::testing::Test {
protected:
  // Runs pelkan in the working directory; PELKAN_PASSWORD comes only from Env.
  TResult Run(const std::vector<std::string>& Args, const std::vector<std::string>& Env = {}) {
    return RunFrom(-1, Args, Env);
  }

  // As Run, with Input on standard input through a pipe, which cannot seek.
  TResult RunPiped(const std::string& Input, const std::vector<std::string>& Args,
                   const std::vector<std::string>& Env = {}) {
    int Pipe[2];
    if (::pipe(Pipe) != 0) {
      ADD_FAILURE() << "no pipe";
      return {};
    }
    // A process of its own writes: the command may stop reading, and a closed pipe must
    // not end the suite.
    const pid_t Writer = ::fork();
    if (Writer == 0) {
      ::close(Pipe[0]);
      for (size_t Done = 0; Done < Input.size();) {
        const ssize_t Count = ::write(Pipe[1], Input.data() + Done, Input.size() - Done);
        if (Count <= 0) ::_exit(1);
        Done += static_cast<size_t>(Count);
      }
      ::_exit(0);
    }
    ::close(Pipe[1]);
    TResult Result = RunFrom(Pipe[0], Args, Env);
    ::close(Pipe[0]);
    ExitStatus(Writer);
    return Result;
  }

  // Runs pelkan with the descriptor Input as standard input (-1: /dev/null).
  TResult RunFrom(int Input, const std::vector<std::string>& Args,
                  const std::vector<std::string>& Env) {
    const TExecArgs Exec(Args, Env);
    const std::string OutPath = Capture.Path() + "out";
    const std::string ErrPath = Capture.Path() + "err";

    const pid_t Child = ::fork();
    if (Child == 0) {
      const int In = Input >= 0 ? Input : ::open("/dev/null", O_RDONLY);
      const int Out = ::open(OutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int Err = ::open(ErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (In < 0 || Out < 0 || Err < 0 || ::dup2(In, 0) < 0 || ::dup2(Out, 1) < 0 ||
          ::dup2(Err, 2) < 0 || ::chdir(Work.Path().c_str()) != 0)
        ::_exit(126);
      Exec.Exec();
    }
    TResult Result;
    Result.Status = ExitStatus(Child);
    Result.Out = ReadTestFile(OutPath);
    Result.Err = ReadTestFile(ErrPath);
    return Result;
  }

  // Runs pelkan on a terminal of its own, with Input typed ahead, or typed once the terminal
  // showed Prompt; Out is everything the terminal showed (standard output and error alike).
  TResult RunOnTerminal(const std::vector<std::string>& Args, const std::string& Input,
                        const std::string& Prompt = "") {
    const TExecArgs Exec(Args, {});
    int Master = -1;
    int Slave = -1;
    TResult Result;
    if (::openpty(&Master, &Slave, nullptr, nullptr, nullptr) != 0) {
      ADD_FAILURE() << "no pseudo-terminal";
      return Result;
    }
    const pid_t Child = ::fork();
    if (Child == 0) {
      if (::setsid() < 0 || ::ioctl(Slave, TIOCSCTTY, 0) < 0 || ::dup2(Slave, 0) < 0 ||
          ::dup2(Slave, 1) < 0 || ::dup2(Slave, 2) < 0 || ::chdir(Work.Path().c_str()) != 0)
        ::_exit(126);
      Exec.Exec();
    }
    ::close(Slave);
    char Buffer[4096];
    while (!Prompt.empty() && Result.Out.find(Prompt) == std::string::npos) {
      const ssize_t Count = ::read(Master, Buffer, sizeof Buffer);
      if (Count <= 0) break;
      Result.Out.append(Buffer, Count);
    }
    if (::write(Master, Input.data(), Input.size()) != static_cast<ssize_t>(Input.size()))
      ADD_FAILURE() << "input not typed";
    // Reading ends with EIO once the command has closed the terminal.
    for (ssize_t Count; (Count = ::read(Master, Buffer, sizeof Buffer)) > 0;)
      Result.Out.append(Buffer, Count);
    ::close(Master);
    Result.Status = ExitStatus(Child);
    return Result;
  }

  // Runs pelkan in the background with $TMPDIR at Work/tmp (and Input as standard input
  // when given), waits (a bounded while) until Started says the operation is under way,
  // sends Signal and returns the exit status: -1 when the command did not exit by itself,
  // -2 when it ended before it was signalled.
  int RunInterrupted(const std::vector<std::string>& Args, int Signal,
                     const std::function<bool()>& Started, int Input = -1) {
    const TExecArgs Exec(Args, {"TMPDIR=" + Work.Path() + "tmp"});
    const std::string OutPath = Capture.Path() + "out";
    const pid_t Child = ::fork();
    if (Child == 0) {
      const int In = Input >= 0 ? Input : ::open("/dev/null", O_RDONLY);
      const int Out = ::open(OutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (In < 0 || Out < 0 || ::dup2(In, 0) < 0 || ::dup2(Out, 1) < 0 || ::dup2(Out, 2) < 0 ||
          ::chdir(Work.Path().c_str()) != 0)
        ::_exit(126);
      Exec.Exec();
    }
    for (int Poll = 0; Poll < 60000 && !Started(); ++Poll) {
      int Status = 0;
      if (::waitpid(Child, &Status, WNOHANG) == Child) return -2;
      ::usleep(1000);
    }
    ::kill(Child, Signal);
    return ExitStatus(Child);
  }

  void Put(const std::string& RelativePath, const std::string& Content) {
    fs::create_directories(fs::path(Work.Path() + RelativePath).parent_path());
    WriteTestFile(Work.Path() + RelativePath, Content);
  }
  std::string Get(const std::string& RelativePath) {
    return ReadTestFile(Work.Path() + RelativePath);
  }
  bool Exists(const std::string& RelativePath) { return fs::exists(Work.Path() + RelativePath); }
  // Entry Index of an archive in Work, as the command reads it.
  pelkan::TPelkanFileInfo EntryOf(const std::string& Archive, size_t Index) {
    return ListingOf(Work.Path() + Archive, true).at(Index).second;
  }
  // Damages the byte at Offset of Archive in Work, or of a copy made as Copy.
  void FlipByte(const std::string& Archive, int64_t Offset, uint8_t Mask,
                const std::string& Copy = "") {
    std::string Bytes = Get(Archive);
    char& Byte = Bytes.at(static_cast<size_t>(Offset));
    Byte = static_cast<char>(Byte ^ Mask);
    WriteTestFile(Work.Path() + (Copy.empty() ? Archive : Copy), Bytes);
  }

  TTempDir Work;
  TTempDir Capture;
};

std::string Trace(const TResult& R) {
  return "status " + std::to_string(R.Status) + "\nstdout:\n" + R.Out + "stderr:\n" + R.Err;
}

// One file of the round-trip tree: where it lies below the working directory.
struct TTreeFile {
  std::string Path;
  std::string Data;
};

std::vector<TTreeFile> Tree() {
  return {{"src/text.txt", Prose(40000, 1)},
          {"src/empty.dat", ""},
          {"src/sub/noise.bin", Noise(5000, 2)},
          {"src/sub/deep/notes.md", Prose(3000, 3)}};
}

struct TRoundTripCase {
  const char* Method;
  const char* Level;
  const char* Password;
};

void PrintTo(const TRoundTripCase& C, std::ostream* Out) {
  *Out << "-m " << C.Method << " -L " << C.Level << (*C.Password != '\0' ? " -P ..." : "");
}

std::string CaseName(const ::testing::TestParamInfo<TRoundTripCase>& Info) {
  return std::string(Info.param.Method) + "_level" + Info.param.Level +
         (*Info.param.Password != '\0' ? "_password" : "");
}

class CliRoundTrip : public Cli, public ::testing::WithParamInterface<TRoundTripCase> {};

}  // namespace

// A tree added with -r -p comes back through every command: both listings describe it
// exactly, t and x succeed, p prints an entry byte for byte, d removes one. At level 2 its
// directories are entries too.
TEST_P(CliRoundTrip, AddListTestExtractPrintDelete) {
  const TRoundTripCase& C = GetParam();
  const std::string Password = C.Password;
  const bool LevelZero = std::string(C.Level) == "0";
  std::vector<std::string> Directories;
  if (std::string(C.Level) == "2") Directories = {"src/", "src/sub/", "src/sub/deep/"};
  const size_t Entries = Tree().size() + Directories.size();
  for (const TTreeFile& File : Tree()) Put(File.Path, File.Data);

  std::vector<std::string> Add = {"a", "-m", C.Method, "-L", C.Level, "-r", "-p", "arc.lzh", "src"};
  if (!Password.empty()) Add.insert(Add.begin() + 1, {"-P", Password});
  const TResult Added = Run(Add);
  ASSERT_EQ(Added.Status, 0) << Trace(Added);
  // No progress bar when standard error is not a terminal; a password is said to protect
  // nothing.
  EXPECT_EQ(Added.Err, Password.empty() ? ""
                                        : "pelkan: warning: a password only scrambles the data, "
                                          "which protects nothing, and other archivers cannot "
                                          "read an archive so written\n");
  EXPECT_EQ(std::count(Added.Out.begin(), Added.Out.end(), '\n'), Entries) << Added.Out;

  // The password goes to t, x and p through the environment.
  const std::vector<std::string> Env = {"PELKAN_PASSWORD=" + Password};
  const TResult Tsv = Run({"l", "--tsv", "arc.lzh"});
  ASSERT_EQ(Tsv.Status, 0) << Trace(Tsv);
  const auto Rows = TsvRows(Tsv.Out);
  ASSERT_EQ(Rows.size(), Entries) << Tsv.Out;
  for (const std::string& Directory : Directories) {
    const auto Row = std::find_if(Rows.begin(), Rows.end(),
                                  [&](const auto& R) { return R.at(0) == Directory; });
    ASSERT_NE(Row, Rows.end()) << Directory << " missing from\n" << Tsv.Out;
    EXPECT_EQ((*Row)[3], "-lhd-");
    EXPECT_EQ((*Row)[8], "directory");
  }
  const std::regex DateTime(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})");
  for (const TTreeFile& File : Tree()) {
    // Shown with "/" between directories.
    const std::string Stored = LevelZero ? pelkan::UpperCase(File.Path) : File.Path;
    const auto Row =
        std::find_if(Rows.begin(), Rows.end(), [&](const auto& R) { return R.at(0) == Stored; });
    ASSERT_NE(Row, Rows.end()) << Stored << " missing from\n" << Tsv.Out;
    ASSERT_EQ(Row->size(), 12u);
    EXPECT_EQ((*Row)[1], std::to_string(File.Data.size()));
    EXPECT_LE(std::stoul((*Row)[2]), File.Data.size());
    // Noise does not pack and is stored; text packs with the method asked for.
    if (std::string(C.Method) == "lh0" || File.Path.ends_with(".bin")) {
      EXPECT_EQ((*Row)[3], "-lh0-");
    } else if (File.Path.ends_with(".txt")) {
      EXPECT_EQ((*Row)[3], "-" + std::string(C.Method) + "-");
    }
    EXPECT_EQ((*Row)[4], Hex4(pelkan::CRC16(File.Data.data(), File.Data.size())));
    EXPECT_TRUE(std::regex_match((*Row)[5], DateTime)) << (*Row)[5];
    EXPECT_EQ((*Row)[6], "20");
    EXPECT_EQ((*Row)[7], C.Level);
    EXPECT_EQ((*Row)[8], "file");
    EXPECT_EQ((*Row)[9], "");
  }

  const TResult Table = Run({"l", "arc.lzh"});
  ASSERT_EQ(Table.Status, 0) << Trace(Table);
  EXPECT_TRUE(Table.Out.starts_with("Attr ")) << Table.Out;
  EXPECT_NE(Table.Out.find(" " + std::to_string(Entries) + " entries\n"), std::string::npos)
      << Table.Out;
  EXPECT_NE(Table.Out.find(LevelZero ? "SRC/SUB/DEEP/NOTES.MD" : "src/sub/deep/notes.md"),
            std::string::npos);
  EXPECT_NE(Table.Out.find(Password.empty() ? "-lh0-  " : "-lh0-* "), std::string::npos);

  const TResult Tested = Run({"t", "arc.lzh"}, Env);
  EXPECT_EQ(Tested.Status, 0) << Trace(Tested);
  EXPECT_EQ(std::count(Tested.Out.begin(), Tested.Out.end(), '\n'), 4) << Tested.Out;

  const TResult Extracted = Run({"x", "-C", "out", "arc.lzh"}, Env);
  ASSERT_EQ(Extracted.Status, 0) << Trace(Extracted);
  for (const TTreeFile& File : Tree())
    EXPECT_EQ(Get("out/" + (LevelZero ? pelkan::UpperCase(File.Path) : File.Path)), File.Data)
        << File.Path;

  // p finds the entry whatever the case of the name given.
  const TResult Printed = Run({"p", "arc.lzh", "src/text.txt"}, Env);
  EXPECT_EQ(Printed.Status, 0) << Trace(Printed);
  EXPECT_TRUE(Printed.Out == Tree()[0].Data) << "printed " << Printed.Out.size() << " bytes";

  const TResult Deleted = Run({"d", "arc.lzh", "src\\sub\\noise.bin"});
  EXPECT_EQ(Deleted.Status, 0) << Trace(Deleted);
  EXPECT_EQ(TsvRows(Run({"l", "--tsv", "arc.lzh"}).Out).size(), Entries - 1);
}

INSTANTIATE_TEST_SUITE_P(
    , CliRoundTrip,
    ::testing::Values(TRoundTripCase{"lh0", "0", ""}, TRoundTripCase{"lh0", "1", "pw"},
                      TRoundTripCase{"lh1", "0", "secret"}, TRoundTripCase{"lh1", "1", ""},
                      TRoundTripCase{"lh5", "0", ""}, TRoundTripCase{"lh5", "1", "secret"},
                      TRoundTripCase{"lh0", "2", ""}, TRoundTripCase{"lh5", "2", "secret"},
                      TRoundTripCase{"lh6", "2", ""}, TRoundTripCase{"lh7", "2", "pw"}),
    CaseName);

// Without -r a directory is refused; -r searches it (names that begin with a dot too, as
// hidden entries), a pattern recurses too; paths are kept relative to -C or the working
// directory, with -p or without; a search never takes in the archive being written.
TEST_F(Cli, RecursionAndStoredPaths) {
  Put("src/a.txt", "a");
  Put("src/sub/b.txt", "bb");
  Put("src/sub/c.dat", "ccc");
  Put("src/.hidden", "h");
  Put("src/.git/config", "g");

  const TResult Refused = Run({"a", "one.lzh", "src"});
  EXPECT_EQ(Refused.Status, 1) << Trace(Refused);
  EXPECT_NE(Refused.Err.find("src: is a directory"), std::string::npos) << Refused.Err;
  EXPECT_FALSE(Exists("one.lzh"));

  struct TCase {
    std::vector<std::string> Args;
    std::vector<std::string> Names;
  };
  const std::vector<TCase> Cases = {
      // The directories are entries too (at level 2, the default).
      {{"-r", "src"},
       {"src/", "src/.git/", "src/.git/config", "src/.hidden", "src/a.txt",
        "src/sub/", "src/sub/b.txt", "src/sub/c.dat"}},
      {{"-r", "src/*.txt"}, {"src/a.txt", "src/sub/b.txt"}},
      {{"src/sub/*.dat"}, {"src/sub/c.dat"}},
      {{"-r", "-p", "src"},
       {"src/", "src/.git/", "src/.git/config", "src/.hidden", "src/a.txt",
        "src/sub/", "src/sub/b.txt", "src/sub/c.dat"}},
      {{"-r", "-p", "-C", "src", "sub"}, {"sub/", "sub/b.txt", "sub/c.dat"}},
      {{"-p", "./src/sub/../a.txt", "src/.hidden"}, {"src/.hidden", "src/a.txt"}},
  };
  int Number = 0;
  for (const TCase& C : Cases) {
    const std::string Archive = "arc" + std::to_string(++Number) + ".lzh";
    std::vector<std::string> Args = {"a", Archive};
    Args.insert(Args.end(), C.Args.begin(), C.Args.end());
    const TResult Added = Run(Args);
    EXPECT_EQ(Added.Status, 0) << Trace(Added);
    EXPECT_EQ(SortedNames(Run({"l", "--tsv", Archive}).Out), C.Names) << Archive;
  }
  // A dot file or directory is stored with the hidden attribute (not the files of a dot
  // directory).
  const std::map<std::string, std::string> Attributes = {
      {"src/", "10"}, {"src/.git/", "12"}, {"src/.hidden", "22"}, {"src/sub/", "10"}};
  for (const auto& Row : TsvRows(Run({"l", "--tsv", "arc4.lzh"}).Out)) {
    const auto Special = Attributes.find(Row.at(0));
    EXPECT_EQ(Row.at(6), Special == Attributes.end() ? "20" : Special->second) << Row.at(0);
  }

  // Adding the whole working directory twice: the second search meets the archive itself.
  Put("self/x.txt", "x");
  for (int Pass = 0; Pass < 2; ++Pass) {
    const TResult Added = Run({"a", "-r", "-p", "-C", "self", "self/self.lzh", "."});
    EXPECT_EQ(Added.Status, 0) << Trace(Added);
  }
  EXPECT_EQ(SortedNames(Run({"l", "--tsv", "self/self.lzh"}).Out),
            std::vector<std::string>{"x.txt"});

  // -D appends a second entry of the same name; without it the entry is replaced.
  ASSERT_EQ(Run({"a", "-D", "arc2.lzh", "src/a.txt"}).Status, 0);
  EXPECT_EQ(SortedNames(Run({"l", "--tsv", "arc2.lzh"}).Out),
            (std::vector<std::string>{"src/a.txt", "src/a.txt", "src/sub/b.txt"}));
  ASSERT_EQ(Run({"a", "arc3.lzh", "src/a.txt"}).Status, 0);
  EXPECT_EQ(SortedNames(Run({"l", "--tsv", "arc3.lzh"}).Out),
            (std::vector<std::string>{"src/a.txt", "src/sub/c.dat"}));
}

// a stores each path as given, made lexically normal, and the paths below a directory: files
// of one name in several directories stay apart, empty directories are kept. A leading "/"
// or ".." parts that leave the directory are dropped with a warning; two files that would
// be stored under one name are refused before the archive is made.
TEST_F(Cli, PathsAreStoredAsGiven) {
  Put("w/d1/f", "one");
  Put("w/d2/f", "two");
  Put("w/d/f", "d");
  Put("w/f", "top");
  Put("w/F", "TOP");
  Put("f", "parent");
  Put("outside.txt", "out");
  fs::create_directories(Work.Path() + "w/empty");
  const std::string Absolute = Work.Path() + "w/d1/f";

  struct TCase {
    std::vector<std::string> Args;  // after "a -C w ARCHIVE"
    std::vector<std::string> Names;  // empty: refused, no archive made
    std::string Err;
  };
  const std::string DotDot = "pelkan: warning: removing leading \"../\" from ";
  const std::vector<TCase> Cases = {
      {{"d1/f", "d2/f"}, {"d1/f", "d2/f"}, ""},
      {{"-r", "d1", "d2", "empty"}, {"d1/", "d1/f", "d2/", "d2/f", "empty/"}, ""},
      {{"-p", "d1/f"}, {"d1/f"}, ""},
      {{"d1/../d2/f", "./f", "d//f"}, {"d/f", "d2/f", "f"}, ""},
      // Case counts, except where level 0 stores capitals.
      {{"f", "F"}, {"F", "f"}, ""},
      {{"../outside.txt"}, {"outside.txt"}, DotDot + "../outside.txt\n"},
      {{"d1/../../outside.txt"}, {"outside.txt"}, DotDot + "d1/../../outside.txt\n"},
      {{"-r", "../w/d1"}, {"w/d1/", "w/d1/f"}, DotDot + "../w/d1\n"},
      {{Absolute},
       {Absolute.substr(1)},
       "pelkan: warning: removing leading \"/\" from " + Absolute + "\n"},
      {{"d/f", "./d/f"}, {}, "pelkan: d/f and ./d/f would both be stored as d/f\n"},
      {{"../f", "f"}, {}, DotDot + "../f\npelkan: ../f and f would both be stored as f\n"},
      {{"-r", "d", "d1", "d/f"}, {}, "pelkan: d/f and d/f would both be stored as d/f\n"},
      {{"-L", "0", "f", "F"}, {}, "pelkan: f and F would both be stored as F\n"},
      {{"-n", "d/f", "./d/f"}, {}, "pelkan: d/f and ./d/f would both be stored as d/f\n"},
  };
  int Number = 0;
  for (const TCase& C : Cases) {
    const std::string Archive = "paths" + std::to_string(++Number) + ".lzh";
    SCOPED_TRACE(Archive);
    std::vector<std::string> Args = {"a", "-C", "w", Archive};
    Args.insert(Args.end(), C.Args.begin(), C.Args.end());
    const TResult Added = Run(Args);
    EXPECT_EQ(Added.Err, C.Err);
    EXPECT_EQ(Added.Status, C.Names.empty() ? 1 : 0) << Trace(Added);
    if (C.Names.empty())
      EXPECT_FALSE(Exists(Archive));
    else
      EXPECT_EQ(SortedNames(Run({"l", "--tsv", Archive}).Out), C.Names);
  }
  // The same-named files come back apart.
  ASSERT_EQ(Run({"x", "-C", "out", "paths1.lzh"}).Status, 0);
  EXPECT_EQ(Get("out/d1/f"), "one");
  EXPECT_EQ(Get("out/d2/f"), "two");
  // An archive there is left as it was.
  const std::string Before = Get("paths1.lzh");
  const TResult Refused = Run({"a", "-C", "w", "paths1.lzh", "d2/f", "d1/../d2/f"});
  EXPECT_EQ(Refused.Status, 1) << Trace(Refused);
  EXPECT_EQ(Refused.Err, "pelkan: d2/f and d1/../d2/f would both be stored as d2/f\n");
  EXPECT_EQ(Get("paths1.lzh"), Before);
}

// FIFOs, sockets and devices are never opened: each is reported, the regular files are
// added, and the status is 1.
TEST_F(Cli, SpecialFilesAreSkippedAndReported) {
  Put("tree/a.txt", "a");
  Put("tree/sub/b.txt", "b");
  ASSERT_EQ(::mkfifo((Work.Path() + "tree/sub/pipe").c_str(), 0600), 0);
  const std::string Socket = Work.Path() + "tree/sock";
  MakeSocketFile(Socket);

  // What a search finds is reported by its absolute path, as the command's working
  // directory names it.
  const std::string Root = fs::canonical(Work.Path()).string() + "/";
  struct TCase {
    std::vector<std::string> Args;
    std::vector<std::string> Names;
    std::vector<std::string> Reported;
  };
  const std::vector<TCase> Cases = {
      {{"-r", "tree"},
       {"tree/", "tree/a.txt", "tree/sub/", "tree/sub/b.txt"},
       {Root + "tree/sock", Root + "tree/sub/pipe"}},
      // A pattern takes the directory it matches as an entry, not what is below it.
      {{"tree/*"}, {"tree/a.txt", "tree/sub/"}, {Root + "tree/sock"}},
      {{"tree/a.txt", "tree/sub/pipe", "/dev/null"},
       {"tree/a.txt"},
       {"/dev/null", "tree/sub/pipe"}},
  };
  int Number = 0;
  for (const TCase& C : Cases) {
    const std::string Archive = "arc" + std::to_string(++Number) + ".lzh";
    std::vector<std::string> Args = {"a", Archive};
    Args.insert(Args.end(), C.Args.begin(), C.Args.end());
    const TResult Added = Run(Args);
    EXPECT_EQ(Added.Status, 1) << Trace(Added);
    std::string Expected;
    for (const std::string& Path : C.Reported)
      Expected += "pelkan: " + Path + ": not a regular file, skipped\n";
    std::vector<std::string> Lines;
    std::istringstream Err(Added.Err);
    for (std::string Line; std::getline(Err, Line);) Lines.push_back(Line + "\n");
    std::sort(Lines.begin(), Lines.end());
    std::string Sorted;
    for (const std::string& Line : Lines) Sorted += Line;
    EXPECT_EQ(Sorted, Expected) << Archive;
    EXPECT_EQ(SortedNames(Run({"l", "--tsv", Archive}).Out), C.Names) << Archive;
  }
}

// Each failure gives status 1 and a line on standard error; what could be done is done.
TEST_F(Cli, FailuresGiveStatusOne) {
  Put("good1.txt", Prose(3000, 4));
  Put("bad.txt", Prose(3000, 5));
  Put("good2.txt", Prose(3000, 6));
  ASSERT_EQ(Run({"a", "-m", "lh0", "arc.lzh", "good1.txt", "bad.txt", "good2.txt"}).Status, 0);
  {
    // Damage the time in the second entry's header in a copy, dmg.lzh, which the header CRC
    // of level 2 catches, and the data of that entry in arc.lzh.
    const pelkan::TPelkanFileInfo First = EntryOf("arc.lzh", 0);
    FlipByte("arc.lzh", First.DataPosition + First.PackedSize + 15, 0x55, "dmg.lzh");
    FlipByte("arc.lzh", EntryOf("arc.lzh", 1).DataPosition + 100, 0x55);
  }

  const TResult Tested = Run({"t", "arc.lzh"});
  EXPECT_EQ(Tested.Status, 1) << Trace(Tested);
  EXPECT_EQ(Tested.Err, "pelkan: bad.txt: bad CRC during expansion -- data may be invalid\n");
  // The entry after the bad one is still tested.
  EXPECT_EQ(Tested.Out, "tested good1.txt\ntested good2.txt\n");

  // --safe leaves the old file in place of an entry that fails.
  Put("out/bad.txt", "old");
  const TResult Safe = Run({"x", "--safe", "-C", "out", "arc.lzh"});
  EXPECT_EQ(Safe.Status, 1) << Trace(Safe);
  EXPECT_EQ(Get("out/bad.txt"), "old");
  EXPECT_EQ(Get("out/good2.txt"), Prose(3000, 6));

  // A damaged header ends the walk, after the entries before it; nothing is added to
  // such an archive, nor to a file that is no archive at all.
  const TResult DamagedTest = Run({"t", "dmg.lzh"});
  EXPECT_EQ(DamagedTest.Status, 1) << Trace(DamagedTest);
  EXPECT_EQ(DamagedTest.Out, "tested good1.txt\n");
  EXPECT_TRUE(DamagedTest.Err.starts_with("pelkan: bad header CRC in archive, "))
      << DamagedTest.Err;
  for (const std::vector<std::string>& Args :
       {std::vector<std::string>{"a", "dmg.lzh", "good2.txt"}, {"p", "dmg.lzh", "good2.txt"}}) {
    const TResult R = Run(Args);
    EXPECT_EQ(R.Status, 1) << Trace(R);
    EXPECT_NE(R.Err.find("bad header CRC in archive, "), std::string::npos) << R.Err;
  }
  Put("notes.txt", "a short note");
  // As large as a 32-bit size goes: with its attribute header a level-1 entry cannot hold it.
  Put("max.bin", "");
  fs::resize_file(Work.Path() + "max.bin", 4294967295);

  ASSERT_EQ(Run({"a", "-P", "right", "enc.lzh", "good1.txt"}).Status, 0);
  struct TCase {
    std::vector<std::string> Args;
    std::string Err;
  };
  const std::vector<TCase> Cases = {
      {{"t", "enc.lzh"}, "pelkan: good1.txt: file is encrypted -- password required\n"},
      {{"x", "-P", "wrong", "-C", "enc", "enc.lzh"},
       "pelkan: good1.txt: invalid password -- cannot decrypt file\n"},
      {{"p", "-P", "wrong", "enc.lzh", "good1.txt"},
       "pelkan: good1.txt: invalid password -- cannot decrypt file\n"},
      {{"l", "missing.lzh"}, "pelkan: missing.lzh: No such file or directory\n"},
      {{"x", "missing.lzh"}, "pelkan: missing.lzh: No such file or directory\n"},
      {{"d", "missing.lzh", "a"}, "pelkan: missing.lzh: No such file or directory\n"},
      {{"p", "missing.lzh", "a"}, "pelkan: missing.lzh: No such file or directory\n"},
      {{"x", "-C", "sel", "arc.lzh", "good1.txt", "none.txt"},
       "pelkan: none.txt: not in archive\n"},
      {{"p", "arc.lzh", "none.txt"}, "pelkan: none.txt: not in archive\n"},
      {{"d", "arc.lzh", "none.txt"}, "pelkan: none.txt: not in archive\n"},
      {{"a", "new.lzh", "good1.txt", "nofile.txt"},
       "pelkan: nofile.txt: no such file or directory\n"},
      {{"a", "notes.txt", "good1.txt"}, "pelkan: notes.txt: not an LHA archive\n"},
      {{"a", "-D", "notes.txt", "good1.txt"}, "pelkan: notes.txt: not an LHA archive\n"},
      {{"l", "notes.txt"}, "pelkan: notes.txt: not an LHA archive\n"},
      {{"x", "notes.txt"}, "pelkan: notes.txt: not an LHA archive\n"},
      {{"a", "-L", "1", "-m", "lh0", "one.lzh", "max.bin"},
       "pelkan: file too large for an archive entry: max.bin\n"},
  };
  for (const TCase& C : Cases) {
    const TResult R = Run(C.Args);
    EXPECT_EQ(R.Status, 1) << C.Args[0] << ' ' << C.Args[1] << '\n' << Trace(R);
    EXPECT_EQ(R.Err, C.Err) << C.Args[0] << ' ' << C.Args[1];
  }
  // A target the command may not overwrite, as another opener holds it: the entry is
  // reported with the reason, the others go on.
  Put("ro/good1.txt", "old");
  {
    const pelkan::TFileStream Holder(Work.Path() + "ro/good1.txt",
                                     pelkan::fmOpenRead | pelkan::fmShareExclusive);
    const TResult InUse = Run({"x", "-C", "ro", "arc.lzh", "good*"});
    EXPECT_EQ(InUse.Status, 1) << Trace(InUse);
    EXPECT_EQ(InUse.Err, "pelkan: good1.txt: cannot write ro/good1.txt: the file is in use\n");
  }
  EXPECT_EQ(Get("ro/good1.txt"), "old");
  EXPECT_EQ(Get("ro/good2.txt"), Prose(3000, 6));

  // Next to the failures, what was asked and possible was done.
  EXPECT_EQ(Get("sel/good1.txt"), Prose(3000, 4));
  EXPECT_EQ(SortedNames(Run({"l", "--tsv", "new.lzh"}).Out), std::vector<std::string>{"good1.txt"});
  EXPECT_EQ(Get("notes.txt"), "a short note");
  EXPECT_FALSE(fs::exists(Work.Path() + "one.lzh"));
  EXPECT_EQ(Get("dmg.lzh").size(), Get("arc.lzh").size());
}

// x replaces a file only with an entry that decoded and passed its CRC test, with or
// without --safe; a failed entry leaves neither a changed file nor a temporary one.
TEST_F(Cli, ExtractionKeepsAFileThatAFailedEntryWouldReplace) {
  Put("a.txt", Prose(5000, 7));
  ASSERT_EQ(Run({"a", "-P", "right", "enc.lzh", "a.txt"}).Status, 0);
  ASSERT_EQ(Run({"a", "bad.lzh", "a.txt"}).Status, 0);
  {
    const pelkan::TPelkanFileInfo Entry = EntryOf("bad.lzh", 0);
    FlipByte("bad.lzh", Entry.DataPosition + Entry.PackedSize / 2, 0x01);
  }
  const std::vector<std::vector<std::string>> Cases = {
      {"x", "-P", "wrong", "-C", "out", "enc.lzh"},
      {"x", "-C", "out", "enc.lzh"},
      {"x", "-C", "out", "bad.lzh"},
      {"x", "--safe", "-C", "out", "bad.lzh"},
  };
  for (const std::vector<std::string>& Args : Cases) {
    Put("out/a.txt", "old");
    const TResult R = Run(Args);
    EXPECT_EQ(R.Status, 1) << Trace(R);
    EXPECT_EQ(Get("out/a.txt"), "old") << Trace(R);
    EXPECT_EQ(std::distance(fs::directory_iterator(Work.Path() + "out"), fs::directory_iterator()),
              1);
  }
  const TResult Good = Run({"x", "-P", "right", "-C", "out", "enc.lzh"});
  EXPECT_EQ(Good.Status, 0) << Trace(Good);
  EXPECT_EQ(Get("out/a.txt"), Prose(5000, 7));
}

// A link where a file goes is replaced, never written through; an entry whose path runs
// through a linked directory below the target is refused. A link naming -C's directory is
// the user's own choice.
TEST_F(Cli, ExtractionNeverFollowsLinks) {
  const std::vector<uint8_t> Archive =
      BuildArchive({{"a.txt", "entry"}, {"d\\x", "evil"}, {"z.txt", "last"}});
  WriteBytes(Work.Path() + "arc.lzh", Archive);
  Put("outside.txt", "outside");
  fs::create_directories(Work.Path() + "elsewhere");
  fs::create_directories(Work.Path() + "real");
  fs::create_directory_symlink(Work.Path() + "real", Work.Path() + "out");
  fs::create_symlink(Work.Path() + "outside.txt", Work.Path() + "real/a.txt");
  fs::create_directory_symlink(Work.Path() + "elsewhere", Work.Path() + "real/d");

  const TResult R = Run({"x", "-C", "out", "arc.lzh"});
  EXPECT_EQ(R.Status, 1) << Trace(R);
  EXPECT_EQ(R.Err, "pelkan: d/x: path passes through a symbolic link, entry skipped\n");
  EXPECT_EQ(R.Out, "extracted out/a.txt\nextracted out/z.txt\n");
  EXPECT_EQ(Get("outside.txt"), "outside");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(Work.Path() + "real/a.txt")));
  EXPECT_EQ(Get("real/a.txt"), "entry");
  EXPECT_EQ(Get("real/z.txt"), "last");
  EXPECT_TRUE(fs::is_empty(Work.Path() + "elsewhere"));
}

// Directory and link entries are made and reported like files (a directory with its "/",
// a link with what it holds) and have nothing to test; a link's target may climb, but what
// lies behind a link from the archive is refused. A link is selected by its name.
TEST_F(Cli, DirectoriesAndLinksAreExtracted) {
  const std::string Elsewhere = Work.Path() + "elsewhere";
  fs::create_directories(Elsewhere);
  const auto Unix = [](const std::string& Name, uint16_t Mode) {
    return TWideEntry{Name, "", "-lhd-", false, {{0x50, Le(Mode, 2)}, {0x54, Le(1500000001, 4)}}};
  };
  const std::vector<uint8_t> Archive =
      WideArchive({Unix("d\\", 040755), Unix("ln|..\\up", 0120777), {"d\\f", "file"},
                   Unix("esc|" + Elsewhere, 0120777), {"esc\\x", "evil"}});
  WriteBytes(Work.Path() + "arc.lzh", Archive);

  const TResult X = Run({"x", "-C", "out", "arc.lzh"});
  EXPECT_EQ(X.Status, 1) << Trace(X);
  EXPECT_EQ(X.Out, "extracted out/d/\nextracted out/ln -> ../up\nextracted out/d/f\n"
                   "extracted out/esc -> " + Elsewhere + "\n");
  EXPECT_EQ(X.Err, "pelkan: esc/x: path passes through a symbolic link, entry skipped\n");
  EXPECT_EQ(Get("out/d/f"), "file");
  EXPECT_EQ(fs::read_symlink(Work.Path() + "out/ln").string(), "../up");
  EXPECT_TRUE(fs::is_empty(Elsewhere));

  const TResult T = Run({"t", "arc.lzh"});
  EXPECT_EQ(T.Status, 0) << Trace(T);
  EXPECT_EQ(T.Out, "tested d/f\ntested esc/x\n");

  const TResult One = Run({"x", "-C", "one", "arc.lzh", "ln"});
  EXPECT_EQ(One.Status, 0) << Trace(One);
  EXPECT_EQ(One.Out, "extracted one/ln -> ../up\n");
}

// Packed data that ends before the entry is complete fails that entry; the walk goes on.
TEST_F(Cli, ShortPackedDataFailsOnlyItsEntry) {
  const std::vector<uint8_t> Archive = BuildArchive(
      {{"short.txt", "abc", "-lh0-", 0, 0, 1000}, {"next.txt", "next"}});
  WriteBytes(Work.Path() + "short.lzh", Archive);
  const TResult R = Run({"t", "short.lzh"});
  EXPECT_EQ(R.Status, 1) << Trace(R);
  EXPECT_EQ(R.Err, "pelkan: short.txt: unexpected end of packed data\n");
  EXPECT_EQ(R.Out, "tested next.txt\n");
}

// Self-extractors of any platform are listed, tested and extracted from the archive at their
// end; in a PMarc one the packed entries fail alone, naming their method.
TEST_F(Cli, SelfExtractorsOfEveryPlatformAndPMarcOnes) {
  const TSelfExtractor Amiga =
      SelfExtractor(BuildArchive({{"one.txt", "first"}, {"two.txt", "second"}}), 5596);
  WriteBytes(Work.Path() + "x.run", Amiga.Bytes);
  EXPECT_EQ(SortedNames(Run({"l", "--tsv", "x.run"}).Out),
            (std::vector<std::string>{"one.txt", "two.txt"}));
  const TResult Tested = Run({"t", "x.run"});
  EXPECT_EQ(Tested.Status, 0) << Trace(Tested);
  const TResult Extracted = Run({"x", "-C", "amiga", "x.run"});
  EXPECT_EQ(Extracted.Status, 0) << Trace(Extracted);
  EXPECT_EQ(Get("amiga/two.txt"), "second");

  std::vector<uint8_t> PMarc = ProgramBytes(700, 6);
  const std::vector<uint8_t> Archive = BuildArchive(
      {{"stored.txt", "stored", "-pm0-"}, {"packed.bin", "xyz", "-pm1-"}, {"plain.txt", "plain"}});
  PMarc.insert(PMarc.end(), Archive.begin(), Archive.end());
  WriteBytes(Work.Path() + "pm.com", PMarc);
  std::vector<std::string> Methods;
  for (const auto& Row : TsvRows(Run({"l", "--tsv", "pm.com"}).Out)) Methods.push_back(Row.at(3));
  EXPECT_EQ(Methods, (std::vector<std::string>{"-pm0-", "-pm1-", "-lh0-"}));
  const TResult R = Run({"x", "-C", "pm", "pm.com"});
  EXPECT_EQ(R.Status, 1) << Trace(R);
  EXPECT_EQ(R.Err, "pelkan: packed.bin: unrecognized compression method: \"-pm1-\" in header\n");
  EXPECT_EQ(Get("pm/stored.txt"), "stored");
  EXPECT_EQ(Get("pm/plain.txt"), "plain");
}

// An archive cut inside its second entry: l, t and x handle the first, then report the cut.
TEST_F(Cli, TruncatedArchivesAreReported) {
  Put("one.txt", Prose(2000, 1));
  Put("two.txt", Prose(2000, 2));
  ASSERT_EQ(Run({"a", "-m", "lh0", "arc.lzh", "one.txt", "two.txt"}).Status, 0);
  const std::string Bytes = Get("arc.lzh");
  WriteTestFile(Work.Path() + "arc.lzh", Bytes.substr(0, Bytes.size() - 100));
  const std::string Cut = "pelkan: archive is truncated: two.txt\n";

  const TResult Listed = Run({"l", "--tsv", "arc.lzh"});
  EXPECT_EQ(Listed.Status, 1) << Trace(Listed);
  EXPECT_EQ(SortedNames(Listed.Out), std::vector<std::string>{"one.txt"});
  EXPECT_EQ(Listed.Err, Cut);

  const TResult Tested = Run({"t", "arc.lzh"});
  EXPECT_EQ(Tested.Status, 1) << Trace(Tested);
  EXPECT_EQ(Tested.Out, "tested one.txt\n");
  EXPECT_EQ(Tested.Err, Cut);

  const TResult Extracted = Run({"x", "-C", "out", "arc.lzh"});
  EXPECT_EQ(Extracted.Status, 1) << Trace(Extracted);
  EXPECT_EQ(Extracted.Err, Cut);
  EXPECT_EQ(Get("out/one.txt"), Prose(2000, 1));
  EXPECT_FALSE(fs::exists(Work.Path() + "out/two.txt"));
}

// Padding behind an archive (0x1A bytes that file transfers add, or more end bytes) is no
// place for new entries: they take its place, where pelkan and lhasa find them. Other bytes
// behind the end are kept: adding and deleting refuse, and the file stays as it was.
TEST_F(Cli, AddingAndDeletingBehindTheEnd) {
  Put("a.txt", "alpha\n");
  Put("b.txt", "bravo\n");
  const bool Oracle = std::system("command -v lhasa >/dev/null 2>&1") == 0;
  const std::vector<std::string> Both = {"a.txt", "b.txt"};
  for (const std::string& Tail : {std::string(5, '\x1a'), std::string(2, '\0')}) {
    for (const bool Duplicates : {true, false}) {
      SCOPED_TRACE(std::to_string(Tail.size()) + (Duplicates ? " -D" : ""));
      fs::remove(Work.Path() + "y.lzh");
      ASSERT_EQ(Run({"a", "y.lzh", "a.txt"}).Status, 0);
      Put("y.lzh", Get("y.lzh") + Tail);
      std::vector<std::string> Args = {"a", "y.lzh", "b.txt"};
      if (Duplicates) Args.insert(Args.begin() + 1, "-D");
      const TResult Added = Run(Args);
      EXPECT_EQ(Added.Status, 0) << Trace(Added);
      const TResult Listed = Run({"l", "--tsv", "y.lzh"});
      EXPECT_EQ(Listed.Status, 0) << Trace(Listed);
      EXPECT_EQ(SortedNames(Listed.Out), Both);
      if (Oracle) {
        const std::string Command = "cd '" + Work.Path() + "' && lhasa t y.lzh >/dev/null 2>&1";
        EXPECT_EQ(std::system(Command.c_str()), 0);
      }
      Put("y.lzh", Get("y.lzh") + Tail);
      const TResult Deleted = Run({"d", "y.lzh", "a.txt"});
      EXPECT_EQ(Deleted.Status, 0) << Trace(Deleted);
      EXPECT_EQ(SortedNames(Run({"l", "--tsv", "y.lzh"}).Out), std::vector<std::string>{"b.txt"});
    }
  }
  fs::remove(Work.Path() + "y.lzh");
  ASSERT_EQ(Run({"a", "y.lzh", "a.txt"}).Status, 0);
  const std::string Signed = Get("y.lzh") + "signed by someone";
  Put("y.lzh", Signed);
  for (const std::vector<std::string>& Args : std::vector<std::vector<std::string>>{
           {"a", "-D", "y.lzh", "b.txt"}, {"a", "y.lzh", "b.txt"}, {"d", "y.lzh", "a.txt"}}) {
    SCOPED_TRACE(Args[1]);
    const TResult Refused = Run(Args);
    EXPECT_EQ(Refused.Status, 1) << Trace(Refused);
    EXPECT_NE(Refused.Err.find("data after the end of the archive"), std::string::npos)
        << Refused.Err;
    EXPECT_EQ(Get("y.lzh"), Signed);
  }
}

// An archive without its end byte, padded with fewer bytes than a header, is complete: it
// lists, tests and extracts without a failure, as lhasa and jlha read it.
TEST_F(Cli, PaddingAfterTheLastEntryIsNoTruncation) {
  Put("a.txt", "alpha\n");
  ASSERT_EQ(Run({"a", "y.lzh", "a.txt"}).Status, 0);
  const std::string Bytes = Get("y.lzh");
  Put("y.lzh", Bytes.substr(0, Bytes.size() - 1) + std::string(3, '\x1a'));
  for (const std::vector<std::string>& Args : std::vector<std::vector<std::string>>{
           {"l", "y.lzh"}, {"t", "y.lzh"}, {"x", "-C", "out", "y.lzh"}}) {
    const TResult R = Run(Args);
    EXPECT_EQ(R.Status, 0) << Args[0] << "\n" << Trace(R);
    EXPECT_EQ(R.Err, "") << Args[0];
  }
  EXPECT_EQ(Get("out/a.txt"), "alpha\n");
}

// Usage errors give status 2 and a hint, before anything is touched.
TEST_F(Cli, UsageErrorsGiveStatusTwo) {
  Put("f.txt", "f");
  const std::vector<std::vector<std::string>> Cases = {
      {},
      {"z", "a.lzh"},
      {"l"},
      {"l", "--bogus", "a.lzh"},
      {"l", "-r", "a.lzh"},
      {"a", "a.lzh"},
      {"a", "-m", "lh9", "a.lzh", "f.txt"},
      {"a", "-L", "3", "a.lzh", "f.txt"},
      {"a", "-m"},
      {"a", "--segment-size", "9000", "a.lzh", "f.txt"},
      {"a", "--segments", "s", "--segment-size", "-5", "a.lzh", "f.txt"},
      {"p", "a.lzh"},
      {"p", "--segments", "s", "a.lzh", "f.txt"},
      {"d", "a.lzh"},
      {"x", "-i", "a.lzh"},  // standard input is not a terminal
  };
  for (const auto& Args : Cases) {
    const TResult R = Run(Args);
    EXPECT_EQ(R.Status, 2) << (Args.empty() ? "" : Args[0]) << '\n' << Trace(R);
    EXPECT_NE(R.Err.find("Try 'pelkan --help'"), std::string::npos) << R.Err;
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(Work.Path()), fs::directory_iterator()), 1);

  const TResult Help = Run({"--help"});
  EXPECT_EQ(Help.Status, 0);
  EXPECT_TRUE(Help.Out.starts_with("Usage: pelkan")) << Help.Out;
  EXPECT_TRUE(Run({"--version"}).Out.starts_with("pelkan "));
}

// -L and -m take each value they document, glued to the option or not, and write what it
// names: the level in byte 20 of the header, the method in the entry; level 2 is the
// default. Any other value is refused by name before anything is written.
TEST_F(Cli, HeaderLevelAndMethodOptions) {
  Put("text.txt", Prose(20000, 21));
  struct TCase {
    std::vector<std::string> Options;
    char Level;
    const char* Method;
  };
  const std::vector<TCase> Cases = {
      {{}, 2, "-lh5-"},
      {{"-L", "0"}, 0, "-lh5-"},
      {{"-L1"}, 1, "-lh5-"},
      {{"-L", "2", "-m", "lh0"}, 2, "-lh0-"},
      {{"-mlh1"}, 2, "-lh1-"},
      {{"-m", "lh5", "-L", "1"}, 1, "-lh5-"},
      {{"-m", "lh6"}, 2, "-lh6-"},
      {{"-L", "0", "-m", "lh7"}, 0, "-lh7-"},
  };
  int Number = 0;
  for (const TCase& C : Cases) {
    const std::string Archive = "arc" + std::to_string(++Number) + ".lzh";
    SCOPED_TRACE(Archive);
    std::vector<std::string> Args = {"a"};
    Args.insert(Args.end(), C.Options.begin(), C.Options.end());
    Args.insert(Args.end(), {Archive, "text.txt"});
    const TResult Added = Run(Args);
    ASSERT_EQ(Added.Status, 0) << Trace(Added);
    const std::string Bytes = Get(Archive);
    ASSERT_GT(Bytes.size(), 21u);
    EXPECT_EQ(Bytes[20], C.Level);
    const auto Rows = TsvRows(Run({"l", "--tsv", Archive}).Out);
    ASSERT_EQ(Rows.size(), 1u);
    EXPECT_EQ(Rows[0].at(3), C.Method);
    EXPECT_EQ(Rows[0].at(7), std::string(1, static_cast<char>('0' + C.Level)));
    EXPECT_EQ(Run({"t", Archive}).Status, 0);
  }

  struct TRefused {
    std::vector<std::string> Args;
    std::string Message;
  };
  const std::vector<TRefused> Refused = {
      {{"a", "-L", "3", "x.lzh", "text.txt"}, "unknown header level '3' (use 0, 1 or 2)"},
      {{"a", "-L02", "x.lzh", "text.txt"}, "unknown header level '02' (use 0, 1 or 2)"},
      {{"a", "-L", "", "x.lzh", "text.txt"}, "unknown header level '' (use 0, 1 or 2)"},
      {{"a", "-m", "lh4", "x.lzh", "text.txt"},
       "unknown method 'lh4' (use lh0, lh1, lh5, lh6 or lh7)"},
      {{"a", "-m", "LH6", "x.lzh", "text.txt"},
       "unknown method 'LH6' (use lh0, lh1, lh5, lh6 or lh7)"},
      {{"a", "x.lzh", "text.txt", "-L"}, "option -L needs a value"},
      {{"v", "-L", "2", "x.lzh"}, "option -L does not apply to v"},
      {{"v", "--tsv", "x.lzh"}, "option --tsv does not apply to v"},
  };
  for (const TRefused& C : Refused) {
    const TResult R = Run(C.Args);
    EXPECT_EQ(R.Status, 2) << Trace(R);
    EXPECT_EQ(R.Err, "pelkan: " + C.Message + "\nTry 'pelkan --help' for more information.\n");
  }
  EXPECT_FALSE(Exists("x.lzh"));

  const TResult Help = Run({"--help"});
  for (const char* Line :
       {"\n  v ARCHIVE ", "lh5 (default), lh6 or lh7", "\n  -L 0|1|2 ", "2 (default): "})
    EXPECT_NE(Help.Out.find(Line), std::string::npos) << Line;
}

// By default a tree comes back as it was: an empty directory, an executable, links (a
// dangling one too) as links, modes, and times to the second whatever the time zones of
// packing and unpacking; v shows them with the owner.
TEST_F(Cli, DefaultKeepsTheTree) {
  Put("src/sub/a.txt", "a file");
  Put("src/run.sh", "#!/bin/sh\n");
  fs::permissions(Work.Path() + "src/run.sh", fs::perms::owner_exec | fs::perms::group_exec,
                  fs::perm_options::add);
  fs::create_directories(Work.Path() + "src/empty");
  fs::permissions(Work.Path() + "src/empty", fs::perms::owner_all | fs::perms::group_read |
                                                 fs::perms::group_exec);
  fs::create_symlink("sub/a.txt", Work.Path() + "src/link");
  fs::create_symlink("/nowhere/at/all", Work.Path() + "src/dangling");
  // An odd second, which DOS times cannot hold.
  const timespec Times[2] = {{1614834367, 0}, {1614834367, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (Work.Path() + "src/sub/a.txt").c_str(), Times, 0), 0);

  const TResult Added = Run({"a", "-r", "-p", "tree.lzh", "src"}, {"TZ=UTC"});
  ASSERT_EQ(Added.Status, 0) << Trace(Added);
  for (const char* Line :
       {"added src/\n", "added src/empty/\n", "added src/link -> sub/a.txt\n",
        "added src/dangling -> /nowhere/at/all\n", "added src/sub/a.txt (100%)\n"})
    EXPECT_NE(Added.Out.find(Line), std::string::npos) << Line << Added.Out;

  const TResult Listed = Run({"v", "tree.lzh"}, {"TZ=UTC"});
  ASSERT_EQ(Listed.Status, 0) << Trace(Listed);
  const passwd* User = ::getpwuid(::geteuid());
  const group* Group = ::getgrgid(::getegid());
  const std::string Owner =
      User != nullptr && Group != nullptr ? std::string(User->pw_name) + "/" + Group->gr_name : "";
  std::vector<std::string> Rows;
  std::istringstream Lines(Listed.Out);
  for (std::string Line; std::getline(Lines, Line);) Rows.push_back(Line);
  for (const auto& [Mode, Name] :
       {std::pair{"drwxr-x---", "src/empty/"}, {"-rwxr-x", "src/run.sh"},
        {"lrwxrwxrwx", "src/link -> sub/a.txt"}, {"lrwxrwxrwx", "src/dangling -> /nowhere/at/all"},
        {"-rw-", "src/sub/a.txt"}}) {
    const auto Row = std::find_if(Rows.begin(), Rows.end(), [&](const std::string& Line) {
      return Line.ends_with(std::string(" ") + Name);
    });
    ASSERT_NE(Row, Rows.end()) << Name << '\n' << Listed.Out;
    EXPECT_TRUE(Row->starts_with(Mode)) << *Row;
    if (!Owner.empty()) {
      EXPECT_EQ(Row->substr(11, Row->find(' ', 11) - 11), Owner) << *Row;
    }
  }
  EXPECT_NE(Listed.Out.find(" 2021-03-04 05:06:07 src/sub/a.txt\n"), std::string::npos)
      << Listed.Out;

  const TResult Extracted = Run({"x", "-C", "out", "tree.lzh"}, {"TZ=JST-9"});
  ASSERT_EQ(Extracted.Status, 0) << Trace(Extracted);
  const auto ModeOf = [&](const std::string& Path) {
    struct stat Status {};
    return ::lstat((Work.Path() + Path).c_str(), &Status) == 0 ? Status.st_mode : 0u;
  };
  for (const char* Path : {"src", "src/empty", "src/run.sh", "src/sub", "src/sub/a.txt", "src/link",
                           "src/dangling"})
    EXPECT_EQ(ModeOf(std::string("out/") + Path), ModeOf(Path)) << Path;
  EXPECT_EQ(fs::read_symlink(Work.Path() + "out/src/link"), "sub/a.txt");
  EXPECT_EQ(fs::read_symlink(Work.Path() + "out/src/dangling"), "/nowhere/at/all");
  EXPECT_EQ(Get("out/src/sub/a.txt"), "a file");
  struct stat Status {};
  ASSERT_EQ(::stat((Work.Path() + "out/src/sub/a.txt").c_str(), &Status), 0);
  EXPECT_EQ(Status.st_mtime, 1614834367);
}

// -L 1 and -L 0 write exactly what the component writes at those levels without Unix
// metadata: an executable, a dot file and a link (stored as its content) included.
// --classic packs the recorded -lh5- streams, on every core the command uses and past the
// size from which the levels pack in chunks (long.txt is two of them); the default level
// writes other bytes.
TEST_F(Cli, ClassicPackingWritesTheRecordedStreams) {
  const std::string Golden = CorpusDir + "golden/";
  for (const char* Name : {"gpl-2.txt", "long.txt"}) {
    SCOPED_TRACE(Name);
    Put(Name, ReadTestFile(Golden + Name));
    const std::string Expected = ReadTestFile(Golden + Name + ".lh5");
    for (const bool Classic : {true, false}) {
      std::vector<std::string> Args = {"a", "-q", "-m", "lh5", "-L", "1", "x.lzh", Name};
      if (Classic) Args.insert(Args.begin() + 1, "--classic");
      fs::remove(Work.Path() + "x.lzh");
      const TResult Added = Run(Args);
      ASSERT_EQ(Added.Status, 0) << Trace(Added);
      EXPECT_EQ(Get("x.lzh").find(Expected) != std::string::npos, Classic);
    }
  }
}

TEST_F(Cli, LowerLevelsAreWrittenAsBefore) {
  Put("run.sh", "#!/bin/sh\necho hi\n");
  fs::permissions(Work.Path() + "run.sh", fs::perms::owner_all | fs::perms::group_read |
                                              fs::perms::group_exec | fs::perms::others_read |
                                              fs::perms::others_exec);
  Put("text.txt", Prose(30000, 22));
  Put(".profile", "PATH=/bin\n");
  fs::create_symlink("text.txt", Work.Path() + "link.txt");
  const std::vector<std::string> Files = {"run.sh", "text.txt", ".profile", "link.txt"};

  for (const auto& [Level, Type] : {std::pair{"0", pelkan::caLHARC}, {"1", pelkan::caLHA}}) {
    SCOPED_TRACE(std::string("level ") + Level);
    std::vector<std::string> Args = {"a", "-L", Level, "cli.lzh"};
    Args.insert(Args.end(), Files.begin(), Files.end());
    const TResult Added = Run(Args);
    ASSERT_EQ(Added.Status, 0) << Trace(Added);

    pelkan::TPelkan Writer(nullptr);
    Writer.SetArchiveType(Type);
    Writer.SetCompressionMethod(pelkan::colh5);
    // The command packs at the middle level by default.
    Writer.SetPackingLevel(pelkan::DefaultPackingLevel);
    pelkan::TStringList List;
    for (const std::string& File : Files) List.Add(Work.Path() + File);
    Writer.SetFilesToProcess(List);
    Writer.SetArchiveName(Work.Path() + "component.lzh");
    Writer.Compress();
    EXPECT_TRUE(Get("cli.lzh") == Get("component.lzh"));
    EXPECT_EQ(Get("cli.lzh")[20], Level[0] - '0');
    fs::remove(Work.Path() + "cli.lzh");
    fs::remove(Work.Path() + "component.lzh");
  }
}

// Stored names from someone else's archive: control characters never reach the terminal,
// ".." is refused with status 1, absolute names land below the target unless
// --absolute-paths is given.
// Names as their writers' machines wrote them: extracted and listed in UTF-8, read as they
// stand with --encoding=raw or in another encoding, and written in one.
TEST_F(Cli, NamesInTheirOwnEncodings) {
  const std::string Hyouji = "\x95\x5c\x8e\xa6";  // 表示 in Shift_JIS: its first trail byte is "\"
  WriteBytes(Work.Path() + "jp.lzh",
             BuildArchive({{"\x93\xfa\x96\x7b.txt", "nihon"},
                           {Hyouji + ".txt", "hyouji"},
                           {"\x95\x5c..\\x.txt", "inside"},  // 表..\x.txt: safe once read
                           {"..\\\x93\xfa.txt", "outside"}}));
  const TResult Extracted = Run({"x", "-C", "out", "jp.lzh"});
  EXPECT_EQ(Extracted.Status, 1) << Trace(Extracted);
  EXPECT_EQ(Get("out/日本.txt"), "nihon");
  EXPECT_EQ(Get("out/表示.txt"), "hyouji");
  EXPECT_EQ(Get("out/表../x.txt"), "inside");
  EXPECT_NE(Extracted.Err.find("pelkan: ../日.txt: unsafe stored name"), std::string::npos)
      << Extracted.Err;
  EXPECT_FALSE(Exists("日.txt"));
  const TResult Listed = Run({"l", "jp.lzh"});
  EXPECT_NE(Listed.Out.find(" 表示.txt\n"), std::string::npos) << Listed.Out;

  // The bytes as they stand: the trail byte splits the name, and listings escape the bytes.
  const TResult Raw = Run({"x", "--encoding=raw", "-C", "raw", "jp.lzh"});
  EXPECT_EQ(Get("raw/\x95/\x8e\xa6.txt"), "hyouji") << Trace(Raw);
  const TResult RawList = Run({"l", "--tsv", "--encoding=raw", "jp.lzh"});
  EXPECT_NE(RawList.Out.find("\\x95/\\x8E\\xA6.txt\t"), std::string::npos) << RawList.Out;

  // An Amiga archive: Latin-1 by its OS id, directories split before they are read.
  WriteBytes(Work.Path() + "amiga.lzh",
             BuildArchive({{.Name = "Catalogs\\catal\xe0\\ahi.catalog", .Data = "cat", .Level = 1,
                            .SystemId = 'A'},
                           {.Name = "Catalogs\\fran\xe7" "ais\\", .Data = "", .Level = 1,
                            .SystemId = 'A'}}));
  const TResult Amiga = Run({"x", "-C", "amiga", "amiga.lzh"});
  EXPECT_EQ(Amiga.Status, 0) << Trace(Amiga);
  EXPECT_EQ(Get("amiga/Catalogs/català/ahi.catalog"), "cat");
  EXPECT_TRUE(fs::is_directory(Work.Path() + "amiga/Catalogs/français"));
  const TResult Forced = Run({"l", "--tsv", "--encoding=cp437", "amiga.lzh"});
  EXPECT_NE(Forced.Out.find("Catalogs/catalα/ahi.catalog\t"), std::string::npos) << Forced.Out;
  EXPECT_EQ(Run({"l", "--encoding=ebcdic", "amiga.lzh"}).Status, 2);

  // Written in Shift_JIS: level 0's capitals leave the trail byte "r" of ビ as it is, and a
  // level-1 directory is split at its own delimiter only.
  Put("ビa.txt", "bi");
  Put("表/示.txt", "shi");
  for (const char* Level : {"0", "1"}) {
    SCOPED_TRACE(Level);
    const std::string Archive = std::string("sj") + Level + ".lzh";
    const TResult Added =
        Run({"a", "-L", Level, "--encoding=shift_jis", Archive, "ビa.txt", "表/示.txt"});
    EXPECT_EQ(Added.Status, 0) << Trace(Added);
    EXPECT_NE(Get(Archive).find(std::string(Level) == "0" ? "\x83rA.TXT" : "\x83ra.txt"),
              std::string::npos);
    const TResult Back = Run({"l", "--tsv", Archive});
    const std::string Expected = std::string(Level) == "0" ? "表/示.TXT\t" : "表/示.txt\t";
    EXPECT_NE(Back.Out.find(Expected), std::string::npos) << Back.Out;
  }
  EXPECT_NE(Get("sj1.lzh").find("\x95\x5c\xff"), std::string::npos);
  const TResult Unwritable = Run({"a", "--encoding=latin1", "l1.lzh", "表/示.txt"});
  EXPECT_NE(Unwritable.Status, 0) << Trace(Unwritable);
  // The library's message, with "/" between the parts of the name as every line has it.
  EXPECT_EQ(Unwritable.Err, "pelkan: name cannot be written in latin1: 表/示.txt\n");
}

// The library's messages in the command's style: no exclamation mark.
TEST_F(Cli, LibraryMessagesInTheCommandsStyle) {
  WriteBytes(Work.Path() + "foreign.arc", BuildForeignArchive({{"F", "x"}}));
  const TResult Refused = Run({"d", "foreign.arc", "F"});
  EXPECT_EQ(Refused.Status, 1);
  EXPECT_EQ(Refused.Err, "pelkan: cannot alter Dorvex archives\n");
}

TEST_F(Cli, HostileStoredNames) {
  const std::string Escape = "esc\x1b]0;owned\x07.txt";
  const std::vector<uint8_t> Hostile = BuildArchive({
      {"..\\evil.txt", "evil"},
      {"dir\\..\\..\\evil2.txt", "evil"},
      {"\\abs\\x.txt", "absolute"},
      {"/slash.txt", "slash"},
      {Escape, "escape"},
      {"ok.txt", "fine"},
      {"csi\x9b" "2J\xff.txt", "c1"},
      {"..\\csi\x9b" "2J\xff.txt", "c1 out"},
  });
  WriteBytes(Work.Path() + "hostile.lzh", Hostile);

  // The bytes as they stand: the names are not all Shift_JIS, so they read as Latin-1
  // otherwise, and the C1 control then comes as U+009B, escaped all the same.
  for (const std::vector<std::string>& Args :
       {std::vector<std::string>{"l", "--encoding=raw", "hostile.lzh"},
        {"l", "--tsv", "--encoding=raw", "hostile.lzh"}}) {
    const TResult Listed = Run(Args);
    EXPECT_EQ(Listed.Status, 0) << Trace(Listed);
    EXPECT_TRUE(TerminalSafe(Listed.Out)) << Listed.Out;
    EXPECT_NE(Listed.Out.find("esc\\x1B]0;owned\\x07.txt"), std::string::npos) << Listed.Out;
    EXPECT_NE(Listed.Out.find("csi\\x9B2J\\xFF.txt"), std::string::npos) << Listed.Out;
    EXPECT_EQ(Listed.Out.find('\x9b'), std::string::npos) << Listed.Out;
  }

  const TResult Decoded = Run({"l", "hostile.lzh"});
  EXPECT_TRUE(TerminalSafe(Decoded.Out)) << Decoded.Out;
  EXPECT_NE(Decoded.Out.find("csi\\xC2\\x9B2J\xC3\xBF.txt"), std::string::npos) << Decoded.Out;

  const TResult Extracted = Run({"x", "--encoding=raw", "-C", "out", "hostile.lzh"});
  EXPECT_EQ(Extracted.Status, 1) << Trace(Extracted);
  EXPECT_TRUE(TerminalSafe(Extracted.Out + Extracted.Err)) << Trace(Extracted);
  EXPECT_NE(Extracted.Err.find("pelkan: ../evil.txt: unsafe stored name, entry skipped\n"),
            std::string::npos)
      << Extracted.Err;
  EXPECT_NE(Extracted.Err.find("pelkan: dir/../../evil2.txt: unsafe stored name"),
            std::string::npos)
      << Extracted.Err;
  EXPECT_NE(Extracted.Err.find("pelkan: ../csi\\x9B2J\\xFF.txt: unsafe stored name"),
            std::string::npos)
      << Extracted.Err;
  EXPECT_EQ((Extracted.Out + Extracted.Err).find('\x9b'), std::string::npos) << Trace(Extracted);
  EXPECT_FALSE(Exists("evil.txt"));
  EXPECT_FALSE(Exists("evil2.txt"));
  EXPECT_EQ(Get("out/abs/x.txt"), "absolute");
  EXPECT_EQ(Get("out/slash.txt"), "slash");
  EXPECT_EQ(Get("out/" + Escape), "escape");
  EXPECT_EQ(Get("out/ok.txt"), "fine");
  EXPECT_EQ(Get("out/csi\x9b" "2J\xff.txt"), "c1");

  EXPECT_EQ(Run({"t", "hostile.lzh"}).Status, 1);

  // An absolute name outside the working directory: without -C it still lands below the
  // working directory; with --absolute-paths it keeps its place.
  const std::string Outside = Capture.Path() + "outside.txt";
  for (const std::string& Name : {pelkan::TPelkan::StoredNameFromPath(Outside), Outside}) {
    const std::vector<uint8_t> Absolute = BuildArchive({{Name, "placed"}});
    WriteBytes(Work.Path() + "absolute.lzh", Absolute);
    const TResult Below = Run({"x", "absolute.lzh"});
    EXPECT_EQ(Below.Status, 0) << Trace(Below);
    EXPECT_EQ(Get(Outside.substr(1)), "placed") << Name;
    EXPECT_FALSE(fs::exists(Outside)) << Name;
    const TResult Placed = Run({"x", "--absolute-paths", "absolute.lzh"});
    EXPECT_EQ(Placed.Status, 0) << Trace(Placed);
    EXPECT_EQ(ReadTestFile(Outside), "placed") << Name;
    fs::remove(Outside);
  }
}

// NAME patterns through x, t, p and d on one archive with nested directories: p writes
// every selected file in archive order, each once, and a directory's entry has no data.
TEST_F(Cli, PatternsSelectAcrossDirectories) {
  const std::vector<uint8_t> Nested = BuildArchive({{"doc\\a.txt", "A"},
                                                    {"b.txt", "B"},
                                                    {"doc\\", "", "-lhd-"},
                                                    {"doc\\sub\\c.txt", "C"}});
  WriteBytes(Work.Path() + "nested.lzh", Nested);
  // l and v show only the entries named, and say which names cover none.
  const TResult Listed = Run({"l", "--tsv", "nested.lzh", "doc/sub/*", "B.TXT", "nothing"});
  EXPECT_EQ(Listed.Status, 1) << Trace(Listed);
  EXPECT_EQ(SortedNames(Listed.Out), (std::vector<std::string>{"b.txt", "doc/sub/c.txt"}));
  EXPECT_EQ(Listed.Err, "pelkan: nothing: not in archive\n");
  const TResult Verbose = Run({"v", "nested.lzh", "doc"});
  EXPECT_EQ(Verbose.Status, 0) << Trace(Verbose);
  EXPECT_NE(Verbose.Out.find(" doc/sub/c.txt\n"), std::string::npos) << Verbose.Out;
  EXPECT_EQ(Verbose.Out.find("b.txt"), std::string::npos) << Verbose.Out;
  const struct {
    std::vector<std::string> Args;
    int Status;
    std::string Out;
    std::string Err;
  } Cases[] = {
      {{"p", "nested.lzh", "*.txt", "doc/a.txt", "nothing"}, 1, "ABC",
       "pelkan: nothing: not in archive\n"},
      {{"p", "nested.lzh", "doc"}, 0, "AC", ""},
      {{"p", "nested.lzh", "doc/sub/*"}, 0, "C", ""},
      {{"t", "nested.lzh", "doc/*.txt"}, 0, "tested doc/a.txt\n", ""},
      {{"x", "nested.lzh", "C.TXT"}, 0, "extracted doc/sub/c.txt\n", ""},
      // doc/* is what lies in doc, not doc itself.
      {{"d", "nested.lzh", "doc/*"}, 0, "deleted doc/a.txt\ndeleted doc/sub/c.txt\n", ""},
      {{"p", "nested.lzh", "*"}, 0, "B", ""},
  };
  for (const auto& Case : Cases) {
    const TResult R = Run(Case.Args);
    EXPECT_EQ(R.Status, Case.Status) << Trace(R);
    EXPECT_EQ(R.Err, Case.Err) << Trace(R);
    EXPECT_EQ(R.Out, Case.Out) << Trace(R);
  }
  EXPECT_EQ(Get("doc/sub/c.txt"), "C");
  EXPECT_FALSE(Exists("doc/a.txt"));
  EXPECT_EQ(SortedNames(Run({"l", "--tsv", "nested.lzh"}).Out),
            (std::vector<std::string>{"b.txt", "doc/"}));
}

// --exclude leaves out what its patterns select, by the rules of names, for a (the path below
// the current directory), x, t, l and v; it may be given more than once.
TEST_F(Cli, ExcludeLeavesOutWhatItsPatternsSelect) {
  for (const char* File : {"src/a.c", "src/a.o", "src/gen/b.c", "src/gen/b.o", "notes.txt"})
    Put(File, File);
  const TResult Added =
      Run({"a", "-r", "-p", "--exclude", "*.o", "--exclude=src/gen", "arc.lzh", "src", "notes.txt"});
  ASSERT_EQ(Added.Status, 0) << Trace(Added);
  EXPECT_EQ(SortedNames(Run({"l", "--tsv", "arc.lzh"}).Out),
            (std::vector<std::string>{"notes.txt", "src/", "src/a.c"}));
  const struct {
    std::vector<std::string> Args;
    std::vector<std::string> Names;
  } Cases[] = {
      {{"l", "--tsv", "--exclude", "src", "arc.lzh"}, {"notes.txt"}},
      {{"l", "--tsv", "--exclude", "*.TXT", "arc.lzh", "notes.txt", "src/a.c"}, {"src/a.c"}},
  };
  for (const auto& C : Cases) {
    const TResult R = Run(C.Args);
    EXPECT_EQ(R.Status, 0) << Trace(R);
    EXPECT_EQ(SortedNames(R.Out), C.Names) << Trace(R);
  }
  const TResult Tested = Run({"t", "--exclude", "src/*", "arc.lzh"});
  EXPECT_EQ(Tested.Status, 0) << Trace(Tested);
  EXPECT_EQ(Tested.Out, "tested notes.txt\n");
  const TResult Extracted = Run({"x", "-C", "out", "--exclude", "notes.txt", "arc.lzh"});
  EXPECT_EQ(Extracted.Status, 0) << Trace(Extracted);
  EXPECT_EQ(Get("out/src/a.c"), "src/a.c");
  EXPECT_FALSE(Exists("out/notes.txt"));
  const TResult Verbose = Run({"v", "--exclude", "a.c", "arc.lzh"});
  EXPECT_EQ(Verbose.Out.find("a.c"), std::string::npos) << Verbose.Out;
  EXPECT_NE(Verbose.Out.find("notes.txt"), std::string::npos) << Verbose.Out;
  const TResult Empty = Run({"l", "--exclude=", "arc.lzh"});
  EXPECT_EQ(Empty.Status, 2) << Trace(Empty);
}

// Archives with directories and links, as lhasa lists them: "/" between directories, a
// directory marked by its trailing "/" and its D, a link by its target.
TEST_F(Cli, ListingShowsDirectoriesAndLinks) {
  struct TRow {
    const char* Attributes;
    const char* Name;
  };
  struct TCase {
    const char* Archive;
    std::vector<TRow> Rows;
  };
  const TCase Cases[] = {
      {"lha_unix114i/h2_subdir.lzh",
       {{"----DA", "subdir/"},
        {"----DA", "subdir/subdir2/"},
        {"-----A", "subdir/subdir2/hello.txt"}}},
      {"explzh_723/h2_subdir.lzh",
       {{"----D-", "subdir/"},
        {"----D-", "subdir/subdir2/"},
        {"-----A", "subdir/subdir2/hello.txt"}}},
      {"explzh_723/h1_subdir.lzh",
       {{"----D-", "subdir/"},
        {"----D-", "subdir/subdir2/"},
        {"-----A", "subdir/subdir2/hello.txt"}}},
      {"lha_unix114i/h2_symlink.lzh", {{"-----A", "symlink -> target"}}},
      {"lha_unix114i/h1_symlink2.lzh", {{"-----A", "symlink -> path/to/target"}}},
      {"lha_unix114i/h2_symlink3.lzh", {{"-----A", "subdir/symlink -> /absolute/path"}}},
  };
  const std::regex Row(R"(^(\S{6}) .* \d{4}-\d\d-\d\d \d\d:\d\d:\d\d (.*)$)");
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Archive);
    const TResult Listed = Run({"l", CorpusDir + C.Archive});
    ASSERT_EQ(Listed.Status, 0) << Trace(Listed);
    std::vector<std::string> Lines;
    std::istringstream Out(Listed.Out);
    for (std::string Line; std::getline(Out, Line);) Lines.push_back(Line);
    // A header, a rule, the entries, a rule and the totals.
    ASSERT_EQ(Lines.size(), C.Rows.size() + 4) << Listed.Out;
    for (size_t I = 0; I < C.Rows.size(); ++I) {
      std::smatch Match;
      ASSERT_TRUE(std::regex_match(Lines[I + 2], Match, Row)) << Lines[I + 2];
      EXPECT_EQ(Match[1], C.Rows[I].Attributes) << Lines[I + 2];
      EXPECT_EQ(Match[2], C.Rows[I].Name) << Lines[I + 2];
    }
  }
}

// A MacBinary image comes out as its data fork, and v shows its Finder type and creator in
// place of an owner; the sizes listed are the image's.
TEST_F(Cli, MacBinaryImagesGiveTheirDataFork) {
  const std::string Text = "Hello, Mac\n";
  const std::string Image = MacBinaryImage({"readme.txt", Text, ""});
  TTestEntry Mac{"readme.txt", Image, "-lh0-", 1};
  Mac.SystemId = 'm';
  // Not an image of its own name: kept whole.
  TTestEntry Other{"other.txt", Image, "-lh0-", 1};
  Other.SystemId = 'm';
  // With a resource fork: whole, unless --mac-data-fork.
  const std::string Forks = MacBinaryImage({"fork.txt", Text, "resource"});
  TTestEntry Fork{"fork.txt", Forks, "-lh0-", 0};
  const std::string Archive = Work.Path() + "mac.lzh";
  WriteBytes(Archive, BuildArchive({Mac, Other, Fork}));

  const TResult Listed = Run({"v", Archive});
  ASSERT_EQ(Listed.Status, 0) << Trace(Listed);
  const auto RowOf = [&](const std::string& Name) {
    std::istringstream Out(Listed.Out);
    for (std::string Line; std::getline(Out, Line);)
      if (Line.ends_with(" " + Name)) return Line.substr(0, 49);
    return std::string();
  };
  EXPECT_EQ(RowOf("readme.txt"), "-rw-r--r-- [TEXT ttxt]            256        256 ");
  EXPECT_EQ(RowOf("other.txt"), "-rw-r--r--                        256        256 ");
  EXPECT_EQ(RowOf("fork.txt").substr(0, 22), "-rw-r--r-- [TEXT ttxt]");

  const TResult Extracted = Run({"x", "-C", Work.Path() + "out", Archive});
  ASSERT_EQ(Extracted.Status, 0) << Trace(Extracted);
  EXPECT_EQ(ReadTestFile(Work.Path() + "out/readme.txt"), Text);
  EXPECT_EQ(ReadTestFile(Work.Path() + "out/other.txt"), Image);
  EXPECT_EQ(ReadTestFile(Work.Path() + "out/fork.txt"), Forks);
  const TResult Printed = Run({"p", Archive, "readme.txt", "fork.txt"});
  EXPECT_EQ(Printed.Out, Text + Forks) << Trace(Printed);

  const TResult DataFork = Run({"x", "-f", "--mac-data-fork", "-C", Work.Path() + "out", Archive});
  ASSERT_EQ(DataFork.Status, 0) << Trace(DataFork);
  EXPECT_EQ(ReadTestFile(Work.Path() + "out/fork.txt"), Text);
  EXPECT_EQ(ReadTestFile(Work.Path() + "out/other.txt"), Image);
  const TResult PrintedFork = Run({"p", "--mac-data-fork", Archive, "fork.txt"});
  EXPECT_EQ(PrintedFork.Out, Text) << Trace(PrintedFork);
}

// --tsv keeps its columns as they were and adds the entry's kind, link target (as stored),
// Unix time and Unix mode at the end.
TEST_F(Cli, TsvAddsKindLinkTargetUnixTimeAndModeAtTheEnd) {
  struct TCase {
    const char* Archive;
    std::vector<std::string> Lines;
  };
  const TCase Cases[] = {
      // A level-0 archive of 1989: what it printed before, and nothing in the new columns
      // but the kind.
      {"lharc113/lh1.lzh",
       {"GPL-2\t18092\t7518\t-lh1-\ta33a\t2010-01-01 00:00:00\t20\t0\tfile\t\t\t"}},
      {"lha_unix114i/h2_subdir.lzh",
       {"subdir/\t0\t0\t-lhd-\t0000\t2012-04-24 19:31:18\t20\t2\tdirectory\t\t"
        "2012-04-24T19:31:19Z\t040700",
        "subdir/subdir2/\t0\t0\t-lhd-\t0000\t2012-04-24 19:31:18\t20\t2\tdirectory\t\t"
        "2012-04-24T19:31:19Z\t040555",
        "subdir/subdir2/hello.txt\t12\t12\t-lh0-\t9778\t2010-01-01 00:00:00\t20\t2\tfile\t\t"
        "2010-01-01T00:00:00Z\t100644"}},
      {"lha_unix114i/h1_symlink3.lzh",
       {"subdir/symlink\t0\t0\t-lhd-\t0000\t2013-02-03 22:12:20\t20\t1\tlink\t"
        "/absolute/path\t2013-02-03T22:12:20Z\t120777"}},
      // Windows times but no Unix mode.
      {"explzh_723/h2_subdir.lzh",
       {"subdir/\t0\t0\t-lhd-\t0000\t2023-07-17 01:07:16\t10\t2\tdirectory\t\t"
        "2023-07-17T01:07:17Z\t",
        "subdir/subdir2/\t0\t0\t-lhd-\t0000\t2023-07-17 01:07:16\t10\t2\tdirectory\t\t"
        "2023-07-17T01:07:17Z\t",
        "subdir/subdir2/hello.txt\t12\t12\t-lh0-\t9778\t2010-01-01 05:00:00\t20\t2\tfile\t\t"
        "2010-01-01T05:00:00Z\t"}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Archive);
    const TResult Listed = Run({"l", "--tsv", CorpusDir + C.Archive});
    ASSERT_EQ(Listed.Status, 0) << Trace(Listed);
    std::string Expected;
    for (const std::string& Line : C.Lines) Expected += Line + "\n";
    EXPECT_EQ(Listed.Out, Expected);
  }
}

// v shows each entry's mode as ls -l does, its owner, sizes, method, Unix time in local time
// (the DOS date-time as stored where there is none) and name; where an archive carries no
// Unix mode, the mode follows from the kind of entry and the read-only attribute.
TEST_F(Cli, VerboseListingShowsModesOwnersAndLinks) {
  const auto Unix = [](const std::string& Name, const std::string& Data, const char* Method,
                       std::vector<std::pair<uint8_t, std::string>> Extended) {
    return TWideEntry{Name, Data, Method, false, std::move(Extended)};
  };
  const std::vector<uint8_t> Owners = WideArchive({
      Unix("bin\\tool", "#!", "-lh0-",
           {{0x50, Le(0104755, 2)}, {0x51, Le(0, 2) + Le(0, 2)}, {0x52, "wheel"}, {0x53, "root"}}),
      Unix("tmp\\", "", "-lhd-", {{0x50, Le(041777, 2)}, {0x51, Le(20, 2) + Le(501, 2)}}),
      Unix("latest|bin\\tool", "", "-lhd-", {{0x50, Le(0120777, 2)}, {0x53, "alice"}}),
      Unix("odd", "data", "-lh0-",
           {{0x50, Le(0102640, 2)}, {0x51, Le(7, 2) + Le(8, 2)}, {0x53, "x\x1b[2J"}}),
  });
  WriteBytes(Work.Path() + "owners.lzh", Owners);
  const std::vector<uint8_t> Dos = BuildArchive({{"README", "read me", "-lh0-", 0, 0x21},
                                                 {"DOCS", "", "-lh0-", 0, 0x10},
                                                 {"NOTES.TXT", "notes", "-lh0-", 0, 0x20}});
  WriteBytes(Work.Path() + "dos.lzh", Dos);

  struct TCase {
    std::string Archive;
    const char* TimeZone;
    std::vector<std::string> Rows;
    std::string Totals;
  };
  const TCase Cases[] = {
      {"owners.lzh", "JST-9",
       {"-rwsr-xr-x root/wheel               2          2 100.0% -lh0-  2020-09-13 21:26:40 "
        "bin/tool",
        "drwxrwxrwt 501/20                   0          0      - -lhd-  2020-09-13 21:26:40 tmp/",
        "lrwxrwxrwx alice/                   0          0      - -lhd-  2020-09-13 21:26:40 "
        "latest -> bin/tool",
        "-rw-r-S--- x\\x1B[2J/7               4          4 100.0% -lh0-  2020-09-13 21:26:40 odd"},
       "                                    6          6 100.0%                            "
       "4 entries"},
      {CorpusDir + "lha_unix114i/h2_subdir.lzh", "UTC",
       {"drwx------ 1000/1000                0          0      - -lhd-  2012-04-24 19:31:19 "
        "subdir/",
        "dr-xr-xr-x 1000/1000                0          0      - -lhd-  2012-04-24 19:31:19 "
        "subdir/subdir2/",
        "-rw-r--r-- 1000/1000               12         12 100.0% -lh0-  2010-01-01 00:00:00 "
        "subdir/subdir2/hello.txt"},
       "                                   12         12 100.0%                            "
       "3 entries"},
      // Links in headers of level 0 (Unix extension) and level 1.
      {CorpusDir + "lha_unix114i/h0_symlink.lzh", "UTC",
       {"lrwxrwxrwx 1000/1000                0          0      - -lhd-  2010-01-01 00:00:00 "
        "symlink -> target"},
       "                                    0          0      -                            "
       "1 entry"},
      {CorpusDir + "lha_unix114i/h1_symlink3.lzh", "UTC",
       {"lrwxrwxrwx 1000/1000                0          0      - -lhd-  2013-02-03 22:12:20 "
        "subdir/symlink -> /absolute/path"},
       "                                    0          0      -                            "
       "1 entry"},
      // Level 2 with a Unix time but neither mode nor owner.
      {JlhaDir + "h2_lh0.lzh", "JST-9",
       {"-rw-r--r--                       2359       2359 100.0% -lh0-  2021-03-04 14:06:07 "
        "readme.txt",
        "-rw-r--r--                        158        158 100.0% -lh0-  2021-03-04 14:06:07 "
        "docs/notes.txt"},
       "                                 2517       2517 100.0%                            "
       "2 entries"},
      // Directories without a Unix mode (and Windows times).
      {CorpusDir + "explzh_723/h2_subdir.lzh", "UTC",
       {"drwxr-xr-x                          0          0      - -lhd-  2023-07-17 01:07:17 "
        "subdir/",
        "drwxr-xr-x                          0          0      - -lhd-  2023-07-17 01:07:17 "
        "subdir/subdir2/",
        "-rw-r--r--                         12         12 100.0% -lh0-  2010-01-01 05:00:00 "
        "subdir/subdir2/hello.txt"},
       "                                   12         12 100.0%                            "
       "3 entries"},
      // Level 0 without Unix data: the read-only attribute, and the DOS date-time as stored
      // whatever the time zone. A directory attribute alone makes no directory: the entry is
      // extracted as a file.
      {"dos.lzh", "JST-9",
       {"-r--r--r--                          7          7 100.0% -lh0-  2025-01-01 12:00:00 "
        "README",
        "-rw-r--r--                          0          0      - -lh0-  2025-01-01 12:00:00 DOCS",
        "-rw-r--r--                          5          5 100.0% -lh0-  2025-01-01 12:00:00 "
        "NOTES.TXT"},
       "                                   12         12 100.0%                            "
       "3 entries"},
  };
  const std::string Heading =
      "Mode       Owner             Original     Packed  Ratio Method Date       Time     Name\n"
      "---------- --------------- ---------- ---------- ------ ------ ------------------- ----\n";
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Archive);
    const TResult Listed = Run({"v", C.Archive}, {std::string("TZ=") + C.TimeZone});
    ASSERT_EQ(Listed.Status, 0) << Trace(Listed);
    std::string Expected = Heading;
    for (const std::string& Row : C.Rows) Expected += Row + "\n";
    Expected += Heading.substr(Heading.find('\n') + 1) + C.Totals + "\n";
    EXPECT_EQ(Listed.Out, Expected);
    EXPECT_TRUE(TerminalSafe(Listed.Out));
  }
}

// A segment set with small segments: made, listed, tested and extracted whole or in part;
// a missing segment is named in the failure.
TEST_F(Cli, SegmentSet) {
  const std::vector<TTreeFile> Files = {{"src/noise.bin", Noise(20000, 7)},
                                        {"src/text.txt", Prose(30000, 8)},
                                        {"src/small.txt", "small"}};
  for (const TTreeFile& File : Files) Put(File.Path, File.Data);

  const TResult Added =
      Run({"a", "--segments", "segs", "--segment-size", "8192", "-r", "-p", "set", "src"});
  ASSERT_EQ(Added.Status, 0) << Trace(Added);
  std::vector<std::string> Segments;
  for (const auto& Entry : fs::directory_iterator(Work.Path() + "segs"))
    Segments.push_back(Entry.path().filename().string());
  std::sort(Segments.begin(), Segments.end());
  ASSERT_GE(Segments.size(), 3u);
  for (size_t I = 0; I < Segments.size(); ++I) {
    std::string Number = std::to_string(I + 1);
    Number.insert(0, 3 - std::min<size_t>(3, Number.size()), '0');
    EXPECT_EQ(Segments[I], "set." + Number);
    if (I + 1 < Segments.size()) {
      EXPECT_EQ(fs::file_size(Work.Path() + "segs/" + Segments[I]), 8192u);
    }
  }

  const std::string SetListing = Run({"l", "--tsv", "--segments", "segs", "set"}).Out;
  EXPECT_EQ(SortedNames(SetListing),
            (std::vector<std::string>{"src/", "src/noise.bin", "src/small.txt",
                                      "src/text.txt"}));
  // A set lists its entries' sizes and methods as an archive does.
  for (const auto& Row : TsvRows(SetListing))
    if (Row.at(0) == "src/text.txt") {
      EXPECT_EQ(Row.at(1), "30000") << SetListing;
      EXPECT_EQ(Row.at(3), "-lh5-") << SetListing;
    }
  const TResult Verbose = Run({"v", "--segments", "segs", "set"});
  EXPECT_EQ(Verbose.Status, 0) << Trace(Verbose);
  EXPECT_NE(Verbose.Out.find(" src/small.txt\n"), std::string::npos) << Verbose.Out;
  EXPECT_NE(Verbose.Out.find(" 4 entries\n"), std::string::npos) << Verbose.Out;
  const TResult Tested = Run({"t", "--segments", "segs", "set"});
  EXPECT_EQ(Tested.Status, 0) << Trace(Tested);
  const TResult Extracted = Run({"x", "--segments", "segs", "-C", "out", "set"});
  EXPECT_EQ(Extracted.Status, 0) << Trace(Extracted);
  for (const TTreeFile& File : Files) EXPECT_EQ(Get("out/" + File.Path), File.Data) << File.Path;

  const TResult Part = Run({"x", "--segments", "segs", "-C", "part", "set", "src/text.txt"});
  EXPECT_EQ(Part.Status, 0) << Trace(Part);
  EXPECT_EQ(Get("part/src/text.txt"), Files[1].Data);
  EXPECT_FALSE(Exists("part/src/noise.bin"));

  fs::remove(Work.Path() + "segs/set.002");
  const TResult Missing = Run({"t", "--segments", "segs", "set"});
  EXPECT_EQ(Missing.Status, 1) << Trace(Missing);
  EXPECT_EQ(Missing.Err, "pelkan: segs/set.002: Unable to locate selected segment file.\n");
}

// A set whose scan list hides an entry of its archive: listing shows the list and says that
// it disagrees; extracting makes nothing.
TEST_F(Cli, ASetWhoseScanListDisagreesWithItsArchive) {
  const std::vector<uint8_t> Body = BuildArchive({{"A.TXT", "alpha"}, {"B.TXT", "beta"}});
  const auto First = static_cast<int32_t>(BuildArchive({{"A.TXT", ""}}, false).size());
  const std::vector<uint8_t> Scan =
      BuildArchive({{"SEGDATA.$T$", ScanListRecord("A.TXT", First, 5)}});
  fs::create_directories(Work.Path() + "segs");
  Put("segs/set.001", SegmentFile(AsString(Scan), AsString(Body)));
  const std::string Disagree = "the scan list does not match the archive of the set";
  const TResult Listed = Run({"l", "--segments", "segs", "set"});
  EXPECT_EQ(Listed.Status, 1) << Trace(Listed);
  EXPECT_NE(Listed.Out.find("A.TXT"), std::string::npos) << Listed.Out;
  EXPECT_NE(Listed.Err.find(Disagree), std::string::npos) << Listed.Err;
  const TResult Extracted = Run({"x", "--segments", "segs", "-C", "out", "set"});
  EXPECT_EQ(Extracted.Status, 1) << Trace(Extracted);
  EXPECT_NE(Extracted.Err.find(Disagree), std::string::npos) << Extracted.Err;
  EXPECT_FALSE(Exists("out/A.TXT"));
  EXPECT_FALSE(Exists("out/B.TXT"));
}

// On a terminal: -i asks before each entry and takes the answers typed; the progress bar
// runs on standard error unless -q.
TEST_F(Cli, TerminalPromptsAndProgress) {
  Put("big.txt", Prose(300000, 9));
  Put("small.txt", "small");
  ASSERT_EQ(Run({"a", "arc.lzh", "big.txt", "small.txt"}).Status, 0);

  const TResult Asked = RunOnTerminal({"x", "-i", "-C", "out", "arc.lzh"}, "y\nn\n");
  EXPECT_EQ(Asked.Status, 0) << Asked.Out;
  EXPECT_EQ(Get("out/big.txt"), Prose(300000, 9));
  EXPECT_FALSE(Exists("out/small.txt"));
  // Each command asks in its own words, names with "/" between directories as in every
  // other line: a file to add as its line names it, an entry by its name.
  Put("doc/sub/c.txt", "c");
  struct TQuestionCase {
    std::vector<std::string> Args;
    std::string Typed;
    std::vector<std::string> Questions;
  };
  const TQuestionCase Questions[] = {
      {{"x", "-i", "-C", "out", "arc.lzh"}, "n\nn\n", {"Extract big.txt?", "Extract small.txt?"}},
      {{"t", "-i", "arc.lzh", "small.txt"}, "y\n", {"Test small.txt?"}},
      {{"a", "-i", "-p", "nested.lzh", "doc/sub/c.txt"}, "y\n", {"Add doc/sub/c.txt?"}},
      {{"d", "-i", "nested.lzh", "doc/sub/c.txt"}, "n\n", {"Delete doc/sub/c.txt?"}},
  };
  for (const TQuestionCase& C : Questions) {
    SCOPED_TRACE(C.Args.front());
    const TResult R = RunOnTerminal(C.Args, C.Typed);
    EXPECT_EQ(R.Status, 0) << R.Out;
    std::vector<std::string> Seen;
    const std::regex Question(R"(Please confirm: ([^?]*\?) \[y\]es/\[n\]o/\[c\]ancel\? )");
    for (std::sregex_iterator It(R.Out.begin(), R.Out.end(), Question), End; It != End; ++It)
      Seen.push_back((*It)[1].str());
    EXPECT_EQ(Seen, C.Questions) << R.Out;
  }
  EXPECT_EQ(SortedNames(Run({"l", "--tsv", "nested.lzh"}).Out),
            (std::vector<std::string>{"doc/sub/c.txt"}));

  // One bar for the whole test: the bytes of both entries.
  const std::regex Bar(R"(\r\[[#.]*\] +\d+%  [\d.]+ (B|KiB) / 293\.0 KiB  .* left  big\.txt)");
  const TResult Tested = RunOnTerminal({"t", "arc.lzh"}, "");
  EXPECT_EQ(Tested.Status, 0) << Tested.Out;
  EXPECT_TRUE(std::regex_search(Tested.Out, Bar)) << Tested.Out;
  const TResult Quiet = RunOnTerminal({"t", "-q", "arc.lzh"}, "");
  EXPECT_EQ(Quiet.Status, 0) << Quiet.Out;
  EXPECT_EQ(Quiet.Out, "");
}

// On a terminal, x asks before it replaces a file that is there, and takes the answers as
// typed: y and n for one file, A and N for it and every later one.
TEST_F(Cli, ReplaceQuestionsOnTerminal) {
  const std::vector<std::string> Names = {"a.txt", "b.txt", "c.txt", "d.txt"};
  for (const std::string& Name : Names) Put(Name, "new " + Name);
  ASSERT_EQ(Run({"a", "arc.lzh", "a.txt", "b.txt", "c.txt", "d.txt"}).Status, 0);
  struct TCase {
    std::string Typed;
    std::string Replaced;  // the files replaced
    std::string Asked;     // the files asked about, in turn
  };
  for (const TCase& C : {TCase{"y\nn\nA\n", "acd", "abc"}, TCase{"n\nN\n", "", "ab"}}) {
    for (const std::string& Name : Names) Put("out/" + Name, "old");
    const TResult R = RunOnTerminal({"x", "-C", "out", "arc.lzh"}, C.Typed);
    EXPECT_EQ(R.Status, 0) << R.Out;
    std::string Asked;
    const std::regex Question(R"(out/(.)\.txt exists\. Replace\? \[y\]es, \[n\]o, \[A\]ll, \[N\]one: )");
    for (std::sregex_iterator It(R.Out.begin(), R.Out.end(), Question), End; It != End; ++It)
      Asked += (*It)[1].str();
    EXPECT_EQ(Asked, C.Asked) << R.Out;
    for (const std::string& Name : Names) {
      const bool Replaced = C.Replaced.find(Name[0]) != std::string::npos;
      EXPECT_EQ(Get("out/" + Name), Replaced ? "new " + Name : "old") << Name << '\n' << R.Out;
      const std::string Line = (Replaced ? "extracted out/" : "kept out/") + Name;
      EXPECT_NE(R.Out.find(Line), std::string::npos) << Line << '\n' << R.Out;
    }
  }
  // Ctrl-D at the question stops the extraction there, as a failure.
  for (const std::string& Name : Names) Put("out/" + Name, "old");
  const TResult Ended = RunOnTerminal({"x", "-C", "out", "arc.lzh"}, "\x04", "[N]one: ");
  EXPECT_EQ(Ended.Status, 1) << Ended.Out;
  EXPECT_NE(Ended.Out.find("pelkan: out/a.txt: no answer (end of input), extraction stopped"),
            std::string::npos)
      << Ended.Out;
  for (const std::string& Name : Names) EXPECT_EQ(Get("out/" + Name), "old") << Name;
}

// An entry past 2 GiB lists with its size in both listings, and in the totals.
TEST_F(Cli, ListsEntriesPastTwoGiB) {
  WriteSparseArchive(Work.Path() + "big.lzh", "small", int64_t{3} << 30);
  const TResult Tsv = Run({"l", "--tsv", "big.lzh"});
  ASSERT_EQ(Tsv.Status, 0) << Trace(Tsv);
  const auto Rows = TsvRows(Tsv.Out);
  ASSERT_EQ(Rows.size(), 2u) << Tsv.Out;
  EXPECT_EQ(Rows[1].at(0), "zeros.bin");
  EXPECT_EQ(Rows[1].at(1), "3221225472");
  EXPECT_EQ(Rows[1].at(2), "3221225472");
  const TResult Table = Run({"l", "big.lzh"});
  ASSERT_EQ(Table.Status, 0) << Trace(Table);
  EXPECT_NE(Table.Out.find(" 3221225472 3221225472 100.0% -lh0- "), std::string::npos)
      << Table.Out;
  EXPECT_NE(Table.Out.find(" 3221225477 3221225477 100.0% "), std::string::npos) << Table.Out;
}

// An interrupt cancels the operation: exit status 130, no temporary file anywhere, no new
// archive, an archive being changed exactly as it was, no partly extracted file.
TEST_F(Cli, InterruptUndoesTheOperation) {
  fs::create_directories(Work.Path() + "tmp");
  Put("big.txt", Prose(16 << 20, 10));
  Put("small.txt", "small");
  Put("noise.bin", Noise(4 << 20, 19));
  ASSERT_EQ(Run({"a", "old.lzh", "small.txt"}).Status, 0);
  const std::string Old = Get("old.lzh");
  constexpr int32_t Zeros = 0x7FFF0000;
  const std::string Sparse = Work.Path() + "sparse.lzh";
  WriteSparseArchive(Sparse, "small", Zeros);
  const auto SparseSize = fs::file_size(Sparse);
  // The headers of both entries; the rest is zeros and the end byte.
  const auto Head = [&] {
    std::ifstream File(Sparse, std::ios::binary);
    std::string Bytes(128, '\0');
    File.read(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
    return Bytes;
  };
  const std::string SparseHead = Head();

  // A file being written: Path itself, or for "x.$$$" a temporary archive "x.XXXXXX.$$$".
  const auto Growing = [this](const std::string& Path) {
    return [this, Path] {
      std::error_code Error;
      if (!Path.ends_with(".$$$")) return fs::file_size(Work.Path() + Path, Error) > 0 && !Error;
      const std::string Stem = Path.substr(0, Path.size() - 3);
      for (const auto& Entry : fs::directory_iterator(Work.Path(), Error)) {
        const std::string Name = Entry.path().filename().string();
        if (Name.size() == Path.size() + 7 && Name.starts_with(Stem) && Name.ends_with(".$$$") &&
            Entry.file_size(Error) > 0 && !Error)
          return true;
      }
      return false;
    };
  };
  // small.txt in place and anything else in out/: the entry of zeros is being written.
  const auto Extracting = [this] {
    std::error_code Error;
    if (!fs::exists(Work.Path() + "out/small.txt", Error)) return false;
    for (const auto& Entry : fs::directory_iterator(Work.Path() + "out", Error))
      if (Entry.path().filename() != "small.txt") return true;
    return false;
  };
  // Files packed ahead on several threads: a spool has spilled into a file.
  const auto Spooling = [this] {
    std::error_code Error;
    for (const auto& Entry : fs::recursive_directory_iterator(Work.Path() + "tmp", Error))
      if (Entry.is_regular_file(Error)) return true;
    return false;
  };
  const std::vector<std::string> Inputs = {"big.txt", "noise.bin", "old.lzh", "small.txt",
                                           "sparse.lzh"};
  struct TCase {
    const char* Name;
    std::vector<std::string> Args;
    int Signal;
    std::function<bool()> Started;
    std::vector<std::string> Extra;  // files the command leaves besides the inputs
  };
  const std::vector<TCase> Cases = {
      {"new archive", {"a", "-m", "lh5", "new.lzh", "big.txt"}, SIGINT, Growing("new.lzh"), {}},
      {"replacing in an archive", {"a", "-m", "lh5", "old.lzh", "big.txt"}, SIGTERM,
       Growing("old.$$$"), {}},
      // The classic packer packs these files a file a core; the levels pack each on all.
      {"replacing with files packed at once",
       {"a", "-m", "lh5", "--classic", "old.lzh", "big.txt", "noise.bin"}, SIGINT, Spooling, {}},
      {"deleting from an archive", {"d", "sparse.lzh", "small.txt"}, SIGINT,
       Growing("sparse.$$$"), {}},
      {"new segment set",
       {"a", "-m", "lh0", "--segments", "segs", "--segment-size", "8192", "set", "noise.bin"},
       SIGINT, Growing("segs/set.001"), {}},
      {"extracting", {"x", "-C", "out", "sparse.lzh"}, SIGHUP, Extracting, {"out/small.txt"}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(RunInterrupted(C.Args, C.Signal, C.Started), 130)
        << ReadTestFile(Capture.Path() + "out");
    std::vector<std::string> Expected = Inputs;
    Expected.insert(Expected.end(), C.Extra.begin(), C.Extra.end());
    std::sort(Expected.begin(), Expected.end());
    EXPECT_EQ(FilesIn(Work.Path()), Expected);
    EXPECT_TRUE(fs::is_empty(Work.Path() + "tmp"));
    EXPECT_EQ(Get("old.lzh"), Old);
    EXPECT_EQ(Head(), SparseHead);
    EXPECT_EQ(fs::file_size(Sparse), SparseSize);
  }
}

// t decodes into nothing: it needs no temporary directory and leaves $TMPDIR as it was,
// and it still tells a bad entry from the good ones.
TEST_F(Cli, TestMakesNoFiles) {
  Put("good1.txt", Prose(20000, 11));
  Put("bad.txt", Prose(20000, 12));
  Put("good2.txt", Prose(20000, 13));
  ASSERT_EQ(Run({"a", "-m", "lh5", "arc.lzh", "good1.txt", "bad.txt", "good2.txt"}).Status, 0);
  ASSERT_EQ(Run({"a", "-m", "lh5", "good.lzh", "good1.txt", "good2.txt"}).Status, 0);
  {
    const pelkan::TPelkanFileInfo Bad = EntryOf("arc.lzh", 1);
    FlipByte("arc.lzh", Bad.DataPosition + Bad.PackedSize / 2, 0x55);
  }
  fs::create_directories(Work.Path() + "tmp");
  for (const std::string Tmp : {"tmp", "missing"}) {
    SCOPED_TRACE("TMPDIR=" + Tmp);
    const std::vector<std::string> Env = {"TMPDIR=" + Work.Path() + Tmp};
    const TResult Good = Run({"t", "good.lzh"}, Env);
    EXPECT_EQ(Good.Status, 0) << Trace(Good);
    EXPECT_EQ(Good.Out, "tested good1.txt\ntested good2.txt\n");
    const TResult Bad = Run({"t", "arc.lzh"}, Env);
    EXPECT_EQ(Bad.Status, 1) << Trace(Bad);
    EXPECT_EQ(Bad.Out, "tested good1.txt\ntested good2.txt\n");
    EXPECT_TRUE(Bad.Err.starts_with("pelkan: bad.txt: ")) << Bad.Err;
    EXPECT_EQ(std::count(Bad.Err.begin(), Bad.Err.end(), '\n'), 1) << Bad.Err;
    EXPECT_TRUE(fs::is_empty(Work.Path() + "tmp"));
    EXPECT_FALSE(Exists("missing"));
  }
}

// A segment set is read once, however many of its entries are bad: one round of answers
// to the segment prompts is enough for t to report every entry.
TEST_F(Cli, SegmentSetIsReadOnce) {
  const std::vector<TTreeFile> Files = {{"good1.txt", Prose(6000, 14)},
                                        {"bad1.txt", Prose(6000, 15) + "FIRST-BAD" + Prose(99, 1)},
                                        {"good2.txt", Prose(6000, 16)},
                                        {"bad2.txt", Prose(6000, 17) + "SECOND-BAD" + Prose(99, 2)},
                                        {"good3.txt", Prose(6000, 18)}};
  std::vector<std::string> Add = {"a", "-m", "lh0", "--segments", "segs", "--segment-size",
                                  "8192", "set"};
  for (const TTreeFile& File : Files) {
    Put(File.Path, File.Data);
    Add.push_back(File.Path);
  }
  ASSERT_EQ(Run(Add).Status, 0);
  // Stored entries keep their bytes as they are: damage each bad one in whichever segment
  // holds its marker.
  size_t Segments = 0;
  for (const auto& Entry : fs::directory_iterator(Work.Path() + "segs")) {
    ++Segments;
    std::string Bytes = ReadTestFile(Entry.path().string());
    for (const std::string Marker : {"FIRST-BAD", "SECOND-BAD"})
      if (const size_t At = Bytes.find(Marker); At != std::string::npos) Bytes[At] ^= 0x20;
    WriteTestFile(Entry.path().string(), Bytes);
  }
  ASSERT_GE(Segments, 4u);

  // One Enter per segment, then the end of the input: a second round would be cancelled.
  const TResult Tested = RunOnTerminal({"t", "--segments", "segs", "--prompt-segments", "set"},
                                       std::string(Segments, '\n') + "\x04");
  EXPECT_EQ(Tested.Status, 1) << Tested.Out;
  for (const char* Line :
       {"tested good1.txt", "pelkan: bad1.txt: bad CRC", "tested good2.txt",
        "pelkan: bad2.txt: bad CRC", "tested good3.txt"})
    EXPECT_NE(Tested.Out.find(Line), std::string::npos) << Line << '\n' << Tested.Out;
  EXPECT_EQ(Tested.Out.find("cancelled"), std::string::npos) << Tested.Out;
  size_t Prompts = 0;
  for (size_t At = 0; (At = Tested.Out.find("Mount Segment # ", At)) != std::string::npos; ++At)
    ++Prompts;
  EXPECT_EQ(Prompts, Segments) << Tested.Out;
}

// "-" as ARCHIVE: l, v, t, x and p read it from standard input, a pipe included, through a
// private copy in $TMPDIR that never outlives the command; a writes a new archive to
// standard output and its lines to standard error. A file named "-" is still "./-".
TEST_F(Cli, StandardStreamsAsArchive) {
  fs::create_directories(Work.Path() + "tmp");
  const std::vector<std::string> Tmp = {"TMPDIR=" + Work.Path() + "tmp"};
  Put("one.txt", Prose(30000, 31));
  Put("two.txt", Prose(3000, 32));
  ASSERT_EQ(Run({"a", "arc.lzh", "one.txt", "two.txt"}).Status, 0);
  const std::string Archive = Get("arc.lzh");

  struct TCase {
    std::vector<std::string> Args;
    std::string Input;
    int Status;
    std::string Out;  // as the same command gives for arc.lzh, when empty
    std::string Err;
  };
  const std::vector<TCase> Cases = {
      {{"l", "-"}, Archive, 0, "", ""},
      {{"l", "--tsv", "-"}, Archive, 0, "", ""},
      {{"v", "-"}, Archive, 0, "", ""},
      {{"t", "-"}, Archive, 0, "tested one.txt\ntested two.txt\n", ""},
      {{"p", "-", "two.txt"}, Archive, 0, Prose(3000, 32), ""},
      {{"x", "-C", "out", "-", "one.txt"}, Archive, 0, "extracted out/one.txt\n", ""},
      {{"t", "-"}, "just some text\n", 1, "-", "pelkan: standard input: not an LHA archive\n"},
      {{"l", "-"}, "", 1, "-", "pelkan: standard input: not an LHA archive\n"},
      {{"p", "-", "three.txt"}, Archive, 1, "-", "pelkan: three.txt: not in archive\n"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Args[0] + " " + C.Args[1]);
    const TResult R = RunPiped(C.Input, C.Args, Tmp);
    EXPECT_EQ(R.Status, C.Status) << Trace(R);
    EXPECT_EQ(R.Err, C.Err);
    if (C.Out.empty()) {
      std::vector<std::string> FromFile = C.Args;
      std::replace(FromFile.begin(), FromFile.end(), std::string("-"), std::string("arc.lzh"));
      EXPECT_EQ(R.Out, Run(FromFile).Out);
    } else if (C.Out != "-") {
      EXPECT_EQ(R.Out, C.Out);
    }
    EXPECT_TRUE(fs::is_empty(Work.Path() + "tmp"));
  }
  EXPECT_EQ(Get("out/one.txt"), Prose(30000, 31));

  // The archive comes out whole on standard output; a file that cannot be added is
  // reported as for a file archive, and the others are in it.
  const TResult Made = Run({"a", "-m", "lh5", "-", "one.txt", "missing.txt", "two.txt"}, Tmp);
  EXPECT_EQ(Made.Status, 1) << Trace(Made);
  EXPECT_TRUE(std::regex_match(Made.Err, std::regex("pelkan: missing.txt: no such file or "
                                                     "directory\nadded one.txt \\(\\d+%\\)\n"
                                                     "added two.txt \\(\\d+%\\)\n")))
      << Made.Err;
  WriteTestFile(Work.Path() + "made.lzh", Made.Out);
  const TResult Listed = Run({"l", "--tsv", "made.lzh"});
  EXPECT_EQ(Listed.Out, Run({"l", "--tsv", "arc.lzh"}).Out);
  EXPECT_EQ(Run({"p", "made.lzh", "one.txt"}).Out, Prose(30000, 31));
  EXPECT_TRUE(fs::is_empty(Work.Path() + "tmp"));
  // Nothing to add: no archive, only the failure.
  const TResult Nothing = Run({"a", "-", "missing.txt"}, Tmp);
  EXPECT_EQ(Nothing.Status, 1) << Trace(Nothing);
  EXPECT_EQ(Nothing.Out, "");

  // What cannot be done with standard streams is a usage error, before anything is read.
  for (const std::vector<std::string>& Args :
       {std::vector<std::string>{"d", "-", "one.txt"}, {"a", "-D", "-", "one.txt"},
        {"a", "--segments", "segs", "-", "one.txt"}, {"t", "--segments", "segs", "-"}}) {
    const TResult R = RunPiped(Archive, Args, Tmp);
    EXPECT_EQ(R.Status, 2) << Trace(R);
    EXPECT_EQ(R.Out, "");
  }
  // An archive is no terminal's business, either way.
  for (const std::vector<std::string>& Args :
       {std::vector<std::string>{"a", "-", "one.txt"}, {"l", "-"}}) {
    const TResult R = RunOnTerminal(Args, "");
    EXPECT_EQ(R.Status, 2) << R.Out;
    EXPECT_NE(R.Out.find("terminal"), std::string::npos) << R.Out;
  }

  // A file named "-".
  const TResult Dash = Run({"a", "./-", "two.txt"});
  EXPECT_EQ(Dash.Status, 0) << Trace(Dash);
  EXPECT_EQ(SortedNames(Run({"l", "--tsv", "./-"}).Out), std::vector<std::string>{"two.txt"});
  EXPECT_EQ(Run({"d", "./-", "two.txt"}).Status, 0);
}

// An interrupt while standard input is copied, and one while the archive for standard
// output is made: status 130, nothing left in $TMPDIR and nothing on standard output.
TEST_F(Cli, InterruptedStandardStreamsLeaveNothing) {
  fs::create_directories(Work.Path() + "tmp");
  Put("big.txt", Prose(16 << 20, 33));
  Put("small.txt", "small");
  ASSERT_EQ(Run({"a", "arc.lzh", "small.txt"}).Status, 0);
  // Some copy in the private directory: the command is under way.
  const auto Copying = [this] {
    std::error_code Error;
    for (const auto& Dir : fs::directory_iterator(Work.Path() + "tmp", Error))
      for (const auto& File : fs::directory_iterator(Dir.path(), Error))
        if (File.file_size(Error) > 0 && !Error) return true;
    return false;
  };
  {
    // The pipe stays open: the copy waits for the rest of the archive.
    int Pipe[2];
    ASSERT_EQ(::pipe(Pipe), 0);
    const std::string Head = Get("arc.lzh").substr(0, 20);
    ASSERT_EQ(::write(Pipe[1], Head.data(), Head.size()), static_cast<ssize_t>(Head.size()));
    EXPECT_EQ(RunInterrupted({"l", "-"}, SIGINT, Copying, Pipe[0]), 130);
    ::close(Pipe[0]);
    ::close(Pipe[1]);
    EXPECT_TRUE(fs::is_empty(Work.Path() + "tmp"));
  }
  EXPECT_EQ(RunInterrupted({"a", "-m", "lh5", "-", "big.txt"}, SIGTERM, Copying), 130);
  EXPECT_TRUE(fs::is_empty(Work.Path() + "tmp"));
  EXPECT_EQ(ReadTestFile(Capture.Path() + "out"), "pelkan: interrupted\n");
}

// On a terminal, with no password given, an encrypted entry to be decoded makes the
// command ask once, without echo, and use the answer for every entry. `a` never asks.
TEST_F(Cli, PasswordIsAskedOnTheTerminal) {
  Put("one.txt", Prose(20000, 34));
  Put("two.txt", Prose(20000, 35));
  Put("plain.txt", "plain");
  ASSERT_EQ(Run({"a", "-P", "right", "enc.lzh", "one.txt", "two.txt"}).Status, 0);
  ASSERT_EQ(Run({"a", "plain.lzh", "plain.txt"}).Status, 0);
  const auto Count = [](const std::string& Text, const std::string& Part) {
    size_t N = 0;
    for (size_t At = 0; (At = Text.find(Part, At)) != std::string::npos; At += Part.size()) ++N;
    return N;
  };

  const TResult X = RunOnTerminal({"x", "-C", "out", "enc.lzh"}, "right\n", "Password: ");
  EXPECT_EQ(X.Status, 0) << X.Out;
  EXPECT_EQ(Count(X.Out, "Password: "), 1u) << X.Out;
  EXPECT_EQ(Count(X.Out, "right"), 0u) << X.Out;
  EXPECT_EQ(Get("out/one.txt"), Prose(20000, 34));
  EXPECT_EQ(Get("out/two.txt"), Prose(20000, 35));

  const TResult P = RunOnTerminal({"p", "enc.lzh", "two.txt"}, "right\n", "Password: ");
  EXPECT_EQ(P.Status, 0) << P.Out;
  EXPECT_EQ(Count(P.Out, "right"), 0u) << P.Out;
  const std::string Two = Prose(20000, 35);
  EXPECT_NE(P.Out.find(Two.substr(0, std::min<size_t>(Two.find('\n'), 40))), std::string::npos)
      << P.Out;

  // A wrong password is asked for again; after three tries the entries fail with the last.
  const TResult Retried =
      RunOnTerminal({"x", "-C", "again", "enc.lzh"}, "wrong\nright\n", "Password: ");
  EXPECT_EQ(Retried.Status, 0) << Retried.Out;
  EXPECT_EQ(Count(Retried.Out, "Password: "), 2u) << Retried.Out;
  EXPECT_EQ(Get("again/two.txt"), Prose(20000, 35));
  const TResult Wrong = RunOnTerminal({"t", "enc.lzh"}, "no\nnope\nnever\n", "Password: ");
  EXPECT_EQ(Wrong.Status, 1) << Wrong.Out;
  EXPECT_EQ(Count(Wrong.Out, "Password: "), 3u) << Wrong.Out;
  EXPECT_EQ(Count(Wrong.Out, "try again"), 2u) << Wrong.Out;
  EXPECT_EQ(Count(Wrong.Out, "invalid password"), 2u) << Wrong.Out;

  // Nothing to ask: no encrypted entry, a password given, or nothing to decode.
  for (const std::vector<std::string>& Args :
       {std::vector<std::string>{"t", "plain.lzh"}, {"t", "-P", "right", "enc.lzh"},
        {"l", "enc.lzh"}, {"a", "new.lzh", "plain.txt"}}) {
    const TResult R = RunOnTerminal(Args, "");
    EXPECT_EQ(R.Status, 0) << R.Out;
    EXPECT_EQ(Count(R.Out, "Password"), 0u) << R.Out;
  }
}

namespace {

// The contents of each of Names in Archive ("-" for no entry), as p writes them.
std::vector<std::string> Contents(
    const std::function<TResult(const std::vector<std::string>&)>& Run,
    const std::string& Archive, const std::vector<std::string>& Names) {
  std::vector<std::string> Result;
  for (const std::string& Name : Names) {
    const TResult Printed = Run({"p", "-q", Archive, Name});
    Result.push_back(Printed.Status == 0 ? Printed.Out : "-");
  }
  return Result;
}

}  // namespace

// u adds the files newer than their entries and those not in the archive, f only the
// former. A header with the Unix time compares to the second, a DOS time to two seconds.
TEST_F(Cli, UpdateAndFreshenAddOnlyNewerFiles) {
  struct TCase {
    std::string Command;
    std::string Level;
    std::vector<std::string> After;  // the contents of a.txt, b.txt, c.txt, d.txt
  };
  const TCase Cases[] = {
      {"u", "2", {"new a", "old b", "new c", "new d"}},
      {"f", "2", {"new a", "old b", "new c", "-"}},
      {"u", "1", {"new a", "old b", "old c", "new d"}},
      {"f", "1", {"new a", "old b", "old c", "-"}},
  };
  const std::vector<std::string> Names = {"a.txt", "b.txt", "c.txt", "d.txt"};
  const auto Touch = [&](const std::string& Name, time_t Time) {
    const timespec Times[2] = {{Time, 0}, {Time, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (Work.Path() + Name).c_str(), Times, 0), 0);
  };
  constexpr time_t Then = 1614834366;  // an even second
  const auto RunInUtc = [&](const std::vector<std::string>& Args) {
    return Run(Args, {"TZ=UTC"});
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Command + " at level " + C.Level);
    fs::remove(Work.Path() + "arc.lzh");
    for (const char* Name : {"a.txt", "b.txt", "c.txt"}) {
      Put(Name, std::string("old ") + Name[0]);
      Touch(Name, Then);
    }
    ASSERT_EQ(RunInUtc({"a", "-L", C.Level, "arc.lzh", "a.txt", "b.txt", "c.txt"}).Status, 0);
    for (const std::string& Name : Names) Put(Name, "new " + Name.substr(0, 1));
    Touch("a.txt", Then + 86400);
    Touch("b.txt", Then - 86400);
    Touch("c.txt", Then + 1);
    Touch("d.txt", Then);

    const TResult Dry = RunInUtc({C.Command, "-n", "arc.lzh", "a.txt", "b.txt", "c.txt", "d.txt"});
    EXPECT_EQ(Dry.Status, 0) << Trace(Dry);
    const TResult R = RunInUtc({C.Command, "arc.lzh", "a.txt", "b.txt", "c.txt", "d.txt"});
    EXPECT_EQ(R.Status, 0) << Trace(R);
    EXPECT_EQ(R.Err, "");
    EXPECT_EQ(Contents(RunInUtc, "arc.lzh", Names), C.After);
    // The lines name what was added, the dry run's what would be.
    for (size_t I = 0; I < Names.size(); ++I) {
      const bool Added = C.After[I].starts_with("new");
      EXPECT_EQ(R.Out.find("added " + Names[I]) != std::string::npos, Added) << R.Out;
      EXPECT_EQ(Dry.Out.find("would add " + Names[I]) != std::string::npos, Added) << Dry.Out;
    }
  }
  // f has nothing to freshen without an archive, and makes none.
  const TResult Missing = Run({"f", "none.lzh", "a.txt"});
  EXPECT_EQ(Missing.Status, 1);
  EXPECT_EQ(Missing.Err, "pelkan: none.lzh: No such file or directory\n");
  EXPECT_FALSE(Exists("none.lzh"));
}

// m removes each file once the archive is complete and its entry read back sound, then the
// directories added or named that are left empty. What was not added stays, and so does
// everything when the archive could not be written.
TEST_F(Cli, MoveRemovesWhatTheArchiveHolds) {
  const auto Tree = [&] {
    Put("proj/run.sh", "run");
    Put("proj/sub/b.txt", "b");
    Put("proj/notes.keep", "keep");
  };
  Tree();
  const TResult Moved = Run({"m", "-r", "-p", "arc.lzh", "proj"});
  ASSERT_EQ(Moved.Status, 0) << Trace(Moved);
  EXPECT_FALSE(Exists("proj"));
  EXPECT_EQ(Contents([&](const std::vector<std::string>& Args) { return Run(Args); }, "arc.lzh",
                     {"proj/run.sh", "proj/sub/b.txt", "proj/notes.keep"}),
            (std::vector<std::string>{"run", "b", "keep"}));

  // What --exclude leaves out stays, with the directories that hold it.
  Tree();
  const TResult Kept = Run({"ad", "-r", "-p", "--exclude", "*.keep", "kept.lzh", "proj"});
  ASSERT_EQ(Kept.Status, 0) << Trace(Kept);
  EXPECT_EQ(Get("proj/notes.keep"), "keep");
  EXPECT_FALSE(Exists("proj/run.sh"));
  EXPECT_FALSE(Exists("proj/sub"));

  // A directory neither added nor gone through stays, though empty, named or not.
  fs::create_directories(Work.Path() + "empty");
  const TResult Single = Run({"m", "single.lzh", "proj/notes.keep", "empty"});
  EXPECT_EQ(Single.Status, 1) << Trace(Single);
  EXPECT_FALSE(Exists("proj/notes.keep"));
  EXPECT_TRUE(Exists("proj"));
  EXPECT_TRUE(Exists("empty"));

  // No archive written, nothing removed.
  Tree();
  const TResult Failed = Run({"m", "nodir/arc.lzh", "proj/run.sh"});
  EXPECT_EQ(Failed.Status, 1) << Trace(Failed);
  EXPECT_EQ(Get("proj/run.sh"), "run");
}

// e extracts every file into the target by its bare name; lha's w=DIR names the target.
TEST_F(Cli, ExtractWithoutPathsAndLhaTargets) {
  Put("proj/sub/b.txt", "b");
  Put("proj/a.txt", "a");
  ASSERT_EQ(Run({"a", "-r", "-p", "arc.lzh", "proj"}).Status, 0);
  struct TCase {
    std::vector<std::string> Args;
    std::vector<std::string> Made;  // below out/
  };
  const TCase Cases[] = {
      {{"e", "-C", "out", "arc.lzh"}, {"a.txt", "b.txt"}},
      {{"ew=out", "arc.lzh"}, {"a.txt", "b.txt"}},
      {{"xiw=out", "arc.lzh"}, {"a.txt", "b.txt"}},
      {{"xw=out", "arc.lzh"}, {"proj", "proj/a.txt", "proj/sub", "proj/sub/b.txt"}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Args.front());
    fs::remove_all(Work.Path() + "out");
    const TResult R = Run(C.Args);
    EXPECT_EQ(R.Status, 0) << Trace(R);
    std::vector<std::string> Made;
    for (const auto& Entry : fs::recursive_directory_iterator(Work.Path() + "out"))
      Made.push_back(fs::relative(Entry.path(), Work.Path() + "out").string());
    std::sort(Made.begin(), Made.end());
    EXPECT_EQ(Made, C.Made);
  }
  EXPECT_EQ(Get("out/proj/sub/b.txt"), "b");
  // Glued letters that lha has and pelkan does not are named.
  const TResult Text = Run({"xt", "arc.lzh"});
  EXPECT_EQ(Text.Status, 2);
  EXPECT_NE(Text.Err.find("lha letter 't' in 'xt'"), std::string::npos) << Text.Err;
}

// l shows the Unix time of a level-2 entry to the second, in local time: no DOS time
// rounds it down to an even one.
TEST_F(Cli, ListingShowsTheUnixTimeToTheSecond) {
  const TResult Listed = Run({"l", DataDir + "jlha/h2_lh0.lzh"}, {"TZ=JST-9"});
  ASSERT_EQ(Listed.Status, 0) << Trace(Listed);
  EXPECT_NE(Listed.Out.find(" 2021-03-04 14:06:07 readme.txt\n"), std::string::npos)
      << Listed.Out;
}
