/*
 * Holds every usage text as English and Polish line pairs and prints them through say_line. Each
 * command is one CommandText entry in kCommands, with its title, its usage lines and its own
 * option lines. The -i and -v lines and the closing hints are added at print time. print_usage
 * shows one command with its options, or the general usage without options when the letter matches
 * no entry. print_full_help shows every command with options. The blank lines between blocks come
 * from a few rules around stands_apart, so the printed layout depends on the order of kCommands.
 */
#include "app/usage.h"

#include <span>

#include "msg/message.h"

namespace {

// One printed line: the English and the Polish form.
struct Line {
  const char *english;
  const char *polish;
};

// A command as the usage texts show it. The option lines are the command's
// own; the -i and -v lines every command shares are added when printed.
struct CommandText {
  // Compared with the letter print_usage gets; w and K also get the extra leading blank line from
  // stands_apart.
  char letter;
  Line title;
  // Both spans view the constant arrays of this file, which live for the whole run, so the views
  // never dangle.
  std::span<const Line> usage;
  std::span<const Line> options;
};

// The texts keep their historic wording, misspellings included: users and
// scripts compare against them.

const Line kJoinUsage[] = {
    {"  tfg -j [-v] [-i] [-a] [-b block] [-c no.no[,ms]] [-d size] [-f FID[,PID]]",
     "  tfg -j [-v] [-i] [-a] [-b blok] [-c no.no[,ms]] [-d rozmiar] [-f FID[,PID]]"},
    {"         [-h] [-m map] [-o output_file] [-q] [-x] [-z] file...",
     "         [-h] [-m mapa] [-o plik_wyjściowy] [-q] [-x] [-z] plik..."},
};
const Line kJoinOptions[] = {
    {"\t-a - use other data", "\t-a - użycie innych danych"},
    {"\t-b - block size kB", "\t-b - rozmiar bloku w kB"},
    {"\t-c - map version and Mapsource flag in header", "\t-c - podanie wersji mapy i flagi Mapsource do nagłówka"},
    {"\t-d - volumes of at most size MB (4095 for FAT32)", "\t-d - podział na pliki po najwyżej rozmiar MB (4095 dla FAT32)"},
    {"\t-f - Family ID and Product ID", "\t-f - podanie numerów Family i Product"},
    {"\t-h - short header img", "\t-h - krótki nagłówek img"},
    {"\t-m - mapset name", "\t-m - podanie nazwy mapy"},
    {"\t-o - output file name", "\t-o - podanie nazwy pliku wyjściowego"},
    {"\t-q - map without autorouting and DEM data", "\t-q - mapa bez autoroutingu i danych DEM"},
    {"\t-x - do not create MPS subfile", "\t-x - nie tworzyć podzbioru MPS"},
    {"\t-z - convert int NT-like format", "\t-z - konwertuj na format podobny do NT"},
};

const Line kMapsourceUsage[] = {
    {"  tfg -S [-v] [-i] [-c CodePage] [-f FID[,PID]] [-h] [-m map] [-L]",
     "  tfg -S [-v] [-i] [-c str.kodowa] [-f FID[,PID]] [-h] [-m mapa] [-L]"},
    {"         [-l] [-n name] [-o path] [-q] [-r] [-t] [-3] [-B] file...",
     "         [-l] [-n nazwa] [-o ścieżka] [-q] [-r] [-t] [-3] [-B] plik..."},
};
const Line kMapsourceOptions[] = {
    {"\t-B - mapset as a .gmap bundle (BaseCamp)", "\t-B - mapset jako pakiet .gmap (BaseCamp)"},
    {"\t-c - CodePage for mapset", "\t-c - strona kodowa mapsetu"},
    {"\t-f - Family ID and Product ID", "\t-f - podanie numerów Family i Product"},
    {"\t-h - short header img", "\t-h - krótki nagłówek img"},
    {"\t-L - limit map longitude to 178.5", "\t-L - limit długości na mapie 178.5"},
    {"\t-l - limit longitude in preview map to 178.5", "\t-l - limit długości na mapie poglądowej 178.5"},
    {"\t-m - mapset name", "\t-m - podanie nazwy mapy"},
    {"\t-n - mapset files name", "\t-n - podanie nazwy dla zbiorów mapsetu"},
    {"\t-o - output path", "\t-o - podanie nazwy scieżki docelowej"},
    {"\t-q - add empty DEM", "\t-q - dodanie pustego DEM"},
    {"\t-r - create TDB for marine map", "\t-r - utworzenie TDB dla mapy morskiej"},
    {"\t-t - create split.lst", "\t-t - utworzenie pliku split.lst"},
    {"\t-3 - create TDB version 3, if possible", "\t-3 - utworzenie TDB w wersji 3, jeżeli możliwe"},
};

const Line kSplitUsage[] = {
    {"  tfg -s [-v] [-i] [-h] [-m map] [-o path] [-t] [-x] file.img...",
     "  tfg -s [-v] [-i] [-h] [-m mapa] [-o scieżka] [-t] [-x] plik.img..."},
};
const Line kSplitOptions[] = {
    {"\t-h - short header img", "\t-h - krótki nagłówek img"},
    {"\t-m - mapset name", "\t-m - podanie nazwy mapy"},
    {"\t-o - output path", "\t-o - podanie nazwy scieżki docelowej"},
    {"\t-t - create split.lst", "\t-t - utworzenie pliku split.lst"},
    {"\t-x - save TYP files only", "\t-x - zapis wyłącznie plików TYP"},
};

const Line kFamiliesUsage[] = {
    {"  tfg -G [-v] [-i] [-h] [-o path] file.img...", "  tfg -G [-v] [-i] [-h] [-o path] file.img..."},
};
const Line kFamiliesOptions[] = {
    {"\t-h - short header img", "\t-h - krótki nagłówek img"},
    {"\t-o - output path", "\t-o - podanie nazwy scieżki docelowej"},
};

const Line kSubfilesUsage[] = {
    {"  tfg -g [-v] [-i] [-o path] [-t] file.img...", "  tfg -g [-v] [-i] [-o path] [-t] file.img..."},
};
const Line kSubfilesOptions[] = {
    {"\t-o - output path", "\t-o - podanie nazwy scieżki docelowej"},
    {"\t-t - create split.lst", "\t-t - utworzenie pliku split.lst"},
};

const Line kEmptyMapsUsage[] = {
    {"  tfg -k [-v] [-i] [-o path] file.img...", "  tfg -k [-v] [-i] [-o path] file.img..."},
};
const Line kEmptyMapsOptions[] = {
    {"\t-o - output path", "\t-o - podanie nazwy scieżki docelowej"},
};

// The first line ends in a blank in both languages.
const Line kWriteUsage[] = {
    {"  tfg -w [-i] [-v] [-c no.no[,ms]] [-e [+|-]map_id] [-f FID[,PID]] ",
     "  tfg -w [-i] [-v] [-c nr.nr[,ms]] [-e [+|-]id_mapy] [-f FID[,PID]] "},
    {"         [-h] [-L|-l|-1] [-m map] [-n|-t] [-p priority]",
     "         [-h] [-L|-l|-1] [-m mapa] [-n|-t] [-p priorytet]"},
    {"         [-F FID[,PID]] [-x] [-y FID[,PID[,CP]]] file.img...",
     "         [-F FID[,PID]] [-x] [-y FID[,PID[,CP]]] plik..."},
};
const Line kWriteOptions[] = {
    {"\t-c - map version and mapsource flag in header", "\t-c - podanie wersji mapy i flagi Mapsource do nagłówka"},
    {"\t-e - new map ID number", "\t-e - nowy numer ID mapy"},
    {"\t-F - new Family ID and Product ID of the maps and data", "\t-F - nowe numery Family i Product map i danych"},
    {"\t-f - Family ID and Product ID", "\t-f - podanie numerów Family i Product"},
    {"\t-h - refresh header date", "\t-h - aktualizuj datę nagłówka"},
    {"\t-L - upper case labels", "\t-L - duże litery w etykietach"},
    {"\t-l - lower case labels", "\t-l - małe litery w etykietach"},
    {"\t-m - mapset name", "\t-m - podanie nazwy mapy"},
    {"\t-n - non-transparent map", "\t-n - mapa nieprzezroczysta"},
    {"\t-p - map priority", "\t-p - podanie priorytetu mapy"},
    {"\t-t - transparent map", "\t-t - mapa przezroczysta"},
    {"\t-x - repleace TYP file in img file", "\t-x - podmiana pliku TYP w pliku img"},
    {"\t-y - correct TYP Family ID, Product ID and CodePage",
     "\t-y - korekta numeru Family, Product i CodePage w pliku TYP"},
    {"\t-1 - first character upper case in labels", "\t-1 - pierwsza litera duża w etykietach"},
};

const Line kCheckUsage[] = {
    {"  tfg -K [-v] [-i] [-l maps] [-o coverage.svg|coverage.geojson] file...",
     "  tfg -K [-v] [-i] [-l mapy] [-o pokrycie.svg|pokrycie.geojson] plik..."},
};
const Line kCheckOptions[] = {
    {"\t-l - most maps a unit loads (e.g. 3000 or 15000)", "\t-l - najwięcej map wczytywanych przez urządzenie (np. 3000 lub 15000)"},
    {"\t-o - coverage of the maps as SVG or GeoJSON", "\t-o - pokrycie map jako SVG lub GeoJSON"},
};

// In the order the general usage and the full help list them.
const CommandText kCommands[] = {
    {'j', {"Join maps (-j):", "Połączenie plikow (-j):"}, kJoinUsage, kJoinOptions},
    {'S', {"Split maps for Mapsource (-S):", "Podział plików dla Mapsource (-S):"}, kMapsourceUsage, kMapsourceOptions},
    {'s', {"Split maps (-s):", "Podział plików (-s)"}, kSplitUsage, kSplitOptions},
    {'G', {"Split mapsets by FID(-G):", "Podział na mapsety wg FID (-G):"}, kFamiliesUsage, kFamiliesOptions},
    {'g', {"Split into subfiles (-g):", "Podział na podzbiory (-g):"}, kSubfilesUsage, kSubfilesOptions},
    {'k', {"Split into empty maps (-k):", "Podział na puste mapy (-k):"}, kEmptyMapsUsage, kEmptyMapsOptions},
    {'w',
     {"Write changes into oryginal files (-w):", "Zapisanie zmian w oryginalnych plikach img (-w):"},
     kWriteUsage,
     kWriteOptions},
    {'K', {"Check map files together (-K):", "Sprawdzenie plików map razem (-K):"}, kCheckUsage, kCheckOptions},
};

// Printed at the start of every option block, before the command's own options, which is why no
// per-command option array repeats -i or -v.
const Line kSharedOptions[] = {
    {"\t-i - information", "\t-i - informacja o plikach img"},
    {"\t-v - verbose", "\t-v - wyświetlenie dodatkowych informacji"},
};

// Printed only at the top of the general usage and the full help; a single command's text has no
// heading.
const Line kHeading = {"usage:", "wywołanie:"};

// Printed only by the general usage, which leaves the option blocks out and so points the reader
// to the -? form.
const Line kMoreHelp[] = {
    {"Use command with -? to get dscription of command options.", "Użyj komendy z -? aby otrzymać opis opcji komendy."},
    {"Example: tfg -j?", "Przykładowo: tfg -j?"},
};

// Opens the tail of every printed text, so it appears once whichever text is shown.
const Line kListFileHint = {"You can provide input file list using option -@ list.txt.",
                            "Możesz podać listę plików wejściowych stosując opcję -@ lista.txt."};

// Each language points the reader to the other one.
const Line kOtherLanguageHint = {"Uzyj opcji -P aby otrzymac polskie teksty.", "Use option -E to get English messages."};

// Every line this file prints goes through here, with both language forms handed to say_line
// together.
void print_line(const Line &line) { say_line(line.english, line.polish); }

void print_lines(std::span<const Line> lines) {
  for (const Line &line : lines) print_line(line);
}

// An empty pair in both languages gives a blank line whichever language is shown.
void print_empty_line() { say_line("", ""); }

// The -w and -K blocks bring the empty line that sets them apart.
bool stands_apart(char letter) { return letter == 'w' || letter == 'K'; }

// Title and usage lines; the -w and -K blocks always stand apart from what precedes them.
void print_command_block(const CommandText &command) {
  // The blank line comes before the title, so in a run of commands it separates w and K from the
  // block above them.
  if (stands_apart(command.letter)) print_empty_line();
  print_line(command.title);
  print_lines(command.usage);
}

// Blank, the two shared lines, blank, then the command's own lines; for -k that prints -i, -v and
// then its single -o line.
void print_option_block(const CommandText &command) {
  print_empty_line();
  print_lines(kSharedOptions);
  print_empty_line();
  print_lines(command.options);
}

// Each of the two hints gets a blank line before it, and one more blank line closes the text.
void print_tail() {
  print_empty_line();
  print_line(kListFileHint);
  print_empty_line();
  print_line(kOtherLanguageHint);
  print_empty_line();
}

// The general usage and the full help differ only in the option blocks.
void print_all_commands(bool with_options) {
  // The heading and one blank line come once, before the first command block.
  print_line(kHeading);
  print_empty_line();
  // After j, S, s, G and g a blank line follows the block; after k nothing is added because w
  // opens with its own blank; after w and K nothing is added either, so w is followed directly by
  // K's own opening blank, and the last block, K, ends the list without one.
  for (const CommandText &command : kCommands) {
    print_command_block(command);
    if (with_options) print_option_block(command);
    // -k and -w are followed by blocks that bring their own empty line.
    if (command.letter != 'k' && !stands_apart(command.letter)) print_empty_line();
  }
}

}  // namespace

// The first entry with a matching letter is printed alone and the function returns, so the general
// usage runs only for a letter that no entry has.
void print_usage(char command) {
  for (const CommandText &text : kCommands) {
    if (text.letter != command) continue;
    // w and K get their opening blank from print_command_block; the others get it here, so every
    // single-command text starts with exactly one blank line.
    if (!stands_apart(text.letter)) print_empty_line();
    print_command_block(text);
    print_option_block(text);
    print_tail();
    return;
  }
  // Titles and usage lines only, with no option blocks.
  print_all_commands(false);
  // Separates the last command block from the -? hint, since print_all_commands adds no blank line
  // after K.
  print_empty_line();
  print_lines(kMoreHelp);
  print_tail();
}

// Same layout as the general usage, but each command carries its option block, and the -? hint is
// left out because the options are already shown.
void print_full_help() {
  print_all_commands(true);
  print_tail();
}
