// Breaks and continues of translated IL loops: the translation hands its
// break and continue lists to the flattening passes, which turn the listed
// jumps into flags; the program computes what it computed before, on every
// input, and stays valid after each pass.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "sc/core/tests/test_chip.h"
#include "sc/ilreader/tests/il_translate_fixture.h"
#include "sc/opt/flatten_loop_exits.h"
#include "sc/opt/tests/flag_programs.h"

namespace orv::sc::testing {
namespace {

int Count(const CFG* cfg, bool (Block::*is)() const) {
  int n = 0;
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b))
    if ((b->*is)()) ++n;
  return n;
}

// Translates `body` with break lists and the continue list kept.
void Translate(IlTranslateFixture& f, const std::string& body) {
  SetOption(f.c, Option::LoopCloning);
  SetOption(f.c, Option::LoopContinueList);
  ASSERT_EQ(f.Translate(body), 0) << body;
  f.ExpectValid();
}

// Inputs in r100.. (0 or 1 by the bits, r109 = 1); outputs r1..r9. A loop
// with a continue leaves in its second round at the latest: r7 := r8,
// r8 := 1, then a break on r7 at the top of the body.
struct LoopCase {
  const char* name;
  const char* body;
  int inputs;
  int breaksAfter;     // break blocks left after both passes
  int continuesAfter;  // continue blocks left
};

const LoopCase kLoopCases[] = {
    {"a continue and a break in ifs",
     "whileloop\nmov r7, r8\nmov r8, r109\nbreak_logicalnz r7.x\nmov r1, r109\n"
     "if_logicalnz r100.x\nmov r2, r101\ncontinue\nendif\n"
     "if_logicalnz r102.x\nmov r3, r103\nbreak\nendif\n"
     "mov r4, r103\nendloop\nmov r5, r100\n",
     4, 2, 0},
    {"four conditional breaks",
     "whileloop\nmov r1, r109\n"
     "if_logicalnz r100.x\nmov r2, r101\nbreak\nendif\nif_logicalnz r101.x\nmov r3, r100\nbreak\nendif\n"
     "if_logicalnz r102.x\nmov r2, r103\nbreak\nendif\nif_logicalnz r103.x\nmov r3, r102\nbreak\nendif\n"
     "mov r4, r101\nbreak\nendloop\nmov r5, r102\n",
     4, 1, 0},
    {"a break outside every if beside a conditional one",
     "whileloop\nmov r1, r109\nif_logicalnz r100.x\nmov r2, r101\nbreak\nendif\nmov r3, r102\nbreak\nendloop\n"
     "mov r5, r101\n",
     3, 1, 0},
    {"nested loops with continues",
     "whileloop\nmov r7, r8\nmov r8, r109\nbreak_logicalnz r7.x\n"
     "mov r6, r0\nwhileloop\nmov r9, r6\nmov r6, r109\nbreak_logicalnz r9.x\nmov r1, r109\n"
     "if_logicalnz r100.x\nif_logicalnz r101.x\nmov r2, r102\ncontinue\nendif\nmov r3, r102\nendif\n"
     "mov r4, r101\nendloop\n"
     "if_logicalnz r102.x\nmov r5, r103\ncontinue\nendif\nmov r2, r100\nendloop\n",
     4, 2, 0},
};

TEST(FlattenTranslatedLoops, ListedJumpsBecomeFlagsAndKeepTheOutputs) {
  for (const LoopCase& k : kLoopCases) {
    SCOPED_TRACE(k.name);
    for (int bits = 0; bits < (1 << k.inputs); ++bits) {
      std::map<int32_t, float> in;
      for (int m = 0; m < k.inputs; ++m) in[100 + m] = static_cast<float>(bits >> m & 1);
      in[109] = 1.0f;
      IlTranslateFixture before;
      Translate(before, k.body);
      const std::string want = Runner(before.cfg, in).Run();
      IlTranslateFixture after;
      Translate(after, k.body);
      FlattenContinues(after.cfg);
      after.ExpectValid();
      FlattenBreaks(after.cfg);
      after.ExpectValid();
      ASSERT_LT(want.size(), 300u) << "the loops end";
      EXPECT_EQ(Runner(after.cfg, in).Run(), want) << "inputs " << bits;
      if (bits != 0) continue;
      EXPECT_EQ(Count(after.cfg, &Block::IsBreak), k.breaksAfter) << after.Listing();
      EXPECT_EQ(Count(after.cfg, &Block::IsContinue), k.continuesAfter) << after.Listing();
      EXPECT_TRUE(after.cfg->continueBlocks.empty());
    }
  }
}

}  // namespace
}  // namespace orv::sc::testing
