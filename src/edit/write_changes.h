// The write-changes command (-w): edits each input file in place.
//
// Container header bytes the header edit touches (XOR removed):
//   08 u8 map version major  09 u8 minor  0A u8 update month
//   0B u8 update year - 1900 (255 from 2156 on)  0E u8 MapSource flag
//   0F u8 checksum  39 u16 creation year  3B month  3C day  3D hour
//   3E minute  3F second
//
// Every edit answers 1 when done or refused with its own message, and 0
// when an open, read, write or allocation failed.
#pragma once

#include <cstdint>

#include "edit/edit_common.h"
#include "edit/edit_requests.h"
#include "img/model.h"

// Bits of the match mask.
constexpr uint32_t MATCH_DATA = 1;   // a data header's IDs, or a separate file's own
constexpr uint32_t MATCH_TRE = 2;    // a TRE product section
constexpr uint32_t MATCH_MPS_L = 4;
constexpr uint32_t MATCH_MPS_P = 8;
constexpr uint32_t MATCH_MPS_F = 16;
constexpr uint32_t MATCH_ALL = 31;

// The command: runs every edit the settings ask for on each file of the
// list, every file even after a failed one. 1 when every file was written
// (or had nothing to change); 0 when any edit failed to open, read or write
// its file, or a file was held by another process. Each run starts afresh:
// nothing of one run carries over into the next.
int edit_command(InputFile *head, const EditSettings &settings);

uint32_t match_ids(const InputFile *file, uint32_t family_id, uint32_t product_id);

// -h refreshes the dates, a version request with presence bits sets the
// version bytes and MapSource flag.
int edit_header(InputFile *file, bool refresh_date, const Version &version, const EditRunState *run);

// The settings' priority (PRIORITY_NOT_GIVEN leaves it) and transparency.
int set_priority_transparency(InputFile *file, const EditSettings &settings, const EditRunState *run);
int set_priority_transparency_file(InputFile *file, const EditSettings &settings, const EditRunState *run);
int write_mapset_name_mps(InputFile *file, const char *name, const EditRunState *run);
int write_mapset_name_header(InputFile *file, const char *name, const EditRunState *run);

// The settings' map ID change. run->next_map_id is advanced by one for
// every map given a consecutive ID, so the numbering runs on across files.
int change_map_ids(InputFile *file, const EditSettings &settings, EditRunState *run);
