#include "app/driver.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "app/options.h"
#include "app/settings.h"
#include "app/usage.h"
#include "bundle/bundle.h"
#include "check/check.h"
#include "check/coverage.h"
#include "write/join.h"
#include "edit/write_changes.h"
#include "img/bundle_input.h"
#include "img/dates.h"
#include "img/input.h"
#include "img/family.h"
#include "img/input_summary.h"
#include "info/listing.h"
#include "io/files.h"
#include "io/input_file.h"
#include "io/bytes.h"
#include "mapsource/mapset.h"
#include "mapsource/mapset_command.h"
#include "msg/codepage.h"
#include "msg/console_output.h"
#include "msg/message.h"
#include "msg/typed_text.h"
#include "platform/platform.h"
#include "split/split_maps.h"

// The inputs live for the whole run; held here so they stay reachable.
static InputFile *g_inputs = nullptr;

// Any of the options that change a file under -w; -f alone only filters.
static bool has_change_option(const Options &o) {
  return o.refresh_header_date || o.priority != PRIORITY_NOT_GIVEN || o.transparency != Transparency::unchanged || o.map_id_mode != MapIdChange::unchanged ||
         o.mapset_name != nullptr || o.typ_correction != 0 || o.label_case != LabelCase::unchanged || o.version.presence != 0 ||
         o.replace_typ || o.new_ids_given != IdsGiven::none;
}

// A bundle's Info.xml and TDB repeat the IDs and the name of its maps, and
// an edit of the map files would leave them behind: such an edit is
// refused for a bundle before anything is written.
static bool bundle_allows_changes(InputFile *head, const Options &o) {
  if (o.map_id_mode == MapIdChange::unchanged && o.new_ids_given == IdsGiven::none && o.typ_correction == 0 && o.mapset_name == nullptr) return true;
  for (InputFile *file = head; file != nullptr; file = file->next)
    if (file->bundle != nullptr) {
      say("Bundle %s keeps its IDs and name in Info.xml and the TDB: change the maps, then write the bundle again (-S -B).\n",
          "Pakiet %s przechowuje numery i nazwę w Info.xml i TDB: zmień mapy, a potem zapisz pakiet ponownie (-S -B).\n",
          file->bundle);
      return false;
    }
  return true;
}

// The characters of the header's mapset name field.
constexpr size_t MAPSET_NAME_FIELD = 50;

// A join without -m of a bundle takes the bundle's own name (its Info.xml's,
// carried by the product record of its first file), as a join of a
// container with the name would.
static void take_bundle_name(InputFile *head, Options &o, std::string *mapset_name) {
  if (!o.join || o.mapset_name != nullptr) return;
  for (InputFile *file = head; file != nullptr; file = file->next) {
    if (file->bundle == nullptr || file->mps_records == nullptr) continue;
    for (uint32_t r = 0; r < file->mps_record_count; ++r) {
      const MpsRecord &record = file->mps_records[r];
      if (record.type != 'F' || record.length <= 8) continue;
      long length = text_length_or_none(record.record, 7, record.length);
      if (length <= 0) continue;
      mapset_name->assign((const char *)record.record + 7, (size_t)length);
      o.mapset_name = mapset_name->c_str();
      return;
    }
  }
}

// -m as the files hold it: in the maps' code page (the one -S chooses for
// the set) and no longer than the header's field, so that the header, the
// MPS, the TDB and a bundle's Info.xml all carry the same name. The text
// is kept in `mapset_name`, which o.mapset_name then points into.
static bool prepare_mapset_name(InputFile *head, Options &o, std::string *mapset_name) {
  take_bundle_name(head, o, mapset_name);
  if (o.mapset_name == nullptr) return true;
  // Already in the maps' code page.
  if (o.mapset_name == mapset_name->c_str()) return true;
  unsigned code_page = mapset_code_page(head, o.mapset_code_page);
  if (!typed_text_in_code_page(o.mapset_name, code_page, "-m", &(*mapset_name))) return false;
  if ((*mapset_name).size() > MAPSET_NAME_FIELD) {
    // The field counts bytes; in maps whose labels are UTF-8 a character is not split.
    bool utf8 = code_page == 65001;
    size_t characters = 0;
    for (char c : (*mapset_name))
      if (!utf8 || ((uint8_t)c & 0xC0) != 0x80) ++characters;
    size_t cut = MAPSET_NAME_FIELD;
    while (utf8 && cut > 0 && ((uint8_t)(*mapset_name)[cut] & 0xC0) == 0x80) --cut;
    ++g_warning_count;
    say("== Warning: Mapset name of %zu characters, the field holds %zu: the rest is cut.\n",
        "== Ostrzeżenie: nazwa mapsetu ma %zu znaków, pole mieści %zu: reszta obcięta.\n", characters,
        MAPSET_NAME_FIELD);
    (*mapset_name).resize(cut);
  }
  o.mapset_name = mapset_name->c_str();
  return true;
}

