#include <string>
#include <vector>

#include "platform/arguments.h"
#include "platform/process.h"
#include "run/driver.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args = platform_arguments(argc, argv);
  std::vector<const char*> pointers;
  for (const std::string& arg : args) pointers.push_back(arg.c_str());
  pointers.push_back(nullptr);
  process_exit(run(static_cast<int>(args.size()), pointers.data()));
}
