#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "commands.h"
#include "host/exceptions.h"
#include "host/text.h"
#include "interrupt.h"
#include "options.h"
#include "reasons.h"
#include "terminal.h"

namespace {

using namespace pelkan::cli;

// Everything the command line needs from the environment, checked before any work.
TCommandLine ReadCommandLine(const std::vector<std::string>& Args) {
  TCommandLine Line = ParseCommandLine(Args);
  TOptions& Options = Line.Options;
  if (!Options.Password) {
    if (const char* Password = std::getenv("PELKAN_PASSWORD")) Options.Password = Password;
  }
  if ((Options.Interactive || Options.PromptSegments) && ::isatty(STDIN_FILENO) == 0)
    throw TUsageError(std::string(Options.Interactive ? "-i" : "--prompt-segments") +
                      " needs a terminal on standard input");
  if (Options.Archive == StandardStreams) {
    // An archive is binary: it neither comes from nor goes to a terminal.
    if (Options.Command == TCommand::Add && ::isatty(STDOUT_FILENO) != 0)
      throw TUsageError("a - writes the archive to standard output, which is a terminal");
    if (Options.Command != TCommand::Add && ::isatty(STDIN_FILENO) != 0)
      throw TUsageError("- reads the archive from standard input, which is a terminal");
  }
  return Line;
}

// Status of a command ended by an interrupt, as shells report one.
constexpr int InterruptedStatus = 130;

int Main(const std::vector<std::string>& Args) {
  CatchInterrupts();
  TCommandLine Line;
  try {
    Line = ReadCommandLine(Args);
  } catch (const TUsageError& E) {
    std::cerr << "pelkan: " << pelkan::Printable(E.what())
              << "\nTry 'pelkan --help' for more information.\n";
    return 2;
  }
  switch (Line.Request) {
    case TRequest::Help: std::cout << UsageText(); return 0;
    case TRequest::Version: std::cout << "pelkan " << PELKAN_VERSION << '\n'; return 0;
    case TRequest::Run: break;
  }

  const TOptions& Options = Line.Options;
  // Standard output of a - carries the archive: the line per file goes with the failures.
  const bool ArchiveOnOut = Options.Command == TCommand::Add && Options.Archive == StandardStreams;
  TConsole Console(ArchiveOnOut ? std::cerr : std::cout, std::cerr,
                   !Options.Quiet && ::isatty(STDERR_FILENO) != 0, !Options.Quiet);
  try {
    TTerminal Terminal;
    if (::isatty(STDIN_FILENO) != 0) Terminal = {&std::cin, &std::cerr};
    RunCommand(Options, Console, Terminal);
  } catch (const pelkan::Exception& E) {
    // The cancel an interrupt caused is no failure of its own.
    if (!Interrupted()) Console.Failure(CommandStyle(E.what()));
  } catch (const std::exception& E) {
    // The standard library's failures (no memory, a file system error) end the command too.
    Console.Failure(E.what());
  }
  if (Interrupted()) {
    Console.Failure("interrupted");
    return InterruptedStatus;
  }
  std::cout.flush();
  if (!std::cout) Console.Failure("cannot write to standard output");
  return Console.Failed() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) { return Main(std::vector<std::string>(argv + 1, argv + argc)); }
