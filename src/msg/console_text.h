// Text read from a file, made safe to print on a console: every control
// byte (0x00 to 0x1F and 0x7F) becomes a backslash, an 'x' and two upper-case
// hexadecimal digits ("\x1B" for ESC), so no text from a file can move the
// cursor or colour the terminal. Other bytes, those of code-page letters
// included, pass unchanged, so a normal name prints exactly as stored; where
// console text is UTF-8 inside (Windows), they are read in the code page the
// character rules follow (msg/codepage.h) and given as UTF-8, so that the
// console shows the letters, not the bytes.
#pragma once

#include <cstddef>
#include <string>

// The first `length` bytes of `bytes`, escaped as above.
std::string console_text(const char *bytes, size_t length);
// Up to `limit` bytes of `bytes`, ending at the first zero byte.
std::string console_text_upto_zero(const char *bytes, size_t limit);
