#pragma once

#include "terminal.h"

namespace pelkan::cli {

struct TOptions;

// Runs the command. Failures of single files and entries are reported on the console as
// they happen and the command goes on; a failure that ends it escapes as an exception.
// Questions (-i, --prompt-segments, replacing a file) are asked on Terminal; without one,
// x replaces what it finds.
void RunCommand(const TOptions& Options, TConsole& Console, const TTerminal& Terminal = {});

}  // namespace pelkan::cli
