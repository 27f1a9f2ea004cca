#include "scratch_dir.h"

#include <stdlib.h>

#include <filesystem>
#include <system_error>

#include "host/exceptions.h"

namespace pelkan::cli {

TScratchDir::TScratchDir() {
  std::string Pattern = (std::filesystem::temp_directory_path() / "pelkan-XXXXXX").string();
  if (::mkdtemp(Pattern.data()) == nullptr)
    throw InOutErrorFromErrno("Cannot create a temporary directory " + Pattern);
  FPath = Pattern + '/';
}

TScratchDir::~TScratchDir() {
  // Removal fails only if something outside this run changed the directory; a leftover
  // temporary directory is not worth failing a finished command for.
  std::error_code Ignored;
  std::filesystem::remove_all(FPath, Ignored);
}

}  // namespace pelkan::cli
