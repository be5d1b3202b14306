/*
 * Turns the command line into an Options record and a linked list of input files.
 * parse_command_line walks the arguments. Each argument starting with '-' is a run of letters:
 * check_option_letter tests each one against the command seen so far, and handle_letter then
 * applies it, taking any value it needs from the arguments that follow. ParseState carries that
 * command, the index of the next value and the tail link of the input list. Every other argument,
 * and each name read from a -@ list, is appended as a new InputFile in order. Numbers go through
 * scan_digits, read_number and scan_number_list, which refuse trailing text and values over a
 * limit.
 */
#include "app/options.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "app/usage.h"
#include "img/model.h"
#include "io/files.h"
#include "msg/codepage.h"
#include "msg/console_output.h"
#include "msg/message.h"
#include "platform/platform.h"

void reset_options(Options *options) {
  *options = Options{};
  // Zero is a valid -p value, so "not given" needs its own marker; the -p handler treats any value
  // below it as a -p already given.
  options->priority = PRIORITY_NOT_GIVEN;
}

// Letters allowed after each command letter.
static const char *allowed_letters(char command) {
  // No command's string holds a command letter, so a second command in the same run is refused as
  // a wrong option.
  switch (command) {
    case 'j': return "ivhqzaxofmbcd";
    case 'S': return "ivhlL3rqfmnoctB";
    case 's': return "ivhtmox";
    case 'G': return "ivho";
    case 'g': return "ivto";
    case 'k': return "ivo";
    case 'w': return "ivhtnlL1pmefFycx";
    case 'K': return "ivol";
    default: return "";
  }
}

bool check_option_letter(char command, char letter) {
  // These four are accepted anywhere, before or after the command letter.
  if (letter != 0 && strchr("?@EP", letter) != nullptr) return true;
  // Before a command only -i, -v and the command letters pass, e.g. "-ij" is accepted while "-o"
  // first gives "Wrong command -o".
  if (command == 0) {
    if (letter != 0 && strchr("ivjSsGgkwK", letter) != nullptr) return true;
    say("Wrong command -%c\n", "Nieznana komenda -%c\n", letter);
    return false;
  }
  // strchr finds the terminator when the letter is 0, so the letter != 0 test keeps 0 from
  // passing.
  if (letter != 0 && strchr(allowed_letters(command), letter) != nullptr) return true;
  say("Wrong option -%c for command -%c\n", "Zła opcja -%c dla komendy -%c\n", letter, command);
  return false;
}

// Reads one run of digits at *text into *value, saturating far above any
// limit the options use. False when there is no digit.
static bool scan_digits(const char **text, uint64_t *value) {
  // Only digits are read: no sign and no leading space.
  const char *p = *text;
  if (!isdigit((unsigned char)*p)) return false;
  uint64_t v = 0;
  while (isdigit((unsigned char)*p)) {
    // Once v reaches 0xFFFFFFFFF further digits are still consumed but no longer added, so v
    // cannot overflow and a long run of digits stays above every limit used here.
    if (v < 0xFFFFFFFFFULL) v = v * 10 + (uint64_t)(*p - '0');
    ++p;
  }
  *text = p;
  *value = v;
  return true;
}

// Leading spaces are skipped, but anything after the digits fails: "  255" with limit 255 gives
// 255, while "255 " and "256" are refused.
bool read_number(const char *text, uint32_t limit, uint32_t *value) {
  while (isspace((unsigned char)*text)) ++text;
  uint64_t v;
  if (!scan_digits(&text, &v) || *text != 0 || v > limit) return false;
  *value = (uint32_t)v;
  return true;
}

// A value made of numbers separated by single characters, as "12,34,56".
struct NumberList {
  int count;  // numbers read; -1 when a separator has no number behind it
  uint64_t numbers[3];
  char separators[2];
};

// Any single non-digit character counts as a separator, and the callers check which one it is.
// Traces: "12,34,56" gives count 3 with separators ',' ','; "12," gives -1; "" or "x" gives 0;
// "1,2,3,4" gives -1 at the check after the third number.
static NumberList scan_number_list(const char *text) {
  NumberList list = {};
  for (;;) {
    while (isspace((unsigned char)*text)) ++text;
    uint64_t v;
    if (!scan_digits(&text, &v)) {
      // Text with no digit at all gives count 0, which every caller refuses.
      list.count = list.count == 0 ? 0 : -1;
      return list;
    }
    if (list.count == 3) {  // more numbers than any form takes
      list.count = -1;
      return list;
    }
    list.numbers[list.count++] = v;
    if (*text == 0) return list;
    if (list.count == 3) {
      list.count = -1;
      return list;
    }
    list.separators[list.count - 1] = *text++;
  }
}

