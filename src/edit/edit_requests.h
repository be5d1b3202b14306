// What the options of -w may ask of an edit, each as a kind of its own, and
// the settings of one run of the write-changes command.
#pragma once

#include <cstdint>

// -L, -l, -1: the case of every label.
enum class LabelCase : uint8_t {
  unchanged,
  upper,
  lower,
  words,  // first letter of each word upper case
};

// -t, -n: the map's transparency bit.
enum class Transparency : uint8_t { unchanged, transparent, opaque };

// -e: how each map ID changes (-e N, -e +N, -e -N).
enum class MapIdChange : uint8_t { unchanged, consecutive, add, subtract };

// Which of the IDs -f (or -w -F) gave.
enum class IdsGiven : uint8_t { none, family, family_and_product };

constexpr uint8_t PRIORITY_NOT_GIVEN = 255;

// Presence bits of the version option.
constexpr uint8_t VERSION_MAJOR_MINOR = 3;
constexpr uint8_t VERSION_MAPSOURCE_FLAG = 4;

struct Version {
  uint8_t presence;
  uint8_t major;
  uint8_t minor;
  uint8_t mapsource_flag;
};

// Everything one run of -w was asked for. A value made by the driver from
// the command line (or by a test), read and never changed by the edits.
struct EditSettings {
  bool verbose = false;
  // -f: only maps and data of these IDs are changed.
  IdsGiven filter_ids_given = IdsGiven::none;
  uint32_t filter_family_id = 0;
  uint32_t filter_product_id = 0;
  bool refresh_header_date = false;  // -h
  Version version{};                 // -c
  // -m, already in the maps' code page and cut to the header's field; null
  // when not given.
  const char *mapset_name = nullptr;
  uint8_t priority = PRIORITY_NOT_GIVEN;  // -p
  Transparency transparency = Transparency::unchanged;
  MapIdChange map_id_mode = MapIdChange::unchanged;  // -e
  uint32_t new_map_id = 0;
  LabelCase label_case = LabelCase::unchanged;
  // -y: bit 0 Family ID, bit 1 Product ID, bit 2 code page, and the values.
  uint8_t typ_correction = 0;
  uint32_t typ_family_id = 0;
  uint32_t typ_product_id = 0;
  uint32_t typ_code_page = 0;
  bool replace_typ = false;  // -x
  // -F: the new Family ID and Product ID.
  IdsGiven new_ids_given = IdsGiven::none;
  uint32_t new_family_id = 0;
  uint32_t new_product_id = 0;
};
