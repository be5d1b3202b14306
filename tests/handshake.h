// Waiting for a child process to reach a state, with no time budget: under
// any load the wait ends when the state is reached or the child has ended.
#pragma once

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>

// Polls `reached()` until it holds (true) or child `pid` ends first
// (false; its wait status in *status, and it needs no waitpid).
template <typename Reached>
bool wait_for_child_state(pid_t pid, Reached reached, int *status) {
  while (!reached()) {
    if (waitpid(pid, status, WNOHANG) == pid) return false;
    usleep(10000);
  }
  return true;
}
#endif
