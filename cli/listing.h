#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "host/classes.h"

namespace pelkan::cli {

// "YYYY-MM-DD HH:MM:SS" of a DOS date-time (date in the high 16 bits), field by field as
// stored, so that an impossible date shows as it is.
std::string FormatDosDateTime(int32_t DateTime);

// The listing's lines are stored names carrying their TPelkanFileInfo objects. Names are
// written printable.
// A header row, one row per entry and a totals row. Names are shown with "/" between
// directories, a directory's with a trailing "/", a link's as "name -> target".
void WriteTable(std::ostream& Out, const TStringList& Listing);
// The same rows for Unix eyes: mode as ls -l shows it (made up from the kind and the
// read-only attribute where the entry has none), owner as user/group (names, else numbers,
// else nothing; "[TYPE CREATOR]", the Finder's, for a MacBinary image), sizes (a MacBinary
// image's as stored), ratio, method, the Unix time in local time (the DOS date-time as
// stored where the entry has no Unix time) and the name; an entry's comment follows its
// row, indented on a line of its own.
void WriteVerbose(std::ostream& Out, const TStringList& Listing);
// One tab-separated line per entry: name, original size, packed size, method identifier,
// CRC-16 (four lower-case hex digits), date-time, attribute byte (two hex digits), level,
// kind (file, directory, link), link target, the Unix or Windows time of the header
// (ISO-8601 UTC) and Unix mode (octal), the last two empty where the header has none.
// Names and link targets are as stored, with "/" between directories.
void WriteTsv(std::ostream& Out, const TStringList& Listing);

}  // namespace pelkan::cli