bool read_family_ids(const char *text, Options *options) {
  NumberList list = scan_number_list(text);
  // A lone number is the Family ID with Product ID 1: "1234" gives 1234 and 1, while "1234,5"
  // gives 1234 and 5. Either number at 65536 or above is refused.
  if (list.count == 1) {
    if (list.numbers[0] >= 65536) {
      say_line("Wrong Family ID.", "Zły numer Family.");
      return false;
    }
    options->family_id = (uint32_t)list.numbers[0];
    options->product_id = 1;
    options->product_ids_given = IdsGiven::family;
    return true;
  }
  if (list.count == 2 && list.separators[0] == ',' && list.numbers[0] < 65536 && list.numbers[1] < 65536) {
    options->family_id = (uint32_t)list.numbers[0];
    options->product_id = (uint32_t)list.numbers[1];
    options->product_ids_given = IdsGiven::family_and_product;
    return true;
  }
  say_line("Wrong Family ID or Product ID.", "Zły numer Family lub Product.");
  return false;
}

bool read_new_family_ids(const char *text, Options *options) {
  // The same rules and messages as -f, into the fields of -F.
  Options parsed = *options;
  if (!read_family_ids(text, &parsed)) return false;
  options->new_family_id = parsed.family_id;
  options->new_product_id = parsed.product_id;
  options->new_ids_given = parsed.product_ids_given;
  return true;
}

bool read_typ_ids(const char *text, Options *options) {
  NumberList list = scan_number_list(text);
  // A single number sets the TYP Family ID with Product ID 1 and code page 0, and typ_correction
  // 1.
  if (list.count == 1) {
    if (list.numbers[0] >= 65536) {
      say_line("Wrong Family ID.", "Zły numer Family.");
      return false;
    }
    options->typ_family_id = (uint32_t)list.numbers[0];
    options->typ_product_id = 1;
    options->typ_code_page = 0;
    options->typ_correction = 1;
    return true;
  }
  // Two or three numbers separated only by commas pass this test; "1.2" or "1,2.3" do not.
  bool commas = list.count >= 2 && list.separators[0] == ',' && (list.count == 2 || list.separators[1] == ',');
  if (list.count < 2 || !commas) {
    say_line("Wrong parameters for TYP file.", "Złe parametry dla pliku TYP.");
    return false;
  }
  if (list.numbers[0] >= 65536 || list.numbers[1] >= 65536) {
    say_line("Wrong Family ID or Product ID.", "Zły numer Family lub Product.");
    return false;
  }
  if (list.count == 3 && list.numbers[2] >= 65536) {
    say_line("Wrong CodePage.", "Zły numer CodePage.");
    return false;
  }
  options->typ_family_id = (uint32_t)list.numbers[0];
  options->typ_product_id = (uint32_t)list.numbers[1];
  options->typ_code_page = list.count == 3 ? (uint32_t)list.numbers[2] : 0;
  // typ_correction holds bits: 2 for the two-number form and 4 for the three-number form, plus 1
  // when the Family ID is not 0 and, for three numbers, 2 when the Product ID is not 0. For
  // example "0,5" gives 2 and "7,0,1250" gives 5.
  if (list.count == 2) {
    options->typ_correction = 2 | (list.numbers[0] != 0 ? 1 : 0);
  } else {
    options->typ_correction = 4 | (list.numbers[0] != 0 ? 1 : 0) | (list.numbers[1] != 0 ? 2 : 0);
  }
  return true;
}

