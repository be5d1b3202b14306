// In-memory inputs for the mapset writers: maps with exactly the bounds,
// subfiles, IDs and descriptions a case needs, without writing containers;
// and a reader for the TDB blocks the writers produce.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/options.h"
#include "img/model.h"
#include "io/bytes.h"
#include "mapsource/mapset.h"
#include "msg/message.h"
#include "reader_helpers.h"
#include "tool_runner.h"

// Records handed to the code under test live to the end of the process,
// as the tool's own model does; kept reachable for the leak checker.
inline void *keep_block(size_t size) {
  static auto *kept = new std::vector<void *>;  // never destroyed
  void *block = calloc(1, size);
  kept->push_back(block);
  return block;
}

template <typename T>
T *kept_array(size_t count) {
  return (T *)keep_block(sizeof(T) * (count == 0 ? 1 : count));
}

// Degrees to map units, as map compilers round them.
inline int32_t units(double degrees) { return (int32_t)(degrees * 16777216.0 / 360.0); }

struct FakeSubfile {
  SubfileType type;
  uint32_t size;
};

struct FakeMap {
  std::string name = "00000001";
  MapKind kind = MapKind::classic;
  std::vector<FakeSubfile> subfiles = {{SubfileType::tre, 1000}, {SubfileType::rgn, 2000}, {SubfileType::lbl, 300}};
  int32_t north = 0, east = 0, south = 0, west = 0;  // map units
  bool with_tre = true;
  uint32_t map_id = 0;
  uint32_t code_page = 0;
  std::string description = "Map";
  uint32_t output_number = 0;
  // Zoom and bits byte of each level, least detailed first.
  std::vector<std::pair<uint8_t, uint8_t>> levels = {{0x81, 16}, {0x00, 20}, {0x01, 22}};
  uint32_t family_id = 0;  // of a TYP map
  bool out_of_area = false;
  uint32_t added_dem_size = 0;
};

struct FakeRecord {
  char type;
  std::vector<uint8_t> body;  // after the 3-byte head
};

inline std::vector<uint8_t> f_record_body(uint16_t product_id, uint16_t family_id, const std::string &name) {
  std::vector<uint8_t> b(4 + name.size() + 1, 0);
  b[0] = (uint8_t)product_id, b[1] = (uint8_t)(product_id >> 8);
  b[2] = (uint8_t)family_id, b[3] = (uint8_t)(family_id >> 8);
  if (!name.empty()) memcpy(&b[4], name.data(), name.size());
  return b;
}

inline std::vector<uint8_t> v_record_body(const std::string &name) {
  std::vector<uint8_t> b(name.begin(), name.end());
  b.push_back(0);
  return b;
}

inline void put_u24_bound(uint8_t *header, size_t at, int32_t value) {
  put_u24(header, at, (uint32_t)value & 0xFFFFFF);
}

