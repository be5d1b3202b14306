/*
 * Carries out the write-changes command one file at a time. edit_command walks the input list, and
 * write_changes_to_file uses the match mask from match_ids to decide which edits apply. For a
 * container, all edits run inside one hold_update/release_update pair and stop at the first
 * failure. For a separate subfile, each edit that applies runs on its own, and their results are
 * ANDed. edit_header rewrites the version, date and checksum bytes of the container header.
 */
#include "edit/write_changes.h"

#include <cstring>
#include <initializer_list>

#include "img/dates.h"
#include "edit/edit_common.h"
#include "edit/family_id.h"
#include "edit/label_case.h"
#include "edit/typ.h"
#include "io/bytes.h"
#include "io/files.h"
#include "io/input_file.h"
#include "msg/message.h"

namespace {

// Sets MATCH_DATA when any map's data header carries the IDs and MATCH_TRE when any TRE product
// record does. The loop stops once both bits are set, since no later map can add to the mask.
uint32_t match_maps(const InputFile *file, uint32_t family_id, uint32_t product_id) {
  uint32_t mask = 0;
  for (uint32_t i = 0; i < file->map_count && (mask & (MATCH_DATA | MATCH_TRE)) != (MATCH_DATA | MATCH_TRE); ++i) {
    const MapRecord &map = file->maps[i];
    if (map.data != nullptr && id_matches(family_id, map.data->family_id) &&
        id_matches(product_id, map.data->product_id))
      mask |= MATCH_DATA;
    const TreInfo *tre = map.tre;
    // A map without a TRE product section can only contribute through its data header.
    if (tre == nullptr || tre->product.records == nullptr) continue;
    const ProductSection &product = tre->product;
    for (uint32_t r = 0; r < product.record_count; ++r) {
      // Each record holds the family ID as a u16 at its start and the product ID as a u8 at offset
      // 2; with record_size 3, record 2 begins at byte 6.
      uint32_t at = r * product.record_size;
      if (id_matches(family_id, get_u16(product.records, product.size, at)) &&
          id_matches(product_id, get_u8(product.records, product.size, at + 2))) {
        mask |= MATCH_TRE;
        break;
      }
    }
  }
  return mask;
}

// Only 'L', 'P' and 'F' records count, each setting its own bit. Any other type gives bit 0 and is
// ignored, and a record shorter than 7 bytes cannot hold the product ID at 3 and the family ID at
// 5.
uint32_t match_mps(const InputFile *file, uint32_t family_id, uint32_t product_id) {
  uint32_t mask = 0;
  for (uint32_t i = 0; i < file->mps_record_count; ++i) {
    const MpsRecord &record = file->mps_records[i];
    if (record.length < 7) continue;
    uint32_t bit = record.type == 'L' ? MATCH_MPS_L : record.type == 'P' ? MATCH_MPS_P : record.type == 'F' ? MATCH_MPS_F : 0;
    if (bit != 0 && id_matches(family_id, get_u16(record.record, record.length, 5)) &&
        id_matches(product_id, get_u16(record.record, record.length, 3)))
      mask |= bit;
  }
  return mask;
}

// The -f filter: each ID that was given, or any.
uint32_t filter_family_id(const EditSettings &settings) {
  // The family filter applies when any filter ID was given, while the product filter applies only
  // when both were.
  return settings.filter_ids_given != IdsGiven::none ? settings.filter_family_id : ANY_ID;
}

uint32_t filter_product_id(const EditSettings &settings) {
  return settings.filter_ids_given == IdsGiven::family_and_product ? settings.filter_product_id : ANY_ID;
}

TypCorrection typ_request(const EditSettings &settings) {
  return TypCorrection{settings.typ_correction, settings.typ_family_id, settings.typ_product_id,
                       settings.typ_code_page};
}

int run_typ_correction(InputFile *file, const EditSettings &settings, const EditRunState *run) {
  TypCorrection request = typ_request(settings);
  return correct_typ(file, &request, filter_family_id(settings), filter_product_id(settings), run);
}

int run_typ_replacement(InputFile *typ, InputFile *head, const EditSettings &settings, const EditRunState *run) {
  return replace_typ_everywhere(typ, head, filter_family_id(settings), filter_product_id(settings), run);
}

// Priority and transparency of a separate file are set only in a TRE or GMP subfile.
bool is_tre_or_gmp_file(const InputFile *file) {
  return file->kind == MapKind::other && (file->separate.type == SubfileType::tre || file->separate.type == SubfileType::gmp);
}

// Only MMR, MD2 and TRF files are warned about here; other kinds pass silently.
void warn_map_id_unsupported(const InputFile *file) {
  if (file->kind == MapKind::mmr) {
    warn_map_id_change_unsupported("MMR", file->name);
  } else if (file->kind == MapKind::md2) {
    warn_map_id_change_unsupported("MD2", file->name);
  } else if (file->kind == MapKind::trf) {
    say("\n== Warning: Changing MID in separate TRF subfile is unsupported, file %s.\n== no changes made.\n\n",
        "\n== Ostrzeżenie: Zmiana MID w osobnym podzbiorze TRF nie jest realizowana, plik %s.\n== zmiana nie "
        "wyknona.\n\n",
        file->name);
    ++g_warning_count;
  }
}

}  // namespace

