// The usage texts: general usage, one command's usage and the full help.
#pragma once

// With j, S, s, G, g, k, w or K: that command's usage; otherwise the general usage.
void print_usage(char command);
void print_full_help();
