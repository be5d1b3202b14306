#include "edit/label_case.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "write/plan.h"
#include "io/bytes.h"
#include "edit/edit_common.h"
#include "io/files.h"
#include "io/input_file.h"
#include "io/update.h"
#include "msg/codepage.h"
#include "msg/message.h"

namespace {

constexpr uint8_t kEightBitLabels = 9;

// One label section that will be converted.
struct LabelSection {
  const MapRecord *map;
  uint32_t slot;
  uint64_t offset;
  uint64_t length;
  unsigned code_page;
};

// The Family and Product ID a map is filtered by: its MPS 'L' record, else
// the first record of its TRE product section, else none.
void map_ids(const MapRecord *map, uint32_t *family_id, uint32_t *product_id) {
  *family_id = 0;
  *product_id = 0;
  const MpsRecord *record = map->mps_record;
  if (record != nullptr && record->length >= 7) {
    *product_id = get_u16(record->record, record->length, 3);
    *family_id = get_u16(record->record, record->length, 5);
    return;
  }
  const ProductSection &product = map->tre->product;
  if (product.records != nullptr && product.record_count > 0 && product.record_size >= 3) {
    *family_id = product.records[0] | product.records[1] << 8;
    *product_id = product.records[2];
  }
}

bool map_passes_filter(const EditSettings &settings, const MapRecord *map) {
  IdsGiven given = settings.filter_ids_given;
  if (given == IdsGiven::none) return true;
  uint32_t family_filter = settings.filter_family_id;
  uint32_t product_filter = given == IdsGiven::family_and_product ? settings.filter_product_id : 0;
  uint32_t family_id, product_id;
  map_ids(map, &family_id, &product_id);
  if (family_filter != 0 && family_filter != family_id) return false;
  if (product_filter != 0 && product_filter != product_id) return false;
  return true;
}

// Every block under the range is listed and lies inside the file, so that a
// write can land nowhere but in the subfile's own blocks.
bool blocks_present(const InputFile *file, uint32_t slot, uint64_t offset, uint64_t length) {
  if (length == 0) return true;
  uint64_t first = offset / file->block_size, last = (offset + length - 1) / file->block_size;
  for (uint64_t index = first; index <= last; ++index) {
    uint32_t block;
    if (!block_of(file, slot, index, &block) || file->slots[slot + index / 240].entry[0] == 0 ||
        !block_in_data_area(file, block) || block >= file->file_blocks)
      return false;
  }
  return true;
}

// Decides for one map whether its labels can be converted; prints the
// refusal otherwise.
bool take_section(const InputFile *file, const MapRecord *map, LabelSection *section) {
  const LblInfo *lbl = map->lbl;
  const uint8_t *h = lbl->header;
  uint32_t coding = lbl->bytes_read > 0x1E ? h[0x1E] : 0;
  if (coding != kEightBitLabels) {
    say("  Map %s label format not supported.\n", "  Mapa %s nieobsługiwany format etykiety.\n", map->name);
    return false;
  }
  uint64_t offset = get_u32(h, lbl->bytes_read, 0x15);
  uint64_t length = get_u32(h, lbl->bytes_read, 0x19);
  uint64_t header_end = (uint64_t)lbl->header_offset + get_u16(h, lbl->bytes_read, 0);
  uint64_t size = lbl->subfile_size;
  // A section that starts in the headers would turn "GARMIN LBL" and its
  // neighbours into other text and leave the map unreadable.
  if (!(size > offset && offset + length <= size && offset >= header_end) ||
      !blocks_present(file, lbl->slot, offset, length)) {
    say("  Map %s unknown LBL structure.\n", "  Mapa %s nieznana struktura LBL.\n", map->name);
    return false;
  }
  if (!set_code_page(lbl->code_page)) {
    say("  Map %s codepage not supported.\n", "  Mapa %s nieobsługiwana strona kodowa.\n", map->name);
    return false;
  }
  *section = LabelSection{map, lbl->slot, offset, length, lbl->code_page};
  return true;
}

// A run of changed pieces of one section that lies in consecutive bytes of
// the file: one journal range, its new bytes made again when the journal is
// written.
struct ChangedRun {
  uint32_t section;
  uint64_t offset;    // from the start of the subfile
  uint64_t position;  // in the file
  uint64_t length;
  CaseState state;    // of the byte before the run
  uint64_t hash;      // of the new bytes as planned
};

// What the producers of one change share: the sections and runs, one
// buffer, and the state of the run being made.
struct LabelChange {
  InputFile *file;
  LabelCase mode;
  std::vector<LabelSection> sections;
  std::vector<ChangedRun> runs;
  std::vector<uint8_t> buffer;
  CaseState state;
  uint64_t hash;
};

constexpr uint64_t kHashStart = 14695981039346656037ull;

uint64_t hash_bytes(uint64_t hash, const uint8_t *bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
  return hash;
}

// The file position of a byte of the subfile, and how many bytes from it on
// (at most `limit`) lie in consecutive blocks.
uint64_t consecutive_bytes(const InputFile *file, uint32_t slot, uint64_t offset, uint64_t limit, uint64_t *position) {
  uint64_t block_size = file->block_size;
  uint64_t index = offset / block_size;
  uint32_t block = 0, next = 0;
  block_of(file, slot, index, &block);
  *position = (uint64_t)block * block_size + offset % block_size;
  uint64_t count = std::min<uint64_t>(block_size - offset % block_size, limit);
  while (count < limit && block_of(file, slot, index + 1, &next) && next == block + 1) {
    ++index;
    block = next;
    count += std::min<uint64_t>(block_size, limit - count);
  }
  return count;
}

// Reads `count` bytes of the section at `done` and the bytes the word rule
// looks at after them into the change's buffer; answers how many of those.
bool read_with_lookahead(LabelChange &change, const LabelSection &section, uint64_t done, size_t count,
                         size_t *ahead) {
  *ahead = (size_t)std::min<uint64_t>(LABEL_CASE_LOOKAHEAD, section.length - done - count);
  change.buffer.resize(count + *ahead);
  return read_subfile(change.file, change.buffer.data(), section.slot, section.offset + done, count + *ahead);
}

// Reads one section piece by piece and converts it, noting the pieces that
// change as runs and moving *checksum for them. Nothing is kept of the
// bytes themselves.
bool plan_section(LabelChange &change, uint32_t index, std::vector<uint8_t> &original, Checksum *checksum) {
  const LabelSection &section = change.sections[index];
  CaseState state;
  for (uint64_t done = 0; done < section.length;) {
    uint64_t position;
    size_t piece = (size_t)consecutive_bytes(change.file, section.slot, section.offset + done,
                                             std::min<uint64_t>(PLAN_MAX_CHUNK, section.length - done), &position);
    size_t ahead;
    if (!read_with_lookahead(change, section, done, piece, &ahead)) return false;
    uint8_t *bytes = change.buffer.data();
    original.assign(bytes, bytes + piece);
    CaseState before = state;
    convert_case_piece(change.mode, bytes, piece, bytes + piece, ahead, &state);
    if (memcmp(original.data(), bytes, piece) != 0) {
      move_checksum(checksum, change.file, original.data(), bytes, piece);
      ChangedRun *last = change.runs.empty() ? nullptr : &change.runs.back();
      if (last != nullptr && last->section == index && last->offset + last->length == section.offset + done &&
          last->position + last->length == position) {
        last->length += piece;
        last->hash = hash_bytes(last->hash, bytes, piece);
      } else {
        change.runs.push_back(
            ChangedRun{index, section.offset + done, position, piece, before, hash_bytes(kHashStart, bytes, piece)});
      }
    }
    done += piece;
  }
  return true;
}

// Makes the new bytes of a run again, piece by piece in order, from the
// file that still holds the old ones; they must be what the plan saw.
bool produce_run(LabelChange &change, const ChangedRun &run, uint64_t done, uint8_t *stored, size_t count) {
  const LabelSection &section = change.sections[run.section];
  if (done == 0) {
    change.state = run.state;
    change.hash = kHashStart;
  }
  set_code_page(section.code_page);
  size_t ahead;
  uint64_t in_section = run.offset - section.offset + done;
  if (!read_with_lookahead(change, section, in_section, count, &ahead)) return false;
  uint8_t *bytes = change.buffer.data();
  convert_case_piece(change.mode, bytes, count, bytes + count, ahead, &change.state);
  change.hash = hash_bytes(change.hash, bytes, count);
  if (done + count == run.length && change.hash != run.hash) {
    say("File %s was replaced or changed since it was read, skipped.\n",
        "Plik %s został zastąpiony lub zmieniony od odczytu, pominięty.\n", change.file->name);
    return false;
  }
  xor_with_key(bytes, count, change.file->xor_key);
  memcpy(stored, bytes, count);
  return true;
}

// Whether a word of letters is a Roman numeral from I to XXXIX, in any case.
bool is_small_numeral(const uint8_t *word, size_t length) {
  static const char *const units[] = {"", "I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX"};
  size_t tens = 0;
  while (tens < length && tens < 3 && (word[tens] | 0x20) == 'x') ++tens;
  const char *unit = units[0];
  for (const char *candidate : units)
    if (strlen(candidate) == length - tens) {
      bool same = true;
      for (size_t i = 0; i < length - tens && same; ++i) same = (word[tens + i] & ~0x20) == candidate[i];
      if (same) unit = candidate;
    }
  if (strlen(unit) != length - tens) return false;
  return tens + strlen(unit) > 0;
}

// The word rule's look at a word that starts at `at`: whether its run of
// letters and digits, read on into `after`, is a small Roman numeral.
bool numeral_starts_at(const uint8_t *buffer, size_t length, size_t at, const uint8_t *after, size_t after_length) {
  uint8_t word[LABEL_CASE_LOOKAHEAD];
  size_t count = 0;
  for (size_t i = at; i < length + after_length; ++i) {
    uint8_t c = i < length ? buffer[i] : after[i - length];
    if (!cp_is_alnum(c)) break;
    if (count == sizeof word) return false;
    word[count++] = c;
  }
  return is_small_numeral(word, count);
}

bool is_apostrophe(uint8_t c) { return c == '\'' || c == 0x92; }  // 0x92: the Windows code pages' right quote

}  // namespace

