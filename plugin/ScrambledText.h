// Texts kept in the library's data in scrambled form: every character is combined with a key
// byte that changes from character to character, and a flag byte after the terminator records
// whether the text is still scrambled. The clear text is restored in place on first use.
#pragma once

#include <cstddef>
#include <mutex>

template <std::size_t N>
class ScrambledText {
 public:
  /// Scrambles `clear` at compile time, so that only the scrambled form reaches the binary.
  consteval explicit ScrambledText(const char (&clear)[N]) {
    for (std::size_t i = 0; i + 1 < N; ++i) chars_[i] = static_cast<char>(clear[i] ^ keyAt(i));
    chars_[N - 1] = '\0';
    scrambled_ = 1;
  }
  ScrambledText(const ScrambledText&) = delete;
  ScrambledText& operator=(const ScrambledText&) = delete;

  /// The clear text. The first call restores it, once in the life of the library, also
  /// when several threads ask at the same time.
  const char* text() {
    std::call_once(once_, [this] {
      if (scrambled_ != 0) {
        for (std::size_t i = 0; i + 1 < N; ++i) chars_[i] = static_cast<char>(chars_[i] ^ keyAt(i));
        scrambled_ = 0;
      }
    });
    return chars_;
  }

  /// Number of characters, terminator excluded.
  static constexpr std::size_t length() { return N - 1; }

 private:
  static constexpr char keyAt(std::size_t i) { return static_cast<char>((0x5B + 0x2F * i) & 0x7F); }

  char chars_[N] = {};
  unsigned char scrambled_ = 0;
  std::once_flag once_;
};
