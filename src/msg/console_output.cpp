/*
 * Formats messages and sends them to standard output or standard error. It tries the platform's
 * console write first; otherwise it writes the bytes, converting them from UTF-8 to the redirected
 * stream's code page when the platform reports one.
 */
#include "msg/console_output.h"

#include <cstdio>

#include "platform/platform.h"

namespace {

std::string formatted(const char *format, va_list args) {
  char buffer[1024];
  va_list again;
  // The copy is needed because the first vsnprintf consumes args; the copy serves the second pass
  // when the text does not fit in 1024 bytes.
  va_copy(again, args);
  int length = vsnprintf(buffer, sizeof buffer, format, args);
  std::string text;
  // A formatting error gives empty text, which emit ignores.
  if (length < 0) {
    va_end(again);
    return text;
  }
  if ((size_t)length < sizeof buffer) {
    text.assign(buffer, (size_t)length);
  } else {
    text.resize((size_t)length);
    // The size length + 1 leaves room for the terminating zero that vsnprintf writes.
    vsnprintf(text.data(), (size_t)length + 1, format, again);
  }
  va_end(again);
  return text;
}

void emit(bool error_stream, const std::string &text) {
  if (text.empty()) return;
  FILE *stream = error_stream ? stderr : stdout;
  // Standard output is flushed first so that earlier normal output appears before the error text.
  if (error_stream) fflush(stdout);
  if (write_to_console(error_stream, text.data(), text.size())) return;
  unsigned code_page = redirected_code_page();
  if (code_page == 0) {
    fwrite(text.data(), 1, text.size(), stream);
    return;
  }
  std::string converted = text_in_code_page(text, code_page);
  fwrite(converted.data(), 1, converted.size(), stream);
}

}  // namespace

void print_formatted(bool error_stream, const char *format, va_list args) {
  emit(error_stream, formatted(format, args));
}

void print_out(const char *format, ...) {
  va_list args;
  va_start(args, format);
  print_formatted(false, format, args);
  va_end(args);
}

void print_error(const char *format, ...) {
  va_list args;
  va_start(args, format);
  print_formatted(true, format, args);
  va_end(args);
}

void print_text(const std::string &text) { emit(false, text); }

std::string text_in_code_page(const std::string &utf8, unsigned code_page) {
  // Code pages 0 and 65001 keep the UTF-8 bytes. Pure ASCII text is also returned unchanged, and a
  // failed conversion falls back to the input.
  if (code_page == 0 || code_page == 65001) return utf8;
  bool ascii = true;
  for (char c : utf8)
    if ((unsigned char)c >= 0x80) ascii = false;
  if (ascii) return utf8;
  std::string out;
  if (!convert_characters(utf8, "UTF-8", ("CP" + std::to_string(code_page)).c_str(), true, &out)) return utf8;
  return out;
}

void wait_for_enter(const char *prompt) {
  print_error("%s", prompt);
  fflush(stderr);
  // Reads and drops the rest of the input line, also stopping at end of input.
  for (int c = getchar(); c != '\n' && c != EOF; c = getchar()) {
  }
  print_error("\n");
}
