#include "msg/message.h"

#include <clocale>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <strings.h>
#include <iconv.h>
#include <langinfo.h>
#include <string>
#include <unordered_map>

#include "msg/codepage.h"

bool g_english = true;
uint32_t g_warning_count = 0;

// The character set Polish templates are printed in: "UTF-8" for the
// templates as they are, empty for the stored code page 1250 bytes (the C
// locale, or a set iconv does not know).
static std::string console_codeset;

void set_console_utf8(bool utf8) { console_codeset = utf8 ? "UTF-8" : ""; }

// Primary language of a POSIX locale name such as "pl_PL.UTF-8".
static bool locale_is_polish(const char *name) {
  if (name == nullptr || name[0] != 'p' || name[1] != 'l') return false;
  char next = name[2];
  return next == 0 || next == '_' || next == '.' || next == '@';
}

// The first nonempty of the variables, in the order the C library honours.
static const char *locale_variable(std::initializer_list<const char *> variables) {
  for (const char *variable : variables) {
    const char *value = getenv(variable);
    if (value != nullptr && value[0] != 0) return value;
  }
  return nullptr;
}

static bool is_utf8_name(const std::string &codeset) {
  return strcasecmp(codeset.c_str(), "UTF-8") == 0 || strcasecmp(codeset.c_str(), "utf8") == 0;
}

// The code-set part of a locale name such as "pl_PL.ISO-8859-2@euro"; a
// Polish locale named without one uses ISO-8859-2, as the C library's does.
static std::string codeset_of_name(const char *name) {
  const char *dot = name != nullptr ? strchr(name, '.') : nullptr;
  if (dot != nullptr) return std::string(dot + 1, strcspn(dot + 1, "@"));
  return locale_is_polish(name) ? "ISO-8859-2" : "";
}

static void choose_console_codeset(std::string codeset) {
  // Plain ASCII cannot show a Polish letter: the stored bytes go out as they are.
  if (codeset == "ANSI_X3.4-1968" || strcasecmp(codeset.c_str(), "ASCII") == 0) codeset.clear();
  if (!codeset.empty() && !is_utf8_name(codeset)) {
    iconv_t probe = iconv_open(codeset.c_str(), "UTF-8");
    if (probe == (iconv_t)-1) codeset.clear();
    else iconv_close(probe);
  }
  console_codeset = is_utf8_name(codeset) ? "UTF-8" : codeset;
}

void choose_language() {
  const char *current = setlocale(LC_ALL, "");
  if (current != nullptr) {
    remember_locale_base(current);
    const char *codeset = nl_langinfo(CODESET);
    choose_console_codeset(codeset != nullptr ? codeset : "");
  } else {
    // The locale is not installed; its name still tells what the console shows.
    choose_console_codeset(codeset_of_name(locale_variable({"LC_ALL", "LC_CTYPE", "LANG"})));
  }
  setlocale(LC_ALL, "C");
  g_english = !locale_is_polish(locale_variable({"LC_ALL", "LC_MESSAGES", "LANG"}));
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
  iconv_t cd = iconv_open((target + "//TRANSLIT").c_str(), "UTF-8");
  if (cd == (iconv_t)-1) {
    out = utf8;
  } else {
    size_t in_left = strlen(utf8);
    char *in = const_cast<char *>(utf8);
    out.resize(in_left * 4 + 16);
    char *out_ptr = out.data();
    size_t out_left = out.size();
    while (in_left > 0) {
      if (iconv(cd, &in, &in_left, &out_ptr, &out_left) == (size_t)-1) {
        if (out_left == 0) break;
        *out_ptr++ = '?';
        --out_left;
        ++in;
        --in_left;
      }
    }
    out.resize(out.size() - out_left);
    iconv_close(cd);
  }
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
  vprintf(pick(english, polish), args);
  va_end(args);
}

void say_error(const char *english, const char *polish, ...) {
  fflush(stdout);
  va_list args;
  va_start(args, polish);
  vfprintf(stderr, pick(english, polish), args);
  va_end(args);
}

void say_line(const char *english, const char *polish) {
  fputs(pick(english, polish), stdout);
  fputc('\n', stdout);
}
