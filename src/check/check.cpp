/*
 * Runs the check: it summarises every input once, prints one line per input, then adds up problems
 * from the per-file checks, the cross-input clashes of Family ID and map ID, TYP files with no
 * matching maps and the map limit. Each problem prints its own line through say(), and the total
 * decides the closing verdict line and is returned. The helpers in the anonymous namespace only
 * print and count; none changes the inputs.
 */
#include "check/check.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "img/container.h"
#include "img/headers.h"
#include "img/input_summary.h"
#include "io/bytes.h"
#include "io/files.h"
#include "io/input_file.h"
#include "msg/console_output.h"
#include "msg/console_text.h"
#include "msg/message.h"

namespace {

// Longest list of IDs a problem line spells out.
constexpr size_t kListedIds = 10;

double degrees(int32_t units) { return units * (360.0 / 16777216.0); }

// Answers "-" for an empty list; otherwise at most kListedIds numbers joined by commas, so twelve
// IDs print the first ten followed by ",...".
std::string number_list(const std::vector<uint32_t> &numbers) {
  if (numbers.empty()) return "-";
  std::string text;
  for (size_t i = 0; i < numbers.size(); ++i) {
    if (i == kListedIds) {
      text += ",...";
      break;
    }
    if (i != 0) text += ",";
    text += std::to_string(numbers[i]);
  }
  return text;
}

void print_input_line(const InputSummary &input) {
  say("File %s: FID %s, PID %s, mapset %s, maps %u, size %llu\n",
      "Plik %s: FID %s, PID %s, mapset %s, mapy %u, rozmiar %llu\n", input.name.c_str(),
      number_list(input.family_ids).c_str(), number_list(input.product_ids).c_str(),
      input.mapset.empty() ? "-" : input.mapset.c_str(), input.map_count,
      (unsigned long long)input.size);
}

// The status is named first; a file whose status is read but that still has a structural fault
// falls through to the FAT, and then to the subfile headers as the remaining cause.
const char *status_reason(const InputFile *file) {
  switch (file->status) {
    case InputStatus::header_rejected: return pick("header rejected", "odrzucony nagłówek");
    case InputStatus::fat_failed: return pick("FAT unreadable", "nieczytelny FAT");
    case InputStatus::maps_failed: return pick("maps not grouped", "mapy nierozpoznane");
    case InputStatus::mps_unreadable: return pick("MPS unreadable", "nieczytelne MPS");
    case InputStatus::mps_unindexed: return pick("MPS not matching the maps", "MPS niezgodne z mapami");
    default: break;
  }
  if (file->fat_problems != 0) return pick("FAT lists blocks that are missing or foreign", "FAT wskazuje brakujące lub obce bloki");
  return pick("subfile headers damaged", "uszkodzone nagłówki podzbiorów");
}

// Any status other than read counts as a fault, as do FAT problems or bad data on the container or
// on any one of its subfiles.
bool has_structural_fault(const InputFile *file) {
  if (file->status != InputStatus::read || file->fat_problems != 0 || file->bad_data != 0) return true;
  for (uint32_t i = 0; i < file->subfile_count; ++i)
    if (file->subfiles[i].fat_problems != 0 || file->subfiles[i].bad_data != 0) return true;
  return false;
}

// Where the last byte of any subfile lies: a download cut short inside its
// last block is not seen by the FAT walk, which checks whole blocks.
uint64_t bytes_needed(const InputFile *file) {
  uint64_t needed = 0;
  uint32_t b = file->block_size;
  // A zero block size or an unread file answers 0, which can never exceed the file size, so the
  // cut-short check stays silent for those files.
  if (b == 0 || file->status != InputStatus::read) return 0;
  for (uint32_t i = 0; i < file->subfile_count; ++i) {
    const Subfile &subfile = file->subfiles[i];
    if (subfile.size == 0 || subfile.fat_problems != 0) continue;
    uint32_t block;
    // The last byte's block within the subfile is (size - 1) / b; block_of maps it to the
    // container's block number, and a subfile whose block cannot be resolved is left out.
    if (!block_of(file, subfile.first_slot, (subfile.size - 1) / b, &block)) continue;
    // With b = 512 and size 1000 the last byte is 999, in relative block 1 at offset 487; if that
    // maps to block 7, the file must hold 7 * 512 + 488 = 4072 bytes.
    needed = std::max<uint64_t>(needed, (uint64_t)block * b + (subfile.size - 1) % b + 1);
  }
  return needed;
}

// Two containers that bring one Family ID for mapsets that differ by name
// or by their TYP of that family.
uint32_t report_family_clashes(const std::vector<InputSummary> &inputs) {
  // Separate data files are left out on both sides, so only containers can clash; the sort and
  // unique leave each Family ID once.
  std::vector<uint32_t> families;
  for (const InputSummary &input : inputs)
    if (!input.separate) families.insert(families.end(), input.family_ids.begin(), input.family_ids.end());
  std::sort(families.begin(), families.end());
  families.erase(std::unique(families.begin(), families.end()), families.end());
  uint32_t problems = 0;
  for (uint32_t family_id : families) {
    for (size_t j = 0; j < inputs.size(); ++j) {
      const InputSummary &later = inputs[j];
      if (later.separate || !holds_family(later, family_id)) continue;
      // Each later input is compared with the earlier ones in input order, and only the first
      // differing earlier input is reported, so a pair is never named twice.
      for (size_t i = 0; i < j; ++i) {
        const InputSummary &earlier = inputs[i];
        if (earlier.separate || !holds_family(earlier, family_id)) continue;
        bool by_typ;
        // by_typ chooses the wording: mapsets that differ only by their TYP of this family get the
        // TYP message.
        if (!mapsets_differ(earlier, later, family_id, &by_typ)) continue;
        if (!by_typ)
          say("Problem: Family ID %u in %s and %s, different mapsets (%s, %s).\n",
              "Problem: numer Family %u w %s i %s, różne mapsety (%s, %s).\n", family_id, earlier.name.c_str(),
              later.name.c_str(), earlier.mapset.c_str(), later.mapset.c_str());
        else
          say("Problem: Family ID %u in %s and %s, different TYP files.\n",
              "Problem: numer Family %u w %s i %s, różne pliki TYP.\n", family_id, earlier.name.c_str(),
              later.name.c_str());
        ++problems;
        break;  // one line for each later input
      }
    }
  }
  return problems;
}

// One map ID as it stands in one input, identified by that input's index into inputs.
struct MapIdHolder {
  uint32_t map_id;
  uint32_t input;
};

uint32_t report_map_id_clashes(const std::vector<InputSummary> &inputs) {
  std::vector<MapIdHolder> holders;
  for (uint32_t i = 0; i < inputs.size(); ++i)
    for (uint32_t id : inputs[i].map_ids) holders.push_back(MapIdHolder{id, i});
  // The stable sort keeps each run of equal IDs in input order, which lets the first and last
  // holder show whether one input holds them all, and lets adjacent duplicates be skipped when
  // names are listed.
  std::stable_sort(holders.begin(), holders.end(),
                   [](const MapIdHolder &a, const MapIdHolder &b) { return a.map_id < b.map_id; });
  uint32_t problems = 0;
  for (size_t start = 0; start < holders.size();) {
    size_t end = start + 1;
    while (end < holders.size() && holders[end].map_id == holders[start].map_id) ++end;
    if (end - start > 1) {
      uint32_t id = holders[start].map_id;
      bool one_input = holders[end - 1].input == holders[start].input;
      if (one_input) {
        say("Problem: map ID %u (%X) %u times in %s.\n", "Problem: numer ID mapy %u (%X) %u razy w %s.\n", id, id,
            (unsigned)(end - start), inputs[holders[start].input].name.c_str());
      } else {
        std::string names;
        for (size_t k = start; k < end; ++k) {
          // Equal inputs lie next to each other in a run, so this skips repeats. ID 5 held twice
          // by input 0 and once by input 2 prints both names once, on one line.
          if (k > start && holders[k].input == holders[k - 1].input) continue;
          if (!names.empty()) names += ", ";
          names += inputs[holders[k].input].name;
        }
        say("Problem: map ID %u (%X) in %s.\n", "Problem: numer ID mapy %u (%X) w %s.\n", id, id, names.c_str());
      }
      ++problems;
    }
    start = end;
  }
  return problems;
}

// Each test below adds at most one problem, except repeated maps and impossible bounds, which add
// one per map.
uint32_t report_file_problems(const InputSummary &input) {
  uint32_t problems = 0;
  const InputFile *file = input.file;
  if (file->file_size >= kFat32FileLimit) {
    say("Problem: %s has %llu bytes, 4 GiB or more: a FAT32 card cannot hold it.\n",
        "Problem: %s ma %llu bajtów, 4 GiB lub więcej: karta FAT32 go nie zmieści.\n", file->name,
        (unsigned long long)file->file_size);
    ++problems;
  }
  if (has_structural_fault(file)) {
    say("Problem: %s is damaged: %s.\n", "Problem: %s jest uszkodzony: %s.\n", file->name, status_reason(file));
    ++problems;
  }
  uint64_t needed = bytes_needed(file);
  if (needed > file->file_size) {
    say("Problem: %s is cut short: %llu bytes, its subfiles need %llu.\n",
        "Problem: %s jest ucięty: %llu bajtów, jego podzbiory wymagają %llu.\n", file->name,
        (unsigned long long)file->file_size, (unsigned long long)needed);
    ++problems;
  }
  for (const RepeatedMap &map : repeated_maps(file)) {
    say("Problem: map %s %u times in %s.\n", "Problem: mapa %s %u razy w %s.\n",
        console_text(map.name, 8).c_str(), map.copies, file->name);
    ++problems;
  }
  for (const TileSeen &tile : input.tiles) {
    // Tiles without bounds are not judged; only bounds that bounds_possible rejects are printed,
    // in degrees.
    if (!tile.has_bounds || bounds_possible(tile.bounds)) continue;
    const MapBounds &b = tile.bounds;
    say("Problem: map ID %u (%X) in %s has impossible bounds: N %.5f, S %.5f, W %.5f, E %.5f.\n",
        "Problem: numer ID mapy %u (%X) w %s ma niemożliwe granice: N %.5f, S %.5f, W %.5f, E %.5f.\n",
        tile.map_id, tile.map_id, file->name, degrees(b.north), degrees(b.south), degrees(b.west),
        degrees(b.east));
    ++problems;
  }
  if (!input.maps_without_family.empty()) {
    say("Problem: maps without a Family ID in %s (%u): %s.\n", "Problem: mapy bez numeru Family w %s (%u): %s.\n",
        file->name, (unsigned)input.maps_without_family.size(), number_list(input.maps_without_family).c_str());
    ++problems;
  }
  return problems;
}

// A TYP styles the maps of its own family only.
uint32_t report_lone_typs(const std::vector<InputSummary> &inputs) {
  // Map families are gathered from all inputs, separate data files included, so a TYP in one file
  // is satisfied by maps of its family in any other.
  std::vector<uint32_t> map_families;
  for (const InputSummary &input : inputs)
    map_families.insert(map_families.end(), input.map_family_ids.begin(), input.map_family_ids.end());
  uint32_t problems = 0;
  for (const InputSummary &input : inputs)
    for (const TypSeen &typ : input.typs) {
      if (std::find(map_families.begin(), map_families.end(), typ.family_id) != map_families.end()) continue;
      say("Problem: TYP of Family ID %u in %s matches no map.\n", "Problem: TYP numeru Family %u w %s nie pasuje do żadnej mapy.\n",
          typ.family_id, input.name.c_str());
      ++problems;
    }
  return problems;
}

}  // namespace

