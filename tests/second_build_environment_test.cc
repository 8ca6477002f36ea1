// The second build uses instructions of a later processor generation. Where
// this processor lacks them, every whole-program test of that build skips
// with the reason instead of crashing or passing unseen. The build system
// names the level a build needs in PICTOLL_PROCESSOR ("" for none).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "harness/fixture.h"

namespace {

bool runs_x86_64_v3() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2") &&
         __builtin_cpu_supports("fma") && __builtin_cpu_supports("movbe");
#else
  return false;
#endif
}

class SecondBuildCheck : public testing::Environment {
 public:
  void SetUp() override {
    const char* env = std::getenv("PICTOLL_PROCESSOR");
    const std::string level = env ? env : "";
    if (level.empty()) return;
    if (level != "x86-64-v3")
      GTEST_SKIP() << "cannot tell whether this processor runs " << program_path() << " (built for "
                   << level << ")";
    if (!runs_x86_64_v3())
      GTEST_SKIP() << "this processor cannot run " << program_path()
                   << " (it lacks x86-64-v3 instructions: AVX2, BMI2, FMA, MOVBE)";
  }
};

const auto* const registered = testing::AddGlobalTestEnvironment(new SecondBuildCheck);

}  // namespace