// Maps that name no Family ID make a set without one, and the TYP, index
// or TRF files of a family among the inputs then apply to no map on the
// unit: said once, with the -f that ties them together.
static void warn_of_set_without_family(InputFile *head, const Options &o) {
  if (o.product_ids_given != IdsGiven::none || !(o.join || o.split_kind == SplitKind::mapsource)) return;
  uint32_t maps = 0;
  std::vector<uint32_t> data_families;
  auto add = [&](uint32_t family) {
    if (family != 0 && std::find(data_families.begin(), data_families.end(), family) == data_families.end())
      data_families.push_back(family);
  };
  for (InputFile *file = head; file != nullptr; file = file->next) {
    InputSummary input = summarise_input(file);
    if (!input.map_family_ids.empty()) return;
    maps += input.map_count;
    if (input.separate)
      for (uint32_t family : input.family_ids) add(family);
    for (const TypSeen &typ : input.typs) add(typ.family_id);
  }
  if (maps == 0 || data_families.empty()) return;
  std::string families;
  for (uint32_t family : data_families) families += (families.empty() ? "" : ", ") + std::to_string(family);
  ++g_warning_count;
  say("== Warning: The maps have no Family ID, and the TYP, index or TRF files of Family ID %s apply to no map "
      "of the set: give it with -f %u.\n",
      "== Ostrzeżenie: mapy nie mają numeru Family, a pliki TYP, indeksu lub TRF numeru Family %s nie dotyczą "
      "żadnej mapy zestawu: podaj go opcją -f %u.\n",
      families.c_str(), data_families.front());
}

// A search index made for the other kind of reader would be copied and then
// misread: a device reads one index for the whole container, MapSource one
// per map. Left out with a warning, as a join into volumes leaves one out.
static void leave_out_foreign_indexes(InputFile *head, const Options &o) {
  if (!o.join && o.split_kind != SplitKind::mapsource) return;
  IndexFormat unwanted = o.join ? IndexFormat::pc : IndexFormat::device;
  for (InputFile *file = head; file != nullptr; file = file->next) {
    // A bundle's index folder: its MDR file and the files beside it.
    if (file->bundle_map != nullptr && file->kind != MapKind::none && file->separate.type == SubfileType::mdr &&
        mdr_format(file, &file->separate) == unwanted) {
      ++g_warning_count;
      say(o.join ? "== Warning: Search index %s is made for MapSource, not for a device: left out.\n"
                 : "== Warning: Search index %s is made for a device, not for MapSource: left out.\n",
          o.join ? "== Ostrzeżenie: indeks wyszukiwania %s jest dla MapSource, nie dla urządzenia: pominięty.\n"
                 : "== Ostrzeżenie: indeks wyszukiwania %s jest dla urządzenia, nie dla MapSource: pominięty.\n",
          file->bundle_map);
      for (InputFile *other = head; other != nullptr; other = other->next)
        if (other->bundle_map != nullptr && strcmp(other->bundle_map, file->bundle_map) == 0) other->skip = 1;
    }
    for (uint32_t m = 0; m < file->map_count; ++m) {
      MapRecord *map = &file->maps[m];
      if (map->kind != MapKind::idx || index_format(file, map) != unwanted) continue;
      ++g_warning_count;
      if (o.join) {
        map->skip = 1;
        say("== Warning: Search index %.8s in %s is made for MapSource, not for a device: left out.\n",
            "== Ostrzeżenie: indeks wyszukiwania %.8s w %s jest dla MapSource, nie dla urządzenia: pominięty.\n",
            map->name, file->name);
      } else {
        map->out_of_area = 1;
        say("== Warning: Search index %.8s in %s is made for a device, not for MapSource: left out.\n",
            "== Ostrzeżenie: indeks wyszukiwania %.8s w %s jest dla urządzenia, nie dla MapSource: pominięty.\n",
            map->name, file->name);
      }
    }
  }
}

// -K: a damaged input is one of the problems it reports, not the end of the
// run; only a file that cannot be opened at all stops it.
static int run_check(InputFile *head, const Options &o) {
  if (o.output_name != nullptr && o.output_name[0] != 0 && !write_coverage(head, o.output_name))
    return EXIT_COMMAND_FAILED;
  return check_inputs(head, o.map_limit) == 0 ? EXIT_OK : EXIT_CHECK_PROBLEMS;
}

static int run_command(InputFile *head, const Options &o) {
  if (o.join) {
    if (o.output_name == nullptr || o.output_name[0] == 0) {
      say_line("Output file name missing.", "Brak nazwy pliku wyjsciowego.");
      return EXIT_MISSING;
    }
    if (!join_command(head, join_settings(o))) return EXIT_COMMAND_FAILED;
  } else if (o.write_changes) {
    if (!has_change_option(o)) {
      say_line("No changes for option -w.", "Brak zmian dla opcji -w.");
      return EXIT_MISSING;
    }
    if (!bundle_allows_changes(head, o)) return EXIT_COMMAND_FAILED;
    // Every file is still processed after a failed edit; the run then ends with 4.
    if (!edit_command(head, edit_settings(o))) return EXIT_COMMAND_FAILED;
  } else if (o.split_kind == SplitKind::mapsource) {
    MapsetSettings settings = mapset_settings(o);
    if (!(o.bundle ? bundle_command(head, settings) : mapset_command(head, settings))) return EXIT_COMMAND_FAILED;
  } else if (o.split_kind != SplitKind::none) {
    if (!split_command(head, split_settings(o))) return EXIT_COMMAND_FAILED;
  }
  return EXIT_OK;
}

