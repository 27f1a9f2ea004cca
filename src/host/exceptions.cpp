#include "host/exceptions.h"

#include <cerrno>
#include <cstring>

namespace pelkan {

EInOutError InOutErrorFromErrno(const std::string& What) {
  const int Error = errno;
  return EInOutError(What + ": " + std::strerror(Error), Error);
}

}  // namespace pelkan
