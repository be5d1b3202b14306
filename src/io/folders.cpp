// Folders: made (the output directory with every missing step), flushed so
// that the names made in them last, renamed over an earlier one, listed.
#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "io/files.h"
#include "msg/message.h"
#include "platform/platform.h"

bool sync_folder_of(const char *path) {
  return flush_folder_of(folder_of_path(path).c_str());
}

int flush_folder(const std::string &folder) {
  if (sync_folder_of((folder + "/.").c_str())) return 1;
  report_write_failure(folder.c_str(), errno);
  return 0;
}

int make_folder(const char *path) {
  if (create_folder(path)) return 1;
  report_write_failure(path, errno);
  return 0;
}

int make_output_folder(const std::string &output_folder) {
  if (output_folder.empty()) return 1;
  std::string folder = output_folder;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  EntryStatus status;
  if (path_status(folder.c_str(), true, &status)) return 1;
  // Each missing step from the top down, as mkdir -p makes them.
  for (size_t at = folder.find('/', 1);; at = folder.find('/', at + 1)) {
    std::string step = folder.substr(0, at);
    if (!create_folder(step.c_str()) && errno != EEXIST) {
      int error = errno;
      say("Create output folder error, folder %s.\n", "Błąd utworzenia katalogu wyjściowego %s.\n", folder.c_str());
      report_system_error(step.c_str(), error);
      return 0;
    }
    if (at == std::string::npos) break;
  }
  if (!path_status(folder.c_str(), true, &status) || status.kind != EntryKind::folder) {
    say("Create output folder error, folder %s.\n", "Błąd utworzenia katalogu wyjściowego %s.\n", folder.c_str());
    report_system_error(folder.c_str(), ENOTDIR);
    return 0;
  }
  return 1;
}

int commit_folder(const char *from, const char *to) {
  if (rename_folder_over(from, to)) {
    // An earlier folder `to` now has the name `from`.
    EntryStatus earlier;
    if (path_status(from, false, &earlier)) delete_tree(from);
    return 1;
  }
  report_write_failure(to, errno);
  return 0;
}

std::vector<std::string> visible_folder_entries(const std::string &folder) {
  std::vector<std::string> all, names;
  if (!list_folder(folder.c_str(), &all)) return names;
  for (const std::string &name : all)
    if (name[0] != '.') names.push_back(name);
  std::sort(names.begin(), names.end());
  return names;
}
