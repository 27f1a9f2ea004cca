#pragma once

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

// What a directory holds, for comparing with what an operation should have left there.

// Everything but directories below Directory, as paths relative to it, sorted.
inline std::vector<std::string> FilesIn(const std::string& Directory) {
  std::vector<std::string> Result;
  for (const auto& Entry : std::filesystem::recursive_directory_iterator(Directory))
    if (!Entry.is_directory())
      Result.push_back(std::filesystem::relative(Entry.path(), Directory).string());
  std::sort(Result.begin(), Result.end());
  return Result;
}

// A file directly in Directory with that extension (".$$$", say), or empty when there is
// none: a temporary file while it is being written.
inline std::string FileWithExtension(const std::string& Directory, const std::string& Extension) {
  std::error_code Error;
  for (const auto& Entry : std::filesystem::directory_iterator(Directory, Error))
    if (Entry.path().extension() == Extension) return Entry.path().string();
  return {};
}

// Whether a file with that extension (".$$$", say) lies anywhere below Directory: a
// temporary file left behind.
inline bool HoldsExtension(const std::string& Directory, const std::string& Extension) {
  for (const auto& Entry : std::filesystem::recursive_directory_iterator(Directory))
    if (Entry.path().extension() == Extension) return true;
  return false;
}

// Every path below Root, directories included, relative to it; links are not followed, and
// a link is named by its own name rather than by what it points at.
inline std::set<std::string> TreeBelow(const std::string& Root) {
  std::set<std::string> Paths;
  for (const auto& Entry : std::filesystem::recursive_directory_iterator(Root))
    Paths.insert(Entry.path().lexically_relative(Root).string());
  return Paths;
}
