#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_data.h"

// The manifest of the real-world archives of tests/data/corpus, one row per entry.

struct TManifestRow {
  std::string Archive;
  int Index = 0;
  int Level = 0;
  std::string Method;
  int32_t Packed = 0, Original = 0;
  uint16_t CRC = 0;
  uint16_t Attributes = 0;
  std::string Name;
};

inline std::vector<TManifestRow> ReadManifest() {
  std::ifstream In(CorpusDir + "manifest.tsv");
  std::string Line;
  std::getline(In, Line);  // column names
  std::vector<TManifestRow> Rows;
  while (std::getline(In, Line)) {
    std::istringstream Fields(Line);
    TManifestRow Row;
    std::string Crc, Attr;
    std::getline(Fields, Row.Archive, '\t');
    Fields >> Row.Index >> Row.Level >> Row.Method >> Row.Packed >> Row.Original >> Crc >> Attr;
    Fields.ignore(1);
    std::getline(Fields, Row.Name);
    Row.CRC = static_cast<uint16_t>(std::stoul(Crc, nullptr, 16));
    Row.Attributes = static_cast<uint16_t>(std::stoul(Attr, nullptr, 16));
    Rows.push_back(Row);
  }
  return Rows;
}
