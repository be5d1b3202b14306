// What the files of the output layer share among themselves and show no
// caller: io/files.cpp makes and names the outputs; io/report.cpp holds
// their failure lines, io/temporaries.cpp the table the signal handler
// reads, io/output_group.cpp the held files, the folder batch and the tree
// flush that decide when a new name is flushed.
#pragma once

struct OutputFile;

// io/report.cpp
// The line on standard error after the message on standard output.
void report_reason(const char *path, const char *reason);
void report_create_error(const char *path, int error);
void report_already_exists(const char *path);

// io/temporaries.cpp
// Called with the signals blocked. The slot, or -1 when no memory is left
// (the temporary then goes unguarded, as nothing better can be done).
int register_temporary(char *path);
void forget_temporary(OutputFile *out);

// io/output_group.cpp
// Settles the held files to free what they hold open; false when none were held.
bool settle_outputs_for_room();
// Whether a held file is to take the name `path`, as spelled then.
bool held_for(const char *path);
// While flush_tree_later is on: a finished file is not flushed on its own.
bool tree_flush_waits();
// Whether the folder that holds the new name `path` is flushed later: at
// the end of a folder batch (the folder is noted) or with the tree.
bool folder_flush_waits(const char *path);
