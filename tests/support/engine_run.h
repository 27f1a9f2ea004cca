#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "host/stream.h"
#include "pelkan/engine/engine.h"

// One coder run on Engine, as the pipeline makes it: StartRun over Source (reading at most
// InSize bytes), Coder(Engine), then the output flushed to Dest. The buffers are released
// on every way out, as in the pipeline.
template <class TCoder>
void RunEngine(pelkan::TPelkanThreadSafety& Engine, pelkan::TStream& Source, int64_t InSize,
               pelkan::TStream& Dest, TCoder&& Coder,
               const pelkan::TEngineRunOptions& Options = {}) {
  pelkan::TEngineRun Run(Engine);
  Engine.StartRun(Source, Dest, InSize, Options);
  Coder(Engine);
  Engine.FlushOutput();
}

// The same over all of Input; returns what the run wrote.
template <class TCoder>
std::vector<uint8_t> RunEngine(pelkan::TPelkanThreadSafety& Engine, std::vector<uint8_t> Input,
                               TCoder&& Coder, const pelkan::TEngineRunOptions& Options = {}) {
  pelkan::TMemoryStream Source(std::move(Input));
  pelkan::TMemoryStream Dest;
  RunEngine(Engine, Source, Source.Size(), Dest, Coder, Options);
  return Dest.Bytes();
}
