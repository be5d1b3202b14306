// Subfile header parsers.
//
// Only headers are read, never map data. Each parser takes the input file
// and a subfile of it (nullptr for a separate data file, whose records then
// hang on file->separate) and answers 1 to go on, with or without a record,
// or 0 when the input file must be rejected (message printed).
//
// Common header of map and product subfiles:
//   00  u16  header length
//   02  10   "GARMIN TRE" (or RGN, LBL, NET, NOD, DEM, GMP, MDR, SRT, TYP, TRF, MMR)
//   0E  u16  year (below 256: since 1900, month from 0), then month, day,
//            hour, minute, second, one byte each
//
// GMP header: u32 offsets from the GMP start of the embedded TRE (0x19),
// RGN (0x1D), LBL (0x21), NET (0x25), NOD (0x29) and DEM (0x2D) headers.
#pragma once

#include <cstdint>

#include "img/model.h"

int parse_tre(InputFile *file, Subfile *subfile);
int parse_lbl(InputFile *file, Subfile *subfile);
int parse_dem(InputFile *file, Subfile *subfile);
int parse_typ(InputFile *file, Subfile *subfile);
int parse_trf(InputFile *file, Subfile *subfile);
int parse_mmr(InputFile *file, Subfile *subfile);
int parse_md2(InputFile *file, Subfile *subfile);
int parse_idx(InputFile *file, Subfile *subfile);
int parse_qsi(InputFile *file, Subfile *subfile);

// Calls the data parser of the subfile's type (TYP, TRF, MMR, MD2, IDX, QSI);
// 1 for any other type.
int parse_data_header(InputFile *file, Subfile *subfile);

// Reads bytes of a subfile, or of the plain file when subfile is nullptr.
bool read_subfile_bytes(InputFile *file, const Subfile *subfile, uint64_t offset, void *buffer, uint64_t count);

// The key of an MMR product section and the value a TRE holds at 0xA6.
uint32_t map_key(uint32_t map_id);
// Each nibble of byte j of a record moves by the matching nibble of key byte
// j mod 4; every record of the section starts again at key byte 0.
void decode_product_section(uint8_t *records, uint32_t size, uint32_t record_size, uint32_t key);
void encode_product_section(uint8_t *records, uint32_t size, uint32_t record_size, uint32_t key);

// Adds the displacement to every present, nonzero section offset of an LBL
// header; 0 (message printed) for a header too long to know.
int relocate_lbl(uint8_t *header, uint32_t header_size, int64_t displacement);

// Map bounds in signed map units (2^24 units = 360 degrees). North and east
// read 0x800000 as +180 degrees, south and west as -180.
struct MapBounds {
  int32_t north;
  int32_t east;
  int32_t south;
  int32_t west;
};

MapBounds map_bounds(const TreInfo *tre);

// Whether bounds can describe a place on the earth: south not above north,
// both within 90 degrees of the equator, east and west within 180 degrees of
// the prime meridian (as map_bounds reads them they always are). West east
// of east is a map that crosses the date line, not a fault.
bool bounds_possible(const MapBounds &bounds);

// The drawn levels of a map: those after the last inherited one in its TRE
// level table.
uint32_t drawn_level_count(const TreInfo *tre);
