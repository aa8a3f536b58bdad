// The caller's bytes as keys: one small state machine below every loop
// that takes the caller's keys (the line editor with its chat, the menus,
// the More prompt, a listing's stop keys), so each of them sees the same
// keys:
//
//   - Enter is one key: the LF or NUL that many terminals and every telnet
//     client send after CR is dropped;
//   - DEL (127), the Backspace key of telnet, SSH, tmux and PuTTY, is
//     Backspace (8), as byte 8 is;
//   - on a UTF-8 line each character is one key, its CP437 code, or "?"
//     when the PC character set has no such character; a character split
//     across reads is joined; malformed bytes (a lone continuation byte, an
//     overlong or cut-short form, a surrogate) make no key at all.
//
// It holds no I/O: bytes go in one at a time, keys come out.
#pragma once

#include <cstdint>

class KeyDecoder {
 public:
  static constexpr int kNoKey = -1;

  // Whether the caller's line carries UTF-8 (otherwise CP437, byte for key).
  void SetUtf8(bool utf8) {
    utf8_ = utf8;
    need_ = 0;
  }
  bool utf8() const { return utf8_; }

  // The key this byte completes (0..255), or kNoKey.
  int Take(uint8_t byte);

  // Forgets a pending CR and a partial character (a new call).
  void Reset() {
    afterCarriageReturn_ = false;
    need_ = 0;
  }

 private:
  int TakeUtf8(uint8_t byte);

  bool utf8_ = false;
  bool afterCarriageReturn_ = false;
  int need_ = 0;          // continuation bytes still to come
  uint32_t character_ = 0;
  uint32_t least_ = 0;    // the smallest character the form may carry
};
