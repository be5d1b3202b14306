// What the split for MapSource (-S, -S -B) decides before its first file:
// no output it would write is one of the inputs, and no output lies in,
// is, or holds an input bundle. Each refusal prints its one line, and
// nothing is written after it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "img/model.h"
#include "mapsource/mapset.h"

// The device and inode of every input, taken before the run changes the
// list (a bundle's map folders become containers).
struct InputIdentities {
  std::vector<std::pair<uint64_t, uint64_t>> sorted;
};
void take_input_identities(const InputFile *head, InputIdentities *identities);

// The path made absolute with every link resolved, as far as it exists;
// the rest is appended as written, "." and ".." taken away.
std::string canonical_path(const std::string &path);
// The folders of the bundles among the inputs, canonical: the .gmap
// folder, or the .gmapi folder around it.
std::vector<std::string> input_bundle_folders(const InputFile *head);
// Whether `path` is `folder` or lies below it (both canonical).
bool at_or_below(const std::string &path, const std::string &folder);

// The output folder (the one -o names) is, or lies inside, an input
// bundle. 1 when it does not; else 0 after the message.
int refuse_folder_inside_bundle(const InputFile *head, const std::string &folder);
// -S: every file name the run will write below the output folder (maps,
// data maps, the mapset files, the split list) that names one of the
// inputs. 1 when none does; else 0 after the message for the first.
int refuse_outputs_that_are_inputs(InputFile *head, const InputIdentities *inputs, const MapsetSettings &settings);