bool read_version(const char *text, Version *version) {
  // ".,ms": only the MapSource flag.
  if (text[0] == '.' && text[1] == ',') {
    uint32_t flag;
    if (read_number(text + 2, 255, &flag)) {
      *version = Version{VERSION_MAPSOURCE_FLAG, 0, 0, (uint8_t)flag};
      return true;
    }
  }
  // Accepted forms are "A.B" and "A.B,C", each part below 256; "3.5,1" sets both presence bits
  // with 3, 5 and 1.
  NumberList list = scan_number_list(text);
  bool fits = list.count >= 2 && list.numbers[0] < 256 && list.numbers[1] < 256 &&
              (list.count == 2 || list.numbers[2] < 256);
  if (fits && list.separators[0] == '.' && list.count == 2) {
    *version = Version{VERSION_MAJOR_MINOR, (uint8_t)list.numbers[0], (uint8_t)list.numbers[1], 0};
    return true;
  }
  if (fits && list.separators[0] == '.' && list.count == 3 && list.separators[1] == ',') {
    *version = Version{VERSION_MAJOR_MINOR | VERSION_MAPSOURCE_FLAG, (uint8_t)list.numbers[0],
                       (uint8_t)list.numbers[1], (uint8_t)list.numbers[2]};
    return true;
  }
  say_line("Wrong version number.", "Zły numer wersji.");
  return false;
}

bool has_bad_file_name_character(const char *text) {
  for (const unsigned char *p = (const unsigned char *)text; *p != 0; ++p)
    if (*p < 0x20 || strchr("/\\\"*?", *p) != nullptr) return true;
  return false;
}

// A new zeroed record named `name`, linked behind **link; named under -v
// given before it.
static InputFile *append_input(InputFile ***link, const char *name, bool verbose) {
  // The name is stored as a pointer, not copied, so the argument or the list's duplicated line
  // must outlive the record.
  InputFile *file = (InputFile *)allocate(sizeof(InputFile));
  if (file == nullptr) return nullptr;
  file->name = name;
  **link = file;
  *link = &file->next;
  if (verbose) say("Input file: %s.\n", "Plik wejściowy: %s.\n", name);
  return file;
}

// Returns the number of names added, or -1. Records appended before a failure stay linked.
int read_list_file(const char *list_name, bool verbose, InputFile ***link) {
  FILE *list = open_stream_to_read(list_name);
  if (list == nullptr) {
    say("File list open error, file: %s.\n", "Błąd otwarcia listy plików, plik: %s.\n", list_name);
    return -1;
  }
  int added = 0;
  char line[1200];
  bool first = true;
  while (fgets(line, sizeof line, list) != nullptr) {
    size_t length = strlen(line);
    while (length > 0 && (unsigned char)line[length - 1] <= 0x20) line[--length] = 0;
    size_t start = 0;
    // Editors on Windows often start a UTF-8 text with a byte order mark; it
    // is no part of the first name.
    if (first && length >= 3 && memcmp(line, "\xEF\xBB\xBF", 3) == 0) start = 3;
    first = false;
    while (start < length && (unsigned char)line[start] <= 0x20) ++start;
    if (start == length) continue;
    char *name = strdup(line + start);
    if (name == nullptr) {
      say_line("Out of memory.", "Brak pamięci.");
      fclose(list);
      return -1;
    }
    if (append_input(link, name, verbose) == nullptr) {
      fclose(list);
      return -1;
    }
    ++added;
  }
  bool failed = ferror(list) != 0;
  fclose(list);
  if (failed) {
    say("File list read error, file: %s.\n", "Błąd odczytu listy plików, plik: %s.\n", list_name);
    return -1;
  }
  return added;
}

// Parse state shared by the letter handlers of one run.
struct ParseState {
  int argc;
  char **argv;
  int next_value;  // index of the argument the next value-taking letter takes
  // 0 until a command letter is handled; it selects the allowed letters and the meaning of shared
  // letters.
  char command;
  // Points at the next field of the last record, or at the head while the list is empty.
  InputFile **link;
  Options *options;
};

// Missing and repeated values print a usage, then the message.
static int usage_then(char usage_command, const char *english, const char *polish) {
  print_usage(usage_command);
  say_line(english, polish);
  // Returns 1 so that a handler can return its result straight away as the parse result.
  return 1;
}

// Takes the next value argument; nullptr when none is left.
static const char *take_value(ParseState &state) {
  if (state.next_value >= state.argc) return nullptr;
  // Values come from the arguments after the current one, in the order the letters ask for them:
  // "-mo name out" gives -m "name" and -o "out".
  return state.argv[state.next_value++];
}

static void set_limits(Options &o) {
  // -l and -L outside -K and -w set the same bounds; -L also sets area_limit.
  o.limit = true;
  o.latitude_south = -4171002;
  o.latitude_north = 4171002;
  o.longitude_east = 8318702;
  o.longitude_west = -8318702;
}

