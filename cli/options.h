#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "pelkan/component.h"

namespace pelkan::cli {

enum class TCommand : uint8_t { Add, Extract, Test, List, Delete, Print, VerboseList };

// Which files a adds: every one (a, m), those newer than their entries and those not in
// the archive yet (u), or only those newer than entries already there (f).
enum class TAddMode : uint8_t { All, Update, Freshen };

// What x does with a file that is already there: Ask on a terminal (and replace without
// one), -f replaces, -k keeps.
enum class TReplace : uint8_t { Ask, Always, Never };

struct TOptions {
  TCommand Command = TCommand::List;
  std::string Archive{};
  std::vector<std::string> Operands{};  // PATH... for a, NAME... for the others
  TPelkanMethod Method = colh5;
  int32_t PackingLevel = DefaultPackingLevel;  // -1 to -9, --classic
  TPelkanArchiveType HeaderLevel = caLHA2;
  bool Recurse = false;
  std::string Directory{};  // -C
  std::optional<std::string> Password{};
  bool Duplicates = false;
  bool Interactive = false;
  bool AbsolutePaths = false;
  bool MacDataFork = false;  // x and p give a MacBinary image's data fork even beside a resource fork
  std::optional<std::string> SegmentDir{};
  std::optional<int32_t> SegmentSize{};
  bool PromptSegments = false;
  bool Quiet = false;
  bool Tsv = false;
  TReplace Replace = TReplace::Ask;
  bool JunkPaths = false;  // -j: x puts every entry into the target directory itself
  bool DryRun = false;     // -n: a, x and d show what they would do and change nothing
  bool Verbose = false;    // -v: more detail per file
  std::vector<std::string> Excludes{};  // --exclude: what a, x, t, l and v leave out
  TPelkanNameEncoding NameEncoding = neDetect;  // --encoding
  TAddMode Adding = TAddMode::All;      // u, f
  bool Move = false;  // m: each file goes once its entry has been read back sound
};

// The command as the user named it: "u" for an Add that updates, "e" for x without paths.
std::string CommandWord(const TOptions& Options);

// ARCHIVE "-": standard input for l, t, x and p, standard output for a.
inline constexpr std::string_view StandardStreams = "-";

enum class TRequest : uint8_t { Run, Help, Version };

struct TCommandLine {
  TRequest Request = TRequest::Run;
  TOptions Options;
};

// A command line that does not say what to do; the message names the problem.
class TUsageError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Args are the arguments after the program name. Options may stand before or after the
// command and the operands; "--" ends them. The command may carry lha's modifier letters
// glued on ("xf", "a2", "xw=DIR"), read as lha reads them; a dashed option is pelkan's.
TCommandLine ParseCommandLine(const std::vector<std::string>& Args);

std::string_view UsageText();

}  // namespace pelkan::cli
