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

static bool console_utf8 = false;

void set_console_utf8(bool utf8) { console_utf8 = utf8; }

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

// "UTF-8" or "utf8" as the code-set part of a locale name such as "pl_PL.UTF-8@euro".
static bool names_utf8(const char *name) {
  const char *dot = name != nullptr ? strchr(name, '.') : nullptr;
  if (dot == nullptr) return false;
  std::string codeset(dot + 1, strcspn(dot + 1, "@"));
  return strcasecmp(codeset.c_str(), "UTF-8") == 0 || strcasecmp(codeset.c_str(), "utf8") == 0;
}

void choose_language() {
  const char *current = setlocale(LC_ALL, "");
  if (current != nullptr) {
    remember_locale_base(current);
    const char *codeset = nl_langinfo(CODESET);
    console_utf8 = codeset != nullptr && (strcmp(codeset, "UTF-8") == 0 || strcmp(codeset, "utf8") == 0);
  } else {
    // The locale is not installed; its name still tells what the console shows.
    console_utf8 = names_utf8(locale_variable({"LC_ALL", "LC_CTYPE", "LANG"}));
  }
  setlocale(LC_ALL, "C");
  g_english = !locale_is_polish(locale_variable({"LC_ALL", "LC_MESSAGES", "LANG"}));
}

// Converts a UTF-8 template to code page 1250 once; templates are string
// literals, so their address identifies them.
static const char *to_cp1250(const char *utf8) {
  static std::unordered_map<const char *, std::string> converted;
  auto found = converted.find(utf8);
  if (found != converted.end()) return found->second.c_str();

  std::string out;
  iconv_t cd = iconv_open("CP1250//TRANSLIT", "UTF-8");
  if (cd == (iconv_t)-1) {
    out = utf8;
  } else {
    size_t in_left = strlen(utf8);
    char *in = const_cast<char *>(utf8);
    out.resize(in_left);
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
  return converted.emplace(utf8, std::move(out)).first->second.c_str();
}

const char *polish_text(const char *polish_utf8) {
  return console_utf8 ? polish_utf8 : to_cp1250(polish_utf8);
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
