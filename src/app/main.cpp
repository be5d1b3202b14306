#include <cstdio>

#include "app/driver.h"

int main(int argc, char **argv) {
  // A pipe or a log gets each line as it is printed, also from a run that is interrupted.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  return run_tool(argc, argv);
}
