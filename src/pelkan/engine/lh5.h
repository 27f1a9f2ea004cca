#pragma once

#include <cstdint>

#include "pelkan/engine/engine.h"

// Constants and run scope shared by the "-lh5-" decoder and encoder.
namespace pelkan::lh5 {

inline constexpr int32_t WindowBits = 13;
inline constexpr int32_t WindowSize = 1 << WindowBits;
inline constexpr int32_t MaxMatch = 256;
inline constexpr int32_t MinMatch = 3;
inline constexpr int16_t CharCodes = 510;
inline constexpr int16_t PositionCodes = 14;
inline constexpr int16_t TCodes = 19;
inline constexpr int16_t CharCountBits = 9;
inline constexpr int16_t PositionCountBits = 4;
inline constexpr int16_t TCountBits = 5;
inline constexpr int16_t CharTableBits = 12;
inline constexpr int16_t PositionTableBits = 8;
inline constexpr int32_t MaxCodeLength = 16;

// Keeps the working arrays for one run and releases them on every way out of it.
class THuff5Run {
public:
  THuff5Run(TPelkanThreadSafety& Engine, bool ForEncoding) : FEngine(Engine) {
    Engine.StartHuff5(ForEncoding);
  }
  ~THuff5Run() { FEngine.EndHuff5(); }
  THuff5Run(const THuff5Run&) = delete;
  THuff5Run& operator=(const THuff5Run&) = delete;

private:
  TPelkanThreadSafety& FEngine;
};

}  // namespace pelkan::lh5
