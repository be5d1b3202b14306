// A .gmap bundle (or the .gmapi folder around it) given as an input:
//
//   NAME.gmap/Info.xml                 Family ID, name, TYP file, index folder,
//                                      and per SubProduct its ID, overview map
//                                      (BaseMap), TDB and Directory
//   NAME.gmap/<Directory>/<map>/       one folder per map holding its subfiles
//   NAME.gmap/<TYP>, NAME.gmap/<MDR>/  the TYP file, the search index
//
// The bundle becomes the separate files it holds, in place of the folder
// in the input list: every map's subfiles, the index's files and the TYP.
// The overview map and the TDB are left out; they describe the bundle, and
// a container carries neither. The Family ID, Product ID and name of
// Info.xml become 'F' and 'P' product records of the first of those files,
// where a container would carry them in MAPSOURC.MPS.
#pragma once

#include "img/model.h"

// Whether the input's name is a folder.
bool is_folder_input(const InputFile *file);
// Replaces the folder input `file` by the files of its bundle, linked in
// its place. 1, or 0 after the message when the folder is no bundle.
int expand_bundle(InputFile *file);
