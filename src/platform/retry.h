// Steps that another program may hold up for a moment (a virus scanner, the
// search indexer or a preview holding a new file open) are tried again for
// about two seconds before they count as failed. Kept apart from the
// system calls, so that the policy is the same everywhere and testable.
#pragma once

#include <chrono>
#include <thread>

constexpr int kHeldRetries = 40;
constexpr std::chrono::milliseconds kHeldPause{50};

// Runs `step` (true when done) until it is done, fails for another reason
// than a hold (`held(error)` false for the error `last_error()` gives), or
// has been held kHeldRetries times, pausing through `pause` between tries.
// Answers whether the step was done; `*error` is its last error otherwise.
template <typename Step, typename LastError, typename Held, typename Pause>
bool retry_while_held(Step step, LastError last_error, Held held, Pause pause, unsigned long *error) {
  for (int attempt = 0;; ++attempt) {
    if (step()) return true;
    *error = last_error();
    if (!held(*error) || attempt >= kHeldRetries) return false;
    pause(kHeldPause);
  }
}
