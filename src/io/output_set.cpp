#include "io/output_set.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "io/update.h"

static std::string aside_name(const std::string &path) {
  size_t slash = path.rfind('/');
  size_t base = slash == std::string::npos ? 0 : slash + 1;
  return path.substr(0, base) + "." + path.substr(base) + ".tfg-old";
}

int commit_outputs_together(OutputFile *outs, size_t count) {
  std::vector<std::string> paths(count), aside(count);
  for (size_t i = 0; i < count; ++i)
    if (outs[i].path != nullptr) paths[i] = outs[i].path;
  bool ok = true;
  for (size_t i = 0; i < count && ok; ++i) {
    struct stat status;
    if (!outs[i].overwrite || paths[i].empty() || lstat(paths[i].c_str(), &status) != 0 || !S_ISREG(status.st_mode))
      continue;
    if (rename(paths[i].c_str(), aside_name(paths[i]).c_str()) != 0) {
      report_write_error(paths[i].c_str());
      ok = false;
    } else {
      aside[i] = aside_name(paths[i]);
    }
  }
  size_t placed = 0;
  for (; placed < count && ok; ++placed) ok = commit_output(&outs[placed]);
  if (ok) {
    for (const std::string &old : aside)
      if (!old.empty()) unlink(old.c_str());
    return 1;
  }
  // Back to the earlier set: the new files that took their names go, the
  // earlier files return.
  if (placed > 0) --placed;  // the one that failed removed its own temporary
  for (size_t i = 0; i < placed; ++i) unlink(paths[i].c_str());
  for (size_t i = 0; i < count; ++i) {
    abandon_output(&outs[i]);
    if (!aside[i].empty()) rename(aside[i].c_str(), paths[i].c_str());
  }
  if (!paths.empty()) sync_folder_of(paths[0].c_str());
  return 0;
}
