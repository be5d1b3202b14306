// Builds small IMG containers in memory for tests, so that a test can lay
// out exactly the case it is about and then damage it.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// One subfile to place in the container; when written into its FAT entries, the name is padded
// with spaces or cut to 8 characters and the type to 3.
struct FixtureSubfile {
  std::string name;  // 8 characters
  std::string type;  // 3 characters
  std::vector<uint8_t> data;
};

struct FixtureLayout {
  // Written to header byte 0x62. A value of 0 gives 512-byte blocks and 3 gives 4096-byte blocks.
  unsigned block_exponent = 0;  // block size 512 << it
  // A nonzero value XORs every byte of the finished container, header included. A value of 0
  // leaves the container plain.
  uint8_t xor_key = 0;
  // Should be a multiple of 512: the header stores only fat_offset / 512 at 0x40, and the subfile
  // entries follow from fat_offset + 512 on.
  unsigned fat_offset = 1024;   // where the header's own FAT entry stands
  std::string mapset_name = "Fixture";
  std::vector<FixtureSubfile> subfiles;
};

struct FixtureContainer {
  // The whole container as written, already XORed when xor_key is nonzero.
  std::vector<uint8_t> bytes;
  unsigned block_size = 0;
  // The header area rounded up to whole blocks; the first subfile's data starts at this byte.
  unsigned header_length = 0;
  // Byte offset of the first FAT entry of each subfile, in layout order.
  std::vector<unsigned> entry_offsets;
};

inline void fixture_put16(std::vector<uint8_t> &b, size_t at, unsigned v) {
  b[at] = (uint8_t)v;
  b[at + 1] = (uint8_t)(v >> 8);
}

inline void fixture_put24(std::vector<uint8_t> &b, size_t at, uint32_t v) {
  for (int i = 0; i < 3; ++i) b[at + i] = (uint8_t)(v >> (8 * i));
}

inline void fixture_put32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = (uint8_t)(v >> (8 * i));
}

// Fills one 512-byte FAT entry with flag 1, the padded name and type, the size (in part 0 only),
// the part number at 0x11, and up to 240 16-bit block numbers from byte 32 on. Block slots left
// unused stay 0xFF, so they read as 0xFFFF.
inline void fixture_entry(std::vector<uint8_t> &b, size_t at, const std::string &name, const std::string &type,
                          uint32_t size, unsigned part, const std::vector<unsigned> &blocks) {
  memset(&b[at], 0, 512);
  memset(&b[at + 32], 0xFF, 480);
  b[at] = 1;
  std::string n = (name + "        ").substr(0, 8), t = (type + "   ").substr(0, 3);
  memcpy(&b[at + 1], n.data(), 8);
  memcpy(&b[at + 9], t.data(), 3);
  fixture_put32(b, at + 12, part == 0 ? size : 0);
  b[at + 17] = (uint8_t)part;
  for (size_t i = 0; i < blocks.size() && i < 240; ++i) fixture_put16(b, at + 32 + 2 * i, blocks[i]);
}

