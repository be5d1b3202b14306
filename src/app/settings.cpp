/*
 * Builds each command's settings record from the parsed options, one builder per command; the
 * builders only read the options and share no state. Some builders nest others: join wraps the
 * container settings, and the mapset settings embed the split settings, so a change to
 * split_settings also reaches -S. Only the edit settings keep the full IdsGiven value; the others
 * reduce it to whether any ID was given.
 */
#include "app/settings.h"

ReadSettings read_settings(const Options &o) { return ReadSettings{o.verbose, o.use_other_data}; }

ListSettings list_settings(const Options &o) { return ListSettings{o.verbose}; }

// The version travels as the presence mask plus three bytes in major, minor, MapSource-flag order,
// and the container learns only whether -f gave IDs, not which of them.
static ContainerSettings container_settings(const Options &o) {
  ContainerSettings c;
  c.verbose = o.verbose;
  c.short_header = o.short_header;
  c.drop_dem = o.drop_dem;
  c.nt_conversion = o.nt_conversion;
  c.block_size = o.block_size;
  c.no_mps = o.no_mps;
  c.version_mask = o.version.presence;
  c.version[0] = o.version.major;
  c.version[1] = o.version.minor;
  c.version[2] = o.version.mapsource_flag;
  c.ids_given = o.product_ids_given != IdsGiven::none;
  c.family_id = o.family_id;
  c.product_id = o.product_id;
  return c;
}

JoinSettings join_settings(const Options &o) {
  JoinSettings j;
  j.container = container_settings(o);
  j.output_name = o.output_name;
  j.mapset_name = o.mapset_name;
  j.volume_size = o.volume_size;
  return j;
}

SplitSettings split_settings(const Options &o) {
  SplitSettings s;
  s.kind = o.split_kind;
  // A null -o keeps whatever output folder SplitSettings starts with, so only a given name
  // replaces it.
  if (o.output_name != nullptr) s.output_folder = o.output_name;
  s.verbose = o.verbose;
  s.list = o.split_list;
  s.typ_files_only = o.typ_files_only;
  s.short_header = o.short_header;
  s.mapset_name = o.mapset_name;
  s.ids_given = o.product_ids_given != IdsGiven::none;
  s.family_id = o.family_id;
  s.product_id = o.product_id;
  s.bundle = o.bundle;
  return s;
}

MapsetSettings mapset_settings(const Options &o) {
  MapsetSettings m;
  m.split = split_settings(o);
  // A missing or empty -n name falls back to "mapset", so the mapset files always get a non-empty
  // base name.
  m.files_name = o.mapset_files_name != nullptr && o.mapset_files_name[0] != 0 ? o.mapset_files_name : "mapset";
  m.code_page = o.mapset_code_page;
  m.marine = o.marine_tdb;
  m.tdb_version3 = o.tdb_version3;
  m.empty_dem = o.empty_dem;
  // The edges go in positionally as south, north, west, east, which is not the order Options
  // declares them (east before west).
  m.limit = MapsetLimit{o.limit, o.area_limit, o.latitude_south, o.latitude_north, o.longitude_west, o.longitude_east};
  return m;
}

EditSettings edit_settings(const Options &o) {
  EditSettings settings;
  settings.verbose = o.verbose;
  // Unlike the other commands, the edit settings keep which of Family ID and Product ID -f gave,
  // under the filter fields.
  settings.filter_ids_given = o.product_ids_given;
  settings.filter_family_id = o.family_id;
  settings.filter_product_id = o.product_id;
  settings.refresh_header_date = o.refresh_header_date;
  settings.version = o.version;
  settings.mapset_name = o.mapset_name;
  settings.priority = o.priority;
  settings.transparency = o.transparency;
  settings.map_id_mode = o.map_id_mode;
  settings.new_map_id = o.new_map_id;
  settings.label_case = o.label_case;
  settings.typ_correction = o.typ_correction;
  settings.typ_family_id = o.typ_family_id;
  settings.typ_product_id = o.typ_product_id;
  settings.typ_code_page = o.typ_code_page;
  settings.replace_typ = o.replace_typ;
  settings.new_ids_given = o.new_ids_given;
  settings.new_family_id = o.new_family_id;
  settings.new_product_id = o.new_product_id;
  return settings;
}
