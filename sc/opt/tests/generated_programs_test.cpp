// Generated structured programs through the passes in random orders: the IR
// stays valid after every pass.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "sc/opt/tests/opt_fixture.h"
#include "sc/opt/tests/program_generator.h"

namespace orv::sc::testing {
namespace {

TEST(GeneratedPrograms, EveryPassOrderLeavesValidIr) {
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(128);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    OptFixture f;
    ByteSource src{bytes.data(), bytes.size()};
    ProgramGenerator(f, src).Build();
    const IrReport built = ValidateIR(*f.cfg);
    ASSERT_TRUE(built.Ok()) << seed << "\n" << built.Text();
    EXPECT_EQ(RunChosenPasses(f, src), "") << "seed " << seed;
  }
}

}  // namespace
}  // namespace orv::sc::testing
