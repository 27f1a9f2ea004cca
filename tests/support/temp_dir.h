#pragma once

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

// A fresh directory under the system temporary directory, removed with everything in it
// (read-only entries included) when the object dies.
class TTempDir {
public:
  TTempDir() {
    std::string Pattern = (std::filesystem::temp_directory_path() / "pelkan-XXXXXX").string();
    if (::mkdtemp(Pattern.data()) == nullptr)
      throw std::runtime_error("cannot create a temporary directory " + Pattern);
    FPath = Pattern + '/';
  }
  ~TTempDir() {
    namespace fs = std::filesystem;
    std::error_code Error;
    // Directories without write or search permission would keep their entries.
    fs::permissions(FPath, fs::perms::owner_all, fs::perm_options::add, Error);
    for (auto It = fs::recursive_directory_iterator(FPath, Error);
         It != fs::recursive_directory_iterator(); It.increment(Error)) {
      if (Error) break;
      if (!It->is_symlink())
        fs::permissions(It->path(), fs::perms::owner_all, fs::perm_options::add, Error);
    }
    fs::remove_all(FPath, Error);
  }
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;

  // The directory, with a trailing '/'.
  const std::string& Path() const { return FPath; }

private:
  std::string FPath;
};

// Points TMPDIR at Path for the life of the object, and back: the library's private
// temporary directories go there, where a test can see them come and go.
class TTmpDirScope {
public:
  explicit TTmpDirScope(const std::string& Path) {
    if (const char* Old = std::getenv("TMPDIR")) FSaved = Old;
    ::setenv("TMPDIR", Path.c_str(), 1);
  }
  ~TTmpDirScope() {
    if (FSaved)
      ::setenv("TMPDIR", FSaved->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }
  TTmpDirScope(const TTmpDirScope&) = delete;
  TTmpDirScope& operator=(const TTmpDirScope&) = delete;

private:
  std::optional<std::string> FSaved;
};

// Moves into a directory for the length of a scope.
class TCurrentDir {
public:
  explicit TCurrentDir(const std::string& Path) : FPrevious(std::filesystem::current_path()) {
    std::filesystem::current_path(Path);
  }
  ~TCurrentDir() { std::filesystem::current_path(FPrevious); }
  TCurrentDir(const TCurrentDir&) = delete;
  TCurrentDir& operator=(const TCurrentDir&) = delete;

private:
  std::filesystem::path FPrevious;
};
