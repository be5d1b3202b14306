// A set of outputs that replace an earlier set as a whole (the volumes of a
// divided join: g.img, g2.img, g3.img ...).
//
// The set is locked while it is written and swapped in: a hidden lock file
// beside its first name (".NAME.tfg-lock", never followed through a link,
// mode 0600) holds an exclusive flock taken without waiting, so a second
// run into the same set is refused as an edit of a file in use is. The lock
// file is removed by the run that holds it, while it holds it; a run that
// locked a file removed meanwhile takes the new one.
//
// The swap: a record naming every file it moves (".NAME.tfg-set" beside the
// first name) is written and flushed with its folder first; then every
// earlier file moves aside to ".NAME.tfg-old", the new files take their
// names, the folder is flushed, and the earlier files, then the record, are
// removed. A failure or a SIGINT, SIGTERM or SIGHUP before every new file is
// in place puts the earlier set back; after that, the swap is finished. A
// run killed outright leaves the record: the next run that locks the set
// finishes the swap when every new file is in place, and else restores the
// earlier set, in one line either way.
//
// Record layout, integers little-endian:
//   0   8  "TFGSET01"
//   8  u32 number of names
//  12      each name: u16 length and the base name; u8 flags (1 an earlier
//          file moved aside, 2 a new file takes the name); the earlier and
//          the new file's device, inode and size (u64 each); u16 length and
//          the base name of the new file's temporary
//   ..  u32 FNV-1a hash of every byte before it, then "DONE"
// Every name lies in the folder of the first name.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "io/files.h"
#include "platform/platform.h"

struct OutputSetLock {
  SystemFile file;
  std::string path;
};

// Locks the set whose first name is `first`, then finishes or undoes a swap
// of it that an earlier run left unfinished. 1, or 0 after the message
// (another run holds the set: "File NAME is in use by another program,
// skipped.").
int lock_output_set(const char *first, OutputSetLock *lock);
// Removes the lock file and lets the set go.
void unlock_output_set(OutputSetLock *lock);

// Gives every closed output its final name and removes the `retired` files
// (earlier volumes beyond the new set), or changes nothing: the swap above.
// Earlier files are replaced only where overwrite is set. Called with the
// set locked. 1, or 0 after the message; the outputs are finished either way.
int commit_outputs_together(OutputFile *outs, size_t count, const std::vector<std::string> &retired);
