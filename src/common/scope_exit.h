#pragma once

#include <utility>

namespace pelkan {

// Runs a cleanup on every way out of a scope: for putting state back, not for owning
// resources, which have classes of their own.
template <class F>
class TScopeExit {
public:
  explicit TScopeExit(F Cleanup) : FCleanup(std::move(Cleanup)) {}
  TScopeExit(const TScopeExit&) = delete;
  TScopeExit& operator=(const TScopeExit&) = delete;
  ~TScopeExit() { FCleanup(); }

private:
  F FCleanup;
};

}  // namespace pelkan
