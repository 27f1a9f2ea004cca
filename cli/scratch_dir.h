#pragma once

#include <string>

namespace pelkan::cli {

// A private directory under the system's temporary directory ($TMPDIR, else /tmp) for the
// temporary files of one run, removed with its content when the object dies. Private, so
// that two runs never meet in each other's temporary names.
class TScratchDir {
public:
  TScratchDir();
  ~TScratchDir();
  TScratchDir(const TScratchDir&) = delete;
  TScratchDir& operator=(const TScratchDir&) = delete;

  // The directory, with a trailing "/".
  const std::string& Path() const { return FPath; }

private:
  std::string FPath;
};

}  // namespace pelkan::cli
