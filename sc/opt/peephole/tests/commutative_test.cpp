// Identical commutative instructions merge into the first; differing ones
// stay. What the program exports stays the same.
#include "sc/opt/peephole/commutative.h"

#include <gtest/gtest.h>

#include <string>

#include "sc/core/cfg/block.h"
#include "sc/core/tests/test_chip.h"
#include "sc/opt/tests/ir_interpreter.h"
#include "sc/opt/peephole/tests/temp_results.h"
#include "sc/opt/tests/opt_fixture.h"

namespace orv::sc::testing {
namespace {

// Checks that two adds or products with the same operands, in either order, become one, while a
// differing clamp, swizzle or negate keeps both. TwinProgram builds the pair from one Twin value
// and exports both results. The test interprets an untouched program first, then merges in a
// second one and requires equal exports.
enum class Twin { Same, Crossed, OtherClamp, OtherSwizzle, OtherNegate, Mul, TwinFirst };

struct TwinProgram : OptFixture {
  IRInst* x = nullptr;
  IRInst* y = nullptr;
  IRInst* first = nullptr;
  IRInst* second = nullptr;

  explicit TwinProgram(Twin t) {
    OnlyBlock();
    x = build.Create(IrOp::IrLoadInterp);
    y = build.Create(IrOp::IrLoadInterp);
    const uint32_t op = t == Twin::Mul ? IrOp::IrMulFloat : IrOp::IrAddFloat;
    first = build.Create(op, {x, y});
    // Mul swaps its operands as Crossed does; TwinFirst builds the same pair as Same and differs
    // only in which instruction the test asks about.
    second = t == Twin::Crossed || t == Twin::Mul ? build.Create(op, {y, x}) : build.Create(op, {x, y});
    if (t == Twin::OtherClamp) second->clamp = 1;
    // With x = (1, -2, 3, -4) and y = (8, 9, 10, 11) the first add gives (9, 7, 13, 7), this one
    // (9, 10, 11, 12), so a wrong merge shows in the exports.
    if (t == Twin::OtherSwizzle) build.LinkSource(second, 1, x, 0x00000000);
    if (t == Twin::OtherNegate) build.SetModifiers(second, 2, true, false);
    Keep(build.Create(IrOp::IrExportFloat, {first}));
    Keep(build.Create(IrOp::IrExportFloat, {second}));
    GiveTempResults(*this);
  }
  std::string Run() {
    IrInterpreter run(cfg);
    run.SetInput(x, {0x3f800000u, 0xc0000000u, 0x40400000u, 0xc0800000u});
    run.SetInput(y, {0x41000000u, 0x41100000u, 0x41200000u, 0x41300000u});
    const std::string out = run.Run();
    EXPECT_TRUE(run.Unsupported().empty());
    return out;
  }
};

TEST(FindIdenticalCommutative, TwinsMergeIntoTheFirst) {
  struct Case {
    Twin twin;
    bool merges;
  };
  const Case cases[] = {{Twin::Same, true},          {Twin::Crossed, true},     {Twin::OtherClamp, false},
                        {Twin::OtherSwizzle, false}, {Twin::OtherNegate, false}, {Twin::Mul, true},
                        {Twin::TwinFirst, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(static_cast<int>(k.twin));
    TwinProgram before(k.twin);
    const std::string want = before.Run();
    TwinProgram p(k.twin);
    // Asked from the later one, the earlier one still stays.
    IRInst* asked = k.twin == Twin::TwinFirst ? p.second : p.first;
    EXPECT_EQ(FindIdenticalCommutative(asked, p.cfg), k.merges);
    // Whichever twin is asked, the earlier one survives, as it already stands ahead of both
    // exports.
    EXPECT_TRUE(p.first->flags[0] & kInstInBlock);
    EXPECT_EQ((p.second->flags[0] & kInstInBlock) == 0, k.merges);
    p.ExpectValid();
    EXPECT_EQ(p.Run(), want);
  }
}

}  // namespace
}  // namespace orv::sc::testing
