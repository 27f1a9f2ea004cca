#pragma once

#include <cxxabi.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <typeinfo>

#include "host/exceptions.h"
#include "pelkan/archive.h"

// What an operation raises, as a value that a test compares with the failure it expects.
// An exception of another class than the one asked for escapes and fails the test itself.

// The message of an exception of class E that Run raises, or "(nothing raised)".
template <class E>
std::string MessageOf(const std::function<void()>& Run) {
  try {
    Run();
  } catch (const E& Error) {
    return Error.what();
  }
  return "(nothing raised)";
}

// "<exception class>: <message>" of what Run raises, or "" when it raises nothing.
inline std::string FailureOf(const std::function<void()>& Run) {
  try {
    Run();
  } catch (const pelkan::Exception& Error) {
    int Status = 0;
    const std::unique_ptr<char, decltype(&std::free)> Name(
        abi::__cxa_demangle(typeid(Error).name(), nullptr, nullptr, &Status), &std::free);
    return std::string(Status == 0 ? Name.get() : typeid(Error).name()) + ": " + Error.what();
  }
  return "";
}

// The code of the EArchiveError that Run raises; nullopt when it raises none.
inline std::optional<pelkan::TArchiveErrorCode> CodeOf(const std::function<void()>& Run) {
  try {
    Run();
  } catch (const pelkan::EArchiveError& Error) {
    return Error.Code();
  }
  return std::nullopt;
}

namespace pelkan {

// Names the code in a failed expectation instead of showing its byte.
inline void PrintTo(TArchiveErrorCode Code, std::ostream* Out) {
  static constexpr const char* Names[] = {"NotFound",  "Damaged",     "WrongPasswordOrDamaged",
                                          "Cancelled", "Unsupported", "InputOutput"};
  *Out << Names[static_cast<size_t>(Code)];
}

}  // namespace pelkan
