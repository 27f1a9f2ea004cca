#pragma once

namespace pelkan::cli {

class TConsole;
struct TOptions;

// Runs the command. Failures of single files and entries are reported on the console as
// they happen and the command goes on; a failure that ends it escapes as an exception.
void RunCommand(const TOptions& Options, TConsole& Console);

}  // namespace pelkan::cli
