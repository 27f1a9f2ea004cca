#pragma once

#include <iosfwd>
#include <optional>
#include <string>

namespace pelkan::cli {

// Asks for a password: "Password: " on Out, then one line from In. When Terminal is a
// terminal's descriptor, what is typed is not echoed there; echo comes back on every way
// out. Nothing when the input ends, or an interrupt ends the question, before a line.
std::optional<std::string> ReadPassword(std::istream& In, std::ostream& Out, int Terminal);

}  // namespace pelkan::cli