uint32_t match_ids(const InputFile *file, uint32_t family_id, uint32_t product_id) {
  // With no filter every part matches. A separate file is judged by its own IDs alone, and only a
  // container is searched map by map and record by record.
  if (family_id == ANY_ID && product_id == ANY_ID) return MATCH_ALL;
  if (file->kind != MapKind::none)
    return id_matches(family_id, file->family_id) && id_matches(product_id, file->product_id) ? MATCH_DATA : 0;
  return match_maps(file, family_id, product_id) | match_mps(file, family_id, product_id);
}

int edit_header(InputFile *file, bool refresh_date, const Version &version, const EditRunState *run) {
  // The edit works on a copy of the first 0x40 bytes, so file->header keeps its old bytes until
  // the write is known to be complete.
  uint8_t changed[0x40];
  memcpy(changed, file->header, sizeof changed);
  bool header_changed = false;
  if (refresh_date) {
    put_run_timestamp(changed + 0x39);
    changed[0x0A] = g_run_time.month;
    // For example, 2024 is stored as 124; 2156 would give 256, which does not fit a byte, so 255
    // is used from then on.
    changed[0x0B] = g_run_time.year >= 2156 ? 255 : (uint8_t)(g_run_time.year - 1900);
    header_changed = true;
  }
  if ((version.presence & VERSION_MAJOR_MINOR) != 0) {
    changed[0x08] = version.major;
    changed[0x09] = version.minor;
  }
  if ((version.presence & VERSION_MAPSOURCE_FLAG) != 0) changed[0x0E] = version.mapsource_flag;
  // A version request equal to the bytes already there causes no write unless the date is
  // refreshed.
  for (uint32_t at : {0x08u, 0x09u, 0x0Eu})
    if (changed[at] != file->header[at]) header_changed = true;
  if (!header_changed) return 1;

  Checksum checksum = load_checksum(file);
  // The checksum is moved by the difference between the old and new bytes 0x08 to 0x3F and then
  // stored in byte 0x0F.
  move_checksum(&checksum, file, file->header + 0x08, changed + 0x08, 0x40 - 0x08);
  changed[0x0F] = checksum_value(checksum, file);
  // The dates first and the checksum byte last, each run of changed bytes once.
  if (!open_for_update(file, run)) return 0;
  // Bytes 0x08 to 0x0F (version, month, year, MapSource flag, checksum) form one 8-byte run.
  // Without a date refresh, the 7 date bytes at 0x39 are not written.
  bool complete =
      (!refresh_date || write_at(file, changed + 0x39, 0x39, 7)) && write_at(file, changed + 0x08, 0x08, 8);
  bool written = finish_update(file, complete, run);
  if (!written) return 0;
  memcpy(file->header + 0x08, changed + 0x08, 8);
  memcpy(file->header + 0x39, changed + 0x39, 7);

  if (refresh_date) say("Refresh header date, file %s.\n", "Aktualizacja datay nagłówka, plik %s.\n", file->name);
  if (version.presence != 0)
    say("Header map version %u.%02u, Ms %u, file %s.\n", "Wersja mapy w nagłówku %u.%02u, Ms %u, plik %s.\n",
        file->header[0x08], file->header[0x09], file->header[0x0E], file->name);
  return 1;
}

