#include "interrupt.h"

#include <signal.h>

#include "pelkan/exceptions.h"

namespace pelkan::cli {

namespace {

// Process-wide, as signal dispositions are; lock-free, so the handler may store to them.
std::atomic<bool> GInterrupted = false;
std::atomic<std::atomic<uint8_t>*> GAbortRequested = nullptr;

static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<std::atomic<uint8_t>*>::is_always_lock_free);
static_assert(std::atomic<uint8_t>::is_always_lock_free);

void OnInterrupt(int /*Signal*/) {
  GInterrupted.store(true);
  if (std::atomic<uint8_t>* AbortRequested = GAbortRequested.load()) AbortRequested->store(1);
}

}  // namespace

void CatchInterrupts() {
  struct sigaction Action {};
  Action.sa_handler = OnInterrupt;
  ::sigemptyset(&Action.sa_mask);
  // No SA_RESTART: a question waiting on the terminal ends with the interrupt.
  Action.sa_flags = SA_RESETHAND;
  for (const int Signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(Signal, &Action, nullptr);
}

void CancelOnInterrupt(std::atomic<uint8_t>* AbortRequested) {
  GAbortRequested.store(AbortRequested);
  if (AbortRequested != nullptr && GInterrupted.load()) AbortRequested->store(1);
}

bool Interrupted() { return GInterrupted.load(); }

void CheckInterrupt() {
  if (Interrupted()) throw EPelkanOperationAborted("Operation cancelled");
}

}  // namespace pelkan::cli
