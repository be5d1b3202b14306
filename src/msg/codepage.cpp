/*
 * Keeps one global set of byte tables for case change and for letter and digit tests; the set
 * starts as plain ASCII with code page 0. set_code_page builds a new set from the platform's
 * decoding of the code page and its Unicode case rules, and replaces the current set only when the
 * build succeeds. The cp_ functions read whichever set is current. The locale base name is kept
 * separately and is not used by the tables.
 */
#include "msg/codepage.h"

#include <string>
#include <unordered_map>

#include "platform/platform.h"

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

// The reverse map keeps, for each character, the first byte that decodes to it. Bytes that decode
// to a negative value are undefined and keep their ASCII entries.
bool build_rules(unsigned code_page, CodePageRules &r) {
  int32_t decoded[256];
  if (!decode_code_page(code_page, decoded)) return false;

  std::unordered_map<int32_t, unsigned char> encode;
  for (int c = 0; c < 256; ++c)
    if (decoded[c] >= 0) encode.emplace(decoded[c], (unsigned char)c);

  r = ascii_rules();
  r.code_page = code_page;
  // code_page is already set at this point, so the tables stay ASCII while current_code_page
  // reports the new page.
  if (!has_unicode_rules()) return true;  // no Unicode rules: ASCII is all we can honour
  for (int c = 0; c < 256; ++c) {
    if (decoded[c] < 0) continue;
    uint32_t character = (uint32_t)decoded[c];
    // A case partner outside the code page leaves the byte as it is.
    auto up = encode.find((int32_t)upper_case_of(character));
    auto low = encode.find((int32_t)lower_case_of(character));
    r.upper[c] = up != encode.end() ? up->second : (unsigned char)c;
    r.lower[c] = low != encode.end() ? low->second : (unsigned char)c;
    r.alpha[c] = is_letter(character);
    // Only the ASCII digits count as digits in every code page.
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
  // Cuts from the last dot: "pl_PL.UTF-8" becomes "pl_PL", and a name without a dot is kept whole.
  size_t dot = base_name.rfind('.');
  if (dot != std::string::npos) base_name.erase(dot);
  base_known = true;
}

const char *locale_base() { return base_known ? base_name.c_str() : nullptr; }

bool set_code_page(unsigned code_page) {
  // Asking again for the current page does nothing. Page 0 never matches here, so it always goes
  // through build_rules.
  if (code_page == rules.code_page && code_page != 0) return true;
  CodePageRules built;
  if (!build_rules(code_page, built)) return false;
  rules = built;
  return true;
}

unsigned current_code_page() { return rules.code_page; }

unsigned save_code_page() { return rules.code_page; }

void restore_code_page(unsigned saved) {
  // Saved value 0 means the ASCII start state, which is restored directly instead of through
  // set_code_page.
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
  return convert_characters(in, from, to, false, out);
}
