// Text typed on the command line (a mapset name) as the files hold it.
//
// The console gives its own character set (UTF-8 on Windows and in a UTF-8
// locale); maps hold their labels and names in a Windows code page. A name
// stored without conversion would show "ZÃ¼rich" on the unit and in every
// reader, so typed text is converted before it reaches any file.
#pragma once

#include <string>

// `typed` as bytes of `code_page`. Where the console's character set is not
// known (plain ASCII, the C locale) the bytes stay as typed. False, with one
// line naming the character and `what` (e.g. "-m"), when the code page has
// no place for a character of the text.
bool typed_text_in_code_page(const char *typed, unsigned code_page, const char *what, std::string *out);
