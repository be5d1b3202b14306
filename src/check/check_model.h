// What the check and the coverage picture need from one input: its IDs,
// mapset name, map tiles with their bounds, and the TYP files it carries.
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

struct CheckedInput {
  InputFile *file;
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

CheckedInput describe_input(InputFile *file);
