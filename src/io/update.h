// In-place changes (-w) that a kill, a power cut, a full card or a second
// process cannot leave half made.
//
// While an edit runs, write_at, write_subfile and write_fat_entries only
// collect its writes (reads of the same file see them). When the edit is
// complete, commit_update
//   0. checks that the journal's folder has room for it, and refuses the
//      edit with one line before anything is written when it has not;
//   1. writes the undo journal beside the file (the hidden name
//      ".NAME.tfg-undo", NAME the file's real name with links resolved),
//      created new, never through a link: whose file it is, and every range
//      to be written with its bytes as they are now and as the edit leaves
//      them; then flushes the journal and its folder;
//   2. writes the new bytes and flushes the file;
//   3. removes the journal and flushes the folder.
// A later run that opens the file and finds a complete journal puts the old
// bytes back, but only when the journal is of that very file (device and
// inode) and every byte of its ranges holds its old or its new value, the
// states an interrupted edit can leave. Any other complete journal is stale:
// it is removed and the file left alone. An incomplete journal was written
// before any byte of the file changed, and is only removed. Either way one
// line says so, and the run goes on.
//
// The journal, its byte layout and its recovery are in io/journal.h, which
// this header brings in for recover_journal, lock_named_file and
// RangeProducer; this side collects the writes and commits them.
//
// Locks: a file read as an input holds a shared flock, a file being changed
// an exclusive one, both taken without waiting; a file that another process
// holds is reported and skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "io/journal.h"

struct InputFile;
struct SystemFile;

// Starts collecting the writes to a file just opened for update under an
// exclusive lock (begin_update of io/input_file.h, which also checks that it
// is the file the analysis read).
void start_update_session(InputFile *file);
// True while writes to the file are being collected.
bool update_open(const InputFile *file);

// Collects one write of bytes as stored (XOR applied) at a file position.
bool collect_write(InputFile *file, uint64_t position, const void *stored, uint64_t count);
// Puts the collected bytes over what was read from the file at `position`;
// produced ranges are not held, and read as the file holds them.
void overlay_collected(const InputFile *file, uint64_t position, void *stored, uint64_t count);

// Collects a write of `count` bytes at a file position whose bytes are not
// held but made when the journal is written, so that an edit of any size
// takes bounded memory; the file then gets them from the journal. It may
// not overlap another collected write (message and false).
bool collect_produced_write(InputFile *file, uint64_t position, uint64_t count, RangeProducer produce);

// Writes the collected changes through the journal, as above; nothing to do
// is success. On failure every range that can be is put back at once, the
// rest left to the next run, one line saying which, and false comes after
// the message. Once the file holds the change the edit is done: a journal
// that cannot be removed is marked finished and a warning said.
bool commit_update(InputFile *file);
// True when writes were collected and not yet committed or dropped.
bool has_collected_writes(const InputFile *file);
// Drops the collected changes; the file stays as it was.
void discard_update(InputFile *file);
// Closes the file, checked; false after the message.
bool end_update(InputFile *file);

// Remembers the file's device, inode, size and times on its first opening,
// and on later openings refuses (false, after the message) a file that was
// replaced or changed meanwhile.
bool check_identity(InputFile *file, const SystemFile &opened);

