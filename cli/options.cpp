/*
 * Turns pelkan's argument list into a TCommandLine. Split separates options from operands and
 * expands the lha modifier letters glued to the command word (as LhaWords writes them) into dashed
 * options spliced in right after it. ParseCommandLine then answers -h/--help and --version before
 * anything else. Otherwise it maps the command word to its base command through CommandFor, checks
 * every option against the command words in its OptionSpecs entry and applies the options in
 * command-line order. CheckOperands runs last because it reads what CommandFor and Apply have set.
 */
#include "options.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <limits>

#include "pelkan/name_encoding.h"

namespace pelkan::cli {

namespace {

// Each command word, before the base command it runs on: e is x, u, m and f are a.
constexpr std::string_view AllCommands = "axtldpveumf";
// The command words that add files; options for a also apply to u, m and f through this string.
constexpr std::string_view Adding = "aumf";

// One accepted option, as FindOption looks it up by exact name ("--m" finds nothing).
struct TOptionSpec {
  std::string_view Name;  // "-m" or "--segments"
  // Whether the option consumes a value, inline ("-mlh5", "--segments=dir") or as the next
  // argument.
  bool TakesValue;
  // ParseCommandLine searches this string for the one-letter command word, so each character is
  // one command the option is accepted with.
  std::string_view Commands;  // the command words it applies to
};

// The digit options -1 to -9 share one branch of Apply, which reads the level from the name's
// second character.
constexpr std::array<TOptionSpec, 36> OptionSpecs = {{
    {"-m", true, Adding},
    {"-1", false, Adding},
    {"-2", false, Adding},
    {"-3", false, Adding},
    {"-4", false, Adding},
    {"-5", false, Adding},
    {"-6", false, Adding},
    {"-7", false, Adding},
    {"-8", false, Adding},
    {"-9", false, Adding},
    {"--classic", false, Adding},
    {"-L", true, Adding},
    {"-r", false, Adding},
    {"-p", false, Adding},
    {"-C", true, "axeumf"},
    {"-P", true, AllCommands},
    {"--safe", false, "xe"},
    {"-D", false, "am"},
    {"-i", false, "axtdeumf"},
    {"--absolute-paths", false, "x"},
    {"--mac-data-fork", false, "xpe"},
    {"--segments", true, "axtlve"},
    {"--segment-size", true, "a"},
    {"--prompt-segments", false, "axtlve"},
    {"-q", false, AllCommands},
    {"--tsv", false, "l"},
    {"--exclude", true, "axtlveumf"},
    {"--encoding", true, AllCommands},
    {"-f", false, "xe"},
    {"-k", false, "xe"},
    {"-j", false, "xe"},
    {"-n", false, "axdeumf"},
    {"-v", false, "axtdeumf"},
    {"-h", false, AllCommands},
    {"--help", false, AllCommands},
    {"--version", false, AllCommands},
}};

// A modifier letter of lha glued to its command ("xf"), and the pelkan option it stands for.
struct TLhaLetter {
  // Looked up letter by letter, after the command letter, by LhaWords.
  char Letter;
  // An empty string makes LhaWords refuse the letter with every command.
  std::string_view Commands;  // the command letters it is taken with
  // An empty value adds no option; d and w still act through their own branches in LhaWords.
  std::string_view Dashed;    // pelkan's option for it, "" for none
};

// Every Dashed value is itself an option Split parses afterwards, so it must name an OptionSpecs
// entry that applies to the same commands, or ParseCommandLine rejects it.
constexpr std::array<TLhaLetter, 16> LhaLetters = {{
    {'q', AllCommands, "-q"},  // q[N], N lha's level of quietness
    {'v', "axtdeumfl", "-v"},  // l with v is the command v
    {'n', "axdeumf", "-n"},
    {'f', "xe", "-f"},
    {'i', "x", "-j"},
    {'z', Adding, "-mlh0"},
    {'o', Adding, "-mlh1"},  // o5, o6, o7 name the newer methods
    {'g', Adding, "-L0"},
    {'0', Adding, "-L0"},
    {'1', Adding, "-L1"},
    {'2', Adding, "-L2"},
    {'d', "a", ""},          // a with d is the command m
    {'x', AllCommands, ""},  // long names are always kept
    {'w', "xe", "-C"},       // w=DIR, the rest of the word
    {'t', "", ""},           // text conversion
    {'e', "", ""},           // EUC conversion
}};

// The command word with lha's modifier letters glued on, as the words pelkan reads: the
// command first, then its options. A word of one letter stays as it is.
std::vector<std::string> LhaWords(const std::string& Word) {
  // Starts as the first letter; "lv" turns it into v and "ad" into m.
  std::string Command = Word.substr(0, 1);
  // "arc.lzh" in the place of the command is no command with letters.
  const std::string Letters = Word.substr(0, Word.find("w="));
  const auto Alphanumeric = [](char C) { return std::isalnum(static_cast<unsigned char>(C)) != 0; };
  // A single character, a first letter that names no command, or a non-alphanumeric character
  // before "w=" leaves the word whole, so "arc.lzh" or "-" stays an operand.
  if (Word.size() < 2 || AllCommands.find(Command) == std::string_view::npos ||
      !std::all_of(Letters.begin(), Letters.end(), Alphanumeric))
    return {Word};
  // Bounds-checked, so looking one past the last letter is false rather than out of range.
  const auto Digit = [&](size_t At) {
    return At < Word.size() && std::isdigit(static_cast<unsigned char>(Word[At])) != 0;
  };
  std::vector<std::string> Options;
  for (size_t K = 1; K < Word.size(); ++K) {
    const char Letter = Word[K];
    const auto* Def = std::find_if(LhaLetters.begin(), LhaLetters.end(),
                                   [&](const TLhaLetter& Lha) { return Lha.Letter == Letter; });
    // The wording every error about this letter starts from, e.g. "lha letter 'k' in 'xk'".
    const std::string Named = "lha letter '" + std::string(1, Letter) + "' in '" + Word + "'";
    // Any letter not in LhaLetters, such as the '8' left over in "ao8", is a usage error.
    if (Def == LhaLetters.end()) throw TUsageError("unknown " + Named);
    if (Def->Commands.empty())
      throw TUsageError(Named +
                        ": text conversion is not supported; pelkan keeps the data as it is");
    // Word[0] is the command letter; "af" fails here because f is taken only with x and e.
    if (Def->Commands.find(Word[0]) == std::string_view::npos)
      throw TUsageError(Named + " does not apply to " + Word.substr(0, 1));
    // The v becomes the command itself and adds no -v option.
    if (Letter == 'v' && Word[0] == 'l') {
      Command = "v";
    } else if (Letter == 'd') {
      Command = "m";
    } else if (Letter == 'w') {
      // w must be followed directly by '='; everything after the '=' is the directory and ends the
      // scan. "xw=" yields -C with an empty value, which Apply rejects.
      if (K + 1 >= Word.size() || Word[K + 1] != '=')
        throw TUsageError(Named + " needs =DIR after it");
      Options.insert(Options.end(), {"-C", Word.substr(K + 2)});
      break;
    } else if (Letter == 'o' && Digit(K + 1) && Word[K + 1] >= '5' && Word[K + 1] <= '7') {
      Options.push_back("-mlh" + std::string(1, Word[++K]));
    } else {
      // lha's q takes a level of quietness, which -q has not: "aq2" is quiet, at level 2 no.
      while (Letter == 'q' && Digit(K + 1)) ++K;
      // Letters with an empty Dashed, like x, add nothing.
      if (!Def->Dashed.empty()) Options.emplace_back(Def->Dashed);
    }
  }
  // The command goes first; Split keeps element 0 as the command word and re-reads the rest as
  // options.
  Options.insert(Options.begin(), Command);
  return Options;
}

// Linear search over OptionSpecs; nullptr for an unknown name.
const TOptionSpec* FindOption(std::string_view Name) {
  const auto* It = std::find_if(OptionSpecs.begin(), OptionSpecs.end(),
                                [&](const TOptionSpec& Def) { return Def.Name == Name; });
  return It == OptionSpecs.end() ? nullptr : It;
}

// Def points into the static OptionSpecs table; Value stays empty for options that take none.
struct TParsedOption {
  const TOptionSpec* Def;
  std::string Value;
};

// The base command of Word; e, u, m and f say the rest through Options.
TCommand CommandFor(const std::string& Word, TOptions& Options) {
  if (Word == "a") return TCommand::Add;
  if (Word == "u" || Word == "f") {
    Options.Adding = Word == "u" ? TAddMode::Update : TAddMode::Freshen;
    return TCommand::Add;
  }
  if (Word == "m") {
    Options.Move = true;
    return TCommand::Add;
  }
  if (Word == "e") {
    Options.JunkPaths = true;
    return TCommand::Extract;
  }
  if (Word == "x") return TCommand::Extract;
  if (Word == "t") return TCommand::Test;
  if (Word == "l") return TCommand::List;
  if (Word == "d") return TCommand::Delete;
  if (Word == "p") return TCommand::Print;
  if (Word == "v") return TCommand::VerboseList;
  throw TUsageError("unknown command '" + Word + "'");
}

TPelkanMethod MethodFor(const std::string& Value) {
  if (Value == "lh0") return colh0;
  if (Value == "lh1") return colh1;
  if (Value == "lh5") return colh5;
  if (Value == "lh6") return colh6;
  if (Value == "lh7") return colh7;
  throw TUsageError("unknown method '" + Value + "' (use lh0, lh1, lh5, lh6 or lh7)");
}

TPelkanArchiveType HeaderLevelFor(const std::string& Value) {
  if (Value == "0") return caLHARC;
  if (Value == "1") return caLHA;
  if (Value == "2") return caLHA2;
  throw TUsageError("unknown header level '" + Value + "' (use 0, 1 or 2)");
}

// from_chars rejects a leading '+', spaces, trailing characters ("1.4M" stops at '.') and values
// past the int32_t range. A leading '-' parses, but "-5" gives -5 and fails the positive test.
int32_t SegmentSizeFor(const std::string& Value) {
  int32_t Size = 0;
  const auto [End, Error] = std::from_chars(Value.data(), Value.data() + Value.size(), Size);
  if (Error != std::errc() || End != Value.data() + Value.size() || Size <= 0)
    throw TUsageError("segment size must be a number of bytes from 1 to " +
                      std::to_string(std::numeric_limits<int32_t>::max()));
  return Size;
}

// Called once per option in command-line order: a later -m, -L or digit level overwrites an
// earlier one, while --exclude accumulates every pattern.
void Apply(TOptions& Options, const TParsedOption& Option) {
  const std::string_view Name = Option.Def->Name;
  const std::string& Value = Option.Value;
  if (Name == "-m") {
    Options.Method = MethodFor(Value);
  } else if (Name.size() == 2 && std::isdigit(static_cast<unsigned char>(Name[1])) != 0) {
    Options.PackingLevel = Name[1] - '0';
  } else if (Name == "--classic") {
    Options.PackingLevel = ClassicPacking;
  } else if (Name == "-L") {
    Options.HeaderLevel = HeaderLevelFor(Value);
  } else if (Name == "-r") {
    Options.Recurse = true;
  } else if (Name == "-p") {
    // a always keeps paths now; the option stays for the scripts that give it.
  } else if (Name == "-C") {
    if (Value.empty()) throw TUsageError("-C needs a directory");
    Options.Directory = Value;
  } else if (Name == "-P") {
    Options.Password = Value;
  } else if (Name == "--safe") {
    // Extraction is always safe now; the option stays for the scripts that give it.
  } else if (Name == "-D") {
    Options.Duplicates = true;
  } else if (Name == "-i") {
    Options.Interactive = true;
  } else if (Name == "--absolute-paths") {
    Options.AbsolutePaths = true;
  } else if (Name == "--mac-data-fork") {
    Options.MacDataFork = true;
  } else if (Name == "--segments") {
    if (Value.empty()) throw TUsageError("--segments needs a directory");
    Options.SegmentDir = Value;
  } else if (Name == "--segment-size") {
    Options.SegmentSize = SegmentSizeFor(Value);
  } else if (Name == "--prompt-segments") {
    Options.PromptSegments = true;
  } else if (Name == "-q") {
    Options.Quiet = true;
  } else if (Name == "--tsv") {
    Options.Tsv = true;
  } else if (Name == "--exclude") {
    if (Value.empty()) throw TUsageError("--exclude needs a pattern");
    Options.Excludes.push_back(Value);
  } else if (Name == "--encoding") {
    const std::optional<TPelkanNameEncoding> Encoding = NameEncodingNamed(Value);
    if (!Encoding)
      throw TUsageError("--encoding takes shift_jis, cp437, latin1, utf-8 or raw, not \"" + Value +
                        "\"");
    Options.NameEncoding = *Encoding;
  } else if (Name == "-f" || Name == "-k") {
    // Giving the same one twice is allowed; once either has moved Replace away from Ask, the other
    // one throws.
    const TReplace Replace = Name == "-f" ? TReplace::Always : TReplace::Never;
    if (Options.Replace != TReplace::Ask && Options.Replace != Replace)
      throw TUsageError("-f and -k exclude each other");
    Options.Replace = Replace;
  } else if (Name == "-j") {
    Options.JunkPaths = true;
  } else if (Name == "-n") {
    Options.DryRun = true;
  } else if (Name == "-v") {
    Options.Verbose = true;
  }
}

// Splits the arguments into options (with their values) and operands.
void Split(std::vector<std::string> Args, std::vector<TParsedOption>& Options,
           std::vector<std::string>& Operands) {
  bool OptionsEnded = false;
  for (size_t I = 0; I < Args.size(); ++I) {
    const std::string Arg = Args[I];
    // Plain words, "-" alone (the standard-streams archive) and everything after "--" are
    // operands.
    if (OptionsEnded || Arg.size() < 2 || Arg[0] != '-') {
      // Only the first operand, and only while "--" has not been seen, is treated as the command
      // word and expanded.
      if (Operands.empty() && !OptionsEnded) {
        // The command word: its glued letters become the options they stand for.
        std::vector<std::string> Words = LhaWords(Arg);
        Operands.push_back(Words.front());
        // The expanded options go right after the command word, so the following iterations parse
        // them like typed ones: "xw=out" leaves the operand "x" and then sees "-C" "out".
        Args.insert(Args.begin() + static_cast<std::ptrdiff_t>(I) + 1, Words.begin() + 1,
                    Words.end());
        continue;
      }
      Operands.push_back(Arg);
      continue;
    }
    if (Arg == "--") {
      OptionsEnded = true;
      continue;
    }
    const auto TakeValue = [&](const TOptionSpec& Def, std::string Inline, bool HasInline) {
      if (HasInline) return Inline;
      if (I + 1 >= Args.size())
        throw TUsageError("option " + std::string(Def.Name) + " needs a value");
      return Args[++I];
    };
    // Long options: "--exclude=*.o" or "--exclude *.o". An inline "=" on an option without a value
    // throws; an empty inline value is accepted here and refused by Apply where it matters.
    if (Arg.starts_with("--")) {
      const size_t Equals = Arg.find('=');
      const TOptionSpec* Def = FindOption(std::string_view(Arg).substr(0, Equals));
      if (Def == nullptr) throw TUsageError("unknown option '" + Arg.substr(0, Equals) + "'");
      const bool HasInline = Equals != std::string::npos;
      if (!Def->TakesValue && HasInline)
        throw TUsageError("option " + std::string(Def->Name) + " takes no value");
      std::string Value;
      if (Def->TakesValue)
        Value = TakeValue(*Def, HasInline ? Arg.substr(Equals + 1) : "", HasInline);
      Options.push_back({Def, Value});
      continue;
    }
    // Short options, clustered ("-rp") or with an attached value ("-mlh1").
    for (size_t K = 1; K < Arg.size(); ++K) {
      const TOptionSpec* Def = FindOption(std::string{'-', Arg[K]});
      if (Def == nullptr) throw TUsageError("unknown option '-" + std::string(1, Arg[K]) + "'");
      if (Def->TakesValue) {
        const bool HasInline = K + 1 < Arg.size();
        Options.push_back({Def, TakeValue(*Def, Arg.substr(K + 1), HasInline)});
        break;
      }
      Options.push_back({Def, ""});
    }
  }
}

// Runs after all options are applied, since it reads Move and Adding (through CommandWord),
// SegmentDir, SegmentSize and Duplicates.
void CheckOperands(const TOptions& Options) {
  const size_t Count = Options.Operands.size();
  const std::string Word = CommandWord(Options);
  switch (Options.Command) {
    case TCommand::Add:
      if (Count == 0) throw TUsageError(Word + " needs the files to add");
      // Neither has anything to compare with, nor a file to read back.
      if (Options.Archive == StandardStreams && Word != "a")
        throw TUsageError(Word + " needs an archive file, not -");
      break;
    case TCommand::Delete:
      if (Count == 0) throw TUsageError("d needs the names of the entries to delete");
      break;
    case TCommand::Print:
      if (Count == 0) throw TUsageError("p needs the names of the entries to write");
      break;
    case TCommand::Extract:
    case TCommand::Test:
    case TCommand::List:
    case TCommand::VerboseList: break;
  }
  // The segment options beside --segments mean nothing without it, so they are refused rather than
  // ignored.
  if (!Options.SegmentDir && (Options.SegmentSize || Options.PromptSegments))
    throw TUsageError("--segment-size and --prompt-segments need --segments");
  if (Options.Archive == StandardStreams) {
    if (Options.Command == TCommand::Delete)
      throw TUsageError("d cannot change an archive on standard input (a file named - is ./-)");
    if (Options.SegmentDir) throw TUsageError("--segments needs a base name, not -");
    if (Options.Duplicates)
      throw TUsageError("-D cannot append: a - writes a new archive to standard output");
  }
}

}  // namespace

// The word CommandFor was given, rebuilt from the fields it set: Move takes precedence over
// Adding, and JunkPaths set by -j on x also makes the word "e".
std::string CommandWord(const TOptions& Options) {
  switch (Options.Command) {
    case TCommand::Add:
      if (Options.Move) return "m";
      if (Options.Adding == TAddMode::Update) return "u";
      return Options.Adding == TAddMode::Freshen ? "f" : "a";
    case TCommand::Extract: return Options.JunkPaths ? "e" : "x";
    case TCommand::Test: return "t";
    case TCommand::List: return "l";
    case TCommand::Delete: return "d";
    case TCommand::Print: return "p";
    case TCommand::VerboseList: return "v";
  }
  // Reached only for a Command value outside the enumerators.
  return "l";
}

// Parses everything first, so an unknown option throws even next to --help. Help wins over
// --version, and both are answered before a command or archive is required.
TCommandLine ParseCommandLine(const std::vector<std::string>& Args) {
  std::vector<TParsedOption> Parsed;
  std::vector<std::string> Operands;
  Split(Args, Parsed, Operands);

  TCommandLine Result;
  for (const TParsedOption& Option : Parsed) {
    if (Option.Def->Name == "-h" || Option.Def->Name == "--help") {
      Result.Request = TRequest::Help;
      return Result;
    }
  }
  for (const TParsedOption& Option : Parsed) {
    if (Option.Def->Name == "--version") {
      Result.Request = TRequest::Version;
      return Result;
    }
  }

  if (Operands.empty()) throw TUsageError("no command given");
  TOptions& Options = Result.Options;
  // Operands[0] is the command word, Operands[1] the archive and the rest the NAME or PATH
  // operands.
  Options.Command = CommandFor(Operands[0], Options);
  if (Operands.size() < 2) throw TUsageError("no archive given");
  Options.Archive = Operands[1];
  Options.Operands.assign(Operands.begin() + 2, Operands.end());

  const std::string& Word = Operands[0];
  for (const TParsedOption& Option : Parsed) {
    // Word is a single letter here, since CommandFor accepted it. The first option in order that
    // does not apply to it ends the parse.
    if (Option.Def->Commands.find(Word) == std::string_view::npos)
      throw TUsageError("option " + std::string(Option.Def->Name) + " does not apply to " + Word);
    Apply(Options, Option);
  }
  CheckOperands(Options);
  return Result;
}

// The help text; its lists of options and letters must be kept in step with OptionSpecs and
// LhaLetters.
std::string_view UsageText() {
  return R"(Usage: pelkan COMMAND [options] ARCHIVE [NAME...]

Commands:
  a [options] ARCHIVE PATH...    add files (wildcards; directories with -r)
  x [options] ARCHIVE [NAME...]  extract (every entry when no NAME is given)
  t [options] ARCHIVE [NAME...]  test: decode and check, write nothing
  l [--tsv] ARCHIVE [NAME...]    list (every entry when no NAME is given)
  v ARCHIVE [NAME...]            list verbosely: Unix mode, owner and link target
  d ARCHIVE NAME...              delete entries
  p [options] ARCHIVE NAME...    write the entries' data to standard output
  e [options] ARCHIVE [NAME...]  extract without stored directories (x -j)
  u [options] ARCHIVE PATH...    add files newer than their entries, and new ones
  m [options] ARCHIVE PATH...    move: add, then remove each file whose entry reads back
  f [options] ARCHIVE PATH...    freshen: replace entries whose files are newer

lha's letters glued to the command (xf, a2, xw=DIR): q v n f i z o[5-7] 0 1 2 g d x w=DIR.

Options:
  -m METHOD             method for a: lh0 (stored), lh1, lh5 (default), lh6 or lh7
                        (lh6 and lh7 have larger dictionaries and pack tighter)
  -1, -2, -3, -4, -5, -6, -7, -8, -9
                        a: packing level for lh5, lh6 and lh7, from fastest (-1) to
                        tightest (-9); -5 by default
  --classic             a: pack lh5, lh6 and lh7 as pelkan always did (the bytes of
                        earlier versions; several times slower than -5, looser
                        than -8 and -9)
  -L 0|1|2              header level for a. 2 (default): Unix time, mode and owner,
                        directories and links as themselves, sizes past 4 GiB; 1 and 0
                        for older LHA readers (links followed, DOS times), level 0
                        stores names in capitals
  -r                    a: recurse into directories (names beginning with "." too)
  -p                    a: accepted for older scripts; a always stores each PATH as
                        given, relative to -C or the current directory
  -C DIR                x: extract into DIR; a: take relative paths from DIR
  -P PASSWORD           password (default: the environment variable PELKAN_PASSWORD;
                        without either, x, t and p ask for it, without echo, when a
                        scrambled entry is to be decoded and standard input is a
                        terminal, again after a wrong one). A password only scrambles
                        the data with a short repeating pattern: it protects nothing,
                        and other archivers cannot read an archive written with one
  --safe                x: accepted for older scripts; x always replaces a file only
                        after its entry decoded and passed its CRC test
  -D                    a: append, keeping entries of the same names
  -i                    ask before each file (needs a terminal)
  --absolute-paths      x: honour stored names that begin with "\"; without it they
                        are extracted below the target directory
  --mac-data-fork       x, p: give a MacBinary image's data fork alone, dropping its
                        resource fork (by default an image with a resource fork stays
                        whole; one without gives its data fork)
  --segments DIR        make or read a segment set in DIR; ARCHIVE is its base name
  --segment-size BYTES  a: largest size of one segment (default 1440000, at least 8192)
  --prompt-segments     ask for the directory of each segment (removable media)
  -f                    x: replace existing files without asking
  -k                    x: keep existing files (each reported as kept)
  -j                    x: extract into the target directory itself, without the
                        entries' stored directories
  -n                    a, x, d: dry run: show what would be done, change nothing
  -v                    a, x, t, d: more detail per file
  -q                    quiet: no progress bar and no line per file
  --tsv                 l: one tab-separated line per entry, no header
  --exclude PATTERN     a, x, t, l, v: leave out what PATTERN selects (as NAME does;
                        for a, the name a file would be stored under); repeatable
  --encoding NAME       the encoding of stored names: shift_jis, cp437, latin1, utf-8
                        or raw (the bytes as they stand); names are read in it and a
                        writes new names in it. Without it each archive's names are
                        read in the encoding its writers' systems or its names' bytes
                        tell, and a writes names as they are (UTF-8)
  -h, --help            show this help
  --version             show the version

a stores each PATH as given, relative to -C or the current directory, and the files
below a directory with their paths below it (a -r x.lzh src stores src/, src/a.c,
src/sub/b.c), empty directories too. "a/../b" is stored as "b" and "./x" as "x"; a
leading "/", and the leading ".." parts of a path outside the directory, are removed
with a warning. Two files that would be stored under one name are refused before
anything is written.

v shows per entry: mode as ls -l shows it (from the kind of entry and its read-only
attribute where the archive has no Unix mode), owner as user/group (names where stored,
else numbers), original and packed size, ratio, method, date and time (the Unix time in
local time where the entry has one, else the DOS date and time as stored) and name.

x asks before replacing an existing file when standard input is a terminal ([y]es,
[n]o, [A]ll, [N]one; the end of the input stops with a failure) and replaces it
otherwise; -f and -k decide without asking.
Read-only files are replaced too. Existing directories are used as they are; a file is
never put where a directory is, nor a directory where a file is (reported, skipped).

ARCHIVE "-" is standard input for l, v, t, x and p (copied to a private file in
$TMPDIR first, removed on every way out), and standard output for a, which then
shows its lines on standard error. a writes a new archive there: not with -D; d and
--segments take no "-". A file named "-" is "./-".

A file that is no LHA archive is reported as "pelkan: FILE: not an LHA archive";
other failures name the file or entry and the system's reason.

NAME is a stored name or a pattern with * and ?, case ignored; "/" or "\" separate
directories. A NAME without a directory part is looked for in every directory (*.txt
finds doc/a.txt), one with a directory part names the path from the top (doc/*.txt
finds doc/a.txt, not doc/sub/b.txt; ./a.txt is a.txt at the top only). A NAME that
matches a directory takes in everything below it. p writes the entries in archive
order, each once.

-n prints "would add", "would extract" or "would delete" lines and reports the failures
that can be known beforehand; no file or archive is made or changed. -v adds to each
line the method and sizes (a, x, d) or the size and CRC (t).

Exit status: 0 when everything asked was done, 1 when a file or entry failed,
2 for a usage error.
)";
}

}  // namespace pelkan::cli
