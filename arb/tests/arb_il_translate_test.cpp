/*
 * Compiles short vertex and fragment programs and compares lines of the disassembled IL with the
 * expected ones. Most tests pass a table of rows to one checker, which builds an ArbIl per row,
 * looks for a run of consecutive lines and then sends the words through the IL assembler and back.
 * Tests that need special switches or several blocks build the ArbIl themselves. Others call
 * EmitArbInstructions directly, on a compiled program or on hand-built records; that yields a body
 * without a frame, so the tests that read it as text first put two header words before it and an
 * end word after it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arb/arb_bindings.h"
#include "arb/arb_il_translate.h"
#include "arb/tests/arb_il_test_support.h"

namespace orv::arb {
namespace {

using testing::ArbIl;
using testing::Joined;
using Lines = std::vector<std::string>;

// The expected lines are an excerpt of the program's body, not the whole of it, so a row can leave
// out what surrounds the instructions it is about. They are compared as exact text, with block
// indentation removed.
struct Row {
  const char* name;
  const char* body;
  Lines expected;  // consecutive instruction lines of the stream
};

// HasBlock wants the lines directly after one another, so an extra instruction between two of them
// fails the row. It accepts an empty list, so a row without expected lines checks only
// compilation, emission and the round trip. A failed ASSERT leaves this function and skips the
// rows after it, while the calling test goes on.
void CheckRows(ArbStage stage, const char* header, const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ArbIl p(stage, std::string(header) + row.body);
    ASSERT_TRUE(p.compiled) << p.Error();
    ASSERT_TRUE(p.emitted) << p.Error();
    EXPECT_TRUE(p.HasBlock(row.expected)) << "expected:\n" << Joined(row.expected) << "in:\n" << p.il;
    testing::ExpectIlRoundTrip(p.tokens);
  }
}

// Registers in these programs: R0-R2 are r0-r2; with the extended set the
// internal operands follow (I0 r3 ... I9 r12), 0.0 1.0 32.0 are literals, and
// the scratch temporaries r(T+1).. sit past the 64 loop counters.
constexpr const char* kVertexHeader = "OPTION NV_vertex_program3;\nTEMP R0, R1, R2;\nADDRESS A0;\n";
// There is no ADDRESS line here, and what follows R2 sits one register lower than in the vertex
// rows: the condition code C is r4 instead of r5, a held result r10 instead of r11, and the first
// scratch temporary r80 instead of r81.
constexpr const char* kFragmentHeader = "OPTION NV_fragment_program2;\nTEMP R0, R1, R2;\n";

// PUSHA and POPA keep their stack in x0, with the pointer as a float in r13. PUSHA returns when
// the pointer has reached 32.0 (l2), and POPA when it is at 0.0 (l0), both before x0 is touched.
// With the pointer at 3, PUSHA stores x0[3] and then moves to 4; POPA steps back to 3 first and
// then reads x0[3]. In a program that uses the stack, the texture coordinates follow its 32
// entries, which turns offset 2 into 34.
TEST(ArbIlTranslate, VertexOpcodes) {
  // Clip distances are packed four to a register: clip[1] is y of o23, and clip[6] is z of o24,
  // since 6 = 4 + 2. A vertex fetch from texture unit 3 reads resource 19, which is 16 + 3. In the
  // DPH row the negation covers xyz alone, because the 1.0 read in w must keep its sign.
  CheckRows(vp, kVertexHeader,
            {
                {"plain ALU", "ABS R0, R1; ADD R0, R1, R2; MAD R0, R1, R2, R0; XPD R0, R1, R2; SSG R0, R1;",
                 {"abs r0, r1", "add r0, r1, r2", "mad r0, r1, r2, r0", "crs r0, r1, r2", "sgn r0, r1"}},
                {"scalar", "EX2 R0, R1.x; LG2 R0, R1.y; EXP R0, R1.z; RCP R0, R1.w; POW R0, R1.x, R2.y;",
                 {"exp r0, r1.x", "log_zeroop(fltmax) r0, r1.y", "expp r0, r1.z", "rcp_zeroop(fltmax) r0, r1.w",
                  "pow r0, r1.x, r2.y"}},
                {"SFL and STR read source 0 twice", "SFL R0, R1, R2; STR R0, R1, R2;",
                 {"set_relop(gt) r0, r1, r1", "set_relop(eq) r0, r1, r1"}},
                {"comparisons", "SGE R0, R1, R2; SLT R0, R1, R2; SEQ R0, R1, R2; SGT R0, R1, R2; SLE R0, R1, R2;",
                 {"set_relop(ge) r0, r1, r2", "set_relop(lt) r0, r1, r2", "set_relop(eq) r0, r1, r2",
                  "set_relop(gt) r0, r1, r2", "set_relop(le) r0, r1, r2"}},
                {"DPH: source 0's w reads 1.0", "DPH R0, -R1, R2;", {"dp4 r0, r1.xyz1_neg(xyz), r2"}},
                {"RSQ and LOG read the absolute value", "RSQ R0, -R1.x; LOG R0, -R1.y;",
                 {"rsq_zeroop(fltmax) r0, r1.x_abs", "logp_zeroop(fltmax) r0, r1.y_abs"}},
                {"LIT goes through a scratch temporary", "LIT R0, R1;", {"mov r82, r1", "lit r0, r82"}},
                {"SIN is plain in vertex programs", "SIN R0, -R1.x;", {"sin r0, r1.x_neg(xyzw)"}},
                {"ARL into a temporary with the extended set", "ARL A0.x, R1.x;", {"mov r3.x___, r1.x"}},
                {"ARA adds the rotated register", "ARA A0, A0;", {"add r3, r3, r3.zwxy"}},
                {"ARR rounds through I6", "ARR A0, R1;", {"mov r11, r1", "rnd r11, r11", "mov r3, r11"}},
                {"clip distances write their component", "MOV result.clip[1], R0; MOV result.clip[6].x, R1;",
                 {"mov o23._y__, r0", "mov o24.__z_, r1"}},
                {"PUSHA", "PUSHA A0;",
                 {"set_relop(ge) r81, r13, l2", "ret_logicalnz r81", "ftoi r8, r13", "mov x0[r8.x+0], r3",
                  "add r13, r13, l1"}},
                {"POPA", "POPA A0;",
                 {"set_relop(le) r81, r13, l0", "ret_logicalnz r81", "sub r13, r13, l1", "ftoi r8, r13",
                  "mov r3, x0[r8.x+0]"}},
                // The address goes through I3; the index is the offset k (the array holds nothing before).
                {"relatively written texture coordinate", "ARL A0.x, R1.x; MOV result.texcoord[A0.x+2], R0;",
                 {"ftoi r8, r3.x", "mov x0[r8.x+2], r0"}},
                {"relatively written texture coordinate past the stack", "PUSHA A0; MOV result.texcoord[A0.x+2], R0;",
                 {"ftoi r8, r3.x", "mov x0[r8.x+34], r0"}},
                {"texture forms", "TEX R0, R1, texture[0], 2D; TXB R0, R1, texture[0], 2D; TXL R0, R1, texture[0], 2D;",
                 {"sample_resource(0)_sampler(0) r0, r1", "sample_b_resource(0)_sampler(0) r0, r1, r1.w",
                  "sample_l_resource(0)_sampler(0) r0, r1, r1.w"}},
                {"TXP copies a negated coordinate before the divide", "TXP R0, -R1.wzyx, texture[2], 2D;",
                 {"mov r81, r1.wzyx_neg(xyzw)", "sample_resource(2)_sampler(2) r0, r81_divcomp(w)"}},
                {"vertex fetch", "VSTEX R0, R1, texture[3], 2D;", {"load_resource(19)_sampler(0) r0, r1"}},
            });
}

// Several rows move components about. For result.depth.z the source becomes zyzw, so that the x
// lane written to oDepth0 carries z. The LIT row keeps y where it is at least 0 and otherwise
// takes the zero of the 0000 swizzle. KIL GT.zxzz compares the whole vector once and then tests
// the selected x and z, with z repeated to fill the swizzle. For TXD, unit 18 keeps resource 18
// but uses sampler 2, which is 18 - 16.
TEST(ArbIlTranslate, FragmentOpcodes) {
  // The string lives until the end of this full expression, so the c_str() pointer stays valid
  // throughout the call. The extra option goes in front because the header ends with declarations.
  // In the multisample row the leading MOV matters: Body() drops dcl lines that precede the first
  // instruction, and the dclpt line would be dropped with them.
  CheckRows(fp, std::string("OPTION ARB_fragment_program_shadow;\n").append(kFragmentHeader).c_str(),
            {
                {"plain ALU", "CMP R0, R1, R2, R0; LRP R0, R1, R2, R0; SCS R0.xy, R1.x; DDX R0, R1;",
                 {"cmp_relop(lt)_cmpval(0.0) r0, r1, r2, r0", "lrp r0, r1, r2, r0", "sincos r0.xy__, r1.x",
                  "dsx r0, r1"}},
                {"DDY flips the negation", "DDY R0, R1; DDY R0, -R2;", {"dsy r0, r1_neg(xyzw)", "dsy r0, r2"}},
                {"integer and newer forms",
                 "DIV R0, R1, R2.x; NRM R0.xyz, R1; DP2 R0, R1, R2; FTOU R0, R1; ISHL R0, R1, R2; OR R0, R1, R2;",
                 {"div_zeroop(infinity) r0, r1, r2.x", "nrm_zeroop(inf_else_max) r0.xyz_, r1", "dp2 r0, r1, r2",
                  "ftou r0, r1", "ishl r0, r1, r2", "ior r0, r1, r2"}},
                // Negated once, by pireduce: sin reads the reduced component alone.
                {"SIN and COS reduce their range", "SIN R0, -R1.x; COS R0.y, R1.z;",
                 {"pireduce r16385, r1.x_neg(xyzw)", "sin r0, r16385.x", "pireduce r16385, r1.z",
                  "cos r0._y__, r16385.z"}},
                {"LIT clamps y at 0 first", "LIT R0, R1;",
                 {"mov r81, r1", "cmp_relop(ge)_cmpval(0.0) r81._y__, r81, r81, r81.0000", "lit r0, r81"}},
                {"result.depth.z is oDepth.x from the sources' z", "MOV result.depth.z, R0.xyzw;",
                 {"mov_sat oDepth0.x___, r0.zyzw"}},
                {"inputs", "MOV R0, fragment.color.secondary; MOV R0, fragment.fogcoord; MOV R0, fragment.facing;",
                 {"mov r0, v3", "mov r0, v6", "mov r0, vFace0.x001"}},
                {"shadow forms", "TEX R0, R1, texture[1], SHADOW2D; TXB R0, R1, texture[1], SHADOW2D;",
                 {"sample_c_resource(1)_sampler(1) r0, r1, r1.zwww_clamp",
                  "sample_c_l_resource(1)_sampler(1) r0, r1, r1.zwww_clamp, r1.w"}},
                // TXL on a shadow target: coordinate, reference, lod from w.
                {"TXL on a shadow target", "TXL R0, R1.yxzw, texture[1], SHADOW2D;",
                 {"sample_c_l_resource(1)_sampler(1) r0, r1.yxzw, r1.zwww_clamp, r1.w"}},
                {"TXP on a shadow target", "TXP R0, R1, texture[1], SHADOWRECT;",
                 {"sample_c_resource(1)_sampler(1) r0, r1_divcomp(w), r1.zwww_clamp"}},
                {"TXD", "TXD R0, R1, R2, R0, texture[18], 2D;",
                 {"sample_g_resource(18)_sampler(2) r0, r1, r2, r0"}},
                {"KIL", "KIL R0; KIL GT.zxzz;", {"kill_stage(0) r0", "set_relop(gt) r80, r4, l0",
                                                   "discard_logicalnz r80.xzzz"}},
                {"buffer fetch", "BUF R0, R1, buffer[2];", {"load_resource(18)_sampler(0) r0, r1"}},
                {"multisample fetch declares its unit inline", "MOV R0, R1; TMS R0, R1, texture[3], R2.y;",
                 {"mov r0, r1", "dclpt_type(2dmsaa)_coordmode(normalized)_stage(3)", "mov r80.xy__, r1", "mov r80.__z_, r2.y",
                  "load_resource(3)_sampler(0) r0, r80"}},
            });
}

// The accessor number becomes the id unchanged, so accessor[3] is id(3), with no offset as for a
// vertex fetch. In the first row the first operand is a destination that receives the loaded or
// returned value. The forms in the stores row have no destination: R1 in UAV_UMIN R1, R2 is
// already a source.
TEST(ArbIlTranslate, UavOpcodes) {
  CheckRows(fp, std::string("OPTION ZEV_random_access_target;\n").append(kFragmentHeader).c_str(),
            {
                {"loads and returns",
                 "UAV_LOAD R0, R1, accessor[1], 2D; UAV_READ_ADD R0, R1, R2, accessor[1], 2D;"
                 " UAV_READ_CMP_XCHG R0, R1, R2, R0, accessor[3], 2D;",
                 {"uav_load_id(1) r0, r1", "uav_read_add_id(1) r0, r1, r2", "uav_read_cmp_xchg_id(3) r0, r1, r2, r0"}},
                {"stores", "UAV_UMIN R1, R2, accessor[2], 2D; UAV_UMAX R1, R2, accessor[2], 2D;"
                           " UAV_CMP R0, R1, R2, accessor[4], 2D;",
                 {"uav_umin_id(2) r1, r2", "uav_umax_id(2) r1, r2", "uav_cmp_id(4) r0, r1, r2"}},
                {"conversions", "FTOI R0, R1; ITOF R0, R1;", {"ftoi r0, r1", "itof r0, r1"}},
            });
}

// The block instructions test x alone, which explains the extra moves. For R0.xzw (LE.yxzx) the
// selectors of x, z and w are y, z and x. The y and z results are therefore copied to r81.x before
// their if, while w can test r80 directly. The unguarded result waits in r10, so R0 is untouched
// where a test fails. C, C0 and C1 are r4, r5 and r6, and they are filled from the destination
// after it has been written.
TEST(ArbIlTranslate, ConditionCodes) {
  // An IF over several components adds up its tests, each 1.0 or 0.0, and enters the block when
  // the sum is above 0.0, that is, when at least one passed. LT0.yzyw names y twice but adds it
  // once. FL.x names only x, so it needs no sum, and 0.0 compared with itself for inequality never
  // passes.
  CheckRows(fp, kFragmentHeader,
            {
                // The result goes to I6, the test to r(T+1), one guarded move.
                {"conditional write", "MOV R0 (GT.x), R1;",
                 {"mov r10, r1", "set_relop(gt) r80, r4, l0", "if_logicalnz r80", "mov r0, r10", "endif"}},
                {"conditional write on one other component", "MOV R0.xy (EQ1.w), R1;",
                 {"mov r10.xy__, r1", "set_relop(eq) r80, r6, l0", "mov r81.x___, r80.w", "if_logicalnz r81",
                  "mov r0.xy__, r10", "endif"}},
                // Each written component tests the component its selector names.
                {"conditional write per component", "MOV R0.xzw (LE.yxzx), R1;",
                 {"mov r10.x_zw, r1", "set_relop(le) r80, r4, l0", "mov r81.x___, r80.y", "if_logicalnz r81",
                  "mov r0.x___, r10", "endif", "mov r81.x___, r80.z", "if_logicalnz r81", "mov r0.__z_, r10",
                  "endif", "if_logicalnz r80", "mov r0.___w, r10", "endif"}},
                {"C, C0 and C1 keep the written components", "ADDC R0.xy, R1, R2; MOVC0 R0, R1; MOVC1 R0.w, R1;",
                 {"add r0.xy__, r1, r2", "mov r4.xy__, r0", "mov r0, r1", "mov r5, r0", "mov r0.___w, r1",
                  "mov r6.___w, r0"}},
                {"IF", "IF NE.x; MOV R0, R1; ENDIF;",
                 {"set_relop(ne) r10, r4, l0", "ifc_relop(gt) r10, l0", "mov r0, r1", "endif"}},
                // No selector is x: x starts at 0.0 and sums the others.
                {"IF on several components", "IF LT0.yzyw; ELSE; ENDIF;",
                 {"set_relop(lt) r10, r5, l0", "mov r10.x___, l0", "add r10.x___, r10, r10.y", "add r10.x___, r10, r10.z",
                  "add r10.x___, r10, r10.w", "ifc_relop(gt) r10, l0", "else", "endif"}},
                // TR and FL have no IL relation: 0.0 against itself.
                {"always and never", "IF TR; ENDIF; IF FL.x; ENDIF;",
                 {"set_relop(eq) r10, l0, l0", "add r10.x___, r10, r10.y", "add r10.x___, r10, r10.z",
                  "add r10.x___, r10, r10.w", "ifc_relop(gt) r10, l0", "endif", "set_relop(ne) r10, l0, l0",
                  "ifc_relop(gt) r10, l0"}},
            });
}

// The loop constant holds the start value in x, the limit in y and the step in z. The counter is
// tested and stepped at the top, before the body's own instructions. An outer loop counts in r15
// with l0 and the loop inside it in r16 with l1. The loop constants come before the 0.0 literal,
// which is why the condition in the nested row compares with l2 and not with l0.
TEST(ArbIlTranslate, Loops) {
  CheckRows(fp, kFragmentHeader,
            {
                {"REP counts with a loop counter", "REP 3; ADD R0, R0, R1; ENDREP;",
                 {"mov r15.x___, l0.x", "whileloop", "ilt r80.x___, r15.x, l0.y", "break_logicalz r80.x",
                  "iadd r15.x___, r15.x, l0.z", "add r0, r0, r1", "endloop"}},
                {"nested loops take the next counter; BRK on a condition",
                 "LOOP {0, 4, 1}; REP 2; BRK (EQ.y); ENDREP; ENDLOOP;",
                 {"mov r16.x___, l1.x", "whileloop", "ilt r80.x___, r16.x, l1.y", "break_logicalz r80.x",
                  "iadd r16.x___, r16.x, l1.z", "set_relop(eq) r10, r4, l2", "mov r10.x___, l2",
                  "add r10.x___, r10, r10.y", "break_logicalnz r10", "endloop", "endloop"}},
                {"BRK", "REP 2; BRK; ENDREP;", {"break", "endloop"}},
                // The flow pass guards the skipped records; its condition save and restore are plain moves.
                {"branches", "IF NE.x; MOV R0, R1; BRA L1 (GT.y); MOV R1, R0; ENDIF; MOV R0, R0; L1: MOV R1, R1;",
                 {"mov r3, r5", "mov r5, r4"}},
            });
}

// Both draw buffer writes stand in one block, so the order of the source is checked along with the
// numbers: color[2] goes to oC2, and color without an index to oC0.
TEST(ArbIlTranslate, FragmentResults) {
  CheckRows(fp, "OPTION ARB_draw_buffers;\nTEMP R0;\n",
            {{"draw buffers", "MOV result.color[2], R0; MOV result.color, R0;", {"mov oC2, r0", "mov oC0, r0"}}});
  // CheckRows compiles with the default switches, so a case that needs internalBindings builds its
  // program here and repeats the checker's steps by hand.
  ArbCompileSwitches internal;
  internal.internalBindings = true;
  const ArbIl stencil(fp, "TEMP R0;\nMOV result.tuln_stencil.y, R0;", internal);
  ASSERT_TRUE(stencil.emitted) << stencil.Error();
  EXPECT_TRUE(stencil.HasBlock({"mov_sat oStencil0.x___, r0"})) << stencil.il;
  testing::ExpectIlRoundTrip(stencil.tokens);
}

// Each main writes result.position, which keeps the position transform out of the stream;
// otherwise its four dp4 lines would stand between the result move and endmain and break the first
// row. The RET that closes main leaves no ret of its own there, as endmain directly follows the
// move.
TEST(ArbIlTranslate, Subroutines) {
  CheckRows(vp, kVertexHeader,
            {
                {"a called label ends main", "CAL sub; MOV result.position, R0; RET; sub: MOV R0, R1; RET;",
                 {"call 1", "mov o0, r0", "endmain", "func 1", "mov r0, r1", "ret"}},
                // A conditional return returns only when its test passes.
                {"conditional RET", "CAL sub; MOV result.position, R0; RET; sub: RET (GT.x); MOV R0, R1; RET;",
                 {"func 1", "set_relop(gt) r11, r5, l0", "ret_logicalnz r11", "mov r0, r1", "ret"}},
                // Inside a block a return is the dynamic one: the code after
                // the block still belongs to the subroutine.
                {"RET inside IF", "CAL sub; MOV result.position, R0; RET; sub: IF GT.x; RET; ENDIF; MOV R0, R1; RET;",
                 {"ret_dyn", "endif", "mov r0, r1", "ret"}},
                // A conditional call is made only when its test passes.
                {"conditional CAL", "CAL sub (GT.x); MOV result.position, R0; RET; sub: MOV R0, R1; RET;",
                 {"set_relop(gt) r11, r5, l0", "if_logicalnz r11", "call 1", "endif"}},
            });
}

// The translation calls the caller's epilogue before main ends, so what
// closes main never lands in the last subroutine.
TEST(ArbIlTranslate, EpilogueRunsBeforeEndMain) {
  // Neither main nor the subroutine writes a result, so the callback must be told false. Building
  // the ArbIl has already translated this program once, and the test then runs the translation a
  // second time on the same object.
  const ArbIl p(vp, std::string(kVertexHeader) + "CAL sub; MOV R0, R1; RET; sub: MOV R1, R0; RET;");
  ASSERT_TRUE(p.compiled) << p.Error();
  ArbVertexProgram& program = static_cast<ArbVertexProgram&>(*p.program);
  // The second run appends to the words of the first. This position lets the test cut out the new
  // part; otherwise the searches below would find the transform and endmain of the first run.
  const std::size_t start = program.Tokens().Size();
  // The first run has already left main and cleared this state, so it is set again before main is
  // translated anew.
  program.SetInMain(true);
  int calls = 0;
  // The callback emits straight into the program being translated, so its position among the words
  // shows when it was called. Its return value passes on whether the transform succeeded.
  const ArbBodyResult body = EmitArbInstructions(program, [&](ArbProgram&, bool wroteResult) {
    ++calls;
    EXPECT_FALSE(wroteResult);
    return EmitArbPositionTransform(program).ok;
  });
  ASSERT_TRUE(body.ok) << body.error;
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(program.InMain());
  std::vector<std::uint32_t> stream = {1, 0x200};
  stream.insert(stream.end(), program.Tokens().Tokens().begin() + static_cast<std::ptrdiff_t>(start),
                program.Tokens().Tokens().end());
  stream.push_back(il::kIlOpEnd);
  const std::string text = il::DisassembleIlText(stream);
  const std::size_t transform = text.find("dp4 o0.___w"), endmain = text.find("endmain");
  ASSERT_NE(transform, std::string::npos) << text;
  EXPECT_LT(transform, endmain) << text;
  // A dp4 after endmain would belong to the subroutine and would run with each call of it.
  EXPECT_EQ(text.find("dp4", endmain), std::string::npos) << text;
}

TEST(ArbIlTranslate, PositionTransform) {
  // The colour is the first attribute read and takes v0, so the position is v1. The program writes
  // no position itself, and each row of the transform is one dp4 with cb0[0] to cb0[3].
  const ArbIl plain(vp, "TEMP R0;\nMOV R0, vertex.color;\nMOV result.color, R0;");
  ASSERT_TRUE(plain.emitted) << plain.Error();
  // Position is the attribute entry after the colour.
  EXPECT_TRUE(plain.HasBlock({"dp4 o0.x___, v1, cb0[0]", "dp4 o0._y__, v1, cb0[1]", "dp4 o0.__z_, v1, cb0[2]",
                              "dp4 o0.___w, v1, cb0[3]"}))
      << plain.il;
  testing::ExpectIlRoundTrip(plain.tokens);

  // A double takes two components, hence the xy masks of the f2d lines. The first product goes to
  // r5 and starts the sum; a later product goes to r4 and is added to r5.
  ArbCompileSwitches exact;
  exact.exactPosition = true;
  const ArbIl twice(vp, "OPTION ARB_position_invariant;\nMOV result.color, vertex.color;", exact);
  ASSERT_TRUE(twice.emitted) << twice.Error();
  // Component w: four products in double precision summed, then back to
  // float; the scratch temporaries start past the one allocated (r1).
  EXPECT_TRUE(twice.HasBlock({"f2d r2.xy__, v1.x", "f2d r3.xy__, cb0[3].x", "dmul r5, r2, r3",
                              "f2d r2.xy__, v1.y", "f2d r3.xy__, cb0[3].y", "dmul r4, r2, r3", "dadd r5, r5, r4"}))
      << twice.il;
  EXPECT_TRUE(twice.HasBlock({"d2f r6, r5", "mov o0.___w, r6.x"})) << twice.il;
  testing::ExpectIlRoundTrip(twice.tokens);
}

TEST(ArbIlTranslate, RelativeParameters) {
  // Without the extended set the address register keeps clear of R0.
  const ArbIl cb(vp,
                 "TEMP R0, R1;\nADDRESS A0;\nPARAM arr[4] = { program.env[0..3] };\nARL A0.x, R1.x;\n"
                 "MOV R0, arr[A0.x+2];\nMOV R1, arr[A0.x-1];\nMOV result.position, R0;");
  // For arr[A0.x-1] the 1 is held in l4.x and added with its sign turned, so the immediate stays
  // at the array's base of 0. The address is converted again for the second read, because the
  // subtraction changes r2 in place.
  ASSERT_TRUE(cb.emitted) << cb.Error();
  // A negative offset comes off the address first; the immediate keeps the base.
  EXPECT_TRUE(cb.HasBlock({"mov r9.x___, r1.x", "ftoi r2, r9.x", "mov r0, cb0[r2.x+2]", "ftoi r2, r9.x",
                           "iadd r2.x___, r2.x, l4.x_neg(xyzw)", "mov r1, cb0[r2.x+0]"}))
      << cb.il;
  testing::ExpectIlRoundTrip(cb.tokens);

  // Generation 0 has neither the offset literal nor the auxiliary temporary:
  // a scratch temporary holds the address, the immediate the signed sum.
  const ArbIl generation0(vp,
                          "TEMP R0, R1;\nADDRESS A0;\nPARAM arr[4] = { program.env[0..3] };\nARL A0.x, R1.x;\n"
                          "MOV R0, arr[A0.x+2];\nMOV R1, arr[A0.x-1];\nMOV result.position, R0;",
                          {}, true);
  ASSERT_TRUE(generation0.emitted) << generation0.Error();
  // 4294967295 is -1 printed as an unsigned 32-bit word: base 0 plus offset -1. No iadd comes
  // before this read, unlike in the block above.
  EXPECT_TRUE(generation0.HasBlock({"mov r8.x___, r1.x", "ftoi r7, r8.x", "mov r0, cb0[r7.x+2]", "ftoi r7, r8.x",
                                    "mov r1, cb0[r7.x+4294967295]"}))
      << generation0.il;
  testing::ExpectIlRoundTrip(generation0.tokens);

  // With constantRegisters set, the parameters are read from c[] and no longer from cb0, and the
  // index goes through the address register a0, loaded with mova.
  ArbCompileSwitches constants;
  constants.constantRegisters = true;
  const ArbIl c(vp,
                "TEMP R0, R1;\nADDRESS A0;\nPARAM arr[4] = { program.env[0..3] };\nARL A0.x, R1.x;\n"
                "MOV R0, arr[A0.x+2];\nMOV result.position, R0;",
                constants);
  ASSERT_TRUE(c.emitted) << c.Error();
  EXPECT_TRUE(c.HasBlock({"mova a0.x___, r1.x"})) << c.il;
  // Relative mode 3 carries no word: the text shows no index (a known gap of the text form).
  EXPECT_TRUE(c.HasBlock({"mov r0, c"})) << c.il;
  // The lost index means that this text cannot assemble back to the same words, so the round trip
  // is replaced by its first half: the walk must reach the end without an error.
  il::IlDisasmOutcome outcome;
  il::DisassembleIlText(c.tokens, &outcome);
  EXPECT_EQ(outcome.errorCount, 0u);
  EXPECT_TRUE(outcome.reachedEnd);

  const ArbIl extended(vp,
                       "OPTION NV_vertex_program2;\nTEMP R0, R1;\nADDRESS A0;\nPARAM arr[4] = { program.env[0..3] };\n"
                       "ARL A0.y, R1.x;\nMOV R0, arr[A0.y+1];\nMOV result.position, R0;",
                       constants);
  ASSERT_TRUE(extended.emitted) << extended.Error();
  // With the extended set ARL writes a temporary, r2.y, and mova loads a0 from it right before the
  // read. The offset 1 is visible in this form, so the full round trip works again.
  EXPECT_TRUE(extended.HasBlock({"mova a0, r2.y", "mov r0, c[a0+1]"})) << extended.il;
  testing::ExpectIlRoundTrip(extended.tokens);
}

// What closes main (the position transform, a fragment's default colour)
// ends main wherever it ends, never in the last subroutine.
TEST(ArbIlTranslate, MainClosesBeforeItsSubroutines) {
  // Main can be left in two places, by the RET inside the IF and at its end, and both need the
  // transform since no position is written. The subroutine behind main shows whether anything
  // lands too late.
  const ArbIl vertex(vp, std::string(kVertexHeader) +
                             "IF NE.x; RET; ENDIF; CAL sub; MOV result.color, R0; RET; sub: MOV R0, R1; RET;");
  ASSERT_TRUE(vertex.emitted) << vertex.Error();
  const Lines transform = {"dp4 o0.x___, v0, cb0[3]", "dp4 o0._y__, v0, cb0[4]", "dp4 o0.__z_, v0, cb0[5]",
                           "dp4 o0.___w, v0, cb0[6]"};
  // Both blocks are built around the same four lines: first the instruction before the transform,
  // then the transform, then the way out of main.
  Lines early = {"ifc_relop(gt) r11, l0"}, late = {"mov o2, r0"};
  early.insert(early.end(), transform.begin(), transform.end());
  late.insert(late.end(), transform.begin(), transform.end());
  // A return inside a block leaves main by the dynamic return, after the
  // transform: a plain ret would end main's body inside the block.
  early.insert(early.end(), {"ret_dyn", "endif", "call 1"});
  late.insert(late.end(), {"endmain", "func 1", "mov r0, r1", "ret"});
  EXPECT_TRUE(vertex.HasBlock(early)) << vertex.il;
  EXPECT_TRUE(vertex.HasBlock(late)) << vertex.il;
  // The last body line must be the subroutine's own ret, so nothing that closes main comes after
  // it.
  EXPECT_EQ(vertex.Body().back(), "ret") << vertex.il;
  testing::ExpectIlRoundTrip(vertex.tokens);

  const ArbIl black(fp, std::string(kFragmentHeader) + "CAL sub; RET; sub: MOV R0, R1; RET;");
  ASSERT_TRUE(black.emitted) << black.Error();
  EXPECT_TRUE(black.HasBlock({"call 1", "mov oC0, r0.0000", "endmain", "func 1"})) << black.il;
  testing::ExpectIlRoundTrip(black.tokens);
  // A subroutine's result write counts: no default colour over it.
  const ArbIl called(fp, std::string(kFragmentHeader) + "CAL sub; RET; sub: MOV result.color, R1; RET;");
  ASSERT_TRUE(called.emitted) << called.Error();
  EXPECT_TRUE(called.HasBlock({"call 1", "endmain", "func 1", "mov oC0, r1", "ret"})) << called.il;
  // The whole text is searched, so a default colour would be found in main as well as in the
  // subroutine.
  EXPECT_EQ(called.il.find("r0.0000"), std::string::npos) << called.il;
}

// vertex.attrib[A0.x + k] reads the copy of the attributes in x[].
TEST(ArbIlTranslate, RelativeAttributes) {
  // In the ADD row a is source 1, so its address goes to I4, which is r9. The array holds only
  // what the program uses: with the attributes alone, offset 2 stays 2, but once texture
  // coordinates are written relatively, 16 entries for them come first and the attribute offset
  // becomes 16 + 2 = 18.
  CheckRows(vp, kVertexHeader,
            {// Source k's address goes to I(3 + k).
             {"attribute source", "ATTRIB a = vertex.attrib[A0.x+2]; ARL A0.x, R1.x; ADD R0, R2, a;",
              {"ftoi r9, r3.x", "add r0, r2, x0[r9.x+2]"}},
             // Both need an address: the destination's goes elsewhere than source 0's I3.
             {"attribute source and relative result",
              "ATTRIB a = vertex.attrib[A0.x+2]; ARL A0.x, R1.x; MOV result.texcoord[A0.x+1], a;",
              {"ftoi r8, r3.x", "ftoi r85, r3.x", "mov x0[r85.x+1], x0[r8.x+18]"}}});
}

// A program object whose records did not come from the parser.
class ForgedProgram final : public ArbProgram {
 public:
  // Sets by hand the state that the translation reads from a program: four temporaries, then
  // internals 0 to 9 in r10 to r19, and internals 10 to 12 as constants 0 to 2.
  explicit ForgedProgram(bool extended) : ArbProgram(ArbStage::kFragment, {}) {
    extended_ = extended;
    temporaries_ = 4;
    for (unsigned i = 0; i < 10; ++i) internals_[i] = {10 + i, kInternalKindTemporary};
    for (unsigned i = 10; i < 13; ++i) internals_[i] = {i - 10, kInternalKindConstant};
  }
  // The tests call EmitArbInstructions directly, so these overrides exist only to make the class
  // concrete, and they refuse the work.
  bool EmitIL(const ArbInputTables&, ArbTexcoordSlots&) override { return false; }
  bool EmitDeclarations(const ArbInputTables&, ArbTexcoordSlots&) override { return false; }
  bool BuildSymbols(ArbInputTables&, std::vector<ArbSymbolRecord>&, std::uint32_t) override { return false; }
  void DescribeDeclarations(std::string&) const override {}
  // Puts the record before the last one, so the list must already hold a closing record, which
  // stays at the end. By default the record moves temporary 1 to temporary 0 with all components,
  // and a caller overwrites what it needs. Use the reference before the next Add, since an
  // insertion can move the records.
  ArbProgramInstruction& Add(std::uint16_t opcode) {
    instructions_.insert(instructions_.end() - 1, ArbProgramInstruction{});
    ArbProgramInstruction& r = instructions_[instructions_.size() - 2];
    r.opcode = opcode;
    r.dst.binding.kind = ArbBindingKind::kTemp;
    r.dst.writeMask = kMaskXyzw;
    r.src[0].hasVariable = true;
    r.src[0].binding.kind = ArbBindingKind::kTemp;
    r.src[0].binding.assigned = 1;
    r.src[0].swizzle = kIdentitySwizzle;
    return r;
  }
  void SetLoopCounters(std::uint32_t base) { loopCounterBase_ = base; }
};

TEST(ArbIlTranslate, RecordsWithoutTranslationFail) {
  // Opcodes with no IL in the fragment stage, and one no stage has.
  for (const std::uint16_t opcode : {std::uint16_t{kOpArl}, std::uint16_t{kOpExp}, std::uint16_t{kOpSsg}, std::uint16_t{kOpPusha}, std::uint16_t{kOpPk2h}, std::uint16_t{200}}) {
    // A fresh program for each opcode keeps one refusal from affecting the next. The MOV in front
    // translates, so the failure is met in the middle of a body.
    ForgedProgram program(true);
    program.Add(kOpMov);
    program.Add(opcode);
    const ArbBodyResult body = EmitArbInstructions(program);
    EXPECT_FALSE(body.ok) << opcode;
    EXPECT_EQ(body.error, "internal error") << opcode;
  }
  // Nothing of the refused record reaches the stream.
  ForgedProgram program(true);
  program.Add(kOpMov);
  program.Add(kOpArl);
  EmitArbInstructions(program);
  ASSERT_FALSE(program.Tokens().Tokens().empty());
  EXPECT_EQ(program.Tokens().Tokens().front(), kIlMov);
  // The five words are those of the MOV, so the refused ARL added none.
  EXPECT_EQ(program.Tokens().Size(), 5u);
}

TEST(ArbIlTranslate, LoopNestingPastTheCountersFails) {
  ForgedProgram program(true);
  // Register 20 is the first one after the internals in r10 to r19, so counters and internals do
  // not overlap.
  program.SetLoopCounters(20);
  // The bound is inclusive, which makes one loop more than the limit. No record closes a loop, so
  // each one nests in the one before.
  for (std::size_t d = 0; d <= kArbMaxLoopDepth; ++d) {
    ArbProgramInstruction& loop = program.Add(kOpLoop);
    loop.src[0].binding.kind = ArbBindingKind::kParam;
    loop.src[0].binding.code = kCodeLoopConstant;
  }
  const ArbBodyResult body = EmitArbInstructions(program);
  EXPECT_FALSE(body.ok);
  EXPECT_EQ(body.error, "too many nested loops");
  // The depth stays at the limit: the loop that was refused has not been counted as open.
  EXPECT_EQ(program.LoopDepth(), kArbMaxLoopDepth);
}

// fragment.texcoord[A0.x + k] needs an address register no fragment program
// declares; on a program object that has one, the read goes through x[].
TEST(ArbIlTranslate, RelativeTexcoordRead) {
  // The default source is temporary 1, so its kind, code and index are replaced here. The address
  // comes from component y of register 2: ftoi turns r2.y into an integer in r17, one of the
  // internals placed from r10 on, and the read adds the index 3 to it.
  ForgedProgram program(true);
  ArbProgramInstruction& r = program.Add(kOpMov);
  ArbProgramOperand& s = r.src[0];
  s.binding.kind = ArbBindingKind::kAttrib;
  s.binding.code = kCodeFragmentTexcoord;
  s.binding.index = 3;
  s.binding.relative = true;
  s.addressKind = ArbBindingKind::kAddress;
  s.addressNumber = 2;
  s.relativeComponents = {kSelY, kSelY, kSelY, kSelY};
  const ArbBodyResult body = EmitArbInstructions(program);
  ASSERT_TRUE(body.ok) << body.error;
  // These two words make the disassembler print il_ps_2_0. The whole text is compared, so one
  // instruction too many would fail the test.
  std::vector<std::uint32_t> stream = {1, 0x10200};
  stream.insert(stream.end(), program.Tokens().Tokens().begin(), program.Tokens().Tokens().end());
  stream.push_back(il::kIlOpEnd);
  EXPECT_EQ(il::DisassembleIlText(stream), "il_ps_2_0\nftoi r17, r2.y\nmov r0, x0[r17.x+3]\nend\n");
}

}  // namespace
}  // namespace orv::arb
