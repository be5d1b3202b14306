/*
 * Shared helpers for the in-place edits: tracking the header checksum byte, reading a map's IDs,
 * the -f filter, and the open, commit and close cycle of an update. A Checksum is loaded from the
 * header byte, moved once for each planned change, and written last with write_checksum. An update
 * is begun with open_for_update or hold_update and ended with finish_update; a held file stays
 * open until release_update. join_edits defers the commit of the held file until
 * finish_joined_edits.
 */
#include "edit/edit_common.h"

#include "io/bytes.h"
#include "io/files.h"
#include "io/input_file.h"
#include "io/update.h"
#include "msg/message.h"

Checksum load_checksum(const InputFile *file) {
  return Checksum{(uint8_t)(file->header[0x0F] ^ (uint8_t)file->xor_key)};
}

void move_checksum(Checksum *checksum, const InputFile *file, const uint8_t *old_bytes, const uint8_t *new_bytes,
                   size_t count) {
  uint8_t key = (uint8_t)file->xor_key;
  uint32_t change = 0;
  // Adds old minus new for each stored byte, so the file's byte sum stays the same: a stored byte
  // going from 0x10 to 0x12 lowers the checksum byte by 2. Wrap in the uint32 sum does no harm
  // because only the low byte is kept.
  for (size_t i = 0; i < count; ++i) change += (uint8_t)(old_bytes[i] ^ key) - (uint32_t)(uint8_t)(new_bytes[i] ^ key);
  checksum->stored = (uint8_t)(checksum->stored + change);
}

uint8_t checksum_value(const Checksum &checksum, const InputFile *file) {
  return (uint8_t)(checksum.stored ^ (uint8_t)file->xor_key);
}

bool write_checksum(InputFile *file, const Checksum &checksum) {
  return store_checksum_byte(file, checksum_value(checksum, file));
}

bool store_checksum_byte(InputFile *file, uint8_t value) {
  // An unchanged byte needs no write. The header buffer is set only after the write succeeds, so
  // it never holds a byte the file lacks.
  if (value == file->header[0x0F]) return true;
  if (!write_at(file, &value, 0x0F, 1)) return false;
  file->header[0x0F] = value;
  return true;
}

void map_product_ids(const MapRecord *map, uint32_t *family_id, uint32_t *product_id) {
  *family_id = 0;
  *product_id = 0;
  const MpsRecord *record = map->mps_record;
  if (record != nullptr && record->length >= 7) {
    *product_id = get_u16(record->record, record->length, 3);
    *family_id = get_u16(record->record, record->length, 5);
    return;
  }
  if (map->tre != nullptr && map->tre->product.records != nullptr && map->tre->product.record_count > 0) {
    const ProductSection &product = map->tre->product;
    *family_id = get_u16(product.records, product.size, 0);
    *product_id = get_u8(product.records, product.size, 2);
  }
}

bool passes_family_filter(const EditSettings &settings, uint32_t family_id, uint32_t product_id) {
  // The Product ID is compared only when -f gave both IDs.
  if (settings.filter_ids_given != IdsGiven::none && settings.filter_family_id != family_id) return false;
  if (settings.filter_ids_given == IdsGiven::family_and_product && settings.filter_product_id != product_id)
    return false;
  return true;
}

bool open_for_update(InputFile *file, const EditRunState *run) {
  return file == run->held_file || begin_update(file);
}

// An edit given up before its commit: change lines already said for it
// must not stand as if made.
static void give_up_update(InputFile *file) {
  if (!has_collected_writes(file)) return;
  discard_update(file);
  say("The change of file %s was not made, the file is as it was.\n",
      "Zmiana pliku %s nie została wykonana, plik jest taki jak przedtem.\n", file->name);
}

bool finish_update(InputFile *file, bool complete, const EditRunState *run) {
  // Joined edits of the held file are committed only by finish_joined_edits; a failure here still
  // drops what was collected.
  if (file == run->held_file && run->joined_edits) {
    if (!complete) give_up_update(file);
    return complete;
  }
  if (!complete) give_up_update(file);
  bool done = complete && commit_update(file);
  if (file != run->held_file && !end_update(file)) done = false;
  return done;
}

bool hold_update(InputFile *file, EditRunState *run) {
  if (!begin_update(file)) return false;
  run->held_file = file;
  return true;
}

void join_edits(EditRunState *run) { run->joined_edits = true; }

bool finish_joined_edits(InputFile *file, bool complete, EditRunState *run) {
  // Cleared first so that finish_update takes the commit path.
  run->joined_edits = false;
  return finish_update(file, complete, run);
}

bool release_update(InputFile *file, EditRunState *run) {
  if (file == run->held_file) run->held_file = nullptr;
  return end_update(file);
}

bool named_before(const InputFile *file, const InputFile *head) {
  // The walk stops at the file itself, so only earlier entries count.
  for (const InputFile *earlier = head; earlier != nullptr && earlier != file; earlier = earlier->next)
    if (same_file(earlier->name, file->name)) return true;
  return false;
}

void warn_map_id_change_unsupported(const char *type, const char *file_name) {
  say("\n== Warning: changing MID in %s subfile is unsupported, file %s.\n== no changes made.\n\n",
      "\n== Ostrzeżenie: zmiana MID w podzbiorze %s nie jest realizowana, plik %s.\n== zmiana nie wyknona.\n\n", type,
      file_name);
  ++g_warning_count;
}
