// Constants read through an index: MOVA loads the address register (its
// word writes no GPR), and a constant-file read relative to one of its
// channels (or to the loop index) carries the base select, the relative bit
// and the index mode; plain revisions flag the clause for per-thread indexes.
#include "sc/vliw/asm/tests/asm_fixture.h"

namespace orv::sc::vliw::testing {
namespace {

constexpr uint32_t kKindAddress = 35;    // A
constexpr uint32_t kKindAddressed = 43;  // CBI
constexpr uint32_t kKindConstant = 2;    // C

struct RelativeFixture : AsmProgramFixture {
  RelativeFixture() : AsmProgramFixture(1) { value = Input(1); }
  // MOVA of value's channel into address channel `channel`.
  IRInst* Mova(uint32_t channel) {
    IRInst* m = Op(IrOp::IrMovaFlr, 0, Mask(channel == 0, channel == 1, channel == 2, channel == 3),
                   {{value, Swz(channel, channel, channel, channel)}});
    m->ops[0].kind = kKindAddress;
    return m;
  }
  // c[a0.<channel> + base]
  IRInst* Addressed(IRInst* mova, uint32_t channel, int32_t base) {
    IRInst* k = Append(b, IrOp::IrProjection);
    k->SetFlag(0);
    k->ops[0].kind = kKindAddressed;
    k->ops[0].number = static_cast<int32_t>(k->id);
    k->SetSource(1, mova, false, c);
    k->SetOperandSwizzle(1, Swz(channel, channel, channel, channel));
    k->ops[2].kind = kKindConstant;
    k->ops[2].number = base;
    k->sourceCount = 2;
    return k;
  }
  IRInst* value;
};

TEST(RelativeConstants, ReadsCarryBaseRelativeBitAndIndexMode) {
  struct Case {
    uint32_t channel;
    int32_t base;
    bool later;
  };
  for (const Case& k : {Case{0, 2, false}, Case{1, 7, false}, Case{3, 0, false}, Case{0, 5, true}}) {
    SCOPED_TRACE(::testing::Message() << "a0." << k.channel << " + " << k.base << (k.later ? " later" : ""));
    RelativeFixture f;
    if (k.later) f.UseLaterGeneration();
    IRInst* mova = f.Mova(k.channel);
    IRInst* read = f.Addressed(mova, k.channel, k.base);
    IRInst* sum = f.Op(IrOp::IrAddFloat, 2, kXyzw, {{f.value, kIdentitySwizzle}, {read, kIdentitySwizzle}});
    f.Export(kKindColour, 0, sum);
    ASSERT_EQ(f.Assemble(), 0);
    f.ExpectClean();
    const auto words = f.AluWords();
    ASSERT_EQ(words.size(), 5u);
    // The MOVA word: the address register only.
    EXPECT_EQ(f.Get(EncField::AluInst2, words[0]), 22u);
    EXPECT_EQ(f.Get(EncField::AluWriteMask, words[0]), 0u);
    EXPECT_EQ(f.Get(EncField::AluDstChan, words[0]), k.channel);
    for (uint32_t i = 1; i < 5; ++i) {
      EXPECT_EQ(f.Get(EncField::AluSrc1Sel, words[i]), 256u + static_cast<uint32_t>(k.base)) << i;
      EXPECT_EQ(f.Get(EncField::AluSrc1Rel, words[i]), 1u) << i;
      EXPECT_EQ(f.Get(EncField::AluSrc0Rel, words[i]), 0u) << i;
      EXPECT_EQ(f.Get(EncField::AluIndexMode, words[i]), k.channel) << i;
      EXPECT_EQ(f.Get(EncField::AluSrc1Chan, words[i]), i - 1) << i;
    }
    EXPECT_NE(f.Text().find(k.later ? "ALU: " : "USES_WATERFALL"), std::string::npos) << f.Text();
  }
}

// What the words cannot say fails the compile: two relative sources of one
// word on different address channels, a read whose index is not an
// address-register value or was not loaded in an earlier group of the same
// clause, a loop-indexed read whose register lost its base.
TEST(RelativeConstants, ReadsTheWordsCannotEncodeFail) {
  struct Case {
    const char* name;
    void (*build)(RelativeFixture&);
  };
  const Case cases[] = {
      {"two index modes in one word",
       [](RelativeFixture& f) {
         IRInst* x = f.Addressed(f.Mova(0), 0, 1);
         IRInst* y = f.Addressed(f.Mova(1), 1, 2);
         f.Export(kKindColour, 0,
                  f.Op(IrOp::IrAddFloat, 2, kXyzw, {{x, kIdentitySwizzle}, {y, kIdentitySwizzle}}));
       }},
      {"index not loaded by MOVA",
       [](RelativeFixture& f) {
         IRInst* x = f.Addressed(f.value, 0, 1);
         f.Export(kKindColour, 0, f.Op(IrOp::IrMovFloat, 2, kXyzw, {{x, kIdentitySwizzle}}));
       }},
      {"read in the MOVA's own group",
       [](RelativeFixture& f) {
         IRInst* m = f.Mova(0);
         m->SetFlag(2);
         IRInst* x = f.Addressed(m, 0, 1);
         x->SetFlag(2);
         f.Export(kKindColour, 0, f.Op(IrOp::IrMovFloat, 2, Mask(false, true, true, true), {{x, kIdentitySwizzle}}));
       }},
      {"read in a later clause",
       [](RelativeFixture& f) {
         IRInst* x = f.Addressed(f.Mova(0), 0, 1);
         IRInst* t = f.Sample(3, f.value, kIdentitySwizzle, 0);
         f.Export(kKindColour, 0,
                  f.Op(IrOp::IrAddFloat, 2, kXyzw, {{x, kIdentitySwizzle}, {t, kIdentitySwizzle}}));
       }},
      {"loop-indexed read without its base",
       [](RelativeFixture& f) {
         IRInst* x = f.Addressed(f.Mova(0), 0, 1);
         x->ops[0].kind = 45;  // CLI
         x->ops[2].kind = 0;
         f.Export(kKindColour, 0, f.Op(IrOp::IrMovFloat, 2, kXyzw, {{x, kIdentitySwizzle}}));
       }},
  };
  for (const Case& k : cases) {
    RelativeFixture f;
    k.build(f);
    EXPECT_EQ(f.Assemble(), 13) << k.name;
  }
}

}  // namespace
}  // namespace orv::sc::vliw::testing
