// The process entry: banner, language, parsing, reading every
// input, the listing, the one command of the run and its exit code.
#pragma once

#include <cstdint>

// Exit codes.
constexpr int EXIT_OK = 0;
constexpr int EXIT_COMMAND_LINE = 1;
constexpr int EXIT_UNREADABLE_INPUT = 2;
constexpr int EXIT_MISSING = 3;
constexpr int EXIT_COMMAND_FAILED = 4;
constexpr int EXIT_CHECK_PROBLEMS = 5;  // -K found at least one problem

int run_tool(int argc, char **argv);
