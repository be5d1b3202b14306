// What the check, its coverage picture and the join's clash warnings need
// from one input: its IDs, mapset name, map tiles with their bounds, and the
// TYP files it carries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "img/headers.h"
#include "img/model.h"

struct TypSeen {
  uint32_t family_id;
  uint32_t product_id;
  uint32_t size;
  uint32_t header_length;  // bytes of `header` compared
  const uint8_t *header;   // into the model's DataInfo
};

struct TileSeen {
  uint32_t map_id;
  uint32_t family_id;  // 0 when the map names none
  bool has_bounds;
  MapBounds bounds;
};

struct InputSummary {
  InputFile *file;        // the first file of a bundle
  std::string name;       // the file's, or the bundle's .gmap folder
  uint64_t size;          // of the file, or of all the bundle's files
  bool separate;          // a data file, not a container
  std::string mapset;     // the container header's mapset name
  uint32_t map_count;     // map tiles
  std::vector<uint32_t> family_ids;  // every Family ID the input names, in order found
  std::vector<uint32_t> product_ids;
  std::vector<uint32_t> map_family_ids;  // those its map tiles name
  std::vector<uint32_t> map_ids;         // of its map tiles, a repeated ID as often as it stands
  std::vector<uint32_t> maps_without_family;  // their map IDs
  std::vector<TypSeen> typs;
  std::vector<TileSeen> tiles;
};

InputSummary summarise_input(InputFile *file);
// Every input, a bundle's files (its tiles' subfiles, its index and TYP) as
// the one input they are, named by the bundle.
std::vector<InputSummary> summarise_inputs(InputFile *head);

// Whether two containers that both bring `family_id` hold different mapsets:
// their mapset names differ, or both carry a TYP of that family and the two
// differ in size or header. *by_typ tells which.
bool mapsets_differ(const InputSummary &a, const InputSummary &b, uint32_t family_id, bool *by_typ);
bool holds_family(const InputSummary &input, uint32_t family_id);
