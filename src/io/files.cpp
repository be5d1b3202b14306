#include "io/files.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

#include "app/options.h"
#include "img/model.h"
#include "msg/message.h"

void *allocate(size_t size) {
  void *block = calloc(1, size == 0 ? 1 : size);
  if (block == nullptr) say("Out of memeory.\n", "Brak pamieci operacyjnej.\n");
  return block;
}

void release(void *block) { free(block); }

void report_write_error(const char *name) { say("Write error, file %s.\n", "Błąd zapisu pliku %s.\n", name); }
void report_read_error(const char *name) { say("Read error, file %s.\n", "Błąd odczytu pliku %s.\n", name); }
void report_seek_error(const char *name) { say("Seek error, file %s.\n", "Błąd seek, plik %s.\n", name); }
void report_open_error(const char *name) { say("Open error, file %s.\n", "Błąd otwarcia pliku %s.\n", name); }

bool open_input(InputFile *file, const char *mode) {
  file->stream = fopen(file->name, mode);
  if (file->stream == nullptr) {
    report_open_error(file->name);
    return false;
  }
  return true;
}

void close_input(InputFile *file) {
  if (file->stream != nullptr) fclose(file->stream);
  file->stream = nullptr;
}

bool seek_stream(FILE *stream, uint64_t position) {
  if (position > (uint64_t)INT64_MAX) return false;
  return fseeko(stream, (off_t)position, SEEK_SET) == 0;
}

void xor_with_key(void *buffer, size_t count, uint32_t key) {
  if (key == 0) return;
  uint8_t *bytes = (uint8_t *)buffer;
  uint8_t k = (uint8_t)key;
  for (size_t i = 0; i < count; ++i) bytes[i] ^= k;
}

bool read_at(InputFile *file, void *buffer, uint64_t position, size_t count) {
  if (file->stream == nullptr || !seek_stream(file->stream, position)) {
    report_seek_error(file->name);
    return false;
  }
  if (fread(buffer, 1, count, file->stream) != count) {
    report_read_error(file->name);
    return false;
  }
  xor_with_key(buffer, count, file->xor_key);
  return true;
}

bool write_at(InputFile *file, void *buffer, uint64_t position, size_t count) {
  if (file->stream == nullptr || !seek_stream(file->stream, position)) {
    report_seek_error(file->name);
    return false;
  }
  xor_with_key(buffer, count, file->xor_key);
  bool written = fwrite(buffer, 1, count, file->stream) == count;
  xor_with_key(buffer, count, file->xor_key);
  if (!written) report_write_error(file->name);
  return written;
}

// The subfile's length and the block under each byte come from its FAT
// entries; a slot or entry outside the header area counts as no block.
static uint32_t subfile_length(const InputFile *file, uint32_t first_slot) {
  if (first_slot >= file->slot_count) return 0;
  const uint8_t *entry = file->slots[first_slot].entry;
  return entry[12] | entry[13] << 8 | (uint32_t)entry[14] << 16 | (uint32_t)entry[15] << 24;
}

static bool range_in_subfile(const InputFile *file, uint32_t first_slot, uint64_t offset, uint64_t count) {
  uint64_t size = subfile_length(file, first_slot);
  return offset <= size && offset + count <= size;
}

static bool block_of(const InputFile *file, uint32_t first_slot, uint64_t block_index, uint32_t *block) {
  uint64_t slot = first_slot + block_index / 240;
  if (slot >= file->slot_count) return false;
  const uint8_t *entry = file->slots[slot].entry;
  size_t at = 32 + 2 * (block_index % 240);
  *block = entry[at] | entry[at + 1] << 8;
  return true;
}

// Walks the blocks under [offset, offset + count) and reads or writes each piece.
static bool transfer_subfile(InputFile *file, uint8_t *buffer, uint32_t first_slot, uint64_t offset, uint64_t count,
                             bool writing) {
  if (file->stream == nullptr) {
    report_seek_error(file->name);
    return false;
  }
  uint64_t done = 0;
  uint64_t block_size = file->block_size;
  while (done < count) {
    uint64_t p = offset + done;
    uint64_t within = p % block_size;
    uint32_t block;
    if (block_size == 0 || !block_of(file, first_slot, p / block_size, &block) ||
        !seek_stream(file->stream, (uint64_t)block * block_size + within)) {
      report_seek_error(file->name);
      return false;
    }
    // Blocks stored one after another are read or written in one go.
    uint64_t piece = std::min<uint64_t>(block_size - within, count - done);
    uint64_t index = p / block_size;
    uint32_t next;
    while (done + piece < count && block_of(file, first_slot, index + 1, &next) && next == block + 1) {
      ++index;
      block = next;
      piece += std::min<uint64_t>(block_size, count - done - piece);
    }
    if (writing) {
      if (fwrite(buffer + done, 1, piece, file->stream) != piece) {
        report_write_error(file->name);
        return false;
      }
    } else if (fread(buffer + done, 1, piece, file->stream) != piece) {
      report_read_error(file->name);
      return false;
    }
    done += piece;
  }
  return true;
}

