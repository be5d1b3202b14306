/*
 * Works out the size of a join's output container before anything is written. It visits every
 * subfile the join will write and collects their count, bytes, 512-byte sectors and largest size,
 * and also estimates the MPS subfile. It then finds a block size by doubling while a rough block
 * estimate keeps the file from growing. Two candidate block sizes are then counted exactly (data
 * blocks, FAT entries, header blocks), and the candidate giving the smaller file is stored in the
 * SizePlan.
 */
#include "write/plan.h"

#include <algorithm>
#include <cstring>

#include "io/bytes.h"
#include "msg/message.h"

constexpr uint64_t BLOCK_LIMIT = 65520;         // the builder allots no block number beyond this
constexpr uint64_t EXACT_BLOCK_LIMIT = 65529;   // a plan needing this many blocks is refused
constexpr uint64_t SECTOR_LIMIT = 134217728;    // 64 GiB of 512-byte sectors
constexpr uint64_t LARGEST_BLOCK = 1048576;



static bool packed_type(SubfileType type) { return GMP_PACKED_TYPES.contains(type); }

bool has_common_header(SubfileType type) {
  switch (type) {
    case SubfileType::typ: case SubfileType::trf: case SubfileType::mmr: case SubfileType::mdr:
    case SubfileType::srt: case SubfileType::dem: case SubfileType::lbl: case SubfileType::net:
    case SubfileType::nod: case SubfileType::rgn: case SubfileType::tre: case SubfileType::gmp:
      return true;
    default:
      return false;
  }
}

// Copies up to 50 description bytes into out, so out must hold 51. The first 20 come from header
// offsets 0x49 to 0x5C and the rest from 0x65 onward, stopping at a zero byte; for example, i = 20
// reads 0x65. Without a header, the map_description text is used, cut at 50.
uint32_t input_description(const InputFile *file, char *out) {
  uint32_t length = 0;
  if (file->header != nullptr) {
    for (size_t i = 0; i < 50; ++i) {
      size_t at = i < 20 ? 0x49 + i : 0x65 + (i - 20);
      uint8_t c = get_u8(file->header, file->header_buffer_length, at);
      if (c == 0) break;
      out[length++] = (char)c;
    }
  } else if (file->map_description != nullptr) {
    for (const char *c = file->map_description; *c != 0 && length < 50; ++c) out[length++] = *c;
  }
  while (length > 0 && (uint8_t)out[length - 1] <= 0x20) --length;
  out[length] = 0;
  return length;
}

// The subfiles of a map, bounded by the input's subfile array.
static uint32_t map_subfile_end(const InputFile *file, const MapRecord *map) {
  // The sum is taken in 64 bits so that first_subfile 0xFFFFFFFF plus count 2 cannot wrap. It is
  // then clamped so that a record reaching past the array stops at subfile_count.
  uint64_t end = (uint64_t)map->first_subfile + map->subfile_count;
  return (uint32_t)std::min<uint64_t>(end, file->subfile_count);
}

// Calls visit(size) for every subfile that a join writes from the inputs,
// MAPSOURC.MPS excluded: a packed classic map counts as one GMP.
template <typename Visit>
static void for_each_written_size(InputFile *head, SubfileTypes drop_mask, bool nt_packing, Visit visit) {
  for (InputFile *file = head; file != nullptr; file = file->next) {
    // A standalone TRE or GMP input is written as one subfile of data_size bytes.
    if (file->kind != MapKind::none) {
      if (!file->skip) visit((uint64_t)file->data_size);
      continue;
    }
    for (uint32_t i = 0; i < file->subfile_count; ++i) {
      const Subfile &s = file->subfiles[i];
      const MapRecord *map = s.map;
      // Classic maps are left to the loop below, which may pack them.
      if (map == nullptr || map->skip || map->kind == MapKind::classic || s.type == SubfileType::mps) continue;
      visit((uint64_t)s.size);
    }
    for (uint32_t m = 0; m < file->map_count; ++m) {
      const MapRecord *map = &file->maps[m];
      if (map->skip || map->kind != MapKind::classic) continue;
      uint64_t packed = 0;
      for (uint32_t i = map->first_subfile; i < map_subfile_end(file, map); ++i) {
        const Subfile &s = file->subfiles[i];
        if (drop_mask.contains(s.type)) continue;
        if (nt_packing && packed_type(s.type))
          packed += s.size;
        else
          visit((uint64_t)s.size);
      }
      // The 63 matches the GMP header that convert_to_nt writes in front of the packed parts,
      // whose header parts and bodies together add up to their sizes.
      if (packed > 0) visit(packed + 63);
    }
  }
}

