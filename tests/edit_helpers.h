// Shared by the in-place edit tests: working copies of sample files, byte
// comparisons outside the places an edit may touch, and mkgmap runs on the
// edited files.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "img_check.h"
#include "reader_helpers.h"

// A copy of a sample in a fresh folder, under its own name.
inline std::string sample_copy(const std::string &name, const std::string &as = "") {
  std::string path = make_temp_dir() + "/" + (as.empty() ? name : as);
  write_whole_file(path, read_whole_file(test_data(name)));
  return path;
}

inline uint32_t sum_of(const std::vector<uint8_t> &bytes) {
  uint32_t sum = 0;
  for (uint8_t b : bytes) sum += b;
  return sum;
}

// File offsets a subfile's data [offset, offset + length) covers.
inline std::vector<std::pair<size_t, size_t>> subfile_ranges(const ImgLayout &img, const ImgEntry &entry,
                                                            size_t offset, size_t length) {
  std::vector<std::pair<size_t, size_t>> ranges;
  for (size_t at = offset; at < offset + length;) {
    size_t block = entry.blocks[at / img.block_size];
    size_t within = at % img.block_size;
    size_t piece = std::min<size_t>(img.block_size - within, offset + length - at);
    ranges.push_back({block * img.block_size + within, piece});
    at += piece;
  }
  return ranges;
}

// Positions where the two files differ that no allowed range covers.
inline std::vector<size_t> changes_outside(const std::vector<uint8_t> &before, const std::vector<uint8_t> &after,
                                           const std::vector<std::pair<size_t, size_t>> &allowed) {
  std::vector<size_t> outside;
  size_t n = std::max(before.size(), after.size());
  for (size_t i = 0; i < n; ++i) {
    uint8_t a = i < before.size() ? before[i] : 0, b = i < after.size() ? after[i] : 0;
    if (i < before.size() && i < after.size() && a == b) continue;
    bool covered = false;
    for (const auto &r : allowed) covered = covered || (i >= r.first && i < r.first + r.second);
    if (!covered) outside.push_back(i);
  }
  return outside;
}

inline bool have_mkgmap() { return system("command -v mkgmap >/dev/null 2>&1") == 0; }

// mkgmap takes the files as input tiles and builds a gmapsupp from them;
// answers its exit status and keeps its output in *log.
inline int mkgmap_accepts(const std::vector<std::string> &inputs, std::string *log) {
  std::string dir = make_temp_dir();
  std::string command = "cd '" + dir + "' && mkgmap --output-dir='" + dir + "' --gmapsupp";
  for (const std::string &input : inputs) command += " '" + input + "'";
  command += " > mkgmap.log 2>&1";
  int status = system(command.c_str());
  *log = read_whole_file(dir + "/mkgmap.log");
  struct stat st;
  if (status == 0 && stat((dir + "/gmapsupp.img").c_str(), &st) != 0) return -1;
  return status;
}
