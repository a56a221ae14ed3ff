#pragma once

#include <stdexcept>
#include <string>

namespace orvanta {

// Every failure the system reports to the user derives from Error; what() is the user's message.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  // Short class name, used where a failure entry says which kind of failure it was.
  virtual const char* kind() const noexcept { return "Error"; }
};

// Bad input from the user or a file.
class ValueError : public Error {
 public:
  using Error::Error;
  const char* kind() const noexcept override { return "ValueError"; }
};

// An unexpected outcome of a remote exchange or of the platform.
class RuntimeError : public Error {
 public:
  using Error::Error;
  const char* kind() const noexcept override { return "RuntimeError"; }
};

// A SOAP exchange with SAT that answered with a fault or a bad status.
class SatError : public Error {
 public:
  using Error::Error;
  const char* kind() const noexcept override { return "SatError"; }
};

// libxml2 refused a document; what() carries libxml2's own message.
class XmlSyntaxError : public Error {
 public:
  using Error::Error;
  const char* kind() const noexcept override { return "XmlSyntaxError"; }
};

// A file could not be read or written.
class IOError : public Error {
 public:
  using Error::Error;
  const char* kind() const noexcept override { return "IOError"; }
};

// The settings cannot be loaded (a required value is missing).
class SettingsError : public Error {
 public:
  using Error::Error;
  const char* kind() const noexcept override { return "SettingsError"; }
};

// Short class name of any exception: ours name themselves, SQLiteCpp's become SQLiteError.
std::string error_kind(const std::exception& e);

}  // namespace orvanta
