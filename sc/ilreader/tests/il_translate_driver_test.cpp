// The translation driver over whole IL programs: set-up and epilogue, the
// dispatch by translation class, one-to-one and per-channel translation.
#include "sc/ilreader/il_translate_driver.h"

#include <gtest/gtest.h>

#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/tests/test_chip.h"
#include "sc/ilreader/tests/il_translate_fixture.h"

namespace orv::sc::testing {
namespace {

struct Case {
  const char* il;
  const char* ir;
};

void ExpectListings(std::initializer_list<Case> cases, const std::function<void(IlTranslateFixture&)>& setup = {}) {
  for (const Case& k : cases) {
    IlTranslateFixture f;
    if (setup) setup(f);
    ASSERT_EQ(f.Translate(k.il), 0) << k.il;
    EXPECT_EQ(f.Listing(), k.ir) << k.il;
    f.ExpectValid();
  }
}

TEST(IlTranslateDriver, DestinationCases) {
  ExpectListings({
      {"mov r0, r1",
       "ENTRY:\n"
       "SIMPLE:\n"
       "  IrMovFloat r0:0.xyzw, r0:1.xyzw\n"
       "EXIT:\n"},
      {"mov_x2 r0, r1",
       "ENTRY:\n"
       "SIMPLE:\n"
       "  IrMovFloat r0:0.xyzw shift(1), r0:1.xyzw\n"
       "EXIT:\n"},
      {"mov_x8 r0, r1",
       "ENTRY:\n"
       "  IrLoadConst r13:-1.xyzw = (8, _, _, _)\n"
       "SIMPLE:\n"
       "  IrMovFloat r0:-1.xyzw, r0:1.xyzw\n"
       "  IrMulFloat r0:0.xyzw, r0:-1.xyzw, r13:-1.xxxx\n"
       "EXIT:\n"},
      {"mov r0.0y1_, r1",
       "ENTRY:\n"
       "  IrLoadConst r13:-1.xyzw = (0, _, _, _)\n"
       "  IrLoadConst r13:-2.xyzw = (1, _, _, _)\n"
       "SIMPLE:\n"
       "  IrMovFloat r0:-1.xyzw, r0:1.xyzw\n"
       "  IrMovFloat r0:-1.x___, r13:-1.xxxx\n"
       "  IrMovFloat r0:-1.__z_, r13:-2.xxxx\n"
       "  IrMovFloat r0:0.xyz_, r0:-1.xyzw\n"
       "EXIT:\n"},
      {"mov_sat r0.xy, r1",
       "ENTRY:\n"
       "SIMPLE:\n"
       "  IrMovFloat r0:0.xy__ sat, r0:1.xyzw\n"
       "EXIT:\n"},
      {"mov_x8_sat r0.0y1_, r1",
       "ENTRY:\n"
       "  IrLoadConst r13:-1.xyzw = (8, _, _, _)\n"
       "  IrLoadConst r13:-2.xyzw = (0, _, _, _)\n"
       "  IrLoadConst r13:-3.xyzw = (1, _, _, _)\n"
       "SIMPLE:\n"
       "  IrMovFloat r0:-1.xyzw, r0:1.xyzw\n"
       "  IrMulFloat r0:-1.xyzw, r0:-1.xyzw, r13:-1.xxxx\n"
       "  IrMovFloat r0:-1.x___, r13:-2.xxxx\n"
       "  IrMovFloat r0:-1.__z_, r13:-3.xxxx\n"
       "  IrMovFloat r0:0.xyz_ sat, r0:-1.xyzw\n"
       "EXIT:\n"},
  });
}

TEST(IlTranslateDriver, SourceCases) {
  ExpectListings({
      {"mov r0, r1.x11w",
       "ENTRY:\n"
       "  IrLoadConst r13:-1.xyzw = (1, 0, _, _)\n"
       "SIMPLE:\n"
       "  IrMovFloat r0:-1.xyzw, r0:1.xyzw\n"
       "  IrMovFloat r0:-1._yz_, r13:-1.yxxy\n"
       "  IrMovFloat r0:0.xyzw, r0:-1.xyzw\n"
       "EXIT:\n"},
      {"mov r0, r1.0000",
       "ENTRY:\n"
       "  IrLoadConst r13:-1.xyzw = (0, _, _, _)\n"
       "SIMPLE:\n"
       "  IrMovFloat r0:-1.xyzw, r13:-1.xxxx\n"
       "  IrMovFloat r0:0.xyzw, r0:-1.xxxx\n"
       "EXIT:\n"},
      {"mov r0, r1_bias_x2",
       "ENTRY:\n"
       "  IrLoadConst r13:-1.xyzw = (2, _, _, _)\n"
       "  IrLoadConst r13:-2.xyzw = (1, _, _, _)\n"
       "SIMPLE:\n"
       "  IrMulAddFloat r0:-1.xyzw, r0:1.xyzw, r13:-1.xxxx, -r13:-2.xxxx\n"
       "  IrMovFloat r0:0.xyzw, r0:-1.xyzw\n"
       "EXIT:\n"},
      {"mov r0, r1_invert",
       "ENTRY:\n"
       "  IrLoadConst r13:-1.xyzw = (1, _, _, _)\n"
       "SIMPLE:\n"
       "  IrAddFloat r0:-1.xyzw, -r0:1.xyzw, r13:-1.xxxx\n"
       "  IrMovFloat r0:0.xyzw, r0:-1.xyzw\n"
       "EXIT:\n"},
      {"mov r0, r1_sign",
       "ENTRY:\n"
       "  IrLoadConst r13:-1.xyzw = (1, _, _, _)\n"
       "SIMPLE:\n"
       "  IrCndGTFloat r0:-1.xyzw, r0:1.xyzw, r13:-1.xxxx, r0:1.xyzw\n"
       "  IrCndGEFloat r0:-1.xyzw, r0:-1.xyzw, r0:-1.xyzw, -r13:-1.xxxx\n"
       "  IrMovFloat r0:0.xyzw, r0:-1.xyzw\n"
       "EXIT:\n"},
      {"mov r0, r1.yxzw_divcomp(z)",
       "ENTRY:\n"
       "SIMPLE:\n"
       "  IrRecipIEEE r0:-1.___w, r0:1.zzzz\n"
       "  IrMulFloat r0:-1.xy__, r0:1.yxzw, r0:-1.wwww\n"
       "  IrMovFloat r0:-1.__zw, r0:1.yxzw\n"
       "  IrMovFloat r0:0.xyzw, r0:-1.xyzw\n"
       "EXIT:\n"},
      {"iadd r0, r1_neg(xz), r2",
       "ENTRY:\n"
       "  IrLoadConst r13:-1.xyzw = (0, _, _, _)\n"
       "SIMPLE:\n"
       "  IrMovFloat r0:-1.xyzw, r0:1.xyzw\n"
       "  IrSubInt r0:-1.x_z_, r13:-1.xxxx, r0:-1.xyzw\n"
       "  IrAddInt r0:0.xyzw, r0:-1.xyzw, r0:2.xyzw\n"
       "EXIT:\n"},
      {"add r0, r1_neg(xz), r2",
       "ENTRY:\n"
       "SIMPLE:\n"
       "  IrMovFloat r0:-1.xyzw, r0:1.xyzw\n"
       "  IrMovFloat r0:-1.x_z_, -r0:-1.xyzw\n"
       "  IrAddFloat r0:0.xyzw, r0:-1.xyzw, r0:2.xyzw\n"
       "EXIT:\n"},
      {"add r0, r1_neg(xyzw), r2",
       "ENTRY:\n"
       "SIMPLE:\n"
       "  IrAddFloat r0:0.xyzw, -r0:1.xyzw, r0:2.xyzw\n"
       "EXIT:\n"},
      {"dadd r0, r1_neg(xz), r2",
       "ENTRY:\n"
       "SIMPLE:\n"
       "  IrAddFlt64 r0:0.xyzw, r0:1.xyzw, r0:2.xyzw\n"
       "EXIT:\n"},
      {"dadd r0, r1_neg(yz), r2",
       "ENTRY:\n"
       "SIMPLE:\n"
       "  IrAddFlt64 r0:0.xyzw, -r0:1.xyzw, r0:2.xyzw\n"
       "EXIT:\n"},
  });
}

TEST(IlTranslateDriver, DirectAndPerChannel) {
  ExpectListings({
      {"add r0, v0, v1\nmov o0, r0",
       "ENTRY:\n"
       "  IrLoadInterp r41:0.xyzw\n"
       "SIMPLE:\n"
       "  IrAddFloat r0:0.xyzw, r29:0.xyzw, r29:1.xyzw\n"
       "  IrMovFloat r41:0.xyzw, r0:0.xyzw\n"
       "EXIT:\n"},
      {"exp_vec r1.xyz, r0",
       "ENTRY:\n"
       "SIMPLE:\n"
       "  IrExp r0:-32.x___, r0:0.xyzw\n"
       "  IrExp r0:-32._y__, r0:0.xyzw\n"
       "  IrExp r0:-32.__z_, r0:0.xyzw\n"
       "  IrMovFloat r0:1.xyz_, r0:-32.xyzw\n"
       "EXIT:\n"},
  });
}

}  // namespace
}  // namespace orv::sc::testing
