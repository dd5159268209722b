// The patcher framework: copies, list surgery, allocation and failures.
#include "gl/backend/il_opcodes.h"
#include "gl/backend/tests/patch_test_support.h"

namespace orv::backend::test {
namespace {

// A compute program has no outputs of its own to redirect: its patch must copy.
PreFragmentRun ComputeRun() {
  PreFragmentRun run;
  run.stageCode = PreFragmentILPatcher::kCompute;
  return run;
}

// The comparison is on tokens, not text, so a change of encoding that happens to print the same
// still fails. The long program mixes declarations, modifiers, relative operands, sampling,
// control flow, a comment and a function; the short one is close to the minimum.
TEST(ILPatcher, UnchangedProgramsComeOutTokenForToken) {
  const char* const kPrograms[] = {
      "il_cs_2_0\ndcl_literal l0, 1, 2, 3, 4\ndcl_cb cb1[4]\n"
      "dcl_resource_id(0)_type(2d)_fmtx(float)_fmty(float)_fmtz(float)_fmtw(float)\n"
      "mov r0.xy__, r1.yxzw\nmad_ieee r2, r0, r1, r3_abs\n"
      "ubit_insert r0, r1, r2, r3, r4\nmov r0, cb1[2]\nmov r0, x0[r1.x+1]\nmov_sat r0, r1\n"
      "sample_resource(0)_sampler(0) r0, r1\nsample_l_resource(0)_sampler(0) r0, r1, r2\n"
      "load_resource(0) r0, r1\nifnz r0\nbreak_logicalz r0\nelse\nendif\nwhileloop\nendloop\n"
      "switch r0\ncase 1\ndefault\nendswitch\ncall 1\n; a comment\nret_dyn\nendmain\n"
      "func 1\nret\nendfunc\nend\n",
      "il_cs_2_0\nmov r0, r1\nend\n",
  };
  for (const char* text : kPrograms) {
    PreFragmentRun run = ComputeRun();
    // Assembled separately from the run, so the expected tokens cannot be touched by the patcher.
    const std::vector<uint32_t> input = Assemble(text);
    Patched p = run.Run(text);
    EXPECT_EQ(p.status, 0);
    EXPECT_EQ(p.tokens, input) << p.text;
  }
}

TEST(ILPatcher, CaseLosesItsControlBits) {
  PreFragmentRun run = ComputeRun();
  // The equality finds the case word as the assembler writes it, then fills its upper half with
  // 0x1234. The patch has to drop those bits and still keep the label 3 that follows the opcode.
  run.edit = [](std::vector<uint32_t>& t) {
    for (uint32_t& w : t)
      if (w == IlOp("case")) w |= 0x1234u << 16;
  };
  Patched p = run.Run("il_cs_2_0\nswitch r0\ncase 3\nendswitch\nend\n");
  EXPECT_EQ(p.text, Lines({"il_cs_2_0", "switch r0", "case 3", "endswitch", "end"}));
}

// Checks the size declared for cb0 under each placement mode. The result depends on three things:
// the mode, the size the program declared itself, and whether a pass asked for a driver constant.
TEST(ILPatcher, ConstantBufferZeroIsRedeclaredWithItsSize) {
  struct Case {
    int32_t placement;
    const char* program;
    const char* declaration;  // expected last declaration, "" for none
  };
  // Declaring vWinCoord is what makes the patch ask for a driver constant; kNoRequest leaves it
  // out to show a declaration that does not grow.
  const char* kOwn = "il_ps_2_0\ndcl_cb cb0[4]\ndclpi vWinCoord\nmov r0, cb0[1]\nend\n";
  const char* kNone = "il_ps_2_0\ndclpi vWinCoord\nmov r0, vWinCoord\nend\n";
  const char* kNoRequest = "il_ps_2_0\ndcl_cb cb0[4]\nmov r0, cb0[1]\nend\n";
  // Under mode 0 the request comes on top of the program's own size, 4 + 1 = 5. Under mode 2 with
  // no declaration of its own the size is 0 + 1 = 1. Mode 1 adds nothing to cb0, so kOwn keeps 4
  // and kNone gets no declaration at all.
  const Case cases[] = {
      {0, kOwn, "dcl_cb cb0[5]"},        // own 4 and one window constant
      {2, kNone, "dcl_cb cb0[1]"},
      {1, kOwn, "dcl_cb cb0[4]"},        // the program's own declaration comes back
      {1, kNone, ""},
      {0, kNoRequest, "dcl_cb cb0[4]"},
  };
  for (const Case& k : cases) {
    FragmentRun run;
    run.options.constantPlacementMode = k.placement;
    Patched p = run.Run(k.program);
    ASSERT_EQ(p.status, 0);
    const size_t at = p.text.find("dcl_cb");
    if (k.declaration[0] == '\0') {
      EXPECT_EQ(at, std::string::npos) << p.text;
    } else {
      // ASSERT is needed here because at is used as a substring position next, and substr throws
      // when given npos.
      ASSERT_NE(at, std::string::npos) << p.text;
      EXPECT_EQ(p.text.substr(at, p.text.find('\n', at) - at), k.declaration);
      // A second declaration would mean that the program's own line was copied as well as
      // rewritten.
      EXPECT_EQ(p.text.find("dcl_cb", at + 1), std::string::npos) << "declared once: " << p.text;
    }
  }
}

// Drives the patcher directly instead of through a run, so single requests and the literals they
// record can be looked at. Requests are shared by key: the same three numbers give the same
// register and a single entry in literals.
TEST(ILPatcher, DriverConstantsAreRequestedOnce) {
  TestContext context;
  PatchTargetOptions options;
  options.constantPlacementMode = 0;
  std::vector<uint32_t> tokens = Assemble("il_ps_2_0\nmov r0, c0\nend\n");
  ILProgramInfo info(tokens, 0, {}, 0);
  std::vector<LiteralDeclaration> literals;
  FragmentStageResult result;
  FragmentILPatcher patcher(context, tokens, info, literals, options, result, 1, 0, 0);
  // The program reads c0, so the first free constant is c1.
  const uint32_t a = patcher.RequestDriverConstant(18, 2, 1);
  const uint32_t b = patcher.RequestDriverConstant(18, 2, 1);
  EXPECT_EQ(a, 1u) << "c0 is read by the program";
  EXPECT_EQ(a, b);
  ASSERT_EQ(literals.size(), 1u);
  EXPECT_EQ(literals[0].kind, LiteralDeclaration::kStateBound);
  // The three arguments fold into one index, 18 * 100 + 4 * 2 + 1 = 1809, and FindDriverConstant
  // looks requests up by that number.
  EXPECT_EQ(literals[0].index, 1800 + 4 * 2 + 1);
  EXPECT_EQ(literals[0].location, 1);
  EXPECT_EQ(patcher.FindDriverConstant(1809), 1u);
  EXPECT_EQ(patcher.FindDriverConstant(5), kNoRegister);
  // Changing only the third argument gives index 1810, a different constant, so it needs its own
  // register.
  EXPECT_NE(patcher.RequestDriverConstant(18, 2, 2), a);
}

// Running out does not throw at the call. NewTemp returns kNoTemp, keeps doing so, and the patcher
// remembers the failure until RunPasses reports it.
TEST(ILPatcher, TempsRunOutAfter6499AndTheFailureSticks) {
  TestContext context;
  PatchTargetOptions options;
  std::vector<uint32_t> tokens = Assemble("il_cs_2_0\nend\n");
  ILProgramInfo info(tokens, 0, {}, 0);
  std::vector<LiteralDeclaration> literals;
  PreFragmentILPatcher patcher(context, tokens, info, literals, options,
                               PreFragmentILPatcher::kCompute, 1);
  int32_t last = 0;
  // Counting starts at 26, so the loop itself takes 6499 - 26 = 6473 temps.
  int taken = 26;  // the patcher's own temps
  while ((last = patcher.NewTemp()) != kNoTemp) ++taken;
  EXPECT_EQ(taken, 6499);
  EXPECT_EQ(patcher.NewTemp(), kNoTemp);
  // The program is only a header and an end, so this status comes from the earlier requests and
  // not from anything in the stream.
  EXPECT_EQ(patcher.RunPasses(), StatusCode(PatchStatus::kNoTempLeft));
}

TEST(ILPatcher, ExhaustedRegistersFailThePatch) {
  {
    FragmentRun run;  // the window-position pass needs a driver constant
    // A set bit means a free register, so reset leaves none for the pass to take. The program
    // itself stays valid, which ties the status to the allocation alone.
    run.adjust = [](ILProgramInfo& info) { info.freeConstants.reset(); };
    EXPECT_EQ(run.Run("il_ps_2_0\ndclpi vWinCoord\nmov r0, vWinCoord\nend\n").status,
              StatusCode(PatchStatus::kNoConstantLeft));
  }
  {
    FragmentRun run;  // the square-root floor needs a literal
    run.options.sqrtFloor = 1;
    run.adjust = [](ILProgramInfo& info) { info.freeLiterals.reset(); };
    EXPECT_EQ(run.Run("il_ps_2_0\nsqrt r0, r1\nend\n").status,
              StatusCode(PatchStatus::kNoLiteralLeft));
  }
}

TEST(ILPatcher, DamagedProgramsAreLeftAsTheyWere) {
  struct Case {
    const char* name;
    std::function<void(std::vector<uint32_t>&)> edit;
    PatchStatus status;
  };
  // The assembled program is two header tokens, mov, oC0, r1 and end. Dropping two tokens removes
  // end and the source, so the mov is cut short. The other edit places 54, an opcode no scan group
  // holds, just before end.
  const Case cases[] = {
      {"truncated operand", [](std::vector<uint32_t>& t) { t.resize(t.size() - 2); },
       PatchStatus::kTruncated},
      {"unknown opcode", [](std::vector<uint32_t>& t) { t.insert(t.end() - 1, 54); },
       PatchStatus::kUnknownOpcode},
  };
  for (const Case& k : cases) {
    FragmentRun run;
    run.edit = k.edit;
    std::vector<uint32_t> damaged = Assemble("il_ps_2_0\nmov oC0, r1\nend\n");
    // The same edit applied to a second assembly gives the expected output: a failed patch must
    // hand back the damaged input, not a half-written program.
    k.edit(damaged);
    Patched p = run.Run("il_ps_2_0\nmov oC0, r1\nend\n");
    EXPECT_EQ(p.status, StatusCode(k.status)) << k.name;
    EXPECT_EQ(p.tokens, damaged) << k.name;
  }
}

// Writes to o0 are redirected to r3500, so the real output has to be filled on every way out of
// main. The copy stands before each ret_dyn and again before endmain, even right after a return.
// The ret_dyn in func 1 only leaves that function, so it gets no copy.
TEST(ILPatcher, EpilogueGoesBeforeEveryMainReturnAndAtTheEnd) {
  PreFragmentRun run;
  // Maps the position to output register 0, which is what makes the patch redirect o0.
  run.map.SetWord(mapword::kPosition, 0);
  Patched p = run.Run(
      "il_vs_2_0\ndcl_output_position o0\nmov o0, v1\nifnz r0\nret_dyn\nendif\nret_dyn\n"
      "endmain\nfunc 1\nret_dyn\nendfunc\nend\n");
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.text, Lines({"il_vs_2_0", "dcl_output_position o0", "mov r3500, v1", "ifnz r0",
                           "    mov o0, r3500", "    ret_dyn", "endif", "mov o0, r3500", "ret_dyn",
                           "mov o0, r3500", "endmain", "func 1", "    ret_dyn", "endfunc", "end"}));
}

// With no endmain to mark where main stops, the epilogue goes directly before end, after the
// function, and the ret inside the function gets no copy.
TEST(ILPatcher, ProgramWithoutEndmainKeepsEverythingInTheBody) {
  PreFragmentRun run;
  run.map.SetWord(mapword::kPosition, 0);
  Patched p = run.Run("il_vs_2_0\nmov o0, v1\nfunc 1\nret\nendfunc\nend\n");
  EXPECT_EQ(p.text, Lines({"il_vs_2_0", "mov r3500, v1", "func 1", "ret", "endfunc",
                           "mov o0, r3500", "end"}));
}

}  // namespace
}  // namespace orv::backend::test

