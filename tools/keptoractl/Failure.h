#pragma once

#include <stdexcept>
#include <string>

namespace Keptoractl {

// Ends a command: its one-line reason goes to standard error and the
// program exits with `status`.
class Failure : public std::runtime_error {
 public:
  // 1: the command failed; 2: it was given wrongly; 3: no engine answers.
  explicit Failure(const std::string& reason, int status = 1) : std::runtime_error(reason), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

}  // namespace Keptoractl
