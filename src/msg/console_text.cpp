/*
 * Escapes control bytes of file text as "\x" and two hex digits; where console text is UTF-8
 * inside, a result that is not plain ASCII is read in the current code page and returned as UTF-8.
 */
#include "msg/console_text.h"

#include <cstring>

#include "msg/codepage.h"
#include "platform/platform.h"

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
  if (!console_text_is_utf8()) return out;
  bool ascii = true;
  for (char c : out)
    if ((unsigned char)c >= 0x80) ascii = false;
  std::string utf8;
  // A current code page of 0 falls back to 1252, and a failed conversion returns the escaped bytes
  // as they are.
  unsigned code_page = current_code_page() != 0 ? current_code_page() : 1252;
  if (ascii || !convert_text(out, ("CP" + std::to_string(code_page)).c_str(), "UTF-8", &utf8)) return out;
  return utf8;
}

std::string console_text_upto_zero(const char *bytes, size_t limit) {
  return console_text(bytes, strnlen(bytes, limit));
}