namespace orv::backend::test {
namespace {

// What the patchers write is IL of this system: its text assembles and prints back unchanged.
// (Tokens may differ where a new instruction spells out an identity modifier.)
TEST(ILPatcher, PatchedProgramsSurviveTheTextRoundTrip) {
  std::vector<Patched> outputs;
  {
    FragmentRun run;
    // Turns on several passes at once, so that their added declarations, literals, temps and moves
    // have to fit together in one program.
    run.options.renderTargetRemap = {1, 1};
    run.options.shadowEmulation = 1;
    run.options.alphaTestEnable = 1;
    run.options.alphaFunction = 4;
    run.options.sqrtFloor = 1;
    run.options.twoSided = 1;
    run.map.SetWord(mapword::kPrimaryColorInput, 1);
    run.map.SetWord(mapword::kFogInput, 3);
    run.fogMode = 1;  // the exponential forms print a negation the assembler spells differently
    outputs.push_back(run.Run(
        "il_ps_2_0\ndcl_resource_id(0)_type(2d)_fmtx(float)_fmty(float)_fmtz(float)_fmtw(float)\n"
        "dcl_input_generic v1\ndclpi vWinCoord\nsample_c_resource(0)_sampler(0) r4, r1, r2\n"
        "sqrt r5, r4\nadd oC1, r5, vWinCoord\nmov oC0, v1\nmov oDepth, r2\nend\n"));
  }
  {
    // The vertex program adds what the fragment one cannot show: a negative relative base, a
    // vIndex read and an early return, together with clip planes, fog and the edge flag.
    PreFragmentRun run;
    run.map.SetWord(mapword::kPosition, 0);
    run.map.SetWord(mapword::kFog, 5);
    run.options.userClipPlaneMask = 0x7;
    run.options.fogMode = 1;
    run.options.fogEnable = 1;
    run.options.edgeFlag = 1;
    run.creatorWord = 1;
    run.positionInput = 0;
    outputs.push_back(run.Run(
        "il_vs_2_0\ndcl_input_generic v0\nmova a0.x, r1\nmov r0, c[a0.x+65533]\n"
        "mov r0, vIndex\nmov o0, v0\nifnz r0\nret_dyn\nendif\nend\n"));
  }
  for (const Patched& p : outputs) {
    ASSERT_EQ(p.status, 0) << p.text;
    // Compared as text, so the assembler must accept every line the patchers wrote and the
    // disassembler must spell it the same way again.
    EXPECT_EQ(Disassemble(Assemble(p.text)), p.text);
  }
}

}  // namespace
}  // namespace orv::backend::test