// Whether the run only reads its inputs: a listing, or a check without a picture.
static bool only_reads(const Options &o) {
  if (o.check) return o.output_name == nullptr || o.output_name[0] == 0;
  return !o.join && o.split_kind == SplitKind::none && !o.write_changes;
}

// The console is an output too: when what was printed could not all be
// written (a pipe closed early), the run does not end as a success.
static int console_result(int result, const Options &o) {
  errno = 0;
  if (fflush(stdout) == 0 && !ferror(stdout)) return result;
  int error = errno;
  // The stream dropped what it could not write; one more byte tells why.
  if (error == 0 && !write_standard_output("\n", 1)) error = errno;
  // `tfg -i x.img | head`: the reader has what it wanted, and a run that
  // changed nothing has nothing more to say.
  if (error == EPIPE && only_reads(o)) return result == EXIT_OK ? EXIT_COMMAND_FAILED : result;
  say_error("Write error, file %s.\n", "Błąd zapisu pliku %s.\n", "<standard output>");
  report_system_error("<standard output>", error);
  return result == EXIT_OK ? EXIT_COMMAND_FAILED : result;
}

static int run_tool_once(int argc, char **argv, Options &o, std::string *mapset_name);

int run_tool(int argc, char **argv) {
  install_signal_handlers();
  Options options;
  std::string mapset_name;
  int result = run_tool_once(argc, argv, options, &mapset_name);
  result = console_result(result, options);
  // Files dropped on tfg.exe in Explorer: its window closes with the
  // program, so it stays until the output has been read. Without arguments
  // the usage has asked for its key already.
  if (argc >= 2 && console_window() == ConsoleWindow::own)
    wait_for_enter(pick("Press Enter to close this window.", "Naciśnij Enter, aby zamknąć to okno."));
  return result;
}

static int run_tool_once(int argc, char **argv, Options &o, std::string *mapset_name) {
  print_out("tfg v0.6.0.2956\n\n");
  take_run_timestamp();
  choose_language();
  set_code_page(g_english ? 1252 : 1250);
  reset_options(&o);

  int parsed = parse_command_line(argc, argv, &o, &g_inputs);
  InputFile *head = g_inputs;
  if (parsed != 0) return parsed < 0 ? EXIT_OK : parsed;

  if (head == nullptr) {
    print_usage(0);
    say_line("Input files missing.", "Brak plikow wejsciowych.");
    return EXIT_MISSING;
  }
  // A bundle folder stands for the files it holds; any other folder is
  // refused as an unreadable input.
  for (InputFile *file = head; file != nullptr; file = file->next)
    if (is_folder_input(file) && !expand_bundle(file)) return EXIT_UNREADABLE_INPUT;
  // A file that another process holds is skipped by a listing, a check or an
  // edit; a join or split without one of its inputs is not made at all.
  bool has_command = o.join || o.split_kind != SplitKind::none || o.write_changes || o.check;
  ReadSettings reading = read_settings(o);
  bool skipped = false;
  // A join or a split reads each input's FAT again as it copies from it,
  // rather than hold the FAT of every input at once.
  bool fat_on_demand = o.join || o.split_kind != SplitKind::none;
  for (InputFile *file = head; file != nullptr; file = file->next) {
    if (fat_on_demand) hold_header_area_on_demand(file);
    if (analyse_input(file, reading)) continue;
    if (file->status == InputStatus::locked) {
      skipped = true;
      continue;
    }
    bool unopened = file->status == InputStatus::open_failed || file->status == InputStatus::seek_failed;
    if (!o.check || unopened) return EXIT_UNREADABLE_INPUT;
  }
  if (skipped && (o.join || o.split_kind != SplitKind::none)) return EXIT_COMMAND_FAILED;
  if (!protect_inputs(head)) return EXIT_COMMAND_FAILED;

  if (o.information) list_command(head, list_settings(o));

  if (!has_command && !o.information) {
    say_line("Nothing to do, use command -j, -s, -S, -g, -G, -w.",
             "Nie ma nic do zrobienia, użyj komendy -j, -s, -S, -g, G, -w.");
    return EXIT_OK;
  }
  if (!o.check && !prepare_mapset_name(head, o, mapset_name)) return EXIT_COMMAND_LINE;
  warn_of_set_without_family(head, o);
  leave_out_foreign_indexes(head, o);
  int result = o.check ? run_check(head, o) : run_command(head, o);
  if (result != EXIT_OK) return result;
  if (skipped) return EXIT_COMMAND_FAILED;

  if (g_warning_count != 0) {
    print_out("\n");
    say_line("There were warnings, result can be faulty.", "Wystąpiły ostrzeżenia, wynik może być niepoprawny.");
  }
  return EXIT_OK;
}
