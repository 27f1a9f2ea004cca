#pragma once

#include <string>

namespace pelkan::cli {

// Why the command cannot do something to a path, found out from the file system as it is:
// the system's reason (strerror), or empty when nothing stands in the way. The components
// find out only later, and name their temporary files.

// Why the file Path cannot be read.
std::string CannotRead(const std::string& Path);

// Why no file can be made in Directory, or renamed there.
std::string CannotMakeIn(const std::string& Directory);

// Why the archive at Path cannot be written: it is replaced through a temporary file beside
// it, and a read-only archive is left alone.
std::string CannotWriteArchive(const std::string& Path);

// Why an entry's target (ending in a delimiter for a directory) cannot be made: what
// stands in the way, a directory that cannot be written, or another opener's lock.
std::string CannotWriteTarget(const std::string& Target);

// A message of the library as the command writes its own: the first word in lower case
// (not an acronym such as "LHA" or "CRC"), "/" between the parts of names, no exclamation
// mark. Its words stay the library's.
std::string CommandStyle(std::string Message);

}  // namespace pelkan::cli
