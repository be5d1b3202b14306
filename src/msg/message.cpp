#include "msg/message.h"

#include <cstdarg>
#include <cstring>
#include <string>
#include <unordered_map>

#include "msg/codepage.h"
#include "msg/console_output.h"
#include "platform/platform.h"

bool g_english = true;
uint32_t g_warning_count = 0;

// The character set Polish templates are printed in: "UTF-8" for the
// templates as they are, empty for the stored code page 1250 bytes (plain
// ASCII, or a set the converter does not know).
static std::string console_codeset;

void set_console_utf8(bool utf8) { console_codeset = utf8 ? "UTF-8" : ""; }

// Primary language of a locale name such as "pl_PL.UTF-8" (or "pl").
static bool locale_is_polish(const std::string &name) {
  if (name.size() < 2 || name[0] != 'p' || name[1] != 'l') return false;
  char next = name.size() > 2 ? name[2] : 0;
  return next == 0 || next == '_' || next == '.' || next == '@';
}

void choose_language() {
  std::string installed = installed_locale_name();
  if (!installed.empty()) remember_locale_base(installed.c_str());
  console_codeset = console_character_set();
  g_english = !locale_is_polish(message_language());
}

// Converts a UTF-8 template to the target set once, transliterating what
// it cannot show; templates are string literals, so their address and the
// target identify them.
static const char *converted_text(const char *utf8, const std::string &target) {
  static std::unordered_map<std::string, std::unordered_map<const char *, std::string>> converted;
  auto &table = converted[target];
  auto found = table.find(utf8);
  if (found != table.end()) return found->second.c_str();

  std::string out;
  if (!convert_characters(utf8, "UTF-8", target.c_str(), true, &out)) out = utf8;
  return table.emplace(utf8, std::move(out)).first->second.c_str();
}

const char *polish_text(const char *polish_utf8) {
  if (console_codeset == "UTF-8") return polish_utf8;
  return converted_text(polish_utf8, console_codeset.empty() ? "CP1250" : console_codeset);
}

const char *pick(const char *english, const char *polish_utf8) {
  return g_english ? english : polish_text(polish_utf8);
}

void say(const char *english, const char *polish, ...) {
  va_list args;
  va_start(args, polish);
  print_formatted(false, pick(english, polish), args);
  va_end(args);
}

void say_error(const char *english, const char *polish, ...) {
  va_list args;
  va_start(args, polish);
  print_formatted(true, pick(english, polish), args);
  va_end(args);
}

void say_line(const char *english, const char *polish) {
  print_out("%s\n", pick(english, polish));
}
