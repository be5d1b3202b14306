// The IMG container: header, XOR key, block size and FAT.
//
// Container header, first 512 bytes (after XOR removal), offsets in hex:
//   00  u8   XOR byte (ignored: the key comes from 0x41)
//   08  u8   map version major, 09 minor
//   0A  u8   update month, 0B update year - 1900
//   0E  u8   MapSource flag
//   0F  u8   checksum: all bytes of the container sum to 0 modulo 256
//   10  6    "DSKIMG" or "DSDIMG"
//   17  u8   2
//   18  u16  sectors per track, 1A heads, 1C cylinders
//   39  u16  creation year (full), 3B month, 3C day, 3D hour, 3E minute, 3F second
//   40  u8   position of the first FAT entry in 512-byte units (a hint)
//   41  6    "GARMIN"; stored byte 0x41 XOR 'G' is the XOR key
//   49  20   mapset name, characters 1 to 20, blank-padded
//   5D  u16  heads, 5F sectors per track
//   61  u8   block-size exponent 1, always 9
//   62  u8   block-size exponent 2, 0 to 11: block size = 512 << it
//   63  u16  total sectors >> exponent 2 (0xFFFF when the low 16 bits are 0)
//   65  30   mapset name, characters 21 to 50
//   1BE 16   partition entry; 1FE 0x55 0xAA
// The FAT starts at a 512-byte boundary at or after 512; its first entry
// (flag 1, blank name) describes the header area, whose size is the header
// length, the bytes before the first subfile byte.
#pragma once

#include <cstdint>
#include <vector>

#include "img/model.h"

// What the start of a file turned out to be.
enum class HeaderRead {
  container,      // the header and FAT area read into the record
  not_container,  // no container header: its first bytes are handed back
  failed,         // a read failed or the header is damaged (message printed)
};
HeaderRead read_container(InputFile *file, std::vector<uint8_t> *first_bytes, bool verbose);
int walk_fat(InputFile *file);

// A map name that several live subfiles of one type carry in one container,
// as when one map was written into it twice. Only the last in the FAT is
// read here; another reader may take another copy.
struct RepeatedMap {
  char name[9];     // the 8 name bytes, 0-terminated
  uint32_t copies;  // the most copies of any one of its subfiles
};

// In name order; empty when no name repeats. Call after walk_fat.
std::vector<RepeatedMap> repeated_maps(const InputFile *file);
