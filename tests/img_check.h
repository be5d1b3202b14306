// Reads a container's header and FAT straight from its bytes, apart from the
// tool's own reader, and checks what every container the builder writes
// must keep: bytes summing to 0 modulo 256, a header area listed block by
// block from 0, FAT parts in order, blocks inside the file and never shared.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "tool_runner.h"

// One subfile as gathered from its FAT entries: continuation entries append their blocks and
// offsets, so blocks holds the whole list in order.
struct ImgEntry {
  std::string name;  // 8 + 3 characters
  uint32_t size = 0;
  std::vector<uint32_t> blocks;
  std::vector<unsigned> entry_offsets;  // of every part
};

// Result of read_layout; problem keeps only the last fault found, because each later check
// overwrites it.
struct ImgLayout {
  std::vector<uint8_t> bytes;
  uint32_t block_size = 0;
  uint32_t fat_offset = 0;
  uint32_t header_length = 0;
  uint32_t fat_end = 0;  // offset after the last entry in use
  // Blocks of the header area, joined from the blank-named entries in FAT order.
  std::vector<uint32_t> header_blocks;
  std::vector<ImgEntry> subfiles;  // in FAT order
  std::string problem;             // empty when the FAT reads cleanly
};

// Little-endian reads with no bounds check, so callers must keep the last byte read inside the
// vector.
inline uint32_t le16(const std::vector<uint8_t> &b, size_t at) { return b[at] | b[at + 1] << 8; }
inline uint32_t le32(const std::vector<uint8_t> &b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}

inline std::vector<uint8_t> bytes_of_file(const std::string &path) {
  std::string s = read_whole_file(path);
  return std::vector<uint8_t>(s.begin(), s.end());
}

// Walks 512-byte FAT entries from fat_offset while an entry's first byte is 1. Example: byte 0x62
// of 2 gives block_size 2048 (512 << 2), and byte 0x40 of 1 gives fat_offset 512.
inline ImgLayout read_layout(const std::vector<uint8_t> &bytes) {
  ImgLayout img;
  img.bytes = bytes;
  // Shorter files get only a problem, with block_size zero and no entries.
  if (bytes.size() < 1024) {
    img.problem = "shorter than a header";
    return img;
  }
  img.block_size = 512u << bytes[0x62];
  img.fat_offset = bytes[0x40] * 512u;
  size_t at = img.fat_offset;
  // While header_length is still 0 the walk is bounded only by the file end; once the first entry
  // sets it, entries must also end inside the header area.
  while (at + 512 <= bytes.size() && (img.header_length == 0 || at + 512 <= img.header_length)) {
    if (bytes[at] != 1) break;
    // Eleven bytes with their space padding kept, so names elsewhere are compared in padded 8 + 3
    // form.
    std::string name(bytes.begin() + at + 1, bytes.begin() + at + 12);
    uint32_t size = le32(bytes, at + 12);
    unsigned part = bytes[at + 0x11];
    std::vector<uint32_t> blocks;
    size_t k = 0;
    // Up to 240 16-bit block numbers from offset 32 fill the rest of the entry. The first 0xFFFF
    // ends the list, and any other value after it is flagged.
    for (; k < 240 && le16(bytes, at + 32 + 2 * k) != 0xFFFF; ++k) blocks.push_back(le16(bytes, at + 32 + 2 * k));
    for (; k < 240; ++k)
      if (le16(bytes, at + 32 + 2 * k) != 0xFFFF) img.problem = "block after the end of a list in " + name;
    bool blank = name == std::string(11, ' ');
    // The first blank-named entry gives header_length and must have part 0 and byte 0x10 equal to
    // 3.
    if (blank && img.header_length == 0) {
      img.header_length = size;
      if (part != 0 || bytes[at + 0x10] != 3) img.problem = "header entry fields";
      img.header_blocks = blocks;
    } else if (blank && img.subfiles.empty()) {
      if (size != img.header_length || part != img.header_blocks.size() / 240 || img.header_blocks.size() % 240 != 0) img.problem = "header continuation fields";
      img.header_blocks.insert(img.header_blocks.end(), blocks.begin(), blocks.end());
    } else if (part == 0) {
      img.subfiles.push_back(ImgEntry{name, size, blocks, {(unsigned)at}});
      if (bytes[at + 0x10] != 0) img.problem = "byte 0x10 of " + name;
    } else {
      // A nonzero part joins the last subfile only if the name matches, part equals its entry
      // count, size is 0 and the earlier entries were full. Otherwise its blocks are dropped.
      ImgEntry *last = img.subfiles.empty() ? nullptr : &img.subfiles.back();
      if (last == nullptr || last->name != name || part != last->entry_offsets.size() || size != 0 ||
          last->blocks.size() % 240 != 0)
        img.problem = "continuation entry of " + name;
      else {
        last->blocks.insert(last->blocks.end(), blocks.begin(), blocks.end());
        last->entry_offsets.push_back((unsigned)at);
      }
    }
    at += 512;
  }
  // Offset of the first entry not read; expect_sound_container requires zeros from here to
  // header_length.
  img.fat_end = (uint32_t)at;
  // Set last, so this fault replaces any other.
  if (img.header_length == 0) img.problem = "no header entry";
  return img;
}

