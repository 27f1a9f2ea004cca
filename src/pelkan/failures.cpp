#include "pelkan/exceptions.h"
#include "ravlin/component.h"

namespace pelkan {

namespace {

template <class... T>
bool IsOneOf(const Exception& Error) {
  return ((dynamic_cast<const T*>(&Error) != nullptr) || ...);
}

}  // namespace

TFailureKind FailureKindOf(const Exception& Error) {
  // The derived classes before their bases.
  if (IsOneOf<EPelkanOperationAborted>(Error)) return TFailureKind::Cancelled;
  if (IsOneOf<EpelkanEncrypted>(Error)) return TFailureKind::Password;
  if (IsOneOf<EPelkanBadCRC, ELZHBadDecodeTable>(Error)) return TFailureKind::DamagedData;
  if (IsOneOf<EPelkanUnrecognizedCompressionMethod, EUnableToCompress>(Error))
    return TFailureKind::UnsupportedMethod;
  if (IsOneOf<EPelkanFormatLimit>(Error)) return TFailureKind::FormatLimit;
  if (IsOneOf<EPelkanUnsafeName>(Error)) return TFailureKind::RefusedName;
  if (IsOneOf<EPelkanInvalidHeaderLevel>(Error)) return TFailureKind::UnsupportedHeader;
  if (IsOneOf<EPelkanInvalidHeader, EPelkanBadChecksum, ERavlinError>(Error))
    return TFailureKind::DamagedHeader;
  return TFailureKind::System;
}

}  // namespace pelkan
