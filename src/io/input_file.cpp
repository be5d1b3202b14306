#include "io/input_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "img/model.h"
#include "io/files.h"
#include "io/update.h"
#include "msg/message.h"
#include "platform/platform.h"

// The container's own header, which stays in memory while the rest of the
// header area is let go.
constexpr uint32_t HEADER_BLOCK = 512;

static bool header_area_let_go(const InputFile *file) {
  return file->header != nullptr && file->header_buffer_length < file->header_kept_length;
}

static void let_go_of_header_area(InputFile *file) {
  if (file->header == nullptr || header_area_let_go(file) || file->header_kept_length <= HEADER_BLOCK) return;
  uint8_t *kept = (uint8_t *)allocate(HEADER_BLOCK);
  // Without memory for the small copy the whole area simply stays.
  if (kept == nullptr) return;
  memcpy(kept, file->header, HEADER_BLOCK);
  for (uint32_t i = 0; i < file->slot_count; ++i) {
    FatSlot &slot = file->slots[i];
    slot.first_entry_offset = (uint32_t)(slot.first_entry - file->header);
    slot.entry = nullptr;
    slot.first_entry = nullptr;
  }
  release(file->header);
  file->header = kept;
  file->header_buffer_length = HEADER_BLOCK;
}

// Reads the header area again as the analysis read it, with the stream open.
static bool take_back_header_area(InputFile *file) {
  if (!header_area_let_go(file)) return true;
  uint8_t *area = (uint8_t *)allocate((size_t)file->header_kept_length + 4096);
  if (area == nullptr) return false;
  if (!read_at(file, area, 0, file->header_read_length)) {
    release(area);
    return false;
  }
  release(file->header);
  file->header = area;
  file->header_buffer_length = file->header_kept_length;
  for (uint32_t i = 0; i < file->slot_count; ++i) {
    FatSlot &slot = file->slots[i];
    slot.entry = area + slot.entry_offset;
    slot.first_entry = area + slot.first_entry_offset;
  }
  return true;
}

void hold_header_area_on_demand(InputFile *file) {
  file->header_area_on_demand = true;
  if (file->stream == nullptr) let_go_of_header_area(file);
}

// Only regular files are inputs: opening a FIFO without a writer would wait
// forever, and a directory or device has no container to read. The open does
// not block, so a FIFO is refused at once.
bool open_input(InputFile *file, const char *mode) {
  file->stream = nullptr;
  file->locked = false;
  bool update = strchr(mode, '+') != nullptr;
  // A file whose journal cannot be dealt with now (another process is
  // editing it) is skipped like a locked one.
  if (!recover_journal(file->name)) {
    file->locked = true;
    return false;
  }
  SystemFile opened = open_file(file->name, update ? Access::read_write : Access::read);
  if (!opened.valid()) {
    report_open_error(file->name);
    return false;
  }
  EntryStatus status;
  if (!file_status(opened, &status) || status.kind != EntryKind::file) {
    close_file(opened);
    report_open_failure(file->name, status.kind == EntryKind::folder ? strerror(EISDIR) : "Not a regular file");
    return false;
  }
  // Another process editing the file, or reading it while this run edits
  // it, makes the file skipped; the lock goes with the open file.
  if (!lock_named_file(file->name, opened, update)) {
    close_file(opened);
    file->locked = true;
    return false;
  }
  if (!check_identity(file, opened)) {
    close_file(opened);
    return false;
  }
  file->stream = stream_of_file(opened, update ? "r+b" : "rb");
  if (file->stream == nullptr) {
    report_open_error(file->name);
    close_file(opened);
    return false;
  }
  if (!take_back_header_area(file)) {
    fclose(file->stream);
    file->stream = nullptr;
    return false;
  }
  return true;
}

void close_input(InputFile *file) {
  if (update_open(file)) {
    discard_update(file);
    end_update(file);
  }
  if (file->stream != nullptr) fclose(file->stream);
  file->stream = nullptr;
  if (file->header_area_on_demand) let_go_of_header_area(file);
}