// A valid container: header, FAT (header entry first, then the subfiles in
// layout order), then the data of each subfile block-aligned in that order.
inline FixtureContainer build_fixture(const FixtureLayout &layout) {
  FixtureContainer c;
  c.block_size = 512u << layout.block_exponent;
  unsigned entries = 0;
  std::vector<unsigned> blocks_of;
  for (const FixtureSubfile &s : layout.subfiles) {
    // Blocks are rounded up, so 1000 bytes in 512-byte blocks take 2 blocks.
    unsigned blocks = (unsigned)((s.data.size() + c.block_size - 1) / c.block_size);
    blocks_of.push_back(blocks);
    // Each entry holds 240 blocks, so 500 blocks need 3 entries. An empty subfile still gets one
    // entry.
    entries += blocks == 0 ? 1 : (blocks + 239) / 240;
  }
  // Worked example with the default fat_offset of 1024, 512-byte blocks and two one-entry
  // subfiles: 1024 + 512 * 3 = 2560. That is already a multiple of 512, so header_length is 2560
  // and the header takes 5 blocks.
  unsigned fat_bytes = layout.fat_offset + 512 * (1 + entries);
  c.header_length = (fat_bytes + c.block_size - 1) / c.block_size * c.block_size;
  unsigned header_blocks = c.header_length / c.block_size;
  unsigned next_block = header_blocks;
  size_t total = c.header_length;
  for (unsigned b : blocks_of) total += (size_t)b * c.block_size;
  c.bytes.assign(total, 0);
  std::vector<uint8_t> &b = c.bytes;

  memcpy(&b[0x10], "DSKIMG", 6);
  b[0x17] = 2;
  fixture_put16(b, 0x39, 2011);
  b[0x3B] = 6;
  b[0x3C] = 15;
  b[0x3D] = 12;
  b[0x3E] = 30;
  b[0x3F] = 45;
  b[0x40] = (uint8_t)(layout.fat_offset / 512);
  memcpy(&b[0x41], "GARMIN", 6);
  // The name is padded to 50 characters and stored in two pieces: 20 bytes at 0x49 and 30 bytes at
  // 0x65.
  std::string name = (layout.mapset_name + std::string(50, ' ')).substr(0, 50);
  memcpy(&b[0x49], name.data(), 20);
  memcpy(&b[0x65], name.data() + 20, 30);
  b[0x61] = 9;
  b[0x62] = (uint8_t)layout.block_exponent;
  b[0x1FE] = 0x55;
  b[0x1FF] = 0xAA;

  std::vector<unsigned> header_list;
  for (unsigned i = 0; i < header_blocks; ++i) header_list.push_back(i);
  // The header's own FAT entry: blank name and type, size header_length, and blocks 0 to
  // header_blocks - 1.
  fixture_entry(b, layout.fat_offset, "        ", "   ", c.header_length, 0, header_list);
  b[layout.fat_offset + 0x10] = 3;

  size_t at = layout.fat_offset + 512;
  for (size_t i = 0; i < layout.subfiles.size(); ++i) {
    const FixtureSubfile &s = layout.subfiles[i];
    c.entry_offsets.push_back((unsigned)at);
    std::vector<unsigned> list;
    for (unsigned k = 0; k < blocks_of[i]; ++k) list.push_back(next_block + k);
    // Data is copied in before the XOR pass, so it is scrambled together with the rest.
    memcpy(&b[(size_t)next_block * c.block_size], s.data.data(), s.data.size());
    unsigned parts = blocks_of[i] == 0 ? 1 : (blocks_of[i] + 239) / 240;
    for (unsigned p = 0; p < parts; ++p) {
      std::vector<unsigned> piece;
      // Part p takes list items 240 * p up to 240 * p + 239.
      for (unsigned k = p * 240; k < list.size() && k < (p + 1) * 240; ++k) piece.push_back(list[k]);
      fixture_entry(b, at, s.name, s.type, (uint32_t)s.data.size(), p, piece);
      at += 512;
    }
    next_block += blocks_of[i];
  }
  if (layout.xor_key != 0)
    for (uint8_t &byte : b) byte ^= layout.xor_key;
  return c;
}

// A subfile starting with the common header: length, "GARMIN XXX", date.
inline std::vector<uint8_t> common_header_subfile(const std::string &type, unsigned header_length, size_t size) {
  // type must be 3 characters long, since the 10 bytes copied are "GARMIN " followed by it.
  std::vector<uint8_t> d(size, 0);
  fixture_put16(d, 0, header_length);
  memcpy(&d[2], ("GARMIN " + type).data(), 10);
  fixture_put16(d, 0x0E, 2011);
  d[0x10] = 6;
  d[0x11] = 15;
  return d;
}
