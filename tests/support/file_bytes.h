#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

// Whole files in and out, through the standard library rather than the streams under test,
// so that a fixture is what the test wrote whatever the library does.

inline void WriteTestFile(const std::string& Path, const std::string& Content) {
  std::ofstream File(Path, std::ios::binary | std::ios::trunc);
  File << Content;
  if (!File) throw std::runtime_error("cannot write " + Path);
}

inline std::string ReadTestFile(const std::string& Path) {
  std::ifstream File(Path, std::ios::binary);
  if (!File) throw std::runtime_error("cannot read " + Path);
  return {std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>()};
}

// Content of a file, or "-" when there is no regular file at Path.
inline std::string ContentOf(const std::string& Path) {
  return std::filesystem::is_regular_file(Path) ? ReadTestFile(Path) : "-";
}

inline std::string AsString(const std::vector<uint8_t>& Bytes) {
  return {Bytes.begin(), Bytes.end()};
}

inline std::vector<uint8_t> AsBytes(const std::string& Text) { return {Text.begin(), Text.end()}; }

inline void WriteBytes(const std::string& Path, const std::vector<uint8_t>& Bytes) {
  WriteTestFile(Path, AsString(Bytes));
}

inline std::vector<uint8_t> ReadBytes(const std::string& Path) {
  return AsBytes(ReadTestFile(Path));
}