inline InputFile *fake_input(const std::vector<FakeMap> &maps, const std::vector<FakeRecord> &records = {},
                             const std::string &name = "fake.img") {
  InputFile *file = kept_array<InputFile>(1);
  file->name = strdup(name.c_str());
  size_t subfile_count = 0;
  for (const FakeMap &m : maps) subfile_count += m.subfiles.size();
  file->subfiles = kept_array<Subfile>(subfile_count);
  file->maps = kept_array<MapRecord>(maps.size());
  file->map_order = kept_array<MapRecord *>(maps.size());
  uint32_t s = 0;
  for (const FakeMap &m : maps) {
    MapRecord *map = &file->maps[file->map_count];
    file->map_order[file->map_count++] = map;
    map->kind = m.kind;
    memcpy(map->name, m.name.data(), std::min<size_t>(8, m.name.size()));
    map->map_id = m.map_id;
    map->code_page = m.code_page;
    snprintf(map->description, sizeof map->description, "%s", m.description.c_str());
    map->output_number = m.output_number;
    map->out_of_area = m.out_of_area;
    map->added_dem_size = m.added_dem_size;
    if (m.added_dem_size != 0) map->has_dem = 1;
    if (m.kind == MapKind::typ || m.kind == MapKind::trf) {
      map->data = kept_array<DataInfo>(1);
      map->data->family_id = m.family_id;
      snprintf(map->output_name, sizeof map->output_name, "%.8s", m.name.c_str());
    }
    if (m.with_tre && (m.kind == MapKind::classic || m.kind == MapKind::nt)) {
      TreInfo *tre = kept_array<TreInfo>(1);
      tre->bytes_read = 512;
      put_u24_bound(tre->header, 0x15, m.north);
      put_u24_bound(tre->header, 0x18, m.east);
      put_u24_bound(tre->header, 0x1B, m.south);
      put_u24_bound(tre->header, 0x1E, m.west);
      tre->map_id = m.map_id;
      tre->levels_size = (uint32_t)(4 * m.levels.size());
      for (size_t i = 0; i < m.levels.size(); ++i) {
        tre->levels[4 * i] = m.levels[i].first;
        tre->levels[4 * i + 1] = m.levels[i].second;
      }
      map->tre = tre;
    }
    map->first_subfile = s;
    for (const FakeSubfile &f : m.subfiles) {
      Subfile *sub = &file->subfiles[s++];
      sub->type = f.type;
      sub->size = f.size;
      sub->map = map;
      memcpy(sub->name, (m.name + "        ").data(), 8);
      memcpy(sub->name + 8, subfile_type_name(f.type), 3);
      map->type_mask.add(f.type);
      map->total_size += f.size;
      ++map->subfile_count;
      if (f.type == SubfileType::dem) map->has_dem = 1;
      if (f.type == SubfileType::nod) map->has_nod = 1;
    }
  }
  file->subfile_count = s;
  file->mps_records = kept_array<MpsRecord>(records.size());
  for (const FakeRecord &r : records) {
    uint8_t *bytes = kept_array<uint8_t>(r.body.size() + 3);
    bytes[0] = (uint8_t)r.type;
    put_u16(bytes, 1, (uint16_t)r.body.size());
    if (!r.body.empty()) memcpy(bytes + 3, r.body.data(), r.body.size());
    file->mps_records[file->mps_record_count++] = MpsRecord{(uint8_t)r.type, 0, bytes, (uint32_t)r.body.size() + 3};
  }
  return file;
}

// The lines of a text written for Windows, each ended by CR LF; a last line
// without its end fails the test.
inline std::vector<std::string> crlf_lines(const std::string &text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos) {
      ADD_FAILURE() << "line without CR LF: " << text.substr(at);
      break;
    }
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

// Links the inputs in order; the head.
inline InputFile *link_inputs(const std::vector<InputFile *> &files) {
  for (size_t i = 0; i + 1 < files.size(); ++i) files[i]->next = files[i + 1];
  return files.empty() ? nullptr : files[0];
}

// Sample tiles (by default typset.img, dem.img and latin1.img) read and
// linked in that order; nullptr, with the failure recorded, when one does not read.
inline InputFile *sample_tile_inputs(const std::vector<const char *> &names = {"typset.img", "dem.img", "latin1.img"}) {
  std::vector<InputFile *> files;
  for (const char *name : names) {
    Analysis a = analyse_path(test_data(name));
    if (a.result != 1) {
      ADD_FAILURE() << name << ": " << a.printed;
      return nullptr;
    }
    files.push_back(a.file);
  }
  return link_inputs(files);
}

// Settings of a -S run writing into `directory` (the current folder when empty).
inline MapsetSettings mapsource_options(const std::string &directory = "") {
  MapsetSettings settings;
  settings.split.kind = SplitKind::mapsource;
  settings.split.output_folder = directory;
  g_english = true;
  set_console_utf8(true);
  return settings;
}

// -l, and with `area` -L.
inline void set_preview_limits(MapsetSettings &settings, bool area) {
  settings.limit = MapsetLimit{true, area, -4171002, 4171002, -8318702, 8318702};
}

