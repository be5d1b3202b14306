// The mapset as a bundle for BaseCamp and Garmin Express (-S -B):
//
//   NAME.gmapi/NAME.gmap/Info.xml        the product description
//   NAME.gmapi/NAME.gmap/Product1/       the TDB, one folder per map holding
//                                        its subfiles, the overview map too
//   NAME.gmapi/NAME.gmap/<mdx>, <typ>    the MDX and TYP files
//   NAME.gmapi/NAME.gmap/<index>/        the MDR and SRT of a search index
//
// The split for MapSource writes its files into a hidden work folder in the
// output directory; the bundle is assembled beside them and takes its name
// with one rename at the end, so it is complete or absent. NAME is the
// mapset name made safe as a folder name.
#pragma once

#include <cstdint>
#include <string>

#include "mapsource/mapset.h"
#include "mapsource/mapset_command.h"

struct BundleRun {
  std::string work;        // the hidden work folder
  std::string split;       // where the split writes, inside it
  std::string folder;      // the output folder as -o gave it ("" for the current one)
  std::string files_name;  // the mapset files' name (-n): the overview map's folder
  uint32_t code_page;      // -c; 0: the maps' own
};

// -S -B: the split for MapSource into the work folder, then the bundle.
// 1, or 0 when anything failed (the work folder removed).
int bundle_command(InputFile *head, const MapsetSettings &settings);

// Creates the work folder and the split's folder inside it; an output
// folder that is or lies inside an input bundle is refused first.
// 1 or 0 after the message.
int begin_bundle(BundleRun *run, const InputFile *head, const MapsetSettings &settings);
// The check the split makes before its first file: the bundle's final
// folder (NAME.gmapi in the output folder) must not be, hold or lie inside
// an input bundle. For BeforeWriting, with the run as context.
int refuse_bundle_over_inputs(InputFile *head, const MapsetSummary *identity, void *run);
// Assembles the bundle from what the split wrote, gives it its name in the
// output folder and removes the work folder. 1 or 0.
int finish_bundle(BundleRun *run, const MapsetSummary *summary);
// Removes the work folder.
void abandon_bundle(BundleRun *run);

// The mapset name (bytes of the code page) as UTF-8 text, control bytes
// dropped.
std::string bundle_text(const char *bytes, size_t length, uint32_t code_page);
// Text made safe as one folder name: no separators, no control bytes, no
// reserved characters, no run of dots, no leading dot; never empty.
std::string bundle_folder_name(const std::string &text);
