// The split commands (-s, -S, -G, -g, -k).
//
// Every split writes into the output directory (-o); with -t each created
// map container, data file and subfile file is also listed, one name a
// line, in "split.lst" there.
//
// Names read from inside an input (map names, subfile names and types)
// become file names only through safe_file_name: the created name can never
// leave the output directory or hold a byte the command line would refuse
// in a file name. The names inside a written container stay as read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "write/builder.h"
#include "img/model.h"
#include "io/files.h"

// What a split makes: maps (-s), a MapSource set (-S), one container per
// family (-G), subfiles (-g), empty-map texts (-k).
enum class SplitKind : uint8_t { none, maps, mapsource, families, subfiles, empty_maps };

// What one split run was asked for.
struct SplitSettings {
  SplitKind kind = SplitKind::maps;
  std::string output_folder;          // -o; empty: the current folder
  bool verbose = false;               // -v
  bool list = false;                  // -t: split.lst names every file made
  bool typ_files_only = false;        // -x
  bool short_header = false;          // -h
  const char *mapset_name = nullptr;  // -m; nullptr: DEFAULT_SPLIT_MAPSET_NAME
  // -f of -S: the IDs a map's product records fall back to.
  bool ids_given = false;
  uint32_t family_id = 0;
  uint32_t product_id = 0;
  // Written into a bundle, which says where each part goes itself: no
  // "Write map" line per map.
  bool bundle = false;
};

// Where one split run stands: its settings, the number of the input being
// split (0 for the first), the open split list, if any, and the files that
// could not be made for a reason other than a taken name: the split goes on
// past them and the run ends as failed.
struct SplitList {
  const SplitSettings *settings;
  uint32_t input_number;
  OutputFile *list;  // nullptr without -t or when it could not be created
  uint32_t failures;
};

// The choices the split for MapSource makes in the per-file split; all
// zero for -s.
//   mapsource    -S: maps take one FAT name each ("I%07X" of their number,
//                or their own name) -- single-name mode; classic and NT maps
//                keep only SRT, DEM, LBL, NET, NOD, RGN, TRE and GMP; maps of
//                kind ISM, QSI, MPS, other and unknown are left out; a data
//                input already in the output directory is reported as
//                "Using original file".
//   number_seed  first number given to a map that has no number of its own
//                (counts up per map so named); 0: such maps keep their name.
//   empty_dem    -S -q: a classic or NT map without DEM data gets an empty
//                DEM, counted in its plan and written after its subfiles.
//   outside_area the area test, asked with `area`: a map it answers true
//                for is flagged out_of_area and not written ("Map %8s out of
//                mapset area." under -v); nullptr: every map is inside.
//   folders      -S -B: a map becomes a folder of its subfile files,
//                named like its container would be, as a bundle holds it.
struct SplitSwitches {
  bool mapsource;
  uint32_t number_seed;
  bool empty_dem;
  bool (*outside_area)(const MapRecord *map, const void *area);
  const void *area;
  bool folders;
};

// The plan of one map container.
struct MapPlan {
  uint32_t block_size;
  uint32_t header_length;  // header and FAT, whole blocks
  uint64_t file_length;
};

// Subfile types of the per-map writer.
constexpr SubfileTypes SPLIT_ALL_TYPES = SubfileTypes::from_bits(0xFFFFFFFCu);  // every type from TYP upwards
constexpr SubfileTypes SPLIT_MAPSOURCE_TYPES = {SubfileType::srt, SubfileType::dem, SubfileType::lbl, SubfileType::net,
                                                SubfileType::nod, SubfileType::rgn, SubfileType::tre, SubfileType::gmp};

// The split commands -s, -G, -g and -k. 1, or 0 when anything failed (the
// message printed where it failed).
int split_command(InputFile *head, const SplitSettings &settings);

// The run around the per-file splits, for a command that brings its own
// (the split for MapSource): begin_split_run makes the output folder,
// batches the folder flushes and opens split.lst under -t (1, or 0 after the
// message); settle_split_run gives the held files their names and closes
// the list; end_split_run flushes the folders and answers whether the run
// made everything (`done`, no file failed, the flushes made).
struct SplitRun {
  SplitList list;
  OutputFile list_file;
};
int begin_split_run(const SplitSettings &settings, SplitRun *run);
void settle_split_run(SplitRun *run);
bool end_split_run(SplitRun *run, bool done);
// "Output path: ..." under -v when an output folder is given.
void say_output_folder(const SplitSettings &settings);

// The mapset name a split writes into its containers.
const char *split_mapset_name(const SplitSettings &settings);
// The settings of every container a split writes (-v, -h, -f), also of one
// it joins from a bundle's map folder.
ContainerSettings split_container_settings(const SplitSettings &settings);
// The copy buffer (one chunk of at most the largest subfile) and the FAT
// buffer of a split's builder. 1 or 0.
int allocate_split_builder(ImgBuilder *builder, uint32_t largest_subfile, uint32_t largest_header);

// Which writer the per-file split gives a map, by kind: 1 container (or
// map folder), 2 data file, 0 none.
int map_writer(MapKind kind, bool mapsource);

// The per-file split of -s and -S: a container's maps become containers and
// plain data files; a separate data file is copied. 1, or 0 after the message.
int split_input(InputFile *file, SplitList *list, const SplitSwitches *switches);
// -s -x: only TYP maps and TYP files.
int split_typ_only(InputFile *file, SplitList *list);

