#include "host/exceptions.h"

#include <cerrno>
#include <cstring>

namespace pelkan {

std::string ErrorText(int Error) {
  if (Error == EWOULDBLOCK) return "the file is in use";
  return std::strerror(Error);
}

EInOutError InOutErrorFromErrno(const std::string& What) {
  const int Error = errno;
  return EInOutError(What + ": " + std::strerror(Error), Error);
}

}  // namespace pelkan
