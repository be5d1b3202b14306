#include "app/usage.h"

void print_usage(char) {}
void print_full_help() {}