// Runs every requested edit on one file; 0 when any edit failed to open,
// read or write the file (the other edits still ran).
static int write_changes_to_file(InputFile *file, InputFile *head, const EditSettings &settings,
                                 EditRunState *run) {
  // A file named again is skipped, and this counts as success.
  if (named_before(file, head)) {
    say("\n== Warning: file %s given more than once, changed once.\n\n",
        "\n== Ostrzeżenie: plik %s podany więcej niż raz, zmieniony raz.\n\n", file->name);
    ++g_warning_count;
    return 1;
  }
  uint32_t mask = match_ids(file, filter_family_id(settings), filter_product_id(settings));
  if (mask == 0) {
    say("Write, FID mismatch, map skiped %s.\n", "Wpis, niezgodny FID, pominięta mapa %s.\n", file->name);
    return 1;
  }
  bool container = file->kind == MapKind::none;
  if (settings.verbose) {
    if (container)
      say("Write: map file %s.\n", "Wpis: plik mapy %s.\n", file->name);
    else
      say("Write: data file %s.\n", "Wpis: plik danych %s.\n", file->name);
  }
  bool priority_or_transparency =
      settings.priority != PRIORITY_NOT_GIVEN || settings.transparency != Transparency::unchanged;

  int result = 1;
  if (container) {
    // Map edits need a TRE or MPS match, not only a data header. The TYP correction needs
    // MATCH_DATA, and a new-ID request runs whatever the mask. With no filter the mask is
    // MATCH_ALL, so all of them apply.
    bool map_edits = (mask & (MATCH_TRE | MATCH_MPS_L | MATCH_MPS_P | MATCH_MPS_F)) != 0 &&
                     (settings.refresh_header_date || settings.version.presence != 0 ||
                      settings.mapset_name != nullptr || priority_or_transparency ||
                      settings.map_id_mode != MapIdChange::unchanged || settings.label_case != LabelCase::unchanged);
    bool typ_edit = (mask & MATCH_DATA) != 0 && settings.typ_correction != 0;
    bool id_edit = settings.new_ids_given != IdsGiven::none;
    // With nothing to do, the file is never opened and the result is 1.
    if (!map_edits && !typ_edit && !id_edit) return 1;
    // The file stays open and locked through all its edits; one that cannot
    // be opened for writing reports no change at all.
    if (!hold_update(file, run)) return 0;
    // Each edit reaches the disk as a whole or not at all. After a failed one
    // the picture in memory may be ahead of the file, so the rest are left.
    if (map_edits) {
      if (result && (settings.refresh_header_date || settings.version.presence != 0))
        result = edit_header(file, settings.refresh_header_date, settings.version, run);
      // The name goes into the MPS and the header as one change.
      if (result && settings.mapset_name != nullptr) {
        join_edits(run);
        // The header write is tried only after the MPS write succeeded, because of the &&.
        result = write_mapset_name_mps(file, settings.mapset_name, run) &&
                 write_mapset_name_header(file, settings.mapset_name, run);
        result = finish_joined_edits(file, result, run);
      }
      if (result && priority_or_transparency) result = set_priority_transparency(file, settings, run);
      if (result && settings.map_id_mode != MapIdChange::unchanged) result = change_map_ids(file, settings, run);
      if (result && settings.label_case != LabelCase::unchanged) result = change_label_case(file, settings, run);
    }
    if (result && typ_edit) result = run_typ_correction(file, settings, run);
    if (result && id_edit) result = change_family_ids(file, settings, run);
    // A failed release makes the result 0 even when every edit succeeded.
    if (!release_update(file, run)) result = 0;
    return result;
  }
  // Here &= lets every edit run after a failed one, unlike the container path. The TYP replacement
  // applies only when the file is itself a TYP.
  if (settings.replace_typ && file->kind == MapKind::typ) result &= run_typ_replacement(file, head, settings, run);
  if (settings.typ_correction != 0) result &= run_typ_correction(file, settings, run);
  if (settings.new_ids_given != IdsGiven::none) result &= change_family_ids(file, settings, run);
  if (priority_or_transparency && is_tre_or_gmp_file(file))
    result &= set_priority_transparency_file(file, settings, run);
  // A map ID change on a separate file only warns and writes nothing.
  if (settings.map_id_mode != MapIdChange::unchanged) warn_map_id_unsupported(file);
  return result;
}

int edit_command(InputFile *head, const EditSettings &settings) {
  EditRunState run;
  // Consecutive map IDs start from the settings' value, and change_map_ids advances this across
  // all files of the run.
  run.next_map_id = settings.new_map_id;
  // Every file is still processed after a failed edit.
  bool all_written = true;
  for (InputFile *file = head; file != nullptr; file = file->next)
    if (file->status == InputStatus::locked || !write_changes_to_file(file, head, settings, &run)) all_written = false;
  return all_written ? 1 : 0;
}
