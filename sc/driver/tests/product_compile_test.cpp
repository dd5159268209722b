// SCCompileShader on the shipped binding reaches the compile driver.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ilasm/tests/assemble_helper.h"
#include "sc/core/sc_interface.h"
#include "sc/core/tests/test_chip.h"
#include "sc/driver/compile_driver.h"
#include "sc/target/kivo/tests/kivo_fixture.h"

namespace orv::sc::testing {
namespace {

void Record(void* user, const char* step, CFG*) { static_cast<std::vector<std::string>*>(user)->emplace_back(step); }

TEST(ProductCompile, ReachesTheDriverAndWritesTheRecord) {
  const tamsel::test::Assembled il = tamsel::test::Assemble("il_ps_2_0\nmov r0, r1\nend\n");
  ASSERT_EQ(il.result, 1) << il.error;
  TrackingClient client;
  client.record.target = 1;  // a Kivo generation
  SCHandle* handle = SCCreateCompiler(&client.record, &client, 0);
  ASSERT_NE(handle, nullptr);
  std::vector<std::string> steps;
  SetProductDriverObserver(&Record, &steps);
  SCCompileInput input{};
  input.program = il.words.data();
  input.programWord = static_cast<uint32_t>(il.words.size());
  auto output = std::make_unique<SCCompileOutput>();
  // The program is translated into SSA form, scheduled, allocated and
  // assembled, and the chip writes its stage output record.
  EXPECT_EQ(SCCompileShader(handle, &input, output.get()), 0);
  ASSERT_GE(steps.size(), 2u);
  EXPECT_EQ(steps[1], "TranslateIl");
  EXPECT_EQ(steps.back(), "WriteStageOutputRecord");
  EXPECT_EQ(output->shaderType, 1u);
  EXPECT_NE(output->code, nullptr);
  EXPECT_GT(output->codeBytes, 0u);
  client.record.release(client.record.userData, output->code);
  // A program the client gives no length for is no program.
  input.programWord = 1;
  steps.clear();
  EXPECT_EQ(SCCompileShader(handle, &input, output.get()), SCHandle::MapStatus(kStatusInternal));
  EXPECT_TRUE(steps.empty());
  EXPECT_EQ(output->code, nullptr);
  SetProductDriverObserver(nullptr, nullptr);
  EXPECT_EQ(SCDestroyCompiler(handle), 0);
}

}  // namespace
}  // namespace orv::sc::testing

namespace orv::sc::testing {
namespace {

// The product binds the pixel stage's indexed-input copies: a CFG with the
// replication flag goes through instead of failing with the internal status.
TEST(ProductSeams, PixelReplicationFlagRunsTheCopies) {
  KivoFixture f(0, &ProductCompilerParts());
  CFG* cfg = f.MakeCfg(1);
  cfg->flags[0] |= 0x200000u;
  EXPECT_EQ(f.c->RunArmed([&] { f.Chip()->FixPixelFlags(cfg); }), 0);
}

}  // namespace
}  // namespace orv::sc::testing

namespace orv::sc::testing {
namespace {

// Targets 7-10 build the third and fourth generations' models with the
// factory's flag bits and compile a shader to code.
TEST(ProductCompile, LaterGenerationTargets) {
  const tamsel::test::Assembled il = tamsel::test::Assemble("il_ps_2_0\nmov r0, r1\nend\n");
  ASSERT_EQ(il.result, 1) << il.error;
  for (uint32_t target : {7u, 8u, 9u, 10u}) {
    TrackingClient client;
    client.record.target = target;
    SCHandle* handle = SCCreateCompiler(&client.record, &client, 0);
    ASSERT_NE(handle, nullptr) << target;
    ASSERT_EQ(handle->compiler->status, 0) << target;
    HwLimits* chip = handle->compiler->chip;
    ASSERT_NE(chip, nullptr);
    EXPECT_EQ(chip->flagWord & 0x09000000u, 0x09000000u) << target;
    EXPECT_EQ(chip->GetScratchLimit(), 8192) << target;
    EXPECT_EQ(chip->HwCapTest(OptionNumber(Option::HsBarrierWorkaround)), target >= 9) << target;
    SCCompileInput input{};
    input.program = il.words.data();
    input.programWord = static_cast<uint32_t>(il.words.size());
    auto output = std::make_unique<SCCompileOutput>();
    const int32_t status = SCCompileShader(handle, &input, output.get());
    EXPECT_EQ(status, 0) << target;
    EXPECT_NE(output->code, nullptr) << target;
    client.record.release(client.record.userData, output->code);
    EXPECT_EQ(SCDestroyCompiler(handle), 0);
    EXPECT_TRUE(client.live.empty()) << target;
  }
}

}  // namespace
}  // namespace orv::sc::testing
