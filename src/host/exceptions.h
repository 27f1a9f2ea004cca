#pragma once

#include <exception>
#include <string>

namespace pelkan {

// Base of every exception the library raises: one message, returned by what().
class Exception : public std::exception {
public:
  explicit Exception(std::string Message) : FMessage(std::move(Message)) {}
  const char* what() const noexcept override { return FMessage.c_str(); }
  const std::string& Message() const noexcept { return FMessage; }

private:
  std::string FMessage;
};

class EStreamError : public Exception {
public:
  using Exception::Exception;
};

// A file could not be opened (missing, no permission, or locked by another opener).
class EFOpenError : public EStreamError {
public:
  using EStreamError::EStreamError;
};

// A file could not be created; the message is "Cannot create file <name>".
class EFCreateError : public EStreamError {
public:
  using EStreamError::EStreamError;
};

class EReadError : public EStreamError {
public:
  using EStreamError::EStreamError;
};

// A write could not store every byte (disk full, write-protected medium, closed pipe).
class EWriteError : public EStreamError {
public:
  using EStreamError::EStreamError;
};

// An operating-system input/output failure outside the streams.
class EInOutError : public Exception {
public:
  EInOutError(std::string Message, int ErrorCode)
      : Exception(std::move(Message)), FErrorCode(ErrorCode) {}
  int ErrorCode() const noexcept { return FErrorCode; }

private:
  int FErrorCode;
};

// The system's text for an errno value; a lock that another opener holds reads "the file
// is in use".
std::string ErrorText(int Error);

// Builds an EInOutError from errno, naming what was being done.
EInOutError InOutErrorFromErrno(const std::string& What);

}  // namespace pelkan
