#pragma once

#include <string>

// The fixtures of tests/data, each folder with its trailing "/".
inline const std::string DataDir = std::string(PELKAN_TEST_DATA) + "/";
// Archives made by other archivers (the manifest describes them).
inline const std::string CorpusDir = DataDir + "corpus/";
// Archives made by jlha.
inline const std::string JlhaDir = DataDir + "jlha/";