void convert_case_piece(LabelCase mode, uint8_t *buffer, size_t length, const uint8_t *after, size_t after_length,
                        CaseState *state) {
  if (mode == LabelCase::upper) {
    for (size_t i = 0; i < length; ++i) buffer[i] = cp_to_upper(buffer[i]);
    return;
  }
  if (mode == LabelCase::lower) {
    for (size_t i = 0; i < length; ++i) buffer[i] = cp_to_lower(buffer[i]);
    return;
  }
  if (mode != LabelCase::words) return;
  WordSpot spot = state->spot;
  bool numeral = state->numeral;
  for (size_t i = 0; i < length; ++i) {
    uint8_t c = buffer[i];
    bool digit = cp_is_digit(c);
    if (cp_is_alnum(c)) {
      if (spot == WordSpot::outside) {
        numeral = !digit && numeral_starts_at(buffer, length, i, after, after_length);
        buffer[i] = cp_to_upper(c);
        spot = digit ? WordSpot::number : WordSpot::word;
      } else {
        buffer[i] = numeral ? cp_to_upper(c) : cp_to_lower(c);
        spot = digit && (spot == WordSpot::number || spot == WordSpot::joined) ? WordSpot::number : WordSpot::word;
      }
    } else if (is_apostrophe(c) && (spot == WordSpot::word || spot == WordSpot::number)) {
      spot = WordSpot::joined;
      numeral = false;
    } else if (c == '-' && spot == WordSpot::number) {
      spot = WordSpot::joined;
    } else {
      spot = WordSpot::outside;
      numeral = false;
    }
  }
  *state = CaseState{spot, numeral};
}

