#include "msg/codepage.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <iconv.h>
#include <locale.h>
#include <string>
#include <unordered_map>

namespace {

struct CodePageRules {
  unsigned code_page;
  unsigned char upper[256];
  unsigned char lower[256];
  bool alpha[256];
  bool digit[256];
};

CodePageRules ascii_rules() {
  CodePageRules r = {};
  for (int c = 0; c < 256; ++c) {
    r.upper[c] = (c >= 'a' && c <= 'z') ? c - 32 : c;
    r.lower[c] = (c >= 'A' && c <= 'Z') ? c + 32 : c;
    r.alpha[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    r.digit[c] = c >= '0' && c <= '9';
  }
  return r;
}

CodePageRules rules = ascii_rules();
std::string base_name;
bool base_known = false;

// Decodes every byte of the code page into a Unicode scalar value, -1 where
// the code page leaves the byte undefined. False when the converter does not
// know the code page or it is not single-byte.
bool decode_code_page(unsigned code_page, int32_t decoded[256]) {
  char name[32];
  snprintf(name, sizeof name, "CP%u", code_page);
  iconv_t cd = iconv_open("UTF-32LE", name);
  if (cd == (iconv_t)-1) return false;
  bool single_byte = true;
  for (int c = 0; c < 256 && single_byte; ++c) {
    char in_byte = (char)c;
    unsigned char out[16];
    char *in = &in_byte;
    char *out_ptr = (char *)out;
    size_t in_left = 1, out_left = sizeof out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    size_t result = iconv(cd, &in, &in_left, &out_ptr, &out_left);
    decoded[c] = -1;
    if (result == (size_t)-1) {
      // A lead byte waits for more input: a multi-byte code page.
      if (errno == EINVAL) single_byte = false;
      continue;
    }
    if (sizeof out - out_left == 4) decoded[c] = out[0] | out[1] << 8 | out[2] << 16 | out[3] << 24;
  }
  iconv_close(cd);
  return single_byte;
}

bool build_rules(unsigned code_page, CodePageRules &r) {
  int32_t decoded[256];
  if (!decode_code_page(code_page, decoded)) return false;
  static locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", (locale_t)0);

  std::unordered_map<int32_t, unsigned char> encode;
  for (int c = 0; c < 256; ++c)
    if (decoded[c] >= 0) encode.emplace(decoded[c], (unsigned char)c);

  r = ascii_rules();
  r.code_page = code_page;
  if (unicode == (locale_t)0) return true;  // no Unicode rules: ASCII is all we can honour
  for (int c = 0; c < 256; ++c) {
    if (decoded[c] < 0) continue;
    wint_t wc = (wint_t)decoded[c];
    // A case partner outside the code page leaves the byte as it is.
    auto up = encode.find((int32_t)towupper_l(wc, unicode));
    auto low = encode.find((int32_t)towlower_l(wc, unicode));
    r.upper[c] = up != encode.end() ? up->second : (unsigned char)c;
    r.lower[c] = low != encode.end() ? low->second : (unsigned char)c;
    r.alpha[c] = iswalpha_l(wc, unicode) != 0;
    r.digit[c] = c >= '0' && c <= '9';
  }
  return true;
}

}  // namespace

void remember_locale_base(const char *locale_name) {
  if (locale_name == nullptr) {
    base_known = false;
    return;
  }
  base_name = locale_name;
  size_t dot = base_name.rfind('.');
  if (dot != std::string::npos) base_name.erase(dot);
  base_known = true;
}

const char *locale_base() { return base_known ? base_name.c_str() : nullptr; }

bool set_code_page(unsigned code_page) {
  if (code_page == rules.code_page && code_page != 0) return true;
  CodePageRules built;
  if (!build_rules(code_page, built)) return false;
  rules = built;
  return true;
}

unsigned current_code_page() { return rules.code_page; }

unsigned save_code_page() { return rules.code_page; }

void restore_code_page(unsigned saved) {
  if (saved == 0)
    rules = ascii_rules();
  else
    set_code_page(saved);
}

unsigned char cp_to_upper(unsigned char c) { return rules.upper[c]; }
unsigned char cp_to_lower(unsigned char c) { return rules.lower[c]; }
bool cp_is_alpha(unsigned char c) { return rules.alpha[c]; }
bool cp_is_digit(unsigned char c) { return rules.digit[c]; }
bool cp_is_alnum(unsigned char c) { return rules.alpha[c] || rules.digit[c]; }

bool convert_text(const std::string &in, const char *from, const char *to, std::string *out) {
  iconv_t convert = iconv_open(to, from);
  if (convert == (iconv_t)-1) return false;
  bool from_utf8 = strcmp(from, "UTF-8") == 0;
  std::string source = in;
  std::string buffer(source.size() * 4 + 16, '\0');
  char *read = source.data(), *write = buffer.data();
  size_t left = source.size(), room = buffer.size();
  while (left > 0 && iconv(convert, &read, &left, &write, &room) == (size_t)-1) {
    if (room == 0) break;
    *write++ = '?';
    --room;
    // Past the character that could not be converted.
    do {
      ++read;
      --left;
    } while (from_utf8 && left > 0 && ((unsigned char)*read & 0xC0) == 0x80);
  }
  iconv_close(convert);
  out->assign(buffer.data(), (size_t)(write - buffer.data()));
  return true;
}
