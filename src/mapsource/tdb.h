// The TDB file: the mapset as MapSource sees it.
//
// A sequence of blocks: u8 type letter, u16 body length n, n body bytes.
// Numbers little-endian, texts end with a 0 byte, coordinates are map units
// shifted left by 8 (signed, low byte 0). L is the mapset name's length.
//
// Version 4 (the default):
//   'P' product:  u16 PID, u16 FID, u16 407, name 0, u16 100, name 0, u8 0,
//                 u8 bits of the first drawn level, 1 1 1, 5 x 0,
//                 u8 0x18 routable / 0, u8 0, u8 marine, 17 x 0,
//                 u16 code page, u16 0, 0x10, 0x27, u16 0, 1,
//                 u8 every map has DEM, 1                   (body 2L + 51)
//   'D' notices:  twice {6, 1, u16 0, text}: mapset name, program name
//   'R' regions:  1 "All"
//   'B' overview: u32 preview map ID, u32 0, north east south west, name 0
//   'L' per map:  u32 map number, u32 preview map ID, north east south west,
//                 description 0, u16 N+1, u16 N, N x u32 subfile size,
//                 1 1 0, u32 0x100, N x "NNNNNNNN.EXT" 0, u16 0
//                 subfiles in the order GMP LBL RGN TRE NET NOD SRT DEM
//   'T' trailer:  20 bytes, zero but the CRC-32 of everything before the
//                 block: bits 31..24 at 2, 23..16 at 9, 15..8 at 12, 7..0 at 17
// Version 3 (-3, when no map needs more):
//   'P': u16 PID, u16 FID, u16 300, name 0, u16 100, name 0
//   'D', 'B' as above; 'L' per map lists RGN, TRE, LBL sizes only and ends
//   with a byte 1 instead of the names; no 'R' and no 'T'.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "img/model.h"
#include "mapsource/mapset.h"

// The TDB's bytes, grown as blocks are appended.
struct TdbBytes {
  std::vector<uint8_t> bytes;
};

// Lays the TDB out in memory. 1 (a failed allocation ends the program).
int build_tdb(InputFile *head, const MapsetSummary *summary, bool version3, TdbBytes *out);

// Writes "<name>.tdb" into the output folder. 1 or 0.
int write_tdb(InputFile *head, MapsetSummary *summary, const MapsetSettings &settings);
