// Constant definitions met while translating: their literals reach the stage
// output record and are counted; the immediate constant buffer is copied for
// the chip model. The programs still assemble cleanly.
#include "sc/core/regs/literals.h"
#include "sc/core/sc_interface.h"
#include "sc/vliw/asm/tests/asm_fixture.h"

namespace orv::sc::vliw::testing {
namespace {

struct LiteralProgram : AsmProgramFixture {
  SCHandle handle{};
  SCCompileOutput out{};
  SCLiteralEntry lists[3][8] = {};
  SCLiteralRow rows[3][4] = {};
  LiteralProgram() : AsmProgramFixture(1) {
    for (auto& slot : handle.outputSlots) slot = &out;
    for (int k = 0; k < 3; ++k) {
      out.lists[k] = lists[k];
      out.listCapacity[k] = 8;
      out.tables[k] = rows[k];
      out.tableCapacity[k] = 4;
    }
    c->handle = &handle;
    cfg->stage = 1;
  }
  ~LiteralProgram() { c->handle = nullptr; }
  IRInst* Def(uint32_t kind, int32_t number, const TypedValue (&values)[4]) {
    IRInst* k = Append(b, IrOp::IrLoadConst);
    k->SetFlag(0);
    k->ops[0].kind = kind;
    k->ops[0].number = number;
    for (uint32_t ch = 0; ch < 4; ++ch) SetConstComponent(k, ch, values[ch].type, values[ch].value);
    return k;
  }
  uint32_t Rows() const { return out.tableCount[0] + out.tableCount[1] + out.tableCount[2]; }
};

TEST(Literals, DefinitionsAreRecordedAndCounted) {
  struct Case {
    uint32_t kind;
    uint32_t type;  // of channel x; the others are floats
    bool counted;  // and written to the register tables
  };
  const Case cases[] = {
      {13, kValueFloat, false},  // a literal of typed values only goes to the literal list
      {13, kValueBits, true},
      {2, kValueFloat, true},
      {4, kValueInt, true},
  };
  for (const Case& k : cases) {
    LiteralProgram f;
    IRInst* in = f.Input(0);
    const TypedValue v[4] = {{k.type, 0x40000000u}, {kValueFloat, 0}, {kValueFloat, 0}, {kValueFloat, 0}};
    f.Def(k.kind, 3, v);
    f.Export(kKindColour, 0, in);
    ASSERT_EQ(f.Assemble(), 0);
    f.ExpectClean();
    EXPECT_EQ(f.stats[kStatConstDefinitions], k.counted ? 1 : 0) << k.kind;
    EXPECT_EQ(f.Rows() != 0, k.counted) << k.kind;
  }
}

TEST(Literals, ImmediateConstantBufferIsCopied) {
  AsmProgramFixture f(1);
  const uint32_t words[3] = {7, 0x3f800000u, 0xffffffffu};
  f.cfg->icbWords = words;
  f.cfg->icbCount = 3;
  IRInst* icb = f.Append(f.entry, IrOp::IrImmedConstBuffer);
  icb->SetFlag(0);
  icb->ops[0].kind = 72;
  IRInst* in = f.Input(0);
  f.Export(kKindColour, 0, in);
  ASSERT_EQ(f.Start(), 0);
  ASSERT_EQ(f.c->RunArmed([&] { f.as->Translate(&f.entry->instructions); }), 0);
  ASSERT_EQ(f.Translate(), 0);
  ASSERT_EQ(f.Finish(), 0);
  f.ExpectClean();
  ASSERT_EQ(f.target.immediateConstantCount, 3u);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(f.target.immediateConstants[i], words[i]);
  // A count without its words fails instead of reading nothing.
  AsmProgramFixture g(1);
  g.cfg->icbCount = 2;
  IRInst* bad = g.Append(g.b, IrOp::IrImmedConstBuffer);
  bad->SetFlag(0);
  g.Export(kKindColour, 0, g.Input(0));
  EXPECT_EQ(g.Assemble(), kStatusAssemblerContract);
}

}  // namespace
}  // namespace orv::sc::vliw::testing
