// A line buffer for a password being typed, shared by the POSIX and Windows readers. It
// never leaves a copy of what it held behind: it grows by copying into a new buffer and
// wiping the old one, and wipes itself when cleared or destroyed.
//
// Thread-safety: one reader owns it.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/wipe.h"

namespace orvel::platform::detail {

template <typename Char>
class SecretLine {
 public:
  SecretLine() : buf_(new Char[cap_]) {}
  ~SecretLine() { Clear(); }
  SecretLine(const SecretLine&) = delete;
  SecretLine& operator=(const SecretLine&) = delete;

  void Push(Char c) {
    if (len_ == cap_) {
      std::unique_ptr<Char[]> bigger(new Char[cap_ * 2]);
      std::memcpy(bigger.get(), buf_.get(), len_ * sizeof(Char));
      Wipe(buf_.get(), cap_ * sizeof(Char));
      buf_ = std::move(bigger);
      cap_ *= 2;
    }
    buf_[len_++] = c;
  }
  bool Empty() const { return len_ == 0; }
  // What was typed; valid until the next Push or Clear.
  std::basic_string_view<Char> View() const { return {buf_.get(), len_}; }
  void Clear() {
    Wipe(buf_.get(), cap_ * sizeof(Char));
    len_ = 0;
  }

 private:
  std::size_t cap_ = 128;
  std::size_t len_ = 0;
  std::unique_ptr<Char[]> buf_;
};

}  // namespace orvel::platform::detail
