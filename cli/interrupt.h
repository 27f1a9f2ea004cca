#pragma once

#include <atomic>
#include <cstdint>

namespace pelkan::cli {

// Interrupts (SIGINT, SIGTERM, SIGHUP) cancel the running operation the way the components
// cancel: the handler only notes the interrupt and sets the AbortRequested of the component
// being watched; the command notices the note wherever it has control again, and the
// operation unwinds through its ordinary cancel path. A second interrupt ends the process
// at once.
void CatchInterrupts();
// Whose operation an interrupt cancels; null for none.
void CancelOnInterrupt(std::atomic<uint8_t>* AbortRequested);
bool Interrupted();
// Raises EPelkanOperationAborted once an interrupt came: the components undo the operation
// for it as for any cancel.
void CheckInterrupt();

}  // namespace pelkan::cli
