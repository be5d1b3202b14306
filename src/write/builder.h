// Writing a new IMG container from the input model.
//
// The header area (header and FAT) is sized by the plan and reserved at the
// start of the output; the subfiles are copied after it block-aligned while
// their FAT entries are appended in memory; the header goes to offset 0
// last, with the checksum byte that makes all bytes of the file sum to 0
// modulo 256.
//
// FAT entry as written, 512 bytes (offsets in hex):
//   00  u8   1 (in use)
//   01  8    subfile name, blank-padded
//   09  3    subfile type
//   0C  u32  subfile size in the first entry of a subfile, 0 in the others;
//            the header area's size in every entry of the header area
//   10  u8   0 (3 in the header's own first entry)
//   11  u8   part number 0, 1, 2, ...
//   12  14   zero
//   20  480  up to 240 u16 block numbers, ascending; unused ones 0xFFFF
//
// MAPSOURC.MPS as composed: the 'L' records in writing order, then 'V', the
// 'P' and 'F' records of -f, the inputs' 'F' records and their other
// records; 'F' and 'P' records with equal family and product IDs kept once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "write/plan.h"
#include "img/model.h"

// What a written container takes from the command line.
struct ContainerSettings {
  bool verbose = false;        // -v
  bool short_header = false;   // -h: the FAT at 1024 where the blocks allow
  bool drop_dem = false;       // -q: no DEM and no NOD
  bool nt_conversion = false;  // -z: classic maps packed as NT
  uint32_t block_size = 0;     // -b, kilobytes; 0: chosen
  bool no_mps = false;         // -x: no MAPSOURC.MPS
  uint8_t version_mask = 0;    // -c: 1 major, 2 minor, 4 MapSource flag
  uint8_t version[3] = {};
  bool ids_given = false;      // -f
  uint32_t family_id = 0;
  uint32_t product_id = 0;
};

struct ImgBuilder {
  const char *output_name;
  FILE *output;
  const char *mapset_name;  // at most 50 characters are used
  bool single_name;         // every FAT entry takes `name` with the subfile's own type
  bool no_mps;              // the container gets no MAPSOURC.MPS
  char name[9];
  uint8_t version_mask;  // 1 major, 2 minor, 4 third value
  uint8_t version[3];
  uint32_t header_base;  // 1024 or 4096: where the FAT begins
  uint32_t block_size;
  uint32_t header_length;
  uint64_t file_length;  // as planned
  MapKinds written_kinds;
  SubfileTypes written_types;
  SubfileTypes drop_mask;
  std::vector<uint8_t> fat;  // the header area: header, then the FAT; fat_buffer_length bytes
  uint32_t fat_buffer_length;
  uint32_t fat_position;  // offset of the next FAT entry
  uint32_t next_block;
  // The composed records; its size is the fill. Room for mps_capacity bytes
  // is reserved, not zeroed, so an estimate far above the need costs nothing.
  std::vector<uint8_t> mps;
  uint32_t mps_capacity;
  std::vector<uint8_t> copy;  // copy_buffer_length bytes
  uint32_t copy_buffer_length;
  uint32_t chunk_size;
  uint64_t output_offset;
  uint32_t byte_sum;
  uint32_t number_counter;
  // From the command line: -v names each file and map as it is copied, -z
  // packs classic maps as NT; -f (ids_given) adds the set's own 'P' and 'F'
  // records, and its IDs describe a map whose TRE names none.
  bool verbose;
  bool nt_conversion;
  bool ids_given;
  uint32_t family_id;
  uint32_t product_id;
};

// Takes the plan's sizes and sizes the FAT, MPS and copy buffers. The copy
// buffer holds one chunk, never a whole large subfile. 1 (a failed
// allocation ends the program).
int allocate_builder(ImgBuilder *builder, const SizePlan *plan);

// The builder takes -v, -z, -c and -f of the settings.
void take_container_settings(ImgBuilder *builder, const ContainerSettings &settings);

int begin_image(ImgBuilder *builder);
// Allots ceil(size / block size) block numbers and appends the FAT entries
// listing them; name is 8 + 3 characters. 0 when the FAT area or the block
// numbers would overflow.
int add_fat_entries(ImgBuilder *builder, uint32_t size, const char *name);
// Writes to the output and adds the bytes to the running sum.
int write_output(ImgBuilder *builder, const uint8_t *data, size_t count);
int pad_to_block(ImgBuilder *builder, uint64_t size_written);
int copy_map(ImgBuilder *builder, InputFile *file, MapRecord *map, SubfileTypes types);
int copy_data_file(ImgBuilder *builder, InputFile *file, const char *name);
int write_pass(ImgBuilder *builder, InputFile *file, MapKinds kinds);

// The order in which a joined container holds its contents; everything else
// follows in the "other" pass, and MAPSOURC.MPS comes last.
struct JoinGroup {
  MapKind kind;
  const char *english;
  const char *polish;
};
inline constexpr JoinGroup JOIN_GROUPS[] = {
    {MapKind::idx, "indexes", "indeksy"},   {MapKind::md2, "data MD2", "dane MD2"},
    {MapKind::trf, "data TRF", "dane TRF"}, {MapKind::typ, "data TYP", "dane TYP"},
    {MapKind::mmr, "data MMR", "dane MMR"}, {MapKind::nt, "maps NT", "mapy NT"},
    {MapKind::classic, "maps MPC", "mapy MPC"},
};
// The groups, each over every input of the list.
int write_join_groups(ImgBuilder *builder, InputFile *head);
// The "other" pass: the kinds present that no group wrote.
int write_other_kinds(ImgBuilder *builder, InputFile *head, MapKinds kinds_present);
// The kinds of separate data files that a container takes as subfiles.
bool is_written_separate_kind(MapKind kind);
int write_empty_dem(ImgBuilder *builder, InputFile *file, MapRecord *map);
// The empty DEM of a classic or NT map with drawn levels, laid out in
// `bytes` (37 + 64 * 32 bytes at most); its length, 0 for a map that gets none.
uint32_t map_empty_dem(const MapRecord *map, uint8_t *bytes);
// The empty DEM subfile of `levels` levels over the bounds (map units),
// with the 7 date bytes of a common header; 37 + 64 * levels bytes. The length.
uint32_t lay_out_empty_dem(uint8_t *bytes, const uint8_t date[7], uint32_t levels, int32_t north, int32_t east,
                           int32_t south, int32_t west);
int write_mps(ImgBuilder *builder, InputFile *head);
// The header description from the mapset name (at most 50 characters).
void set_header_description(ImgBuilder *builder);
// The header description from a text of `length` bytes (the first 50 count),
// blanks after it.
void put_header_description(ImgBuilder *builder, const char *text, size_t length);
// The 'V' record of the mapset name and, when asked, a 'P' and an 'F' record
// of the IDs with that name.
int append_mapset_records(ImgBuilder *builder, bool product_records, uint16_t product_id, uint16_t family_id);
int finish_image(ImgBuilder *builder, InputFile *head, MapKinds kinds_present);
// Appends one MPS record to the MPS buffer, growing it when needed.
int append_mps(ImgBuilder *builder, const uint8_t *record, size_t length);
// Writes the MPS buffer as MAPSOURC.MPS, 'F' and 'P' duplicates removed
// (for a writer that composes its own records).
int write_mps_subfile(ImgBuilder *builder);
int write_header(ImgBuilder *builder);

// Packs a classic map's TRE, RGN, LBL, NET, NOD and DEM subfiles into one
// GMP subfile written through the builder (-z).
int convert_to_nt(InputFile *file, MapRecord *map, ImgBuilder *builder, SubfileTypes types);
