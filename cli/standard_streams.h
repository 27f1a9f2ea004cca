#pragma once

#include <string>

namespace pelkan::cli {

// What an archive on standard input or output is called in messages.
inline constexpr const char* StandardInputName = "standard input";
inline constexpr const char* StandardOutputName = "standard output";

// Copies everything the descriptor From gives, to its end, into the new file Path (mode
// 0600). The archive components seek, which a pipe cannot; the copy can. An interrupt
// ends the copy as a cancel; the caller removes what was copied.
void SpoolToFile(int From, const std::string& Path);

// Copies the file Path to the descriptor To: a finished archive to standard output.
void SendFile(const std::string& Path, int To);

}  // namespace pelkan::cli
