#pragma once
// The message of the error a call throws, for tests that check error texts.
#include <exception>
#include <string>
#include <utility>

namespace tessarin_test {

// What `call()` throws as an `Error` says, or "(no error)" when it returns normally. Errors of
// other types pass through and fail the test.
template <class Error = std::exception, class Call>
std::string error_message(Call&& call) {
  try {
    std::forward<Call>(call)();
  } catch (const Error& e) {
    return e.what();
  }
  return "(no error)";
}

}  // namespace tessarin_test
