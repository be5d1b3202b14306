#include <cstdio>
#include <string>
#include <vector>

#include "app/driver.h"
#include "platform/platform.h"

int main(int argc, char **argv) {
  // A pipe or a log gets each line as it is printed, also from a run that is interrupted.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  // Arguments in UTF-8 on every system, so that names in any script work.
  std::vector<std::string> arguments = program_arguments(argc, argv);
  std::vector<char *> pointers;
  for (std::string &argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  return run_tool((int)arguments.size(), pointers.data());
}
