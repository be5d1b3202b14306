// The split for MapSource (-S): the set's identity and the guards before
// the first file, the per-file split with the switches of -S, then the
// mapset files.
#include "mapsource/mapset_command.h"

#include <cstring>
#include <string>
#include <vector>

#include "io/files.h"
#include "mapsource/mapset.h"
#include "mapsource/mdx_batch.h"
#include "mapsource/preview_map.h"
#include "mapsource/output_guard.h"
#include "mapsource/tdb.h"
#include "msg/message.h"
#include "split/bundle_maps.h"
#include "split/split_maps.h"

int make_mapset(InputFile *head, const MapsetSummary *identity, const MapsetSettings &settings,
                MapsetSummary *decided) {
  MapsetSummary summary;
  reset_mapset_summary(&summary);
  collect_mapset_summary(head, &summary);
  decide_mapset_layout(head, &summary, settings);
  summary.familyId = identity->familyId;
  summary.productId = identity->productId;
  memcpy(summary.mapsetName, identity->mapsetName, sizeof summary.mapsetName);
  summary.mapsetNameLength = identity->mapsetNameLength;
  if (decided != nullptr) *decided = summary;
  if (!write_preview_map(head, &summary, settings) || !write_tdb(head, &summary, settings)) return 0;
  // The index and the batch files are each written whatever became of the
  // other; a bundle has no batch files.
  int index = write_mdx(head, &summary, settings);
  int batches = settings.split.bundle || write_install_batches(head, &summary, settings);
  return index && batches;
}

// What is settled before the first file is written. The IDs and the name;
// that no output lies in an input bundle or replaces an input; a bundle's
// map folders read as containers (into `bundle_maps`, to be dropped at the
// end). 1, or 0 after the message with nothing written.
static int prepare_mapset(InputFile *head, const MapsetSettings &settings, MapsetSummary *identity,
                          const BeforeWriting *before, std::vector<OutputFile> *bundle_maps) {
  const SplitSettings &split = settings.split;
  if (!decide_mapset_identity(head, identity, settings)) return 0;
  InputIdentities inputs;
  take_input_identities(head, &inputs);
  // Under -S -B the bundle has looked at its own folder already.
  if (!split.bundle && !refuse_folder_inside_bundle(head, split.output_folder)) return 0;
  bool has_bundle_maps = false;
  for (InputFile *file = head; file != nullptr; file = file->next) has_bundle_maps |= file->bundle_map != nullptr;
  // Without bundle maps every name is known now; with them, once they are read.
  if (!has_bundle_maps && !split.bundle && !refuse_outputs_that_are_inputs(head, &inputs, settings)) return 0;
  if (!make_output_folder(split.output_folder)) return 0;
  int done = read_bundle_maps(head, split, bundle_maps);
  if (done && has_bundle_maps && !split.bundle) done = refuse_outputs_that_are_inputs(head, &inputs, settings);
  if (done && before != nullptr) done = before->check(head, identity, before->context);
  if (!done) drop_bundle_maps(bundle_maps);
  return done;
}

int mapset_command(InputFile *head, const MapsetSettings &settings, MapsetSummary *decided,
                   const BeforeWriting *before) {
  if (head == nullptr) {
    say_line("Missing input files.", "Brak plikow wejsciowych.");
    return 0;
  }
  say_output_folder(settings.split);
  // Decided before the first file is written: a mapset that can get no
  // TDB leaves no tiles behind.
  MapsetSummary identity;
  std::vector<OutputFile> bundle_maps;
  if (!prepare_mapset(head, settings, &identity, before, &bundle_maps)) return 0;
  SplitRun run;
  if (!begin_split_run(settings.split, &run)) {
    drop_bundle_maps(&bundle_maps);
    return 0;
  }
  int done = 1;
  for (InputFile *file = head; done && file != nullptr; file = file->next, ++run.list.input_number)
    done = split_file_for_mapset(file, &run.list, settings);
  // The last map takes its name before the mapset files describe it.
  settle_split_run(&run);
  if (done) done = make_mapset(head, &identity, settings, decided);
  drop_bundle_maps(&bundle_maps);
  return end_split_run(&run, done);
}
