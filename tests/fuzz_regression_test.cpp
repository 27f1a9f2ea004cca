#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "../fuzz/entry_points.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace {

namespace fs = std::filesystem;

using TEntryPoint = void (*)(const uint8_t* Data, size_t Size);

// The fuzz targets by the name of their directory, in fuzz/corpus and in fuzz_regressions.
const std::map<std::string, TEntryPoint> EntryPoints = {
    {"listing", &pelkan::fuzz::Listing},     {"expand", &pelkan::fuzz::Expand},
    {"decoders", &pelkan::fuzz::Decoders},   {"roundtrip", &pelkan::fuzz::RoundTrip},
    {"ravlin", &pelkan::fuzz::Ravlin}};

// Runs every file below Root/<target>/ through its target's entry point, which raises
// anything but the library's own exceptions; returns how many files ran.
int RunAll(const std::string& Root) {
  int Count = 0;
  for (const auto& Dir : fs::directory_iterator(Root)) {
    const std::string Target = Dir.path().filename().string();
    const auto Entry = EntryPoints.find(Target);
    if (Entry == EntryPoints.end()) {
      ADD_FAILURE() << "no fuzz target named " << Target;
      continue;
    }
    for (const auto& File : fs::directory_iterator(Dir.path())) {
      SCOPED_TRACE(Target + "/" + File.path().filename().string());
      const std::string Data = ReadTestFile(File.path().string());
      EXPECT_NO_THROW(Entry->second(reinterpret_cast<const uint8_t*>(Data.data()), Data.size()));
      ++Count;
    }
  }
  return Count;
}

}  // namespace

// The inputs with which the fuzzers once found a fault.
TEST(FuzzRegression, RecordedFindingsRunClean) {
  EXPECT_GT(RunAll(DataDir + "fuzz_regressions"), 0);
}

// The seeds are valid archives, streams and segment sets: they keep every target's main
// paths running in the ordinary suite too.
TEST(FuzzRegression, SeedCorporaRunClean) {
  EXPECT_GT(RunAll(DataDir + "../../fuzz/corpus"), 0);
}
