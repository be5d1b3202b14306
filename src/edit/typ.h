// TYP edits of the write-changes command: -x replaces the TYP subfile of a
// family inside containers by a separate TYP file, -y corrects the Family ID,
// Product ID and code page in TYP headers.
//
// TYP header fields used (offsets in hex):
//   15  u16  code page
//   2F  u16  Family ID
//   31  u16  Product ID
#pragma once

#include <cstdint>

#include "edit/edit_common.h"
#include "img/model.h"

// Parts of a -y request.
constexpr uint8_t TYP_FAMILY_GIVEN = 1;
constexpr uint8_t TYP_PRODUCT_GIVEN = 2;
constexpr uint8_t TYP_CODE_PAGE_GIVEN = 4;

struct TypCorrection {
  uint8_t parts;  // TYP_*_GIVEN bits
  uint32_t family_id;
  uint32_t product_id;
  uint32_t code_page;
};

// The new place of a subfile resized in a container, worked out before
// anything is written.
struct SubfileFit {
  uint32_t old_entries;
  uint32_t new_entries;
  uint32_t entry_count;      // the larger of the two: entries to write
  uint32_t *entry_offsets;   // where each entry stands in the file
  uint8_t *entries;          // their new 512 bytes each
  uint32_t block_count;      // number of blocks of the new size
  uint16_t *blocks;          // the new block list
  uint32_t file_blocks;      // blocks of the container afterwards
  uint16_t header_blocks;    // new value of the header field at 0x63
};

// Results of fit_subfile_blocks.
constexpr int FIT_FAILED = 0;    // allocation failure, message printed
constexpr int FIT_DONE = 1;
constexpr int FIT_NO_PLACE = 2;  // the new size cannot be placed

// -x for one separate TYP file: its bytes replace the TYP subfile of its
// family and product in every container of the list. The filter IDs may be
// ANY_ID. 1 done or refused with a message; 0 open, read, write or
// allocation failure.
int replace_typ_everywhere(InputFile *typ, InputFile *head, uint32_t family_id, uint32_t product_id,
                           const EditRunState *run);

// Replaces the container's TYP subfile of that Family and Product ID by the
// bytes under the eight-character name. 1 done, refused or nothing to do; 0
// failure. A replacement that cannot be placed leaves the file unchanged.
int replace_typ_in_container(InputFile *file, uint32_t family_id, uint32_t product_id, const char *name,
                             uint32_t size, const uint8_t *bytes, const EditRunState *run);

// Works out the block list and FAT entries of the subfile at a new size and
// name; nothing in memory or on disk changes. On FIT_DONE the caller owns the
// arrays of *fit (release_subfile_fit).
int fit_subfile_blocks(InputFile *file, Subfile *subfile, uint32_t new_size, const char *name, SubfileFit *fit);
void release_subfile_fit(SubfileFit *fit);

// -y on a container or a separate TYP file, for the TYP headers that pass
// the filter. 1 done or refused with a message; 0 failure.
int correct_typ(InputFile *file, const TypCorrection *request, uint32_t family_id, uint32_t product_id,
                const EditRunState *run);
