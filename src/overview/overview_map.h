// The overview map of a mapset as a map of its own: TRE, RGN and LBL
// subfiles built in memory from boxes and points, and the container that
// holds them. Every subfile starts with the common header (offsets in hex):
//   00  u16  header length
//   02  10   "GARMIN TRE" (RGN, LBL)
//   0C  u8   1
//   0D  u8   0 (not locked)
//   0E  7    date: u16 year, month, day, hour, minute, second
//
// TRE, header of 0x78 bytes:
//   15  3×4  north, east, south, west (signed 24-bit map units)
//   21  u32 offset, u32 size of the levels (4 bytes each: level number,
//       bits, u16 subdivision count), least detailed first
//   29  u32 offset, u32 size of the subdivisions
//   31  u32 offset, u32 size, u16 record size of the copyright section
//   3B  u32 0; 3F u8 POI display flags; 40 u24 display priority;
//   43  u32 0x110301; 47 u16 1; 49 u8 0
//   4A  line, 58 polygon, 66 point overview: u32 offset, u32 size,
//       u16 record size (2, 2, 3), u32 0
//   74  u32 map ID
// A subdivision: u24 RGN offset, u8 kinds present (0x10 points, 0x80
// polygons), u24 longitude and u24 latitude of its centre, u16 half width
// (0x8000 on the last of its level), u16 half height, and on every level
// but the most detailed the u16 number of its first child. A u32 end of the
// RGN data follows the last one. Sizes are in units of the level's grid.
//
// RGN, header of 0x1D bytes: 15 u32 data offset, 19 u32 data size. A
// subdivision's data begins with u16 offsets of its second and later kinds,
// then the records. Point: u8 type, u24 label offset (0x800000: a subtype
// byte follows), s16 longitude and s16 latitude from the centre. Polygon:
// u8 type (0x80: u16 stream length), u24 label offset, s16 longitude and
// s16 latitude of the first point, u8 stream length, u8 widths (low nibble
// longitude, high latitude), then the bit stream of the further points.
//
// LBL, header of 0xC4 bytes: 15 u32 label offset, 19 u32 label size,
// 1D u8 offset shift 0, 1E u8 encoding 9 (bytes of the code page), the
// place sections from 1F (empty, at the end of the labels), AA u16 code
// page, B0 u32 offset and B4 u32 size of the sort description.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct OverviewPolygon {
  uint8_t type;
  std::string label;
  uint32_t point_count;
  int32_t latitude[4];  // map units
  int32_t longitude[4];
};

struct OverviewPoint {
  uint8_t type;
  uint8_t subtype;
  std::string label;
  int32_t latitude;
  int32_t longitude;
};

struct OverviewContent {
  uint32_t map_id;
  uint32_t code_page;
  uint8_t bits;  // of the detailed level; the top level has 2 fewer and stays empty
  int32_t north;
  int32_t east;
  int32_t south;
  int32_t west;
  std::vector<OverviewPolygon> polygons;
  std::vector<OverviewPoint> points;
};

struct OverviewSubfiles {
  std::vector<uint8_t> tre;
  std::vector<uint8_t> rgn;
  std::vector<uint8_t> lbl;
};

// Degrees as a map compiler reads them from text: the nearest map unit.
int32_t degrees_to_units(double degrees);

// The three subfiles of the content. 1, or 0 after the message.
int build_overview_subfiles(const OverviewContent *content, OverviewSubfiles *out);

// Writes the container `name` (below the output folder) holding the
// subfiles as "NNNNNNNN.TRE" and so on, and the DEM when `dem_length` is
// not 0. 1, or 0 after the message.
int write_overview_image(const std::string &output_folder, const char *name, const OverviewContent *content,
                         const OverviewSubfiles *subfiles, const uint8_t *dem, uint32_t dem_length);
// The same subfiles as plain files in the folder `folder` (below the output
// folder), as a bundle holds a map. 1, or 0 after the message.
int write_overview_folder(const std::string &output_folder, const char *folder, const OverviewContent *content,
                          const OverviewSubfiles *subfiles, const uint8_t *dem, uint32_t dem_length);