// The summary as the mapset step decides it.
inline MapsetSummary decided_summary(InputFile *head, int *result = nullptr,
                                     const MapsetSettings &settings = MapsetSettings()) {
  MapsetSummary s;
  reset_mapset_summary(&s);
  collect_mapset_summary(head, &s);
  int done = decide_mapset(head, &s, settings);
  if (result != nullptr) *result = done;
  return s;
}

// --- TDB reading ------------------------------------------------------------

struct TdbBlock {
  char type;
  std::vector<uint8_t> body;
  size_t offset;  // of the type byte in the file
};

// Splits the file into blocks; fails the test when a block runs past the end.
inline std::vector<TdbBlock> tdb_blocks(const std::vector<uint8_t> &bytes) {
  std::vector<TdbBlock> blocks;
  size_t at = 0;
  while (at < bytes.size()) {
    if (at + 3 > bytes.size()) {
      ADD_FAILURE() << "block head cut at " << at;
      break;
    }
    size_t length = bytes[at + 1] | bytes[at + 2] << 8;
    if (at + 3 + length > bytes.size()) {
      ADD_FAILURE() << "block body cut at " << at;
      break;
    }
    blocks.push_back(TdbBlock{(char)bytes[at], std::vector<uint8_t>(bytes.begin() + at + 3,
                                                                    bytes.begin() + at + 3 + length), at});
    at += 3 + length;
  }
  return blocks;
}

struct TdbTile {
  uint32_t number;
  uint32_t parent;
  int32_t north, east, south, west;  // map units
  std::string description;
  std::vector<uint32_t> sizes;
  std::vector<std::string> names;  // version 4 only
};

// A tile block body read field by field; a field out of place fails the
// test. A TDB written elsewhere (`ours` false) may hold other flag bytes
// between the sizes and the names and end after the names.
inline TdbTile read_tile(const std::vector<uint8_t> &b, bool version4, bool ours = true) {
  TdbTile t{};
  const uint8_t *p = b.data();
  size_t n = b.size();
  t.number = get_u32(p, n, 0);
  t.parent = get_u32(p, n, 4);
  t.north = (int32_t)get_u32(p, n, 8) >> 8;
  t.east = (int32_t)get_u32(p, n, 12) >> 8;
  t.south = (int32_t)get_u32(p, n, 16) >> 8;
  t.west = (int32_t)get_u32(p, n, 20) >> 8;
  for (size_t i = 8; i < 24; i += 4) EXPECT_EQ(p[i], 0) << "coordinate low byte";
  size_t at = 24;
  while (at < n && p[at] != 0) t.description += (char)p[at++];
  ++at;
  uint32_t plus_one = get_u16(p, n, at), count = get_u16(p, n, at + 2);
  EXPECT_EQ(plus_one, count + 1);
  at += 4;
  for (uint32_t i = 0; i < count; ++i, at += 4) t.sizes.push_back(get_u32(p, n, at));
  if (!version4) {
    EXPECT_EQ(at + 1, n);
    EXPECT_EQ(get_u8(p, n, at), 1);
    return t;
  }
  if (ours) {
    EXPECT_EQ(get_u8(p, n, at), 1);
    EXPECT_EQ(get_u8(p, n, at + 1), 1);
    EXPECT_EQ(get_u8(p, n, at + 2), 0);
    EXPECT_EQ(get_u32(p, n, at + 3), 0x100u);
  }
  at += 7;
  for (uint32_t i = 0; i < count; ++i, at += 13) {
    EXPECT_LE(at + 13, n);
    if (at + 13 > n) break;
    EXPECT_EQ(p[at + 12], 0);
    t.names.push_back(std::string((const char *)p + at, 12));
  }
  if (ours) {
    EXPECT_EQ(get_u16(p, n, at), 0);
    EXPECT_EQ(at + 2, n);
  }
  return t;
}

inline std::vector<uint8_t> file_bytes(const std::string &path) {
  std::string s = read_whole_file(path);
  return std::vector<uint8_t>(s.begin(), s.end());
}

// Reference CRC-32 (bitwise), independent of the table the code uses.
inline uint32_t reference_crc32(const uint8_t *bytes, size_t count) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < count; ++i) {
    crc ^= bytes[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}
