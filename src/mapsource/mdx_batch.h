// The MDX index and the install and uninstall batch files of a mapset.
//
// MDX, little-endian:
//   00  6    "Midxd" and a 0
//   06  u32  12, the size of an entry
//   0A  u32  number of entries
//   0E  12   per entry, ascending by map ID: u32 map ID, u16 PID, u16 FID,
//            u32 map number (0 for the preview map)
//
// The batch files register the mapset with MapSource under the machine's
// registry key (install.bat, compiling the preview map first when its IMG
// is missing) or remove it (uninstall.bat). Both first change to their own
// folder, where the mapset files lie. Lines end with CR LF.
#pragma once

#include <string>

#include "img/model.h"
#include "mapsource/mapset.h"

// Writes "<name>.mdx" when some map has a map ID. 0 when it could not be
// made (after the message).
int write_mdx(InputFile *head, MapsetSummary *summary, const MapsetSettings &settings);

// The data files that the registry names, as written into the output
// folder; empty when the mapset has none.
struct RegistryFiles {
  std::string typ;
  std::string trf;
  std::string mdr;  // the search index container the split wrote
};
RegistryFiles find_registry_files(InputFile *head, uint32_t family_id);

// Text from files or the command line made safe for a batch line, so that
// it is shown and never run: inside double quotes ('%' doubled, '"' and
// control characters replaced) or outside them (also "&|<>^" escaped).
std::string batch_quoted_text(const char *text, size_t length);
std::string batch_plain_text(const char *text, size_t length);

// The text of install.bat and uninstall.bat in the message language.
std::string install_batch_text(InputFile *head, const MapsetSummary *summary, const char *files_name);
std::string uninstall_batch_text(const MapsetSummary *summary);

// Writes install.bat and uninstall.bat; a file that cannot be made is
// reported and skipped with what follows, and the answer is 0.
int write_install_batches(InputFile *head, MapsetSummary *summary, const MapsetSettings &settings);
