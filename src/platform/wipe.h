// Overwriting secrets in memory: the one way every module that holds a clear password
// (the vault, the prompt, the difference step, the login reader) gets rid of it.
//
// Thread-safety: the functions touch only the memory they are given.
#pragma once

#include <cstddef>
#include <string>

namespace orvel::platform {

// Overwrites n bytes at p in a way the compiler may not drop.
void Wipe(void* p, std::size_t n);

// Overwrites a string's whole buffer (capacity() + 1 bytes, the terminator's place
// included, not only its size) and empties it.
void Wipe(std::string& s);

// Wipes a string on every way out of a scope.
class WipeOnExit {
 public:
  explicit WipeOnExit(std::string& s) : s_(s) {}
  ~WipeOnExit() { Wipe(s_); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  std::string& s_;
};

}  // namespace orvel::platform
