// What the output layer's signal handler (install_signal_handlers in
// io/files.h) does besides removing the temporaries in progress.
#pragma once

// Work the handler of SIGINT, SIGTERM and SIGHUP does first, before the
// temporaries go: it must finish or undo a change of several names (a set
// of outputs being swapped in) with plain system calls only, allocating
// nothing. nullptr for none.
void set_signal_work(void (*work)());
// Those signals wait from hold_cleanup_signals until release_cleanup_signals,
// so a state that the handler reads never changes under it. Not nested.
void hold_cleanup_signals();
void release_cleanup_signals();
