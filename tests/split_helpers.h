// Shared pieces of the split tests: temporary folders, crafted subfiles and
// MPS records, and reading what a split wrote.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fixture.h"
#include "img_check.h"
#include "tool_runner.h"

using SplitDir = TempDir;

inline std::string s_put16(uint32_t v) { return std::string{(char)(v & 0xFF), (char)(v >> 8 & 0xFF)}; }
inline std::string s_put32(uint32_t v) { return s_put16(v & 0xFFFF) + s_put16(v >> 16); }
inline std::string s_record(char type, const std::string &body) {
  return std::string(1, type) + s_put16((uint32_t)body.size()) + body;
}
inline std::string s_text(const std::string &s) { return s + std::string(1, '\0'); }
inline std::string s_map_record(uint32_t pid, uint32_t fid, uint32_t number, const std::string &mapset,
                                const std::string &description) {
  return s_record('L', s_put16(pid) + s_put16(fid) + s_put32(number) + s_text(mapset) + s_text(description) +
                           s_text(mapset) + s_put32(number) + s_put32(0));
}
inline std::vector<uint8_t> s_bytes(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }

struct Level {
  uint8_t zoom;  // bit 7: inherited
  uint8_t bits;
};

// Bounds in map units (24 bits, stored as read).
struct Bounds {
  uint32_t north = 0x238E38, east = 0x0E38E3, south = 0x238000, west = 0x0E3000;
};

// A TRE subfile: a 188-byte header, the level table behind it, and `extra`
// bytes of padding so sizes differ.
inline std::vector<uint8_t> tre_subfile(uint32_t map_id, const std::vector<Level> &levels, const Bounds &b = {},
                                        size_t extra = 0) {
  std::vector<uint8_t> d(188 + 4 * levels.size() + extra, 0);
  fixture_put16(d, 0, 188);
  memcpy(&d[2], "GARMIN TRE", 10);
  fixture_put16(d, 0x0E, 2011);
  d[0x10] = 6;
  d[0x11] = 15;
  auto put24 = [&](size_t at, uint32_t v) {
    d[at] = (uint8_t)v;
    d[at + 1] = (uint8_t)(v >> 8);
    d[at + 2] = (uint8_t)(v >> 16);
  };
  put24(0x15, b.north);
  put24(0x18, b.east);
  put24(0x1B, b.south);
  put24(0x1E, b.west);
  fixture_put32(d, 0x21, 188);
  fixture_put32(d, 0x25, (uint32_t)(4 * levels.size()));
  fixture_put32(d, 0x74, map_id);
  for (size_t i = 0; i < levels.size(); ++i) {
    d[188 + 4 * i] = levels[i].zoom;
    d[188 + 4 * i + 1] = levels[i].bits;
    d[188 + 4 * i + 2] = 1;
  }
  for (size_t i = 0; i < extra; ++i) d[188 + 4 * levels.size() + i] = (uint8_t)(i * 7 + map_id);
  return d;
}

// A TRE whose product section (one record, key 0) names a family.
inline std::vector<uint8_t> tre_of_family(uint32_t map_id, uint16_t family_id, uint8_t product_id,
                                          const Bounds &bounds = {});

inline const std::vector<Level> kThreeLevels = {{0x81, 17}, {0x01, 18}, {0x00, 22}};

inline std::vector<uint8_t> tre_of_family(uint32_t map_id, uint16_t family_id, uint8_t product_id,
                                          const Bounds &bounds) {
  std::vector<uint8_t> d = tre_subfile(map_id, kThreeLevels, bounds, 5);
  size_t at = 188 + 4 * kThreeLevels.size();
  fixture_put32(d, 0xA6, 0);
  fixture_put32(d, 0xAE, (uint32_t)at);
  fixture_put32(d, 0xB2, 5);
  fixture_put16(d, 0xB6, 5);
  fixture_put16(d, at, family_id);
  d[at + 2] = product_id;
  d[at + 3] = d[at + 4] = 0;
  return d;
}

// A subfile with the common header and a pattern after it.
inline std::vector<uint8_t> typed_subfile(const std::string &type, size_t size, uint8_t seed) {
  std::vector<uint8_t> d = common_header_subfile(type, 0x40, size);
  for (size_t i = 0x40; i < size; ++i) d[i] = (uint8_t)(seed + i * 13 + i / 509);
  return d;
}

inline std::vector<uint8_t> plain_subfile(size_t size, uint8_t seed) {
  std::vector<uint8_t> d(size);
  for (size_t i = 0; i < size; ++i) d[i] = (uint8_t)(seed + i * 29 + i / 251);
  return d;
}

inline std::string write_container(const SplitDir &dir, const std::string &name, const FixtureLayout &layout) {
  std::vector<uint8_t> bytes = build_fixture(layout).bytes;
  write_whole_file(dir.file(name), std::string(bytes.begin(), bytes.end()));
  return dir.file(name);
}

// The entries of a folder as a set, "." and ".." left out.
inline std::set<std::string> folder_set(const std::string &path) {
  std::vector<std::string> names = folder_names(path);
  return std::set<std::string>(names.begin(), names.end());
}

// Every path below a folder, relative to it, folders marked with a '/'.
inline std::set<std::string> tree_of(const std::string &root, const std::string &below = "") {
  std::set<std::string> all;
  for (const std::string &name : folder_set(root + below)) {
    std::string relative = below + "/" + name;
    std::error_code error;
    if (std::filesystem::is_directory(std::filesystem::symlink_status(fs_path(root + relative), error))) {
      all.insert(relative + "/");
      std::set<std::string> inner = tree_of(root, relative);
      all.insert(inner.begin(), inner.end());
    } else {
      all.insert(relative);
    }
  }
  return all;
}

// The bytes of every file below a folder, by path relative to it.
inline std::map<std::string, std::vector<uint8_t>> tree_bytes(const std::string &root) {
  std::map<std::string, std::vector<uint8_t>> files;
  for (const std::string &path : tree_of(root)) {
    std::error_code error;
    if (std::filesystem::is_regular_file(fs_path(root + "/" + path), error)) files[path] = bytes_of_file(root + "/" + path);
  }
  return files;
}

// The subfiles of a container by 11-character name.
inline std::map<std::string, std::vector<uint8_t>> subfiles_of(const std::string &path) {
  ImgLayout img = read_layout(bytes_of_file(path));
  std::map<std::string, std::vector<uint8_t>> all;
  for (const ImgEntry &e : img.subfiles) all[e.name] = entry_data(img, e);
  return all;
}

// Where a subfile type stands in a split map container.
inline int type_rank(const std::string &type) {
  static const char *const order[] = {"MDR", "GMP", "LBL", "RGN", "TRE", "NET", "NOD", "SRT", "DEM"};
  for (int i = 0; i < 9; ++i)
    if (type == order[i]) return i;
  return 9;
}

inline bool has_text(const std::string &s, const std::string &part) { return s.find(part) != std::string::npos; }
