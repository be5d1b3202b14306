// Everything the command line asked for, and its parser.
#pragma once

#include <cstdint>

#include "edit/edit_requests.h"
#include "split/split_maps.h"

struct InputFile;

// What the command line asked for, as the parser reads it; the driver
// makes each command's settings from it. Reset to all zero and priority 255
// before parsing. Texts point into argv.
struct Options {
  const char *output_name;
  const char *mapset_name;
  const char *mapset_files_name;
  bool verbose;
  bool join;
  SplitKind split_kind;
  bool information;
  bool write_changes;
  uint8_t priority;
  Transparency transparency;
  bool short_header;
  bool mapsource_split;
  bool limit;
  bool area_limit;
  IdsGiven product_ids_given;
  bool nt_conversion;
  bool tdb_version3;
  bool drop_dem;
  bool drop_routing;
  MapIdChange map_id_mode;
  bool split_by_family;
  bool no_mps;
  bool use_other_data;
  bool refresh_header_date;
  uint8_t typ_correction;  // bit 0 Family ID, bit 1 Product ID, bit 2 code page
  bool split_into_subfiles;
  bool split_list;
  LabelCase label_case;
  bool empty_dem;
  bool empty_maps;
  bool marine_tdb;
  bool bundle;  // -S -B: the mapset as a .gmap bundle
  Version version;
  bool typ_files_only;
  bool replace_typ;
  uint32_t block_size;  // kilobytes; 0 = not given
  uint32_t volume_size;  // -d: MiB per joined volume; 0 = one container
  uint32_t family_id;
  uint32_t product_id;
  uint32_t typ_family_id;
  uint32_t typ_product_id;
  uint32_t typ_code_page;
  uint32_t mapset_code_page;
  uint32_t new_map_id;
  uint32_t split_running_number;
  int32_t latitude_south;  // map units of 360 / 2^24 degrees
  int32_t latitude_north;
  int32_t longitude_east;
  int32_t longitude_west;
  // -K: check the inputs together; map_limit 0 means no limit (-l).
  bool check;
  uint32_t map_limit;
  // -w -F: the new Family ID and Product ID.
  IdsGiven new_ids_given;
  uint32_t new_family_id;
  uint32_t new_product_id;
};

void reset_options(Options *options);

// 0 go on, 1 stop with exit code 1, 2 stop with exit code 2 (no memory for
// an input record), -1 stop with exit code 0 (--help or --version answered).
// Fills *options (reset before) and sets *head to the list of input files.
int parse_command_line(int argc, char **argv, Options *options, InputFile **head);

// True when the letter is allowed for the command (0 while none was given);
// otherwise prints the message and answers false.
bool check_option_letter(char command, char letter);

// Appends the names of a list file behind *link (each named under
// `verbose`); the number added, or -1.
int read_list_file(const char *list_name, bool verbose, InputFile ***link);

bool read_family_ids(const char *text, Options *options);
bool read_new_family_ids(const char *text, Options *options);
bool read_typ_ids(const char *text, Options *options);
bool read_version(const char *text, Version *version);

// True when the text holds a character a file name must not hold.
bool has_bad_file_name_character(const char *text);

// A whole-argument unsigned decimal number: leading white space allowed,
// nothing after it. False for anything else or a value above `limit`.
bool read_number(const char *text, uint32_t limit, uint32_t *value);
