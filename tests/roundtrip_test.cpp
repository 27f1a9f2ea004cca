#include <gtest/gtest.h>

#include <utime.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "host/filesystem.h"
#include "pelkan/component.h"
#include "support/file_bytes.h"
#include "support/sample_files.h"
#include "support/temp_dir.h"

using namespace pelkan;

namespace {

struct TSourceFile {
  std::string Path;  // relative to the source directory
  std::string Data;
  bool ReadOnly = false;
  std::time_t ModTime = 0;
};


std::vector<TSourceFile> SourceFiles() {
  return {
      {"empty.txt", "", false, 1'000'000'000},
      {"one.bin", "x", false, 1'100'000'001},
      {"text.txt", Prose(50000, 1), true, 1'200'000'000},
      {"sub/deeper/more.txt", Prose(9000, 2), false, 1'300'000'000},
      {"sub/binary.dat", std::string("\0\xff\x94\x00\x01", 5) + Prose(300, 3), false, 1'400'000'000},
  };
}

void WriteSources(const std::string& Root, const std::vector<TSourceFile>& Files) {
  for (const TSourceFile& File : Files) {
    const std::string Path = Root + File.Path;
    std::filesystem::create_directories(std::filesystem::path(Path).parent_path());
    WriteTestFile(Path, File.Data);
    const utimbuf Times{File.ModTime, File.ModTime};
    ::utime(Path.c_str(), &Times);
    if (File.ReadOnly) FileSetAttr(Path, faReadOnly);
  }
}

struct TCase {
  TPelkanMethod Method;
  TPelkanArchiveType Type;
  std::string Password;
  bool SafeMode;
};

}  // namespace

// Files added with every method, level and password setting come back byte for byte,
// with their dates (to two seconds) and read-only attribute, in plain and safe mode.
TEST(RoundTrip, CompressThenExpandAndVerify) {
  const std::vector<TCase> Cases = {
      {colh0, caLHARC, "", false},      {colh0, caLHA, "", true},
      {colh0, caLHA, "secret", false},  {colh0, caLHARC, "p", true},
      {coZub, caLHA, "", false},
      {colh1, caLHARC, "", true},       {colh1, caLHA, "k", false},
      {colh5, caLHA, "", false},        {colh5, caLHARC, "secret", true},
  };
  const std::vector<TSourceFile> Files = SourceFiles();
  for (const TCase& C : Cases) {
    SCOPED_TRACE(std::string(MethodIds[C.Method]) + " level " + std::to_string(C.Type) +
                 " password '" + C.Password + "'" + (C.SafeMode ? " safe" : ""));
    TTempDir Dir;
    const std::string Source = Dir.Path() + "src/";
    WriteSources(Source, Files);

    TPelkan Pelkan(nullptr);
    Pelkan.SetArchiveName(Dir.Path() + "test.lzh");
    Pelkan.SetArchiveType(C.Type);
    Pelkan.SetPassword(C.Password);
    Pelkan.SetCompressionMethod(C.Method);
    Pelkan.SetStorePath(true);
    Pelkan.SetTargetPath(Source);
    TStringList Patterns;
    Patterns.Add(Source + "*.*/S");
    Pelkan.SetFilesToProcess(Patterns);
    Pelkan.Compress();
    ASSERT_EQ(Pelkan.FilesToProcess().Count(), static_cast<int32_t>(Files.size()));

    Pelkan.SetFilesToProcess(TStringList());
    Pelkan.SetTargetPath(Dir.Path() + "out");
    Pelkan.SetMakeDirectories(true);
    Pelkan.SetSafeMode(C.SafeMode);
    Pelkan.Verify();
    EXPECT_EQ(Pelkan.ProcessedFiles().Count(), static_cast<int32_t>(Files.size()));
    // Verifying writes nothing at the target path, not even its directories.
    EXPECT_FALSE(std::filesystem::exists(Dir.Path() + "out")) << "left behind by Verify";
    Pelkan.Expand();
    ASSERT_EQ(Pelkan.ProcessedFiles().Count(), static_cast<int32_t>(Files.size()));

    for (const TSourceFile& File : Files) {
      // Level 0 stores names upper-cased.
      std::string Name = File.Path;
      if (C.Type == caLHARC) std::transform(Name.begin(), Name.end(), Name.begin(), ::toupper);
      const std::string Target = Dir.Path() + "out/" + Name;
      SCOPED_TRACE(Target);
      ASSERT_TRUE(FileExists(Target));
      EXPECT_EQ(ReadTestFile(Target), File.Data);
      EXPECT_EQ(FileAge(Target), DateTimeToFileDate(File.ModTime));
      EXPECT_EQ((FileGetAttr(Target) & faReadOnly) != 0, File.ReadOnly);
    }
  }
}
