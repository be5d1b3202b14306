// File access: every file read or written and every allocation goes through
// here, so each failure prints one fixed bilingual line naming the file. The
// XOR scrambling of containers is applied and removed here, and positions
// inside a subfile are mapped onto the blocks its FAT entries list. All
// positions are 64-bit. Nothing here ends the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct InputFile;

// Zeroed memory, or nullptr after "Out of memeory.".
void *allocate(size_t size);
void release(void *block);

bool open_input(InputFile *file, const char *mode);
void close_input(InputFile *file);

bool read_at(InputFile *file, void *buffer, uint64_t position, size_t count);
bool write_at(InputFile *file, void *buffer, uint64_t position, size_t count);

bool read_subfile(InputFile *file, void *buffer, uint32_t first_slot, uint64_t offset, uint64_t count);
bool write_subfile(InputFile *file, void *buffer, uint32_t first_slot, uint64_t offset, uint64_t count);
bool write_fat_entries(InputFile *file, uint32_t first_slot, uint32_t length);

// The name is taken relative to the output directory when one is set.
FILE *create_output(const char *name, bool overwrite);
FILE *create_output_at(const char *path, bool overwrite);
bool file_exists(const char *path);
// True when both paths name one existing file (links and other spellings included).
bool same_file(const char *path, const char *other);
// Seek on a stream at a 64-bit position.
bool seek_stream(FILE *stream, uint64_t position);

void report_write_error(const char *name);
void report_read_error(const char *name);
void report_seek_error(const char *name);
void report_open_error(const char *name);

uint32_t byte_sum(const void *buffer, size_t count);
void xor_with_key(void *buffer, size_t count, uint32_t key);
// Bytes from start to the first zero byte before end: -1 when there is none.
long text_length_or_none(const uint8_t *buffer, size_t start, size_t end);
// The same, answering end - start when there is none.
size_t text_length_in(const uint8_t *buffer, size_t start, size_t end);
