// Bilingual console messages.
//
// Every text the tool prints exists in English and Polish; each printing site
// passes both forms with the same arguments and the process-wide language
// chooses. Polish texts are written in UTF-8 in the source. On POSIX the
// template (never the values put into it) reaches the console in the
// character set of the console's locale, transliterated where a letter has
// no form there; in the C locale, or a set the system cannot convert to, it
// goes out as Windows code page 1250 bytes, the form the files themselves
// use. On Windows it stays UTF-8, as names do, and the console output layer
// (msg/console_output.h) makes all of it what the console or the file takes.
#pragma once

#include <cstdint>
#include <cstdio>

// Set means English, clear means Polish.
extern bool g_english;

// Incremented by every warning; a nonzero count at the end of a successful
// run prints the closing warning line.
extern uint32_t g_warning_count;

// Picks the language from the user's locale (LC_ALL, LC_MESSAGES, LANG) and
// remembers whether the console takes UTF-8. Leaves every locale category "C".
void choose_language();

// Tells whether Polish templates are printed as UTF-8 (true) or as code page
// 1250 bytes (false). Tests set it to make output independent of the locale.
void set_console_utf8(bool utf8);

// The Polish template as it goes to the console.
const char *polish_text(const char *polish_utf8);

// The template for the current language.
const char *pick(const char *english, const char *polish_utf8);

// printf to standard output with the template of the current language.
void say(const char *english, const char *polish, ...)
    __attribute__((format(printf, 1, 3)));
// The same to standard error.
void say_error(const char *english, const char *polish, ...)
    __attribute__((format(printf, 1, 3)));
// Prints the text of the current language and a newline, with no formatting.
void say_line(const char *english, const char *polish);
