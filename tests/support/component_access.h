#pragma once

#include <cstdint>

#include "pelkan/component.h"
#include "pelkan/engine/engine.h"
#include "ravlin/component.h"

namespace pelkan {

// The tests' way to the state the components keep to themselves: the engine of the last
// run, and results set up before an operation to see that it replaces them.
class TPelkanTestAccess {
public:
  static TPelkanThreadSafety& Engine(TPelkan& Pelkan) { return *Pelkan.FEngine; }
  static TStringList& ProcessedFiles(TPelkan& Pelkan) { return Pelkan.FProcessedFiles; }
  static TStringList& FileList(TPelkan& Pelkan) { return Pelkan.FFileList; }
  static TObjectList<TPelkanFileInfo>& FileInfoList(TPelkan& Pelkan) {
    return Pelkan.FFileInfoList;
  }
  static void SetDorvexArchive(TPelkan& Pelkan, bool Value) { Pelkan.FDorvexArchive = Value; }
  static void SetSegmentNumber(TRavlin& Ravlin, uint16_t Value) { Ravlin.FSegmentNumber = Value; }
};

}  // namespace pelkan
