/*
 * Guards the -S output before anything is written: the output folder must not lie inside an input
 * bundle, and no output name may point to an input file. Inputs are identified by device and file
 * ID, sorted once, so each predicted output is checked by binary search. Folders are compared as
 * paths from canonical_path, which also copes with paths that do not exist yet. The predicted
 * names follow the split's own naming for each container, plus the mapset files.
 */
#include "mapsource/output_guard.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "io/files.h"
#include "mapsource/mapset.h"
#include "mapsource/preview_map.h"
#include "msg/message.h"
#include "platform/platform.h"
#include "split/split_maps.h"
#include "write/builder.h"

void take_input_identities(const InputFile *head, InputIdentities *identities) {
  identities->sorted.clear();
  for (const InputFile *file = head; file != nullptr; file = file->next) {
    EntryStatus status;
    // An input whose status cannot be read gets no identity and so can never match an output.
    if (path_status(file->name, true, &status)) identities->sorted.push_back({status.device, status.file_id});
  }
  // The list is sorted so that refuse_outputs_that_are_inputs can use binary_search.
  std::sort(identities->sorted.begin(), identities->sorted.end());
}

std::string canonical_path(const std::string &path) {
  std::string absolute = path;
  if (!is_absolute_path(absolute)) absolute = working_folder() + "/" + absolute;
  std::string resolved;
  // Resolution succeeds only for existing paths. Otherwise the parent is made canonical
  // recursively and the last part is appended. For example, with /out present, /out/new/ loses its
  // trailing separator, /out resolves, and new is appended to it.
  if (resolve_path(absolute.c_str(), &resolved)) return resolved;
  // The part that does not exist yet: resolved above, appended as written.
  while (absolute.size() > 1 && base_name_start(absolute) == absolute.size()) absolute.pop_back();
  std::string parent = folder_of_path(absolute);
  std::string last = absolute.substr(base_name_start(absolute));
  // The recursion stops at the root, at a bare name, or when nothing is left to split.
  if (parent == absolute || parent == "." || last == absolute) return absolute;
  std::string above = canonical_path(parent);
  if (last.empty() || last == ".") return above;
  if (last == "..") return folder_of_path(above);
  // A resolved root already ends in a separator, so none is added.
  return base_name_start(above) == above.size() ? above + last : above + "/" + last;
}

bool at_or_below(const std::string &path, const std::string &folder) {
  // /a/bc matches /a/b over its first characters but is not below it, because the next character
  // is not a separator. Apart from separators, the comparison is case-sensitive.
  if (path.size() < folder.size()) return false;
  // Resolved paths use '\\' on Windows, paths joined here '/': both separate alike.
  for (size_t i = 0; i < folder.size(); ++i)
    if (path[i] != folder[i] && !(is_path_separator(path[i]) && is_path_separator(folder[i]))) return false;
  if (path.size() == folder.size()) return true;
  // A root ("/") ends in its separator; any other folder is followed by one.
  if (base_name_start(folder) == folder.size()) return true;
  return is_path_separator(path[folder.size()]);
}

std::vector<std::string> input_bundle_folders(const InputFile *head) {
  std::vector<std::string> folders;
  for (const InputFile *file = head; file != nullptr; file = file->next) {
    if (file->bundle == nullptr) continue;
    std::string gmap = canonical_path(file->bundle);
    std::string parent = folder_of_path(gmap);
    // A .gmapi folder is only the wrapper of its .gmap: the bundle is both.
    if (parent.size() > 6 && same_text_ignoring_case(parent.c_str() + parent.size() - 6, ".gmapi")) gmap = parent;
    if (std::find(folders.begin(), folders.end(), gmap) == folders.end()) folders.push_back(gmap);
  }
  return folders;
}

int refuse_folder_inside_bundle(const InputFile *head, const std::string &folder) {
  // An empty output folder stands for the working folder.
  std::string output = canonical_path(folder.empty() ? "." : folder);
  for (const std::string &bundle : input_bundle_folders(head))
    if (at_or_below(output, bundle)) {
      say("Output folder lies inside one of the input folders, folder %s.\n",
          "Katalog wyjściowy leży wewnątrz jednego z katalogów wejściowych, katalog %s.\n", folder.c_str());
      return 0;
    }
  return 1;
}

namespace {

// The names the per-file split of -S gives the maps of one container, as
// split_container names them.
void add_map_names(InputFile *file, const MapsetLimit &limit, std::vector<std::string> *names) {
  ImgBuilder builder = {};
  // The counter starts where mapset_number_seed puts it for this input, so maps without a number
  // of their own get the names the split will give them.
  builder.number_counter = mapset_number_seed(file);
  for (uint32_t m = 0; m < file->map_count; ++m) {
    MapRecord *map = &file->maps[m];
    if (is_out_of_mapset_area(map, &limit)) continue;
    char name[64];
    int writer = map_writer(map->kind, true);
    // Writer 1 names maps through map_file_name and writer 2 names the plain data files; other
    // kinds add no name.
    if (writer == 1) {
      map_file_name(map, &builder, name, sizeof name);
      names->push_back(name);
    } else if (writer == 2) {
      data_map_file_name(file, map, name, sizeof name);
      names->push_back(name);
    }
  }
}

// The preview's elevation file, named by the preview map's number.
std::string preview_dem_name(InputFile *head, const MapsetLimit &limit) {
  MapsetSummary s;
  reset_mapset_summary(&s);
  for (InputFile *file = head; file != nullptr; file = file->next)
    for (uint32_t m = 0; m < file->map_count; ++m) {
      const MapRecord *map = &file->maps[m];
      if (map->tre == nullptr || map->map_id == 0 || is_out_of_mapset_area(map, &limit)) continue;
      s.minMapId = std::min(s.minMapId, map->map_id);
      s.maxMapId = std::max(s.maxMapId, map->map_id);
    }
  char name[32];
  // The name uses eight zero-padded digits: preview ID 12345 gives 00012345.DEM.
  snprintf(name, sizeof name, "%08u.DEM", choose_preview_map_id(&s));
  return name;
}

}  // namespace

int refuse_outputs_that_are_inputs(InputFile *head, const InputIdentities *inputs, const MapsetSettings &settings) {
  std::vector<std::string> names;
  // An input used as it is gets no file, and neither does a separate data
  // file: it is copied only under a name that no file holds.
  for (InputFile *file = head; file != nullptr; file = file->next)
    if (file->kind == MapKind::none && !is_reused(file, settings)) add_map_names(file, settings.limit, &names);
  std::string files = settings.files_name;
  for (const char *extension : {".mp", ".img", ".tdb", ".mdx"}) names.push_back(files + extension);
  names.push_back("install.bat");
  names.push_back("uninstall.bat");
  names.push_back(preview_dem_name(head, settings.limit));
  if (settings.split.list) names.push_back("split.lst");
  for (const std::string &name : names) {
    std::string path = output_path(settings.split.output_folder, name.c_str());
    EntryStatus status;
    // A name with no file behind it yet cannot be an input.
    if (!path_status(path.c_str(), true, &status)) continue;
    std::pair<uint64_t, uint64_t> key{status.device, status.file_id};
    // Comparing identities catches the same file reached under another spelling or through a link,
    // not only an equal path.
    if (std::binary_search(inputs->sorted.begin(), inputs->sorted.end(), key)) {
      say("Output file is one of the input files, file %s.\n",
          "Plik wyjściowy jest jednym z plików wejściowych, plik %s.\n", path.c_str());
      return 0;
    }
  }
  return 1;
}