// Block size of a map's container (first half of the plan); extra_size is
// the size of an added empty DEM, 0 for none.
uint32_t map_block_size(const InputFile *file, const MapRecord *map, bool short_header, uint32_t extra_size);
// The whole plan with the input's header base (1024 or 4096).
MapPlan plan_map(const InputFile *file, const MapRecord *map, bool short_header, uint32_t header_base,
                 uint32_t extra_size);
// The size of the empty DEM write_empty_dem would add to the map; 0 when it
// adds none.
uint32_t empty_dem_size(const MapRecord *map);

// The file name of a map container ("12345678.img", "4660_mdr.img",
// "NAME-1.img", ...), made safe; answers the number in the name, 0 for a
// name-based file. Under a nonzero number counter of the builder a map
// without a number takes the counter's value and the counter moves on.
uint32_t map_file_name(const MapRecord *map, ImgBuilder *builder, char *name, size_t capacity);
// Writes one map container (the builder holds the map's plan and buffers).
// 1 also when the file exists already or cannot be created or written
// (passed over, the latter two counted in the list's failures): the split
// goes on with the next map.
int write_map_image(InputFile *file, SplitList *list, MapRecord *map, ImgBuilder *builder, SubfileTypes types,
                    bool empty_dem);
// The same map as a folder of its subfiles (-S -B), each file named by the
// FAT name and type the container would give it.
int write_map_folder(InputFile *file, SplitList *list, MapRecord *map, ImgBuilder *builder, SubfileTypes types,
                     bool empty_dem);
// Writes a data map (TYP, TRF, ...) as one plain file.
int write_data_map(InputFile *file, SplitList *list, MapRecord *map, ImgBuilder *builder);
// The file name a map of data (TYP, TRF, ...) is written under.
void data_map_file_name(const InputFile *file, const MapRecord *map, char *name, size_t capacity);
// Copies a separate data input into the output directory under its base
// name; `registered` (a mapset's file) writes it under the name that
// install.bat registers ('"' as '\'', control bytes as blanks).
int copy_data_input(InputFile *file, SplitList *list, bool registered);
// True when the output directory holds a file of the input's base name.
bool exists_in_output(const InputFile *file, const std::string &folder);

// -G and -g.
int split_by_family(InputFile *file, SplitList *list);
int split_subfiles(InputFile *file, SplitList *list);
// Copies a subfile's bytes into an open output in chunks through `buffer`.
int copy_subfile_bytes(InputFile *file, const Subfile *subfile, OutputFile *out, uint8_t *buffer, uint32_t chunk);
int write_subfile_file(InputFile *file, SplitList *list, const Subfile *subfile, uint8_t *buffer, uint32_t chunk);
// The file name of a subfile of FAT name `name8` and type `type3`: both
// trimmed, joined by a dot, made safe; into out (at least 13 bytes).
void subfile_file_name(const char *name8, const char *type3, char *out);
// The subfile copied into the new file `name` below the output folder. 1
// also when passed over (the name taken, or the file not made).
int write_subfile_named(InputFile *file, SplitList *list, const Subfile *subfile, const char *name, uint8_t *buffer,
                        uint32_t chunk);

// -k: one Polish-format text of an empty map of the same identity, levels
// and extent. Always 1: a text that cannot be made is counted in the
// list's failures.
int write_empty_map(const TreInfo *tre, uint32_t code_page, const char *name8, SplitList *list);
// The -k split of one input: every map with TRE data, or a separate TRE or
// GMP file.
int split_empty_maps(InputFile *file, SplitList *list);

// Makes a name taken from inside an input safe as a file name in the output
// directory: bytes a file name may not hold (control bytes, / \ " * ?, DEL)
// become '_', and so do the dots of a name that is "." or ".." or of any
// run of two or more dots.
// The name is `length` bytes at `name`; a 0 byte after them is added.
void safe_file_name(char *name, size_t length);
// The `count` name bytes without trailing blanks (with any_low_byte: without
// trailing bytes up to 0x20), the first byte always kept; the answer is the
// length copied to out, which gets no terminating 0.
size_t trimmed_name(const char *bytes, size_t count, bool any_low_byte, char *out);
// The 3 type bytes without trailing bytes up to 0x20; may be empty.
size_t trimmed_type(const char *bytes, char *out);
// Adds the name of a file made whole to the split list when there is one.
void list_created(SplitList *list, const char *name);
// After a failed create_output or finish_output of a split file: counts it
// among the failures unless its name was taken (passed over). 1, the split
// goes on.
int pass_over(SplitList *list, const OutputFile *out);
// After a file of a split failed while written (the message printed where
// it failed): removes its temporary. A failure of the output (its stream,
// a full disk, a size limit) is counted among the failures and answers 1:
// the split goes on with the next file. A fault of the input answers 0.
int pass_over_unwritten(SplitList *list, OutputFile *out);
// Hands a written file of the split over to be flushed and named with the
// others of its group (finish_output_later); once named, it is listed
// under `name` when `listed`. A failure is counted among the list's
// failures as the file settles, and the split goes on; a map container of
// -S whose name was taken meanwhile (`map`, else nullptr) is described by
// the mapset files as the file kept. 1; 0 when no memory is left (the file
// removed).
int finish_split_file(OutputFile *out, SplitList *list, const char *name, bool listed, MapRecord *map);
// The files held for their names take them now (the list keeps the order
// of writing); their failures are counted among their lists' failures.
void settle_held_files();