uint32_t check_inputs(InputFile *head, uint32_t map_limit) {
  // The summaries hold the file pointer, so head must stay alive until the check returns.
  std::vector<InputSummary> inputs = summarise_inputs(head);

  print_out("\n");
  for (const InputSummary &input : inputs) print_input_line(input);
  print_out("\n");

  uint32_t problems = 0;
  for (const InputSummary &input : inputs) problems += report_file_problems(input);
  problems += report_family_clashes(inputs);
  problems += report_map_id_clashes(inputs);
  problems += report_lone_typs(inputs);

  uint64_t maps = 0;
  // The sum is kept in 64 bits so that many large 32-bit map counts cannot wrap.
  for (const InputSummary &input : inputs) maps += input.map_count;
  // A map_limit of 0 turns this test off; the count must exceed the limit, so exactly map_limit
  // maps pass.
  if (map_limit != 0 && maps > map_limit) {
    say("Problem: %llu maps, more than the %u a unit of this class loads.\n",
        "Problem: %llu map, więcej niż %u, które wczytuje urządzenie tej klasy.\n", (unsigned long long)maps,
        map_limit);
    ++problems;
  }

  // The Polish form is a label with the count after it ("plików 1") and
  // stays as it is.
  bool one_file = inputs.size() == 1;
  // Only the English text chooses between singular and plural by the file count.
  if (problems == 0)
    say(one_file ? "Check: no problems, %u file, %llu maps.\n" : "Check: no problems, %u files, %llu maps.\n",
        "Sprawdzenie: brak problemów, plików %u, map %llu.\n", (unsigned)inputs.size(), (unsigned long long)maps);
  else
    say(one_file ? "Check: %u problems, %u file, %llu maps.\n" : "Check: %u problems, %u files, %llu maps.\n",
        "Sprawdzenie: problemów %u, plików %u, map %llu.\n", problems, (unsigned)inputs.size(),
        (unsigned long long)maps);
  // The returned count is the sum of every problem line printed above.
  return problems;
}