int convert_case(LabelCase mode, uint8_t *buffer, size_t length, unsigned code_page) {
  unsigned saved = save_code_page();
  if (!set_code_page(code_page)) return 0;
  CaseState state;
  convert_case_piece(mode, buffer, length, nullptr, 0, &state);
  restore_code_page(saved);
  return 1;
}

int change_label_case(InputFile *file, const EditSettings &settings, const EditRunState *run) {
  LabelCase mode = settings.label_case;
  if (file->kind != MapKind::none || file->header == nullptr || file->map_order == nullptr) return 1;
  unsigned saved = save_code_page();

  // Every map is judged first, so that refusals and unsuitable structures
  // are known before the first byte is written.
  LabelChange change{file, mode, {}, {}, {}, {}, kHashStart};
  for (uint32_t m = 0; m < file->map_count; ++m) {
    const MapRecord *map = file->map_order[m];
    if (map == nullptr || map->tre == nullptr || map->lbl == nullptr) continue;
    if (!map_passes_filter(settings, map)) continue;
    LabelSection section;
    if (take_section(file, map, &section)) change.sections.push_back(section);
  }
  restore_code_page(saved);
  if (change.sections.empty()) return 1;

  if (!open_for_update(file, run)) return 0;
  Checksum checksum = load_checksum(file);
  // Everything is read and converted once before anything is written, and
  // only where the changed pieces lie is kept: a file that cannot be read
  // all through stays as it was, and the memory taken does not grow with
  // the labels. The journal then makes the new bytes again.
  bool ok = true;
  std::vector<uint8_t> original;
  for (uint32_t i = 0; i < change.sections.size() && ok; ++i) {
    set_code_page(change.sections[i].code_page);
    ok = plan_section(change, i, original, &checksum);
  }
  std::vector<uint8_t>().swap(original);
  for (uint32_t r = 0; r < change.runs.size() && ok; ++r) {
    const ChangedRun &run = change.runs[r];
    ok = collect_produced_write(file, run.position, run.length,
                                [&change, r](uint64_t done, uint8_t *stored, size_t count) {
                                  return produce_run(change, change.runs[r], done, stored, count);
                                });
  }
  if (ok && settings.verbose)
    for (const LabelSection &section : change.sections)
      say("  Map %s labels modified.\n", "  Mapa %s zmodyfikowane etykiety.\n", section.map->name);
  if (ok) ok = write_checksum(file, checksum);
  ok = finish_update(file, ok, run);
  restore_code_page(saved);
  return ok ? 1 : 0;
}
