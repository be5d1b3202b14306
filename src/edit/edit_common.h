// Shared pieces of the in-place edits (-w).
//
// Every edit follows one pattern: work out all new bytes from what the
// analysis holds in memory (and any extra reads) first, then write them, data
// before the directory that points at it and the header's checksum byte last,
// and only then copy the new bytes into the in-memory picture, so a later
// edit of the same file starts from what the file holds.
//
// Each edit answers 1 when it is done or refused with its own message, and 0
// when an open, read, write or allocation failed (message printed).
//
// Checksum byte (container header 0x0F): the edits keep the byte sum of the
// file as it was, so a container whose bytes summed to 0 modulo 256 still
// does. The sum is taken over the bytes as stored, XOR key applied.
#pragma once

#include <cstddef>
#include <cstdint>

#include "edit/edit_requests.h"
#include "img/model.h"

// A Family or Product ID filter that lets every ID pass.
constexpr uint32_t ANY_ID = 0xFFFFFFFF;

inline bool id_matches(uint32_t wanted, uint32_t value) { return wanted == ANY_ID || wanted == value; }

// What one run of the write-changes command carries from edit to edit and
// from file to file; made afresh by each run, so that nothing of one run
// reaches the next.
struct EditRunState {
  // The file whose edits share one open and lock, or null.
  InputFile *held_file = nullptr;
  // Set while the edits of one request share one change of the held file.
  bool joined_edits = false;
  // The next ID of the consecutive numbering of -e, which runs on from map
  // to map and file to file.
  uint32_t next_map_id = 0;
};

// The stored value of the checksum byte while an edit moves it.
struct Checksum {
  uint8_t stored;
};

Checksum load_checksum(const InputFile *file);
// Accounts for `count` bytes (XOR removed) changing from old_bytes to new_bytes.
void move_checksum(Checksum *checksum, const InputFile *file, const uint8_t *old_bytes, const uint8_t *new_bytes,
                   size_t count);
// The checksum byte as the header buffer holds it (XOR removed).
uint8_t checksum_value(const Checksum &checksum, const InputFile *file);
// Writes the checksum byte at 0x0F, then sets it in the header buffer.
bool write_checksum(InputFile *file, const Checksum &checksum);
// Writes the checksum byte (XOR removed) when it differs from the header
// buffer's, then sets it there.
bool store_checksum_byte(InputFile *file, uint8_t value);

// Family and Product ID of a map: from its MPS 'L' record of at least 7
// bytes, else from the first record of its TRE's product section, else 0.
void map_product_ids(const MapRecord *map, uint32_t *family_id, uint32_t *product_id);

// The -f filter over one map's IDs: false when a Family ID was given and
// differs, or a Product ID was given and differs.
bool passes_family_filter(const EditSettings &settings, uint32_t family_id, uint32_t product_id);

// Opens the file for update, unless the run already holds it open; its
// writes are then collected until finish_update. False after the message.
bool open_for_update(InputFile *file, const EditRunState *run);
// With `complete` set, writes the collected changes through the undo journal
// and answers whether they reached the disk (message printed when not);
// without it drops them and answers false. Closes the file unless the run
// holds it open.
bool finish_update(InputFile *file, bool complete, const EditRunState *run);
// Holds the file open for update across all edits of one file, so that the
// lock is kept and nothing is reported for a file that cannot be written;
// release_update closes it (checked). Both false after the message.
bool hold_update(InputFile *file, EditRunState *run);
// Between these two, the edits of the held file are collected into one
// change that reaches the disk as a whole at finish_joined_edits.
void join_edits(EditRunState *run);
bool finish_joined_edits(InputFile *file, bool complete, EditRunState *run);
bool release_update(InputFile *file, EditRunState *run);

// True when an earlier file of the list is the same file. A file named twice
// would be edited twice from the picture taken before the first edit,
// writing stale bytes and a wrong checksum byte over the first edit's work.
bool named_before(const InputFile *file, const InputFile *head);

// The warning for a map ID that an MMR or MD2 subfile (type) carries and the
// change cannot follow; counted as a warning.
void warn_map_id_change_unsupported(const char *type, const char *file_name);
