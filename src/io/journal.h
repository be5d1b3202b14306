// The undo journal of an in-place change (io/update.h collects the writes
// and commits them through it): written whole beside the file before the
// file's first byte changes, removed or marked finished once the change
// lasts, and read back by a later run that finds it left behind.
//
// Journal layout, integers little-endian:
//   0   8  "TFGUNDO2" ("TFGDONE2" once marked finished: removed, never applied)
//   8  u64 device of the file
//  16  u64 inode of the file
//  24  u64 file size before the edit (a longer file is cut back to it)
//  32  u64 file size after the edit
//  40  u32 number of ranges
//  44      each range: u64 offset, u64 length, the old bytes as stored,
//          then the new bytes as stored
//   ..  u64 FNV-1a (64-bit) hash of every byte before it, then "DONE"
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct EntryStatus;
struct SystemFile;

// Rolls the file back from a journal of its own left by an interrupted run,
// or removes an incomplete, finished or stale journal. True when there was
// none or it was dealt with; false after the message (the file must then not
// be read).
bool recover_journal(const char *path);

// Takes a shared or exclusive lock without waiting; false after the message
// when another process holds the file.
bool lock_named_file(const char *path, const SystemFile &file, bool exclusive);

// Makes the new bytes (as stored) of a produced range: `count` bytes from
// `done` bytes into the range, called with `done` going from 0 up, piece
// after piece, while the file still holds its old bytes. False after the
// message.
using RangeProducer = std::function<bool(uint64_t done, uint8_t *stored, size_t count)>;

// A collected write: its bytes held in `stored`, or, for a produced range,
// made by `produce` while the journal is written, and copied from the
// journal into the file.
struct PendingWrite {
  uint64_t position;
  uint64_t length;
  std::vector<uint8_t> stored;
  RangeProducer produce;
};

// The bytes the journal of these writes takes.
uint64_t journal_size(const std::vector<PendingWrite> &writes);

// A journal that the disk cannot hold is refused before any byte is
// written, with what it needs and what is free; a system that cannot tell
// lets the writes find out.
bool room_for_journal(const char *name, const std::string &journal_name, uint64_t needed);

// The journal of the collected writes (`status` the file's as it is now,
// `new_size` its size after the edit): whose file it is, its sizes, and
// every range's bytes as the file holds them now and as the edit leaves
// them. It is made as every new file is: written whole under a temporary
// name and flushed, then given its name without replacing anything, so a
// name in the way (a file, a link, a folder) is never followed nor
// truncated and the edit is refused. *new_at gets where each range's new
// bytes stand in it. Answers the journal open for reading and writing, or
// an invalid file after the message.
SystemFile make_journal(const std::string &name, SystemFile file, const EntryStatus &status, uint64_t new_size,
                        std::vector<PendingWrite> &writes, std::vector<uint64_t> *new_at);

// Writes a produced range into the file from its new bytes in the journal.
// False with errno set.
bool copy_from_journal(SystemFile journal, uint64_t from, SystemFile file, uint64_t position, uint64_t count);

// After a failed write of the file: every range put back that can be, and
// the journal removed when all were; one line says how the file stands.
void undo_failed_commit(const char *name, SystemFile file, SystemFile journal, const std::string &journal_name);

// The edit is complete on the disk; the journal must now never undo it.
// Where it cannot be removed it is marked as finished (or, failing that,
// cut to nothing, which reads as a journal written before any change).
// False after the message when it could be neither.
bool retire_journal(const char *name, SystemFile journal, const std::string &journal_name);