// Joins the entry's blocks, clipping at the file end, then cuts the result to the recorded size. A
// block wholly past the end adds nothing.
inline std::vector<uint8_t> entry_data(const ImgLayout &img, const ImgEntry &entry) {
  std::vector<uint8_t> data;
  for (uint32_t block : entry.blocks) {
    size_t start = (size_t)block * img.block_size;
    size_t end = std::min(start + img.block_size, img.bytes.size());
    if (start < end) data.insert(data.end(), img.bytes.begin() + start, img.bytes.begin() + end);
  }
  data.resize(std::min<size_t>(data.size(), entry.size));
  return data;
}

// The pointer stays valid only while img lives and its subfiles are unchanged.
inline const ImgEntry *find_entry(const ImgLayout &img, const std::string &name) {
  for (const ImgEntry &e : img.subfiles)
    if (e.name == name) return &e;
  return nullptr;
}

inline std::vector<std::string> entry_names(const ImgLayout &img) {
  std::vector<std::string> names;
  for (const ImgEntry &e : img.subfiles) names.push_back(e.name);
  return names;
}

// Everything a written container must keep, whatever it holds.
inline void expect_sound_container(const ImgLayout &img) {
  // ASSERT stops here, since the checks below read fixed offsets.
  ASSERT_EQ(img.problem, "");
  uint32_t sum = 0;
  // A 32-bit sum that wraps still gives the right sum % 256, since 256 divides 2^32.
  for (uint8_t b : img.bytes) sum += b;
  EXPECT_EQ(sum % 256, 0u) << "byte sum";
  EXPECT_EQ(img.bytes[0x1FE], 0x55);
  EXPECT_EQ(img.bytes[0x1FF], 0xAA);
  EXPECT_EQ(std::string(img.bytes.begin() + 0x10, img.bytes.begin() + 0x16), "DSKIMG");
  EXPECT_EQ(std::string(img.bytes.begin() + 0x41, img.bytes.begin() + 0x47), "GARMIN");
  EXPECT_EQ(img.bytes[0x61], 9);
  ASSERT_GT(img.block_size, 0u);
  // Example: header_length 8192 at block_size 2048 gives 4 header blocks, which must be numbered 0
  // to 3.
  EXPECT_EQ(img.header_length % img.block_size, 0u);
  uint32_t header_blocks = img.header_length / img.block_size;
  ASSERT_EQ(img.header_blocks.size(), header_blocks);
  for (uint32_t i = 0; i < header_blocks; ++i) EXPECT_EQ(img.header_blocks[i], i);
  EXPECT_LE(img.fat_end, img.header_length);
  for (size_t i = img.fat_end; i < img.header_length && i < img.bytes.size(); ++i)
    if (img.bytes[i] != 0) {
      ADD_FAILURE() << "FAT area not zero after the last entry, at " << i;
      break;
    }

  // Every block of the file belongs to exactly one subfile or the header.
  std::set<uint32_t> used(img.header_blocks.begin(), img.header_blocks.end());
  size_t listed = img.header_blocks.size();
  for (const ImgEntry &e : img.subfiles) {
    EXPECT_GT(e.size, 0u) << e.name;
    // Example: size 3000 at block_size 2048 needs 2 blocks.
    EXPECT_EQ(e.blocks.size(), (e.size + img.block_size - 1) / img.block_size) << e.name;
    for (uint32_t block : e.blocks) EXPECT_LT((uint64_t)block * img.block_size, img.bytes.size()) << e.name;
    used.insert(e.blocks.begin(), e.blocks.end());
    listed += e.blocks.size();
  }
  // used is a set, so a repeated block leaves it smaller than listed.
  EXPECT_EQ(used.size(), listed) << "a block is listed twice";
  // With every block inside the file and none repeated, this count shows the blocks fill the file
  // exactly.
  EXPECT_EQ((uint64_t)used.size() * img.block_size, img.bytes.size()) << "blocks do not cover the file";
}

// MAPSOURC.MPS records as (type, whole record bytes).
inline std::vector<std::string> mps_records(const std::vector<uint8_t> &mps) {
  std::vector<std::string> records;
  size_t at = 0;
  // A record is a type byte and a 16-bit length of what follows. A tail under 3 bytes is ignored,
  // and a record running past the end adds "<broken>" and stops.
  while (at + 3 <= mps.size()) {
    size_t length = 3 + le16(mps, at + 1);
    if (at + length > mps.size()) {
      records.push_back("<broken>");
      break;
    }
    records.emplace_back(mps.begin() + at, mps.begin() + at + length);
    at += length;
  }
  return records;
}
