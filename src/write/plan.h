// Size planning of a new container: before a byte is written the builder
// must know the block size, the length of the header area (header and FAT,
// written last into room reserved at the start) and the file length, so the
// data never move.
//
// Block numbers are 16 bits wide and the builder allots at most 65520 of
// them, so the plan tries two block sizes and keeps the one that gives the
// smaller file within that limit.
#pragma once

#include <cstdint>

#include "img/model.h"

// Subfiles are copied in chunks of at most 1 MiB: joining 4.7 GiB of tiles,
// chunks that stay in the processor's caches copied four to five times
// faster than chunks of 32 MiB.
inline uint64_t ceil_div(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

// The subfile types that NT conversion packs into one GMP.
constexpr SubfileTypes GMP_PACKED_TYPES = {SubfileType::dem, SubfileType::lbl, SubfileType::net,
                                           SubfileType::nod, SubfileType::rgn, SubfileType::tre};

constexpr uint32_t PLAN_MAX_CHUNK = 1048576;

struct PlanCandidate {
  uint32_t block_size;
  uint64_t fat_entries;
  uint64_t data_blocks;
  uint64_t header_blocks;
  uint64_t total_blocks;
};

struct SizePlan {
  uint32_t subfile_count;  // subfiles to be written, the header excluded
  uint32_t map_count;      // maps of containers plus one per separate file
  bool nt_packing;
  uint32_t mapset_name_length;  // at most 50
  uint32_t header_base;         // where the FAT begins: 4096, or 1024 for a short header
  uint64_t mps_estimate;        // bytes MAPSOURC.MPS will need
  MapKinds kinds_present;
  SubfileTypes drop_mask;       // subfile types left out of classic maps
  uint64_t total_bytes;
  uint32_t largest_subfile;
  PlanCandidate candidates[2];
  uint32_t block_size;
  uint32_t header_length;  // header and FAT, whole blocks
  uint64_t file_length;
};

// Plans a container for every map of the inputs that is not marked skipped.
// block_size_kb is the -b value (0 = choose). 1, or 0 after printing why the
// inputs cannot fit; `verbose` also says the sizes chosen.
int plan_image(InputFile *head, uint32_t header_base, SubfileTypes drop_mask, bool nt_packing,
               uint32_t mapset_name_length, uint32_t block_size_kb, bool short_header, bool verbose, SizePlan *plan);

// The header description of a container input (the 50 characters at 0x49
// and 0x65) up to its first zero byte, trailing bytes up to 0x20 removed.
// `out` takes at least 51 bytes; the answer is the length.
uint32_t input_description(const InputFile *file, char *out);

// Whether a subfile of this type starts with the common header
// (u16 length, "GARMIN " and the type name).
bool has_common_header(SubfileType type);
