// The one way out to the console.
//
// Every text the program prints to standard output or standard error goes
// through these calls. Inside the program text is UTF-8 on Windows (names
// and templates alike) and the bytes as given on POSIX; here, once, it is
// made what the receiver reads: on POSIX the very bytes, through the C
// streams (standard output line-buffered, as main sets it); on Windows
// UTF-16 to a console, whatever its code page, and the console's code page
// (without a console, the system's OEM one) to a file or a pipe, a
// character it lacks becoming its nearest letter or '?'.
#pragma once

#include <cstdarg>
#include <string>

// printf to standard output.
void print_out(const char *format, ...) __attribute__((format(printf, 1, 2)));
// printf to standard error, after what standard output holds, so the two
// keep their order on one console.
void print_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
// The same with the arguments as a list.
void print_formatted(bool error_stream, const char *format, va_list args) __attribute__((format(printf, 2, 0)));
// Text as it is, no formatting, to standard output.
void print_text(const std::string &text);

// UTF-8 text as it goes to a file or a pipe in code page `code_page`: the
// same bytes for 0 (text goes out as it is) and 65001 (UTF-8), and for
// plain ASCII; otherwise converted, a character the code page lacks becoming
// its nearest letter or '?'. Unchanged when the system cannot convert.
std::string text_in_code_page(const std::string &utf8, unsigned code_page);

// Asks for Enter on standard error (the prompt in the run's language) and
// reads up to it; the end of input counts as Enter.
void wait_for_enter(const char *prompt);
