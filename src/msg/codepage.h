// Character rules of a Windows single-byte code page.
//
// The label case change needs upper case, lower case and letter and digit
// classification of every byte as a map's code page defines it. The tables
// are built from the C library's converter for that code page and the Unicode
// case rules, so every single-byte Windows code page (874, 1250 to 1258) is
// honoured, not only those with an installed locale.
#pragma once

#include <cstdint>
#include <string>

// Keeps the user's default locale name without its code-page part.
void remember_locale_base(const char *locale_name);
// The kept base name, or nullptr.
const char *locale_base();

// Makes the character rules follow code page `code_page`. False for a code
// page that is unknown or not single-byte; the rules then stay as they were.
bool set_code_page(unsigned code_page);
// The code page the rules follow now; 0 before the first successful set.
unsigned current_code_page();

// Save and restore around a temporary change.
unsigned save_code_page();
void restore_code_page(unsigned saved);

unsigned char cp_to_upper(unsigned char c);
unsigned char cp_to_lower(unsigned char c);
bool cp_is_alpha(unsigned char c);
bool cp_is_digit(unsigned char c);
bool cp_is_alnum(unsigned char c);

// Text converted between two character sets by the C library's converter
// ("CP1250", "UTF-8", ...): a character the target lacks, or a byte the
// source does not define, becomes a question mark (from UTF-8, the whole
// character). False, leaving `out` alone, when the converter knows neither
// set.
bool convert_text(const std::string &in, const char *from, const char *to, std::string *out);