bool read_subfile(InputFile *file, void *buffer, uint32_t first_slot, uint64_t offset, uint64_t count) {
  if (!range_in_subfile(file, first_slot, offset, count)) {
    say("Read structure error, file %s.\n", "Błąd odczytu struktury, plik %s.\n", file->name);
    return false;
  }
  if (!transfer_subfile(file, (uint8_t *)buffer, first_slot, offset, count, false)) return false;
  xor_with_key(buffer, (size_t)count, file->xor_key);
  return true;
}

bool write_subfile(InputFile *file, void *buffer, uint32_t first_slot, uint64_t offset, uint64_t count) {
  if (!range_in_subfile(file, first_slot, offset, count)) {
    say("Write structure error, file %s.\n", "Błąd zapisu struktury, plik %s.\n", file->name);
    return false;
  }
  xor_with_key(buffer, (size_t)count, file->xor_key);
  bool written = transfer_subfile(file, (uint8_t *)buffer, first_slot, offset, count, true);
  xor_with_key(buffer, (size_t)count, file->xor_key);
  return written;
}

bool write_fat_entries(InputFile *file, uint32_t first_slot, uint32_t length) {
  if (file->block_size == 0) return false;
  uint64_t blocks = ((uint64_t)length + file->block_size - 1) / file->block_size;
  uint64_t entries = (blocks + 239) / 240;
  for (uint64_t k = 0; k < entries; ++k) {
    uint64_t slot = first_slot + k;
    if (slot >= file->slot_count || file->stream == nullptr ||
        !seek_stream(file->stream, file->slots[slot].entry_offset)) {
      report_seek_error(file->name);
      return false;
    }
    uint8_t *entry = file->slots[slot].entry;
    xor_with_key(entry, 512, file->xor_key);
    bool written = fwrite(entry, 1, 512, file->stream) == 512;
    xor_with_key(entry, 512, file->xor_key);
    if (!written) {
      report_write_error(file->name);
      return false;
    }
  }
  return true;
}

FILE *create_output_at(const char *path, bool overwrite) {
  if (!overwrite && file_exists(path)) {
    say("Output file already exist, file %s.\n", "Plik wyjściowy już istnieje, plik %s.\n", path);
    return nullptr;
  }
  FILE *stream = fopen(path, "wb");
  if (stream == nullptr)
    say("Create output file error, file %s.\n", "Błąd utworzenia pliku wyjścioweg %s.\n", path);
  return stream;
}

FILE *create_output(const char *name, bool overwrite) {
  if (g_options.output_directory_length == 0) return create_output_at(name, overwrite);
  std::string path(g_options.output_directory, g_options.output_directory_length);
  char last = path.back();
  if (last != '\\' && last != ':' && last != '/') path += '/';
  path += name;
  return create_output_at(path.c_str(), overwrite);
}

bool file_exists(const char *path) {
  FILE *stream = fopen(path, "rb");
  if (stream == nullptr) return false;
  fclose(stream);
  return true;
}

bool same_file(const char *path, const char *other) {
  struct stat a, b;
  if (stat(path, &a) != 0 || stat(other, &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

uint32_t byte_sum(const void *buffer, size_t count) {
  const uint8_t *bytes = (const uint8_t *)buffer;
  uint32_t sum = 0;
  for (size_t i = 0; i < count; ++i) sum += bytes[i];
  return sum;
}

long text_length_or_none(const uint8_t *buffer, size_t start, size_t end) {
  for (size_t i = start; i < end; ++i)
    if (buffer[i] == 0) return (long)(i - start);
  return -1;
}

size_t text_length_in(const uint8_t *buffer, size_t start, size_t end) {
  if (start >= end) return 0;
  long length = text_length_or_none(buffer, start, end);
  return length < 0 ? end - start : (size_t)length;
}