// -K -l: the most maps a unit loads.
static int read_map_limit(ParseState &state) {
  Options &o = *state.options;
  const char *value = take_value(state);
  if (value == nullptr) return usage_then(0, "Map count missing, opion -l.", "Brak liczby map dla -l.");
  if (o.map_limit != 0) return usage_then(0, "Multiple option -l.", "Powielenie argumentu -l.");
  uint32_t number;
  // 0 is refused, so map_limit 0 can stand for "not given", which the repeat check above relies
  // on.
  if (!read_number(value, 99999999, &number) || number == 0) {
    say("Wrong map count %s.\n", "Zła liczba map %s.\n", value);
    return 1;
  }
  o.map_limit = number;
  return 0;
}

// Handles one letter; 0 go on, otherwise the parse result.
static int handle_letter(ParseState &state, char letter) {
  Options &o = *state.options;
  const char *value;
  uint32_t number;
  switch (letter) {
    case '?':
      if (state.command != 0)
        print_usage(state.command);
      else
        print_full_help();
      return 1;
    case '@': {
      value = take_value(state);
      if (value == nullptr) return usage_then(0, "File list missing, opion -@.", "Brak listy plików dla opcji -@.");
      // The list's names are inserted at this point in the input order, and -v counts only if it
      // was given before -@.
      return read_list_file(value, o.verbose, &state.link) < 0 ? 1 : 0;
    }
    // -E and -P can appear anywhere; the last one given decides the language and code page for the
    // rest of the parse.
    case 'E':
      g_english = true;
      set_code_page(1252);
      return 0;
    case 'P':
      g_english = false;
      set_code_page(1250);
      return 0;
    case 'i': o.information = true; return 0;
    case 'v': o.verbose = true; return 0;
    case 'j': o.join = true; state.command = letter; return 0;
    case 'S': o.split_kind = SplitKind::mapsource; o.mapsource_split = true; state.command = letter; return 0;
    case 's': o.split_kind = SplitKind::maps; state.command = letter; return 0;
    case 'G': o.split_kind = SplitKind::families; o.split_by_family = true; state.command = letter; return 0;
    case 'g': o.split_kind = SplitKind::subfiles; o.split_into_subfiles = true; state.command = letter; return 0;
    case 'k': o.split_kind = SplitKind::empty_maps; o.empty_maps = true; state.command = letter; return 0;
    case 'w': o.write_changes = true; state.command = letter; return 0;
    case 'K': o.check = true; state.command = letter; return 0;
    case '1': o.label_case = LabelCase::words; return 0;
    case '3': o.tdb_version3 = true; return 0;
    case 'L':
      if (state.command == 'w') {
        o.label_case = LabelCase::upper;
      } else {
        o.area_limit = true;
        set_limits(o);
      }
      return 0;
    case 'l':
      if (state.command == 'K') return read_map_limit(state);
      if (state.command == 'w')
        o.label_case = LabelCase::lower;
      else
        set_limits(o);
      return 0;
    case 'a': o.use_other_data = true; return 0;
    case 'b':
      value = take_value(state);
      if (value == nullptr) return usage_then(0, "Size missing, opion -b.", "Brak rozmiaru dla -b.");
      if (o.block_size != 0) return usage_then(0, "Multiple option -b.", "Powielenie argumentu -b.");
      // The value must be from 1 to 1024 and a power of two: 512 & 511 is 0 and passes, while 768
      // & 767 is 512 and is refused.
      if (!read_number(value, 1024, &number) || number == 0 || (number & (number - 1)) != 0) {
        say("Wrong block size %s.\n", "Zły rozmiar bloku %s.\n", value);
        return 1;
      }
      o.block_size = number;
      return 0;
    case 'd':
      value = take_value(state);
      if (value == nullptr) return usage_then(0, "Size missing, opion -d.", "Brak rozmiaru dla -d.");
      if (o.volume_size != 0) return usage_then(0, "Multiple option -d.", "Powielenie argumentu -d.");
      // FAT32 holds files below 4 GiB: 4095 MiB is the largest volume.
      if (!read_number(value, 4095, &number) || number == 0) {
        say_line("Wrong value of option -d.", "Zła wartość opcji -d.");
        return 1;
      }
      o.volume_size = number;
      return 0;
    case 'c':
      // The value is taken before its meaning is known: a code page up to 65535 under -S, a
      // version number otherwise.
      value = take_value(state);
      if (state.command == 'S') {
        if (value == nullptr) return usage_then(0, "CodePage missing, opion -c.", "Brak strony kodowej dla -c.");
        if (o.mapset_code_page != 0) return usage_then(0, "Multiple option -c.", "Powielenie argumentu -c.");
        if (!read_number(value, 65535, &number)) {
          say("Wrong CodePage %s.\n", "Zła strona kodowa %s.\n", value);
          return 1;
        }
        o.mapset_code_page = number;
        return 0;
      }
      if (value == nullptr) return usage_then(0, "Version number missing, opion -c.", "Brak numeru wersji dla -c.");
      if (o.version.presence != 0) return usage_then(0, "Multiple option -c.", "Powielenie argumentu -c.");
      return read_version(value, &o.version) ? 0 : 1;
    case 'e': {
      value = take_value(state);
      if (value == nullptr) return usage_then(0, "ID number missing, opion -e.", "Brak numeru ID dla opcji -e.");
      if (o.map_id_mode != MapIdChange::unchanged) return usage_then(0, "Multiple option -e.", "Powielenie argumentu -e.");
      MapIdChange mode = MapIdChange::consecutive;
      // "+5" adds 5 to the IDs and "-5" subtracts 5, while a plain "5" selects consecutive mode;
      // the number must be from 1 to 99999999.
      if (*value == '+') {
        mode = MapIdChange::add;
        ++value;
      } else if (*value == '-') {
        mode = MapIdChange::subtract;
        ++value;
      }
      if (!read_number(value, 99999999, &number) || number == 0) {
        say("Wrong map ID number %s.\n", "Zły numer ID mapy %s.\n", value);
        return 1;
      }
      o.map_id_mode = mode;
      o.new_map_id = number;
      return 0;
    }
    case 'F':
      value = take_value(state);
      if (value == nullptr) return usage_then(0, "ID missing, opion -F.", "Brak numerow dla -F.");
      if (o.new_ids_given != IdsGiven::none) return usage_then(0, "Multiple option -F.", "Powielenie argumentu -F.");
      return read_new_family_ids(value, &o) ? 0 : 1;
    case 'f':
      value = take_value(state);
      if (value == nullptr) return usage_then(0, "ID missing, opion -f.", "Brak numerow dla -f.");
      if (o.family_id != 0 || o.product_id != 0) return usage_then(0, "Multiple option -f.", "Powielenie argumentu -f.");
      return read_family_ids(value, &o) ? 0 : 1;
    case 'h':
      if (state.command == 'w')
        o.refresh_header_date = true;
      else
        o.short_header = true;
      return 0;
    case 'm':
      value = take_value(state);
      if (value == nullptr) return usage_then(0, "Name missing, opion -m.", "Brak nazwy dla -m.");
      // The name is kept as typed; the driver converts it to the maps' code page and cuts it
      // later.
      if (o.mapset_name != nullptr) return usage_then(0, "Multiple option -m.", "Powielenie argumentu -m.");
      o.mapset_name = value;
      return 0;
    case 'n':
      // Under -w, -n takes no value and makes the maps opaque; under other commands it names the
      // output files.
      if (state.command == 'w') {
        o.transparency = Transparency::opaque;
        return 0;
      }
      value = take_value(state);
      if (value == nullptr) return usage_then(0, "Name missing, opion -n.", "Brak nazwy dla -n.");
      if (o.mapset_files_name != nullptr) return usage_then(0, "Multiple option -n.", "Powielenie argumentu -n.");
      if (has_bad_file_name_character(value)) {
        print_usage(0);
        say("Wrong charactes in file name: %s\n", "Złe znaki w nazwie plików: %s\n", value);
        return 1;
      }
      o.mapset_files_name = value;
      return 0;
    case 'o':
      value = take_value(state);
      if (value == nullptr) return usage_then(state.command, "Name missing, opion -o.", "Brak nazwy dla -o.");
      if (o.output_name != nullptr) return usage_then(state.command, "Multiple option -o.", "Powielenie argumentu -o.");
      o.output_name = value;
      return 0;
    case 'p':
      value = take_value(state);
      if (value == nullptr) return usage_then(0, "Priority missing, opion -p.", "Brak priorytetu dla -p.");
      if (o.priority < PRIORITY_NOT_GIVEN) return usage_then(0, "Multiple option -p.", "Powielenie argumentu -p.");
      if (!read_number(value, 255, &number)) {
        say("Wrong priority %s.\n", "Zły priorytet %s.\n", value);
        return 1;
      }
      o.priority = (uint8_t)number;
      return 0;
    case 'q':
      // Under -S it asks for an empty DEM; under the other commands it drops both the DEM and
      // routing.
      if (state.command == 'S') {
        o.empty_dem = true;
      } else {
        o.drop_dem = true;
        o.drop_routing = true;
      }
      return 0;
    case 'r': o.marine_tdb = true; return 0;
    case 'B': o.bundle = true; return 0;
    case 't':
      if (state.command == 'w')
        o.transparency = Transparency::transparent;
      else
        o.split_list = true;
      return 0;
    case 'x':
      if (state.command == 's') {
        o.typ_files_only = true;
      } else if (state.command == 'w') {
        // -x and -y exclude each other under -w in either order: this check handles -y given
        // first, and the -y handler handles -x given first.
        if (o.typ_correction != 0) return usage_then(0, "Excluding options -x and -y.", "Wykluczające się argumenty -x i -y.");
        o.replace_typ = true;
      } else {
        o.no_mps = true;
      }
      return 0;
    case 'y':
      value = take_value(state);
      if (value == nullptr) return usage_then(0, "ID missing, opion -y.", "Brak numerow dla -y.");
      if (o.typ_family_id != 0 || o.typ_product_id != 0 || o.typ_code_page != 0)
        return usage_then(0, "Multiple option -y.", "Powielenie argumentu -y.");
      if (state.command == 'w' && o.replace_typ)
        return usage_then(0, "Excluding options -x and -y.", "Wykluczające się argumenty -x i -y.");
      return read_typ_ids(value, &o) ? 0 : 1;
    case 'z': o.nt_conversion = true; return 0;
    // Letters that pass check_option_letter but have no case here are accepted and ignored.
    default: return 0;
  }
}

