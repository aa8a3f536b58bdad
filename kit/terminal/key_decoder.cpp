/*
 * Take drops an LF or NUL that directly follows a CR and turns DEL into Backspace. It then either
 * returns the byte as it is or passes it to TakeUtf8. TakeUtf8 gathers a sequence in character_,
 * counting down need_, and uses least_ to reject overlong forms. It also rejects surrogates and
 * values above 0x10FFFF before mapping to CP437.
 */
#include "kit/terminal/key_decoder.h"

#include "driver/platform/console/cp437.h"

namespace {

constexpr uint8_t kBackspace = 8;
constexpr uint8_t kDelete = 127;
constexpr uint8_t kUnknown = '?';

bool Continuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

int KeyDecoder::Take(uint8_t byte) {
  // The follower flag is read from the previous byte before afterCarriageReturn_ is updated. The
  // CR itself is returned as a key.
  bool follower = afterCarriageReturn_ && (byte == '\n' || byte == '\0');
  afterCarriageReturn_ = byte == '\r';
  if (follower) {
    need_ = 0;
    return kNoKey;
  }
  if (byte == kDelete) {
    need_ = 0;
    return kBackspace;
  }
  if (!utf8_) return byte;
  return TakeUtf8(byte);
}

int KeyDecoder::TakeUtf8(uint8_t byte) {
  if (need_ > 0) {
    if (Continuation(byte)) {
      character_ = (character_ << 6) | (byte & 0x3F);
      if (--need_ > 0) return kNoKey;
      // "E0 80 80" decodes to 0, below least_ 0x800, and "ED A0 80" to the surrogate 0xD800;
      // neither gives a key.
      bool wellFormed = character_ >= least_ && character_ <= 0x10FFFF &&
                        !(character_ >= 0xD800 && character_ <= 0xDFFF);
      if (!wellFormed) return kNoKey;
      int code = Cp437FromUnicode(character_);
      return code < 0 ? kUnknown : code;
    }
    need_ = 0;  // cut short: the partial character is dropped, this byte starts afresh
  }
  if (byte < 0x80) return byte;
  // Leads C0 and C1 could only start overlong forms, and leads above F4 would pass 0x10FFFF, so
  // neither starts a sequence.
  if (byte >= 0xC2 && byte <= 0xDF) {
    need_ = 1;
    character_ = byte & 0x1F;
    least_ = 0x80;
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    need_ = 2;
    character_ = byte & 0x0F;
    least_ = 0x800;
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    need_ = 3;
    character_ = byte & 0x07;
    least_ = 0x10000;
  }
  // Anything else (a continuation byte alone, C0, C1, F5..FF) is no key.
  return kNoKey;
}
