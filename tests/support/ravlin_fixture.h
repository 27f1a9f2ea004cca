#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "file_bytes.h"
#include "generators.h"
#include "host/classes.h"
#include "pelkan/component.h"
#include "ravlin/component.h"
#include "ravlin/segment_set.h"
#include "temp_dir.h"
#include "tree.h"

// The payload of the set whose segments SegData.001, SegData.002, ... lie in Directory:
// every segment without its 6-byte ID header, in order.
inline std::string SetPayload(const std::string& Directory) {
  std::string Payload;
  for (const std::string& Name : FilesIn(Directory))
    Payload += ReadTestFile(Directory + Name).substr(6);
  return Payload;
}

inline int32_t LE32At(const std::string& Bytes, size_t Offset) {
  int32_t Value = 0;
  std::memcpy(&Value, Bytes.data() + Offset, 4);  // the test hosts are little-endian
  return Value;
}

inline std::string LE32(int32_t Value) {
  std::string Bytes(4, '\0');
  std::memcpy(Bytes.data(), &Value, 4);
  return Bytes;
}

// A one-segment set file around the given scan archive and archive body.
inline std::string SegmentFile(const std::string& ScanArchive, const std::string& Body) {
  std::string Set = std::string("SSET") + '\0' + std::string(8, '\0') + LE32(8192);
  return std::string("SSID\x01\x00", 6) + Set + "SSCN" + LE32(int32_t(ScanArchive.size())) +
         ScanArchive + "SARC" + LE32(int32_t(Body.size())) + Body;
}

// One record of a scan list: an entry's name and where its packed data lie in the body.
inline std::string ScanListRecord(const std::string& Name, int32_t Position, int32_t Size) {
  std::string Bytes = std::string(1, static_cast<char>(Name.size())) + Name + '\0';
  pelkan::TFileInfo Info;
  Info.PackedSize = Size;
  Info.OriginalSize = Size;
  Info.DataPosition = Position;
  Bytes.append(reinterpret_cast<const char*>(&Info), sizeof Info);
  return Bytes;
}

// A component with its segments, temporary files, sources and targets in a fresh
// directory, and a segment prompt handler that records the numbers asked for.
class RavlinTest : public ::testing::Test {
protected:
  void SetUp() override {
    for (const std::string& Path : {Src, Segs, Tmp, Out}) std::filesystem::create_directories(Path);
    Ravlin.SetSegDir(Segs);
    Ravlin.SetTempArchivePath(Tmp);
    Ravlin.SetSegSize(8192);
    Ravlin.SetArchiveType(pelkan::caLHA);
    Ravlin.SetStorePath(true);
    Ravlin.SetTargetPath(Src);
    Ravlin.SetOnSegPrompt([this](std::string& /*SegDir*/, const std::string& /*SegName*/,
                                 uint16_t SegNumber) { Prompts.push_back(SegNumber); });
  }

  void WriteSources(const std::vector<std::pair<std::string, std::string>>& Files) {
    for (const auto& [Name, Data] : Files) {
      std::filesystem::create_directories(std::filesystem::path(Src + Name).parent_path());
      WriteTestFile(Src + Name, Data);
    }
  }

  void ProcessAllSources(pelkan::TPelkan& Pelkan) {
    pelkan::TStringList Patterns;
    Patterns.Add(Src + "*.*/S");
    Pelkan.SetFilesToProcess(Patterns);
  }

  // Compresses the sources into the set; then the component targets Out.
  void CompressSources() {
    ProcessAllSources(Ravlin);
    Ravlin.Compress();
    Ravlin.SetTargetPath(Out);
  }

  // The archive that the parent component builds from the sources with the same settings.
  std::string ReferenceArchive() {
    pelkan::TPelkan Reference(nullptr);
    Reference.SetArchiveType(Ravlin.ArchiveType());
    Reference.SetStorePath(true);
    Reference.SetTargetPath(Src);
    Reference.SetPassword(Ravlin.Password());
    Reference.SetArchiveName(Dir.Path() + "reference.lzh");
    ProcessAllSources(Reference);
    Reference.Compress();
    return Reference.ArchiveName();
  }

  TTempDir Dir;
  const std::string Src = Dir.Path() + "src/";
  const std::string Segs = Dir.Path() + "segs/";
  const std::string Tmp = Dir.Path() + "tmp/";
  const std::string Out = Dir.Path() + "out/";
  pelkan::TRavlin Ravlin{nullptr};
  std::vector<uint16_t> Prompts;
};
