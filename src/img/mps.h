// MAPSOURC.MPS: product records without header or terminator.
//
//   00  u8   record type letter
//   01  u16  length n of the rest
//   03  n    contents; texts end with a 0 byte
//
//   'V'  text mapset name, u8 0
//   'P'  u16 PID, u16 FID, three u16 0
//   'F'  u16 PID, u16 FID, text family name
//   'L'  u16 PID, u16 FID, u32 map number, texts series name, map
//        description, area name, u32 map ID, u32 0; the map ID is always
//        read 8 bytes before the record's end
//   'M'  u32 map ID, u32 value, u8 lowest level, u8 highest level
//   'D'  u32 value, u8 lowest level, u8 highest level
#pragma once

#include "img/model.h"

int read_mps(InputFile *file);
// Under `verbose` an MPS without records or with a short tail is named.
int bind_mps(InputFile *file, bool verbose);
// The map ID of an 'L' record: the u32 8 bytes before its end; 0 when short.
uint32_t mps_record_map_id(const MpsRecord *record);
