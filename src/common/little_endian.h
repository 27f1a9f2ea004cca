#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace pelkan {

// An integer kept as little-endian bytes: a record built of these has its on-disk image in
// memory on any host, and its fields may be used at any address (no packed-field pitfalls).
template <class T>
class TLittleEndian {
public:
  constexpr TLittleEndian(T Value = 0) { *this = Value; }
  constexpr TLittleEndian& operator=(T Value) {
    using U = std::make_unsigned_t<T>;
    for (size_t I = 0; I < sizeof(T); ++I)
      FBytes[I] = static_cast<uint8_t>(static_cast<U>(Value) >> (8 * I));
    return *this;
  }
  constexpr operator T() const {
    using U = std::make_unsigned_t<T>;
    U Value = 0;
    for (size_t I = 0; I < sizeof(T); ++I) Value = static_cast<U>(Value | U{FBytes[I]} << (8 * I));
    return static_cast<T>(Value);
  }

private:
  std::array<uint8_t, sizeof(T)> FBytes{};
};

}  // namespace pelkan
