#include "msg/console_text.h"

#include <cstring>

std::string console_text(const char *bytes, size_t length) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = (unsigned char)bytes[i];
    if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += kDigits[c >> 4];
      out += kDigits[c & 0xF];
    } else {
      out += (char)c;
    }
  }
  return out;
}

std::string console_text_upto_zero(const char *bytes, size_t limit) {
  return console_text(bytes, strnlen(bytes, limit));
}