// Blocks of the whole container by the first, rough estimate: every subfile
// is taken to waste half a block.
static uint64_t estimated_total(const SizePlan *plan, uint64_t block) {
  uint64_t n = plan->subfile_count;
  // Each FAT entry covers 240 blocks. Every subfile is charged half an entry (120 blocks' worth),
  // so 10 subfiles of 10 MiB total at 4096 give ceil((2560 + 1200) / 240) = 16 entries.
  uint64_t fat_entries = ceil_div(plan->total_bytes / block + 120 * n, 240);
  uint64_t header_blocks = ceil_div(512 * fat_entries + plan->header_base, block);
  // Each subfile adds half a block of waste: (10485760 + 10 * 2048) / 4096 gives 2565 data blocks.
  uint64_t data_blocks = ceil_div(plan->total_bytes + n * block / 2, block);
  uint64_t mps_blocks = ceil_div(plan->mps_estimate, block);
  return header_blocks + data_blocks + mps_blocks;
}

static void exact_candidate(InputFile *head, const SizePlan *plan, PlanCandidate *c) {
  uint64_t x = c->block_size;
  // The MPS subfile always gets at least one block, written or not.
  uint64_t data = std::max<uint64_t>(1, ceil_div(plan->mps_estimate, x));
  uint64_t entries = ceil_div(data, 240);
  for_each_written_size(head, plan->drop_mask, plan->nt_packing, [&](uint64_t size) {
    // A subfile of 1,000,000 bytes at 2048 takes 489 blocks and so ceil(489 / 240) = 3 FAT
    // entries.
    uint64_t k = ceil_div(size, x);
    data += k;
    entries += ceil_div(k, 240);
  });
  // The extra block's worth of rounding leaves room for the header's own entry.
  uint64_t h = (plan->header_base + 512 * entries + x + 511) / x;
  // A header longer than 240 blocks needs more than one FAT entry of its own. One 512-byte entry
  // is added per 240 header blocks, and the header is measured again once.
  if (h > 240) h = (512 * ceil_div(h, 240) + plan->header_base + 512 * entries + x + 511) / x;
  c->fat_entries = entries;
  c->data_blocks = data;
  c->header_blocks = h;
  c->total_blocks = h + data;
}

