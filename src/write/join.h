// The join command (-j): all inputs into one new container.
#pragma once

#include <cstdint>

#include "img/model.h"
#include "io/files.h"
#include "write/builder.h"

// What a join was asked for.
struct JoinSettings {
  ContainerSettings container;
  const char *output_name = nullptr;  // -o
  const char *mapset_name = nullptr;  // -m in the maps' code page; nullptr: DEFAULT_MAPSET_NAME
  uint32_t volume_size = 0;           // -d: MiB per volume; 0: one container
};

int join_command(InputFile *head, const JoinSettings &settings);

// The inputs from head to last (the files of one map) joined into one
// container, without a product file, as a split writes a map: written into
// the created output `out`, and closed under its temporary name when `close`
// (else left open for the caller to flush with others); the caller gives it
// its name. 1, or 0 after the message (the temporary removed).
int write_group_container(InputFile *head, InputFile *last, const char *mapset_name,
                          const ContainerSettings &settings, OutputFile *out, bool close);

// One map that carries a map ID, for finding maps that share one.
struct MapIdRow {
  uint32_t map_id;
  const char *file_name;  // none when the row names no file
  MapRecord *map;
  InputFile *file;
};

// Warns about every pair of maps of the inputs that share a map ID.
void check_repeated_map_ids(InputFile *head);
// Sorts the rows by map ID and warns once for every row whose ID equals the
// one before it.
void report_repeated_ids(MapIdRow *rows, uint32_t count);

// Warns when two container inputs bring one Family ID for different mapsets
// (mapset names or TYP files differ), naming -w -F as the way out.
void warn_family_clashes(InputFile *head);
