/*
 * Checks that ParseCommandLine turns argument lists into the right request and options, and that
 * the listing writers format entries as expected. Parsed options are rendered field by field
 * through Describe and compared as strings, so one mismatch shows every field at once. The listing
 * tests put TPelkanFileInfo records into a TStringList and pass it to WriteTable, WriteVerbose and
 * WriteTsv. RowCases supplies entries shared by the row tests and the totals test, and
 * TTimeZoneScope pins TZ so that local times print the same on every machine.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/listing.h"
#include "cli/options.h"
#include "pelkan/component.h"

namespace {

using namespace pelkan;
using namespace pelkan::cli;

// Every field of the options on one line, so that a failing case shows what differs.
std::string Describe(const TOptions& O) {
  std::ostringstream Out;
  // Enum fields are cast to int so that they can be streamed at all; only their numbers are
  // compared.
  Out << "command " << static_cast<int>(O.Command) << ", archive '" << O.Archive << "', operands";
  for (const std::string& Operand : O.Operands) Out << " '" << Operand << "'";
  // The password is quoted so that an empty password ('') reads differently from none, and an
  // absent segment size or directory prints as "none".
  Out << ", method " << static_cast<int>(O.Method) << ", packing " << O.PackingLevel
      << ", level " << static_cast<int>(O.HeaderLevel)
      << ", r " << O.Recurse << ", C '" << O.Directory << "', P "
      << (O.Password ? "'" + *O.Password + "'" : "none") << ", D " << O.Duplicates << ", i "
      << O.Interactive << ", absolute " << O.AbsolutePaths << ", segments "
      << O.SegmentDir.value_or("none") << ", size "
      << (O.SegmentSize ? std::to_string(*O.SegmentSize) : "none") << ", prompt "
      << O.PromptSegments << ", q " << O.Quiet << ", tsv " << O.Tsv << ", replace "
      << static_cast<int>(O.Replace) << ", j " << O.JunkPaths << ", n " << O.DryRun << ", v "
      << O.Verbose << ", adding " << static_cast<int>(O.Adding) << ", move " << O.Move;
  return Out.str();
}

// Expected is written with designated initializers, so each case names only the fields its
// arguments change and every other field keeps the default of TOptions.
struct TParseCase {
  std::vector<std::string> Args;
  TOptions Expected;
};

TEST(CliOptions, CommandLinesParse) {
  const TParseCase Cases[] = {
      {{"a", "x.lzh", "f"},
       {.Command = TCommand::Add, .Archive = "x.lzh", .Operands = {"f"}}},
      // Clusters, and a value attached to the last option of a cluster.
      {{"a", "-rp", "x.lzh", "d"},
       {.Command = TCommand::Add, .Archive = "x.lzh", .Operands = {"d"}, .Recurse = true}},
      {{"a", "-rpmlh6", "x.lzh", "d"},
       {.Command = TCommand::Add, .Archive = "x.lzh", .Operands = {"d"}, .Method = colh6,
        .Recurse = true}},
      {{"a", "-mlh1", "-L0", "x.lzh", "f"},
       {.Command = TCommand::Add, .Archive = "x.lzh", .Operands = {"f"}, .Method = colh1,
        .HeaderLevel = caLHARC}},
      {{"a", "-m", "lh7", "-L", "1", "x.lzh", "f"},
       {.Command = TCommand::Add, .Archive = "x.lzh", .Operands = {"f"}, .Method = colh7,
        .HeaderLevel = caLHA}},
      // Packing levels, in a cluster too; the last one given counts.
      {{"a", "-r1", "x.lzh", "d"},
       {.Command = TCommand::Add, .Archive = "x.lzh", .Operands = {"d"}, .PackingLevel = 1,
        .Recurse = true}},
      {{"u", "-9", "--classic", "x.lzh", "f"},
       {.Command = TCommand::Add, .Archive = "x.lzh", .Operands = {"f"},
        .PackingLevel = ClassicPacking, .Adding = TAddMode::Update}},
      {{"a", "--classic", "-mlh7", "-7", "x.lzh", "f"},
       {.Command = TCommand::Add, .Archive = "x.lzh", .Operands = {"f"}, .Method = colh7,
        .PackingLevel = 7}},
      // Long options with their value after "=" or as the next argument.
      {{"x", "--segments=media", "set"},
       {.Command = TCommand::Extract, .Archive = "set", .SegmentDir = "media"}},
      {{"a", "--segments", "media", "--segment-size=8192", "set", "f"},
       {.Command = TCommand::Add, .Archive = "set", .Operands = {"f"}, .SegmentDir = "media",
        .SegmentSize = 8192}},
      // Options after the operands; "--" ends the options.
      {{"x", "a.lzh", "b", "-C", "out"},
       {.Command = TCommand::Extract, .Archive = "a.lzh", .Operands = {"b"}, .Directory = "out"}},
      {{"x", "a.lzh", "--", "-f", "--tsv"},
       {.Command = TCommand::Extract, .Archive = "a.lzh", .Operands = {"-f", "--tsv"}}},
      {{"x", "-f", "a.lzh"},
       {.Command = TCommand::Extract, .Archive = "a.lzh", .Replace = TReplace::Always}},
      {{"x", "-k", "-k", "a.lzh"},
       {.Command = TCommand::Extract, .Archive = "a.lzh", .Replace = TReplace::Never}},
      {{"x", "-jnvq", "a.lzh"},
       {.Command = TCommand::Extract, .Archive = "a.lzh", .Quiet = true, .JunkPaths = true,
        .DryRun = true, .Verbose = true}},
      {{"x", "-Psecret", "--absolute-paths", "-i", "a.lzh"},
       {.Command = TCommand::Extract, .Archive = "a.lzh", .Password = "secret",
        .Interactive = true, .AbsolutePaths = true}},
      // An empty password is a password.
      {{"t", "-P", "", "a.lzh"},
       {.Command = TCommand::Test, .Archive = "a.lzh", .Password = ""}},
      {{"l", "--tsv", "-"}, {.Command = TCommand::List, .Archive = "-", .Tsv = true}},
      {{"v", "a.lzh"}, {.Command = TCommand::VerboseList, .Archive = "a.lzh"}},
      {{"d", "-n", "a.lzh", "*.txt"},
       {.Command = TCommand::Delete, .Archive = "a.lzh", .Operands = {"*.txt"}, .DryRun = true}},
      {{"a", "-D", "x.lzh", "f"},
       {.Command = TCommand::Add, .Archive = "x.lzh", .Operands = {"f"}, .Duplicates = true}},
      // lha's commands: e is x without paths, u, m and f add.
      {{"e", "a.lzh"}, {.Command = TCommand::Extract, .Archive = "a.lzh", .JunkPaths = true}},
      {{"u", "x.lzh", "f"},
       {.Command = TCommand::Add, .Archive = "x.lzh", .Operands = {"f"},
        .Adding = TAddMode::Update}},
      {{"f", "-r", "x.lzh", "d"},
       {.Command = TCommand::Add, .Archive = "x.lzh", .Operands = {"d"}, .Recurse = true,
        .Adding = TAddMode::Freshen}},
      {{"m", "x.lzh", "f"},
       {.Command = TCommand::Add, .Archive = "x.lzh", .Operands = {"f"}, .Move = true}},
  };
  // Each argument is quoted in the trace, so an empty argument such as the value of -P "" still
  // shows up in a failure.
  for (const TParseCase& Case : Cases) {
    std::string Args;
    for (const std::string& Arg : Case.Args) Args += " '" + Arg + "'";
    SCOPED_TRACE("args:" + Args);
    const TCommandLine Line = ParseCommandLine(Case.Args);
    // Every case here must ask for a run, not for help or the version.
    EXPECT_EQ(Line.Request, TRequest::Run);
    EXPECT_EQ(Describe(Line.Options), Describe(Case.Expected));
  }
}

// lha's modifier letters glued to the command word read as the pelkan options they stand
// for; a dashed letter stays pelkan's (-i asks, i drops the paths), and options may stand
// before the glued word.
TEST(CliOptions, LhaLettersGluedToTheCommand) {
  // Each glued form is compared with its dashed form, so these cases lean on the dashed forms
  // being right. Digits after a glued q change nothing: "aq2" matches plain -q, and in "a2q1" only
  // the 2 before q becomes -L 2.
  const std::pair<std::vector<std::string>, std::vector<std::string>> Cases[] = {
      {{"aq", "x.lzh", "f"}, {"a", "-q", "x.lzh", "f"}},
      {{"aq2", "x.lzh", "f"}, {"a", "-q", "x.lzh", "f"}},
      {{"a2q1", "x.lzh", "f"}, {"a", "-L", "2", "-q", "x.lzh", "f"}},
      {{"xv", "x.lzh"}, {"x", "-v", "x.lzh"}},
      {{"lv", "x.lzh"}, {"v", "x.lzh"}},
      {{"an", "x.lzh", "f"}, {"a", "-n", "x.lzh", "f"}},
      {{"xf", "x.lzh"}, {"x", "-f", "x.lzh"}},
      {{"ef", "x.lzh"}, {"e", "-f", "x.lzh"}},
      {{"xi", "x.lzh"}, {"x", "-j", "x.lzh"}},
      {{"xi", "-i", "x.lzh"}, {"x", "-j", "-i", "x.lzh"}},
      {{"az", "x.lzh", "f"}, {"a", "-m", "lh0", "x.lzh", "f"}},
      {{"ao", "x.lzh", "f"}, {"a", "-m", "lh1", "x.lzh", "f"}},
      {{"ao5", "x.lzh", "f"}, {"a", "-m", "lh5", "x.lzh", "f"}},
      {{"uo6", "x.lzh", "f"}, {"u", "-m", "lh6", "x.lzh", "f"}},
      {{"fo7", "x.lzh", "f"}, {"f", "-m", "lh7", "x.lzh", "f"}},
      {{"ag", "x.lzh", "f"}, {"a", "-L", "0", "x.lzh", "f"}},
      {{"a0", "x.lzh", "f"}, {"a", "-L", "0", "x.lzh", "f"}},
      {{"a1", "x.lzh", "f"}, {"a", "-L", "1", "x.lzh", "f"}},
      {{"m2", "x.lzh", "f"}, {"m", "-L", "2", "x.lzh", "f"}},
      {{"ad", "x.lzh", "f"}, {"m", "x.lzh", "f"}},
      {{"ax", "x.lzh", "f"}, {"a", "x.lzh", "f"}},
      {{"xw=out", "x.lzh"}, {"x", "-C", "out", "x.lzh"}},
      {{"ew=-odd dir", "x.lzh"}, {"e", "-C", "-odd dir", "x.lzh"}},
      {{"tq", "x.lzh"}, {"t", "-q", "x.lzh"}},
      {{"dqv", "x.lzh", "n"}, {"d", "-q", "-v", "x.lzh", "n"}},
      {{"-q", "xfv", "x.lzh"}, {"x", "-q", "-f", "-v", "x.lzh"}},
      {{"-C", "out", "xf", "x.lzh"}, {"x", "-C", "out", "-f", "x.lzh"}},
  };
  for (const auto& [Glued, Dashed] : Cases) {
    std::string Args;
    for (const std::string& Arg : Glued) Args += " '" + Arg + "'";
    SCOPED_TRACE("args:" + Args);
    EXPECT_EQ(Describe(ParseCommandLine(Glued).Options),
              Describe(ParseCommandLine(Dashed).Options));
  }
}

TEST(CliOptions, HelpAndVersionWinOverEverythingElse) {
  // The request does not depend on order or on the rest being valid: -h before an unknown command
  // still asks for help, --help wins over an earlier --version, and --version is honoured after
  // the unknown command z.
  const std::pair<std::vector<std::string>, TRequest> Cases[] = {
      {{"--help"}, TRequest::Help},
      {{"-h", "nonsense"}, TRequest::Help},
      {{"x", "a.lzh", "--version", "--help"}, TRequest::Help},
      {{"--version"}, TRequest::Version},
      {{"z", "--version"}, TRequest::Version},
  };
  for (const auto& [Args, Request] : Cases) {
    SCOPED_TRACE(Args.front());
    EXPECT_EQ(ParseCommandLine(Args).Request, Request);
  }
}

TEST(CliOptions, UsageErrorsNameTheProblem) {
  // Each message is matched as a substring of what(), so the text around it is not fixed; "segment
  // size must be" covers both a zero size and "12x".
  const std::pair<std::vector<std::string>, std::string> Cases[] = {
      {{}, "no command given"},
      {{"z", "a.lzh"}, "unknown command 'z'"},
      {{"x"}, "no archive given"},
      {{"x", "-Z", "a.lzh"}, "unknown option '-Z'"},
      {{"x", "-fZ", "a.lzh"}, "unknown option '-Z'"},
      {{"x", "--bogus=1", "a.lzh"}, "unknown option '--bogus'"},
      {{"x", "--tsv", "a.lzh"}, "option --tsv does not apply to x"},
      {{"l", "-n", "a.lzh"}, "option -n does not apply to l"},
      {{"a", "-mlh9", "a.lzh", "f"}, "unknown method 'lh9'"},
      {{"a", "-L", "3", "a.lzh", "f"}, "unknown header level '3'"},
      {{"x", "a.lzh", "-C"}, "option -C needs a value"},
      {{"x", "-C", "", "a.lzh"}, "-C needs a directory"},
      {{"x", "--absolute-paths=yes", "a.lzh"}, "option --absolute-paths takes no value"},
      {{"x", "-f", "-k", "a.lzh"}, "-f and -k exclude each other"},
      {{"x", "-kf", "a.lzh"}, "-f and -k exclude each other"},
      {{"a", "a.lzh"}, "a needs the files to add"},
      {{"d", "a.lzh"}, "d needs the names of the entries to delete"},
      {{"a", "--segments", "m", "--segment-size", "0", "set", "f"}, "segment size must be"},
      {{"a", "--segments", "m", "--segment-size=12x", "set", "f"}, "segment size must be"},
      {{"a", "--segment-size=8192", "set", "f"}, "need --segments"},
      {{"u", "x.lzh"}, "u needs the files to add"},
      {{"m", "-", "f"}, "m needs an archive file, not -"},
      {{"f", "-", "f"}, "f needs an archive file, not -"},
      {{"u", "-D", "x.lzh", "f"}, "option -D does not apply to u"},
      {{"m", "--segments", "s", "x", "f"}, "option --segments does not apply to m"},
      // Glued letters are lha's, named when they are no good.
      {{"xk", "a.lzh"}, "unknown lha letter 'k' in 'xk'"},
      {{"at", "a.lzh", "f"}, "lha letter 't' in 'at': text conversion is not supported"},
      {{"xe", "a.lzh"}, "lha letter 'e' in 'xe': text conversion is not supported"},
      {{"xz", "a.lzh"}, "lha letter 'z' in 'xz' does not apply to x"},
      {{"ld", "a.lzh"}, "lha letter 'd' in 'ld' does not apply to l"},
      {{"xw", "a.lzh"}, "lha letter 'w' in 'xw' needs =DIR after it"},
      {{"xw=", "a.lzh"}, "-C needs a directory"},
      {{"arc.lzh", "f"}, "unknown command 'arc.lzh'"},
  };
  for (const auto& [Args, Message] : Cases) {
    std::string Joined;
    for (const std::string& Arg : Args) Joined += " '" + Arg + "'";
    SCOPED_TRACE("args:" + Joined);
    try {
      ParseCommandLine(Args);
      // ADD_FAILURE records the miss and goes on to the next case; an exception of another type
      // would leave the loop and fail the whole test.
      ADD_FAILURE() << "no usage error";
    } catch (const TUsageError& E) {
      EXPECT_NE(std::string(E.what()).find(Message), std::string::npos) << E.what();
    }
  }
}

// Sets TZ for one test, so that local times print the same everywhere.
class TTimeZoneScope {
public:
  // The previous TZ, if any, is kept before it is overwritten; tzset makes the C library read the
  // new value.
  explicit TTimeZoneScope(const char* Zone) {
    if (const char* Old = std::getenv("TZ")) FOld = Old;
    ::setenv("TZ", Zone, 1);
    ::tzset();
  }
  // TZ is put back as it was, or removed when it was unset, and tzset is called again so that
  // later tests see the old zone.
  ~TTimeZoneScope() {
    if (FOld)
      ::setenv("TZ", FOld->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
  // Copying is deleted so that the restore in the destructor runs only once.
  TTimeZoneScope(const TTimeZoneScope&) = delete;
  TTimeZoneScope& operator=(const TTimeZoneScope&) = delete;

private:
  // An empty optional means TZ was unset, which is kept apart from TZ set to an empty string.
  std::optional<std::string> FOld;
};

struct TRowCase {
  // Fields after Info default to empty, so a case can be made from name and info first and have
  // its expected lines filled in after.
  std::string Name;  // as stored
  TPelkanFileInfo Info;
  std::string Table{};    // the row of l
  std::string Verbose{};  // the row of v
  std::string Tsv{};      // the line of l --tsv
};

// Sets only the fields the listing writers read in these tests; every other field keeps its
// default.
TPelkanFileInfo Info(int64_t Original, int64_t Packed, const std::string& MethodId, uint16_t CRC,
                     int32_t DateTime, uint16_t Attributes, uint8_t Level) {
  TPelkanFileInfo Result;
  Result.OriginalSize64 = Original;
  Result.PackedSize64 = Packed;
  Result.MethodId = MethodId;
  Result.CRC = CRC;
  Result.DateTime = DateTime;
  Result.Attributes = Attributes;
  Result.Level = Level;
  return Result;
}

// 2024-05-17 13:45:30 in DOS form.
constexpr int32_t Spring = ((2024 - 1980) << 25) | (5 << 21) | (17 << 16) | (13 << 11) |
                           (45 << 5) | (30 / 2);

std::vector<TRowCase> RowCases() {
  std::vector<TRowCase> Cases;
  {
    // The stored name uses backslashes, and all three outputs show slashes. The ratio is 400 /
    // 1000 = 40.0%, and attribute 0x20 appears as A in the table and as "20" in the TSV line.
    TRowCase C{"DOC\\README.TXT", Info(1000, 400, "-lh5-", 0x1a2b, Spring, 0x20, 1)};
    C.Table = "-----A       1000        400  40.0% -lh5-  1a2b 2024-05-17 13:45:30 DOC/README.TXT";
    C.Verbose = "-rw-r--r--                       1000        400  40.0% -lh5-  "
                "2024-05-17 13:45:30 DOC/README.TXT";
    C.Tsv = "DOC/README.TXT\t1000\t400\t-lh5-\t1a2b\t2024-05-17 13:45:30\t20\t1\tfile\t\t\t";
    Cases.push_back(C);
  }
  {
    // Read-only, scrambled and empty: no ratio, "*" after the method, no write bits.
    TRowCase C{"secret", Info(0, 0, "-lh0-", 0, Spring, 0x21, 0)};
    // Encryption is what adds the "*" after the method in the table and verbose rows, while the
    // TSV method column stays bare.
    C.Info.Encrypted = true;
    // With an original size of 0 the ratio prints "-", and attribute 0x21 adds R to the A of 0x20.
    C.Table = "R----A          0          0      - -lh0-* 0000 2024-05-17 13:45:30 secret";
    C.Verbose = "-r--r--r--                          0          0      - -lh0-* "
                "2024-05-17 13:45:30 secret";
    C.Tsv = "secret\t0\t0\t-lh0-\t0000\t2024-05-17 13:45:30\t21\t0\tfile\t\t\t";
    Cases.push_back(C);
  }
  {
    // A Unix directory: D shown though no attribute is stored; its own mode and owner.
    TRowCase C{"src\\lib\\", Info(0, 0, "-lhd-", 0, Spring, 0, 2)};
    C.Info.Kind = ekDirectory;
    C.Info.HasUnixTime = true;
    // With HasUnixTime set, the TSV line gains the ISO UTC column, which stays empty in the other
    // cases; this value is the same moment as Spring in UTC.
    C.Info.UnixTime = 1715953530;  // 2024-05-17 13:45:30 UTC
    C.Info.HasUnixMode = true;
    // Mode 040750 gives drwxr-x--- and the TSV mode column "040750"; the owner shows as the user
    // name, and the group as the number 100 because no group name is set.
    C.Info.UnixMode = 040750;
    C.Info.HasUnixIds = true;
    C.Info.UnixUid = 1000;
    C.Info.UnixGid = 100;
    C.Info.UnixUser = "ada";
    C.Table = "----D-          0          0      - -lhd-  0000 2024-05-17 13:45:30 src/lib/";
    C.Verbose = "drwxr-x--- ada/100                  0          0      - -lhd-  "
                "2024-05-17 13:45:30 src/lib/";
    C.Tsv = "src/lib/\t0\t0\t-lhd-\t0000\t2024-05-17 13:45:30\t00\t2\tdirectory\t\t"
            "2024-05-17T13:45:30Z\t040750";
    Cases.push_back(C);
  }
  {
    TRowCase C{"bin\\sh", Info(0, 0, "-lhd-", 0, Spring, 0, 2)};
    C.Info.Kind = ekSymbolicLink;
    // The target's backslashes also become slashes; table and verbose rows show it after " -> ",
    // and the TSV line puts it in its own column.
    C.Info.LinkTarget = "..\\usr\\bin\\dash";
    C.Info.HasUnixMode = true;
    // Mode 0120777 gives lrwxrwxrwx in the verbose row, while the attribute column of the table
    // stays all dashes.
    C.Info.UnixMode = 0120777;
    C.Table = "------          0          0      - -lhd-  0000 2024-05-17 13:45:30 "
              "bin/sh -> ../usr/bin/dash";
    C.Verbose = "lrwxrwxrwx                          0          0      - -lhd-  "
                "2024-05-17 13:45:30 bin/sh -> ../usr/bin/dash";
    C.Tsv = "bin/sh\t0\t0\t-lhd-\t0000\t2024-05-17 13:45:30\t00\t2\tlink\t../usr/bin/dash\t\t"
            "120777";
    Cases.push_back(C);
  }
  {
    // Past 4 GiB, set-id bits, a name with a control character, an impossible DOS date
    // shown as stored.
    TRowCase C{"big\x1b.bin", Info(5368709120, 2147483648, "-lh7-", 0xffff, 0x00FF0000, 0, 2)};
    // Packed over original is 2147483648 / 5368709120 = 0.4, which prints 40.0%. Mode 0106755 has
    // the set-user and set-group bits, so it prints rwsr-sr-x. The ESC byte in the name prints as
    // \x1B. DateTime 0x00FF0000 decodes as year bits 0 (1980), month bits 7 and day bits 31, with
    // all time bits zero.
    C.Info.HasUnixMode = true;
    C.Info.UnixMode = 0106755;
    C.Table = "------ 5368709120 2147483648  40.0% -lh7-  ffff 1980-07-31 00:00:00 "
              "big\\x1B.bin";
    C.Verbose = "-rwsr-sr-x                 5368709120 2147483648  40.0% -lh7-  "
                "1980-07-31 00:00:00 big\\x1B.bin";
    C.Tsv = "big\\x1B.bin\t5368709120\t2147483648\t-lh7-\tffff\t1980-07-31 00:00:00\t00\t2\tfile"
            "\t\t\t106755";
    Cases.push_back(C);
  }
  return Cases;
}

// The lines between the header rows and the totals rows.
std::vector<std::string> Rows(const std::string& Text) {
  // Assumes two lines above the rows and two below them; text of fewer than four lines yields no
  // rows.
  std::vector<std::string> Lines;
  std::istringstream In(Text);
  for (std::string Line; std::getline(In, Line);) Lines.push_back(Line);
  if (Lines.size() < 4) return {};
  return {Lines.begin() + 2, Lines.end() - 2};
}

TEST(CliListing, RowsOfEachKindOfEntry) {
  // In UTC the DOS time and the Unix time of the directory case print the same clock time.
  const TTimeZoneScope Utc("UTC");
  for (const TRowCase& Case : RowCases()) {
    SCOPED_TRACE(Case.Tsv.substr(0, Case.Tsv.find('\t')));
    TStringList Listing;
    TPelkanFileInfo Info = Case.Info;
    // The listing gets the address of a local copy, which lives until all three writers have run.
    Listing.AddObject(Case.Name, &Info);
    std::ostringstream Table;
    std::ostringstream Verbose;
    std::ostringstream Tsv;
    WriteTable(Table, Listing);
    WriteVerbose(Verbose, Listing);
    WriteTsv(Tsv, Listing);
    EXPECT_EQ(Rows(Table.str()), std::vector<std::string>{Case.Table});
    EXPECT_EQ(Rows(Verbose.str()), std::vector<std::string>{Case.Verbose});
    // The TSV output has no header or totals, so it is compared whole.
    EXPECT_EQ(Tsv.str(), Case.Tsv + "\n");
  }
}

// No time zone is set here, because only the header and the totals are checked, and neither shows
// a date.
TEST(CliListing, HeadersAndTotals) {
  std::vector<TRowCase> Cases = RowCases();
  TStringList Listing;
  for (TRowCase& Case : Cases) Listing.AddObject(Case.Name, &Case.Info);
  std::ostringstream Table;
  WriteTable(Table, Listing);
  EXPECT_EQ(Table.str().substr(0, Table.str().find('\n')),
            "Attr     Original     Packed  Ratio Method CRC  Date       Time     Name");
  const std::string Text = Table.str();
  // The search starts at size - 2 to skip the final newline, so it finds the newline before the
  // last line.
  const std::string Totals = Text.substr(Text.rfind('\n', Text.size() - 2) + 1);
  // Originals 1000 + 0 + 0 + 0 + 5368709120 = 5368710120, packed 400 + 2147483648 = 2147484048,
  // ratio 40.0%, and all five entries are counted.
  EXPECT_EQ(Totals, "       5368710120 2147484048  40.0%                                 "
                    "5 entries\n");

  TStringList One;
  One.AddObject(Cases[0].Name, &Cases[0].Info);
  std::ostringstream Single;
  WriteTable(Single, One);
  // One entry uses the singular "entry".
  EXPECT_NE(Single.str().find(" 1 entry\n"), std::string::npos) << Single.str();

  std::ostringstream Empty;
  WriteTable(Empty, TStringList());
  // With no entries the totals ratio prints "-" and the count reads "0 entries".
  EXPECT_NE(Empty.str().find("      - "), std::string::npos) << Empty.str();
  EXPECT_NE(Empty.str().find("0 entries\n"), std::string::npos) << Empty.str();
}

// The verbose listing shows an entry's comment, made printable, on an indented line after
// its row; the table and the tab-separated lines keep one line per entry.
TEST(CliListing, VerboseShowsCommentsAfterTheirRows) {
  const TTimeZoneScope Utc("UTC");
  // Original and packed are both 12, so the ratio prints 100.0%.
  TPelkanFileInfo Commented = Info(12, 12, "-lh0-", 0x9778, Spring, 0x20, 0);
  // The ESC byte in the comment prints as \x1B on the comment line.
  Commented.Comment = "a file\x1b comment";
  TPelkanFileInfo Plain = Info(12, 12, "-lh0-", 0x9778, Spring, 0x20, 0);
  TStringList Listing;
  Listing.AddObject("hello.txt", &Commented);
  Listing.AddObject("plain.txt", &Plain);
  std::ostringstream Verbose;
  WriteVerbose(Verbose, Listing);
  EXPECT_EQ(Rows(Verbose.str()),
            (std::vector<std::string>{"-rw-r--r--                         12         12 100.0% "
                                      "-lh0-  2024-05-17 13:45:30 hello.txt",
                                      "  Comment: a file\\x1B comment",
                                      "-rw-r--r--                         12         12 100.0% "
                                      "-lh0-  2024-05-17 13:45:30 plain.txt"}));
  std::ostringstream Table;
  WriteTable(Table, Listing);
  // The table shows neither the comment line nor its text; it keeps exactly one row for each of
  // the two entries.
  EXPECT_EQ(Rows(Table.str()).size(), 2u);
  EXPECT_EQ(Table.str().find("comment"), std::string::npos);
}

}  // namespace