// Reads stored bytes at a position. A file open for update is read with
// read_file_at, past any stdio buffer, and shows the writes collected so far.
static bool read_stored(InputFile *file, uint8_t *buffer, uint64_t position, size_t count) {
  if (!update_open(file)) {
    if (!seek_stream(file->stream, position)) {
      report_seek_error(file->name);
      return false;
    }
    if (fread(buffer, 1, count, file->stream) != count) {
      report_stream_read_error(file->stream, file->name);
      return false;
    }
    return true;
  }
  size_t got = 0;
  bool read = read_file_at(file_of_stream(file->stream), buffer, count, position, &got);
  if (!read || got < count) {
    int error = read ? 0 : errno;
    report_read_error(file->name);
    report_system_error(file->name, error);
    return false;
  }
  overlay_collected(file, position, buffer, count);
  return true;
}

bool read_at(InputFile *file, void *buffer, uint64_t position, size_t count) {
  if (file->stream == nullptr || position > (uint64_t)INT64_MAX) {
    report_seek_error(file->name);
    return false;
  }
  if (!read_stored(file, (uint8_t *)buffer, position, count)) return false;
  xor_with_key(buffer, count, file->xor_key);
  return true;
}

bool write_at(InputFile *file, void *buffer, uint64_t position, size_t count) {
  if (update_open(file)) {
    xor_with_key(buffer, count, file->xor_key);
    bool collected = collect_write(file, position, buffer, count);
    xor_with_key(buffer, count, file->xor_key);
    return collected;
  }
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

bool block_of(const InputFile *file, uint32_t first_slot, uint64_t block_index, uint32_t *block) {
  uint64_t slot = first_slot + block_index / 240;
  if (slot >= file->slot_count) return false;
  const uint8_t *entry = file->slots[slot].entry;
  size_t at = 32 + 2 * (block_index % 240);
  *block = entry[at] | entry[at + 1] << 8;
  return true;
}

bool block_in_data_area(const InputFile *file, uint32_t block) {
  return block != 0xFFFF && (uint64_t)block * file->block_size >= file->header_length;
}

// A write whose block list points into the header or FAT would overwrite the
// directory; it is refused before any byte is written.
static bool range_writable(const InputFile *file, uint32_t first_slot, uint64_t offset, uint64_t count) {
  uint64_t block_size = file->block_size;
  if (count == 0) return true;
  if (block_size == 0) return false;
  for (uint64_t index = offset / block_size; index <= (offset + count - 1) / block_size; ++index) {
    uint32_t block;
    if (!block_of(file, first_slot, index, &block) || !block_in_data_area(file, block)) return false;
  }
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
        (!update_open(file) && !seek_stream(file->stream, (uint64_t)block * block_size + within))) {
      report_seek_error(file->name);
      return false;
    }
    uint64_t position = (uint64_t)block * block_size + within;
    // Blocks stored one after another are read or written in one go.
    uint64_t piece = std::min<uint64_t>(block_size - within, count - done);
    uint64_t index = p / block_size;
    uint32_t next;
    while (done + piece < count && block_of(file, first_slot, index + 1, &next) && next == block + 1) {
      ++index;
      block = next;
      piece += std::min<uint64_t>(block_size, count - done - piece);
    }
    if (writing && update_open(file)) {
      if (!collect_write(file, position, buffer + done, piece)) return false;
    } else if (writing) {
      if (fwrite(buffer + done, 1, piece, file->stream) != piece) {
        report_write_error(file->name);
        return false;
      }
    } else if (update_open(file)) {
      if (!read_stored(file, buffer + done, position, (size_t)piece)) return false;
    } else if (fread(buffer + done, 1, piece, file->stream) != piece) {
      report_stream_read_error(file->stream, file->name);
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
  if (!range_in_subfile(file, first_slot, offset, count) || !range_writable(file, first_slot, offset, count)) {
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
        (!update_open(file) && !seek_stream(file->stream, file->slots[slot].entry_offset))) {
      report_seek_error(file->name);
      return false;
    }
    uint8_t *entry = file->slots[slot].entry;
    xor_with_key(entry, 512, file->xor_key);
    bool written = update_open(file) ? collect_write(file, file->slots[slot].entry_offset, entry, 512)
                                     : fwrite(entry, 1, 512, file->stream) == 512;
    xor_with_key(entry, 512, file->xor_key);
    if (!written) {
      if (!update_open(file)) report_write_error(file->name);
      return false;
    }
  }
  return true;
}

bool begin_update(InputFile *file) {
  if (!open_input(file, "r+b")) return false;
  start_update_session(file);
  return true;
}
