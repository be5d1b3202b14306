/*
 * Converts command-line text from the console's character set to UTF-32LE, then to UTF-8 for code
 * page 65001, or byte by byte into the map code page through its 256-entry decoded table. An
 * unknown console set or a code page that cannot be decoded leaves the bytes as typed.
 */
#include "msg/typed_text.h"

#include <cstdint>
#include <cstring>

#include "msg/message.h"
#include "platform/platform.h"

// The byte of `code_page` for a Unicode character, -1 when it has none.
static int byte_of(uint32_t character, const int32_t decoded[256]) {
  // ASCII maps to itself; above 0x7F the table is searched linearly, and negative entries stand
  // for bytes with no character.
  if (character < 0x80) return (int)character;
  for (int b = 0x80; b < 256; ++b)
    if (decoded[b] >= 0 && (uint32_t)decoded[b] == character) return b;
  return -1;
}

bool typed_text_in_code_page(const char *typed, unsigned code_page, const char *what, std::string *out) {
  std::string console = console_character_set();
  std::string characters;  // UTF-32LE
  if (console.empty() || !convert_characters(typed, console.c_str(), "UTF-32LE", false, &characters)) {
    *out = typed;
    return true;
  }
  // Maps whose labels are UTF-8 take the text as UTF-8.
  if (code_page == 65001) return convert_characters(characters, "UTF-32LE", "UTF-8", false, out);
  int32_t decoded[256];
  if (!decode_code_page(code_page, decoded)) {
    *out = typed;
    return true;
  }
  out->clear();
  // Each four bytes form one little-endian code point; the first one without a byte prints one
  // line and makes the function return false.
  for (size_t i = 0; i + 4 <= characters.size(); i += 4) {
    const auto *c = (const unsigned char *)characters.data() + i;
    uint32_t character = c[0] | c[1] << 8 | c[2] << 16 | (uint32_t)c[3] << 24;
    int b = byte_of(character, decoded);
    if (b < 0) {
      std::string shown;
      if (!convert_characters(characters.substr(i, 4), "UTF-32LE", console.c_str(), false, &shown)) shown = "?";
      say("The character %s (U+%04X) of %s has no place in code page %u of the maps; nothing written.\n",
          "Znaku %s (U+%04X) z %s nie ma w stronie kodowej %u map; nic nie zapisano.\n", shown.c_str(),
          (unsigned)character, what, code_page);
      return false;
    }
    out->push_back((char)b);
  }
  return true;
}