int plan_image(InputFile *head, uint32_t header_base, SubfileTypes drop_mask, bool nt_packing,
               uint32_t mapset_name_length, uint32_t block_size_kb, bool short_header, bool verbose, SizePlan *plan) {
  memset(plan, 0, sizeof *plan);
  plan->header_base = header_base;
  plan->drop_mask = drop_mask;
  plan->nt_packing = nt_packing;
  // Kept to 50 so each 'L' record estimate stays bounded.
  plan->mapset_name_length = std::min<uint32_t>(mapset_name_length, 50);

  uint64_t sectors = 0;
  for_each_written_size(head, drop_mask, nt_packing, [&](uint64_t size) {
    plan->subfile_count += 1;
    plan->total_bytes += size;
    // Sectors are rounded up per subfile, not from total_bytes.
    sectors += ceil_div(size, 512);
  });

  for (InputFile *file = head; file != nullptr; file = file->next) {
    if (file->kind != MapKind::none) {
      if (file->skip) continue;
      plan->map_count += 1;
      // A separate TRE or GMP gets an 'L' record, with its description when it has one.
      if (file->map_description != nullptr)
        plan->mps_estimate += strnlen(file->map_description, 50) + 2 * (uint64_t)plan->mapset_name_length + 22;
      plan->kinds_present.add(file->kind);
      plan->largest_subfile = std::max(plan->largest_subfile, file->data_size);
      continue;
    }
    plan->map_count += file->map_count;
    uint64_t generated = 0;  // maps that will need a generated 'L' record
    for (uint32_t i = 0; i < file->subfile_count; ++i) {
      const Subfile &s = file->subfiles[i];
      const MapRecord *map = s.map;
      if (map == nullptr || map->skip || map->kind == MapKind::classic) continue;
      plan->largest_subfile = std::max(plan->largest_subfile, s.size);
      if (map->kind == MapKind::nt && map->mps_record == nullptr) generated += 1;
      if (s.type == SubfileType::mps) plan->mps_estimate += s.size;
    }
    for (uint32_t m = 0; m < file->map_count; ++m) {
      const MapRecord *map = &file->maps[m];
      if (map->skip) continue;
      plan->kinds_present.add(map->kind);
      // An NT map without its own MPS record adds a fixed 180 bytes to the estimate.
      if (map->kind == MapKind::nt && map->mps_record == nullptr) plan->mps_estimate += 180;
      if (map->kind != MapKind::classic) continue;
      if (map->mps_record == nullptr) generated += 1;
      for (uint32_t i = map->first_subfile; i < map_subfile_end(file, map); ++i) {
        const Subfile &s = file->subfiles[i];
        // Every kept subfile of a classic map counts at its own size, even when packing would
        // merge it into a GMP.
        if (!drop_mask.contains(s.type)) plan->largest_subfile = std::max(plan->largest_subfile, s.size);
      }
    }
    if (generated > 0) {
      char description[51];
      uint64_t d = input_description(file, description);
      // The file's description is read once and charged to each generated record.
      plan->mps_estimate += (d + 2 * (uint64_t)plan->mapset_name_length + 22) * generated;
    }
  }

  if (sectors >= SECTOR_LIMIT) {
    say("Total file length too big (sectors %X, %uk).\n", "Suma plików zbyt duża (sektory %X, %uk).\n",
        (unsigned)sectors, (unsigned)(plan->total_bytes / 1024));
    return 0;
  }

  // p becomes the smallest power of two, at least 2, with p * 65535 sectors covering the input.
  // For example, 200000 sectors give a limit of 4, so p = 4 and the block is 2048.
  uint64_t p = 2;
  while (p < (sectors + 65534) / 65535) p *= 2;
  uint64_t block = 512 * p;
  // A single doubling is made when the rough count passes BLOCK_LIMIT.
  if (estimated_total(plan, block) > BLOCK_LIMIT) block *= 2;
  uint64_t size = estimated_total(plan, block) * block / 512;
  uint64_t first_block = block;
  // Up to five more doublings follow, each kept only while the estimated file, in sectors, does
  // not grow. Doubling stops past 32767 bytes, and also at 1024 with a short header when the start
  // was 1024 or less.
  for (int round = 0; round < 5; ++round) {
    if (block > 32767) break;
    if (block > 1023 && short_header && first_block <= 1024) break;
    uint64_t size2 = estimated_total(plan, 2 * block) * 2 * block / 512;
    if (size2 > size) break;
    block *= 2;
    size = size2;
  }
  if (block > LARGEST_BLOCK) {
    say("Total file length too big (blocks).\n", "Suma plików zbyt duża (blok).\n");
    return 0;
  }

  // A requested size in KiB sets both candidates to that size, so the exact counts decide only
  // whether it fits.
  if (block_size_kb != 0) {
    plan->candidates[0].block_size = plan->candidates[1].block_size = block_size_kb * 1024;
  } else if (block == LARGEST_BLOCK) {
    plan->candidates[0].block_size = 524288;
    plan->candidates[1].block_size = 1048576;
  } else {
    plan->candidates[0].block_size = (uint32_t)block;
    plan->candidates[1].block_size = (uint32_t)(2 * block);
  }
  for (PlanCandidate &c : plan->candidates) exact_candidate(head, plan, &c);

  const PlanCandidate &a = plan->candidates[0], &b = plan->candidates[1];
  // The file sizes are compared in sectors, and a wins ties. If a is over the limit, b is taken
  // and then checked below.
  bool take_a = (uint64_t)(a.block_size / 512) * a.total_blocks <= (uint64_t)(b.block_size / 512) * b.total_blocks &&
                a.total_blocks < EXACT_BLOCK_LIMIT;
  const PlanCandidate &chosen = take_a ? a : b;
  if (chosen.total_blocks >= EXACT_BLOCK_LIMIT) {
    say("Total file length too big.\n", "Suma plików zbyt duża (dokładne).\n");
    return 0;
  }
  plan->block_size = chosen.block_size;
  plan->header_length = (uint32_t)(chosen.header_blocks * chosen.block_size);
  plan->file_length = chosen.total_blocks * chosen.block_size;
  if (verbose)
    say("Size: block %u, header %u, file %llu\n", "rozmiary: blok %u, nagłówek %u, plik %llu\n", plan->block_size,
        plan->header_length, (unsigned long long)plan->file_length);
  return 1;
}
