// Feeds arbitrary bytes, as a file, through the analysis of one input and
// the listing of the model it builds. The first byte picks the file's
// extension and the listing's detail, the rest is the file.
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "app/options.h"
#include "img/input.h"
#include "info/listing.h"
#include "msg/message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const char *const kExtensions[] = {".img", ".typ", ".trf", ".mmr", ".md2", ".idx", ".qsi", ".bin"};
  static std::string directory = [] {
    char pattern[] = "/tmp/tfg-fuzz-XXXXXX";
    const char *made = mkdtemp(pattern);
    freopen("/dev/null", "w", stdout);
    return std::string(made != nullptr ? made : "/tmp");
  }();
  if (size == 0) return 0;
  uint8_t selector = data[0];
  std::string path = directory + "/input" + kExtensions[selector & 7];
  FILE *out = fopen(path.c_str(), "wb");
  if (out == nullptr) return 0;
  fwrite(data + 1, 1, size - 1, out);
  fclose(out);

  reset_options();
  g_options.verbose = (selector & 8) != 0;
  g_options.use_other_data = (selector & 16) != 0;
  g_english = (selector & 32) == 0;

  InputFile file = {};
  file.name = path.c_str();
  if (analyse_input(&file)) print_listing(&file);
  release_input(&file);
  unlink(path.c_str());
  return 0;
}
