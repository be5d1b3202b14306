// The input files: opened, locked, read and changed in place. The XOR
// scrambling of containers is applied and removed here, and positions inside
// a subfile are mapped onto the blocks its FAT entries list. A file opened
// for an edit (begin_update) is written through its journal (io/update.h):
// its writes are collected and read back from there until they are
// committed. Failures print their line through io/files.h.
#pragma once

#include <cstddef>
#include <cstdint>

struct InputFile;

bool open_input(InputFile *file, const char *mode);
void close_input(InputFile *file);
// From now on the file's header area beyond its first block (the FAT) is
// held only while the file is open: open_input reads it again, close_input
// lets it go. For runs over many inputs that change none of them.
void hold_header_area_on_demand(InputFile *file);

bool read_at(InputFile *file, void *buffer, uint64_t position, size_t count);
bool write_at(InputFile *file, void *buffer, uint64_t position, size_t count);

bool read_subfile(InputFile *file, void *buffer, uint32_t first_slot, uint64_t offset, uint64_t count);
bool write_subfile(InputFile *file, void *buffer, uint32_t first_slot, uint64_t offset, uint64_t count);
// The block number under a subfile's block `block_index`, from the FAT entry
// that lists it; false when that entry lies beyond the FAT.
bool block_of(const InputFile *file, uint32_t first_slot, uint64_t block_index, uint32_t *block);
// A block that lies past the header and FAT area, where a subfile's bytes
// may be written without overwriting the container's directory.
bool block_in_data_area(const InputFile *file, uint32_t block);
bool write_fat_entries(InputFile *file, uint32_t first_slot, uint32_t length);

// Opens the file for an edit: its writes are collected (io/update.h) until
// commit_update. False after the message, or when the file is skipped.
bool begin_update(InputFile *file);
