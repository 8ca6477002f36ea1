// The second build uses instructions of a later processor generation. Where
// this processor lacks them, every whole-program test of that build skips
// with the reason instead of crashing or passing unseen.
#include <gtest/gtest.h>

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
    const std::string program = program_path();
    if (program.size() >= 3 && program.compare(program.size() - 3, 3, "-v3") == 0 &&
        !runs_x86_64_v3())
      GTEST_SKIP() << "this processor cannot run " << program
                   << " (it lacks x86-64-v3 instructions: AVX2, BMI2, FMA, MOVBE)";
  }
};

const auto* const registered =
    testing::AddGlobalTestEnvironment(new SecondBuildCheck);

}  // namespace