// Returns 0 to go on, -1 to end the run as a success (--version, --help), 1 for a parse error and
// 2 when an input record cannot be allocated.
int parse_command_line(int argc, char **argv, Options *options, InputFile **head) {
  *head = nullptr;
  if (argc < 2) {
    print_usage(0);
    // Typed at a prompt or run by a script, the usage is the whole answer.
    // Started by a double click (or where the system cannot tell): explain,
    // and keep the window open for a key.
    if (console_window() == ConsoleWindow::shared) return 1;
    say_error("\nThis program should be run from Command-Line Window.\n",
              "\nTen program należy uruchamiać z okna \"Wiersz polecen\".\n");
    wait_for_enter(pick("Press <Enter>...", "Naciśnij <Enter>..."));
    return 1;
  }
  ParseState state = {argc, argv, 1, 0, head, options};
  bool options_ended = false;
  for (int i = 1; i < argc;) {
    const char *argument = argv[i];
    // Each argument's values start right after it; the letters move this forward as they take
    // values.
    state.next_value = i + 1;
    // "--" lets a file whose name starts with '-' be given.
    if (!options_ended && strcmp(argument, "--") == 0) {
      options_ended = true;
      ++i;
      continue;
    }
    if (!options_ended && strcmp(argument, "--version") == 0) return -1;  // the banner is the answer
    if (!options_ended && strcmp(argument, "--help") == 0) {
      if (state.command != 0)
        print_usage(state.command);
      else
        print_full_help();
      return -1;
    }
    // A bare "-" holds no letters and is skipped without effect.
    if (!options_ended && argument[0] == '-') {
      for (const char *letter = argument + 1; *letter != 0; ++letter) {
        if (!check_option_letter(state.command, *letter)) {
          print_usage(state.command);
          return 1;
        }
        int result = handle_letter(state, *letter);
        if (result != 0) return result;
      }
      // Jumping to next_value skips the arguments the letters took as values, so they are not read
      // as input files.
      i = state.next_value;
      continue;
    }
    if (append_input(&state.link, argument, options->verbose) == nullptr) return 2;
    ++i;
  }
  // An absent -n, or an empty one (which passes the character check), falls back to "mapset".
  if (options->mapset_files_name == nullptr || options->mapset_files_name[0] == 0)
    options->mapset_files_name = "mapset";
  return 0;
}
