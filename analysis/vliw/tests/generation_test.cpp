// One hand-encoded program per generation covering every clause kind and the
// operand forms the printers tell apart, checked line by line.
#include <gtest/gtest.h>

#include <sstream>

#include "analysis/vliw/tests/vliw_encode.h"

namespace orv::vliw::test {
namespace {

// getline drops the final newline without adding an empty entry, so an empty last element stands
// for a real blank line. Empty text gives an empty vector.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

// Addresses count units of two words. Control flow fills units 0 to 12, the ALU clause starts at
// 16, the texture clause at 26 and the vertex clause at 30. Adding or removing an instruction
// means changing the addr fields, the PadTo calls and the listing together. The flag changes just
// two things: the end bit of instruction 11 and the opcode of the third ALU operation.
Program VexanProgram(bool wyran) {
  Program p;
  // 00 ALU_EXT: caches 2 and 3, bank index modes (cache 0: 2, cache 3: 1).
  AluCfFields ext;
  // Each cache has a two-bit index mode, starting at bit 4 for cache 0 and at bit 10 for cache 3.
  // The 2 for cache 0 shows up in the next clause as CB[cfidx1+3].
  ext.addr = (2u << 4) | (1u << 10);
  ext.bank0 = 1;
  ext.mode0 = 1;
  ext.line0 = 2;
  ext.bank1 = 4;
  ext.mode1 = 3;
  ext.line1 = 1;
  Append(p, AluCf(kAluCfExtended, ext));
  // 01 ALU at unit 16, 9 slots (its predicate set is not in the last group).
  AluCfFields alu;
  alu.addr = 16;
  // The field holds one less than the slot total the listing shows, so 8 prints as CNT(9). Fetch
  // clauses follow the same rule.
  alu.count = 8;
  alu.bank0 = 3;
  alu.mode0 = 2;
  alu.line0 = 1;
  alu.bank1 = 5;
  alu.mode1 = 1;
  alu.barrier = false;
  Append(p, AluCf(kAluCf, alu));
  // 02 TEX at unit 26, 03 VTX at unit 30.
  CfFields tex;
  // Each fetch takes four words, or two units, so two of them fill 26 to 29 and the vertex clause
  // can start at 30 without padding.
  tex.addr = 26;
  tex.count = 1;
  tex.cond = 2;
  tex.cfConst = 4;
  Append(p, VexanCf(1, tex));
  CfFields vtx;
  vtx.addr = 30;
  vtx.count = 1;
  vtx.barrier = false;
  Append(p, VexanCf(2, vtx));
  // 04 LOOP_AL, 05 JUMP, 06 CALL, 07 ENDLOOP.
  CfFields loop;
  loop.cfConst = 1;
  // The start of the loop points past its end, to 08, and the ENDLOOP appended below points back
  // to 05, the first instruction of the body.
  loop.addr = 8;
  Append(p, VexanCf(4, loop));
  CfFields jump;
  jump.cond = 2;
  jump.cfConst = 3;
  jump.addr = 7;
  jump.pop = 1;
  Append(p, VexanCf(10, jump));
  CfFields call;
  call.addr = 12;
  // For a call the count is printed as it stands, unlike a clause count, which gains one.
  call.count = 2;
  Append(p, VexanCf(18, call));
  loop.addr = 5;
  Append(p, VexanCf(5, loop));
  // 08 EXP_DONE PIX0, 09 EXP POS0 with w masked, 10 MEM_RAT.
  ExpFields pix;
  pix.exportForm = true;
  pix.rwGpr = 1;
  pix.burst = 1;
  Append(p, Exp(84, pix, true));
  ExpFields pos;
  pos.exportForm = true;
  pos.type = 1;
  // Position exports are numbered from 60, so 60 prints as POS0. Select 7 masks a channel and
  // prints as an underscore.
  pos.arrayBase = 60;
  pos.rwGpr = 2;
  pos.sel[3] = 7;
  pos.barrier = false;
  Append(p, Exp(83, pos, true));
  ExpFields rat;
  rat.rat = true;
  rat.ratId = 2;
  rat.ratInst = 1;
  rat.indexGpr = 4;
  rat.rwGpr = 3;
  rat.type = 1;
  // One flag has two readings: this memory form prints MARK, while the export form in the Tovan
  // program prints WHOLE_QUAD.
  rat.markOrWqm = true;
  Append(p, Exp(86, rat, true));
  // 11 END, 12 RET (subroutine after the program).
  CfFields end;
  // Vexan needs the end bit here. On Wyran the END opcode itself ends the program, so the bit is
  // left clear to prove that it is not needed.
  end.eop = !wyran;
  Append(p, VexanCf(32, end));
  // Instruction 06 calls unit 12, so the listing has to go on past END_OF_PROGRAM and include this
  // return.
  Append(p, VexanCf(20));
  p.PadTo(16);

  // ALU clause, group 0: MULADD, DOT4, RCP_e in t with a literal.
  AluFields m;
  // The initialiser order is select, channel, relative, negate, absolute. Selects from 128 read
  // cache 0, so 132 is KC0[4]; those from 288 read cache 3, so 300 is KC3[12].
  m.s0 = {1, 0};
  m.s1 = {132, 1};
  m.s2 = {300, 2, false, true};
  m.dstGpr = 5;
  m.bank = 1;
  m.clamp = true;
  Append(p, Op3(20, m));
  AluFields dot;
  dot.s0 = {2, 1, false, false, true};
  // Parameters begin at 448 on this generation, so 450 prints as Param2.
  dot.s1 = {450, 3, false, true};
  dot.dstGpr = 6;
  dot.dstChan = 1;
  dot.bank = 4;
  Append(p, Op2(190, dot, false));
  AluFields rcp;
  rcp.s0 = {kSelLiteral, 0};
  rcp.dstGpr = 7;
  rcp.dstChan = 2;
  // The same bank value reads differently by slot: 1 is SCL_122 in the t slot on Vexan and VEC_021
  // in the z slot on Wyran.
  rcp.bank = 1;
  // Closing the group here is what makes the next two words its literals. Channel 0 picks the
  // first of them, 0x40400000, which is 3.0f.
  rcp.last = true;
  Append(p, Op2(wyran ? 25 : 131, rcp, false));  // Wyran: MOV, as LOG_e would need three slots
  Append(p, {0x40400000, 0});
  // Group 1: ADD PV/PS, MOV relative cache read, PREDNE updating exec mask.
  AluFields add;
  add.s0 = {kSelPv, 0};
  add.s1 = {kSelPs, 0};
  add.dstGpr = 8;
  // Predicate select 3 prints as (p); the Tovan program uses 2, which prints as (!p).
  add.pred = 3;
  Append(p, Op2(0, add, false));
  AluFields mov;
  mov.s0 = {131, 0, true};
  // Index mode 4 makes the relative source use AL. The base is still taken from the select: 131 -
  // 128 = 3.
  mov.indexMode = 4;
  mov.dstGpr = 9;
  mov.dstChan = 3;
  Append(p, Op2(25, mov, false));
  AluFields pred;
  pred.s0 = {1, 0};
  pred.s1 = {248, 0};
  pred.dstChan = 2;
  // With the write mask off, the destination prints as four underscores; the result is used only
  // through the two update flags below.
  pred.wm = false;
  pred.uem = true;
  pred.up = true;
  pred.last = true;
  Append(p, Op2(35, pred, false));
  // Group 2: MOVA_INT from the inline constant 1.
  AluFields mova;
  mova.s0 = {250, 0};
  mova.wm = false;
  mova.last = true;
  Append(p, Op2(204, mova, false));
  p.PadTo(26);

  // Texture clause: SAMPLE with LOD, offsets and unnormalised x/y; GATHER4_C_O_z.
  FetchFields s;
  s.dstGpr = 3;
  s.dstSel[3] = 7;
  s.srcGpr = 2;
  // Selects 4 and 5 stand for the constants 0 and 1, so this source prints as xy00 and the vertex
  // destination below as xy01.
  s.srcSel[2] = 4;
  s.srcSel[3] = 4;
  s.resource = 1;
  s.sampler = 2;
  // The LOD is in sixteenths: 24 / 16 = 1.5.
  s.lod = 24;
  s.offset[0] = 1;
  // Offsets are five-bit signed halves. 0x1F is -1 and prints as -0.5, while the 1 in x prints as
  // 0.5.
  s.offset[2] = 0x1F;
  // One bit per channel marks a normalised coordinate. 0xC sets z and w, which leaves x and y to
  // be reported as UNNORM(XY).
  s.coordNorm = 0xC;
  s.w0Extra = Put(1, 25);
  Append(p, Tex(16, s));
  FetchFields g;
  g.dstGpr = 4;
  g.srcGpr = 5;
  g.resource = 3;
  // The 2 at bit 5 selects the gathered channel, hence the _z suffix, and bit 7 requests the whole
  // quad.
  g.w0Extra = Put(2, 5) | Put(1, 7);
  Append(p, Tex(31, g));
  // Vertex clause: VFETCH with format, mega fetch and offset; VSEMANTIC.
  FetchFields v;
  v.dstGpr = 6;
  v.dstSel[2] = 4;
  v.dstSel[3] = 5;
  v.srcSel[0] = 1;
  v.resource = 5;
  // Stored as one less than the count, so 15 prints as MEGA(16). Bit 19 of word 2 is what makes it
  // a mega fetch; the Tovan fetch leaves it clear and prints MINI.
  v.w0Extra = Put(15, 26);
  v.w1Extra = Put(35, 22) | Put(2, 28) | Put(1, 30);
  v.w2Extra = Put(16, 0) | Put(1, 19);
  Append(p, Vtx(0, v));
  FetchFields sem;
  sem.dstGpr = 7;  // semantic id
  sem.dstSel[3] = 7;
  sem.srcGpr = 1;
  sem.w1Extra = Put(1, 21);
  Append(p, Vtx(1, sem));
  return p;
}

// ASSERT_EQ needs a function returning void, which is why this check is separate from
// ExpectDisassembly. It leaves before the loop when the sizes differ, so got[i] cannot run past
// the end; the caller carries on.
void ExpectLines(const std::string& text, const std::vector<std::string>& want) {
  const std::vector<std::string> got = Lines(text);
  ASSERT_EQ(got.size(), want.size()) << text;
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << "line " << i;
}

// Disassembles cleanly (status 0) into exactly the wanted lines; returns the text.
std::string ExpectDisassembly(const Program& p, DisasmTarget target, int stage, const std::vector<std::string>& want) {
  // Starting from -1 means that a status that was never written fails the check for 0.
  int r = -1;
  const std::string text = Disassemble(p, target, stage, &r);
  EXPECT_EQ(r, 0);
  ExpectLines(text, want);
  return text;
}

// The Vexan and Wyran listings of VexanProgram differ only where Wyran has no
// transcendental unit, names MOVA_INT's A0.x and drops the mega-fetch count.
std::vector<std::string> VexanListing(bool wyran) {
  // Comparison is exact, so trailing spaces and column gaps count, and the doubled percent sign is
  // expected in the output as two characters. The empty first and last entries are real blank
  // lines.
  return {
      "",
      "; --------  Disassembly --------------------",
      "00 ALU_EXT KCACHE2(CB1:32-47) KCACHE3(CB4:aL+16 to aL+47) ",
      "01 ALU: ADDR(16) CNT(9) NO_BARRIER KCACHE0(CB[cfidx1+3]:16-47) KCACHE1(CB5:0-15) ",
      "      0  x: MULADD      R5.x,  R1.x,  KC0[4].y, -KC3[12].z      CLAMP VEC_021 ",
      "         y: DOT4        R6.y,  |R2.y|, -Param2.w      VEC_201 ",
      wyran ? "         z: MOV         R7.z,  (0x40400000, 3.0f).x      VEC_021 "
            : "         t: LOG_e       R7.z,  (0x40400000, 3.0f).x      SCL_122 ",
      wyran ? "      1  x: ADD         R8.x,  PV0.x,  PS      (p)  "
            : "      1  x: ADD         R8.x,  PV0.x,  PS0      (p)  ",
      "         w: MOV         R9.w,  KC0[AL%%16 + 3].x      ",
      "         z: PREDNE      ____,  R1.x,  0.0f      UPDATE_EXEC_MASK UPDATE_PRED ",
      wyran ? "      2  x: MOVA_INT    A0.x,  1      " : "      2  x: MOVA_INT    ____,  1      ",
      "02 TEX: ADDR(26) CNT(2) CND(BOOL)CF_CONST(4) ",
      "      3  SAMPLE R3.xyz_, R2.xy00, SQ_CF_INDEX_0 t1, s2  LOD(1.500000) UNNORM(XY) XOFFSET(0.5) ZOFFSET(-0.5) ",
      "      4  GATHER4_C_O_z R4, R5, t3, s0  WHOLE_QUAD ",
      "03 VTX: ADDR(30) CNT(2) NO_BARRIER ",
      wyran ? "      5  VFETCH R6.xy01, R0.y, fc5  FORMAT(32_32_32_32_FLOAT) OFFSET(16) "
            : "      5  VFETCH R6.xy01, R0.y, fc5  FORMAT(32_32_32_32_FLOAT) MEGA(16) OFFSET(16) ",
      "         NUM_FORMAT(SCALED) FORMAT_COMP(SIGNED) ",
      "      6  VSEMANTIC SEM_ID7.xyz_, R1.x, fc0  ",
      "04 LOOP_AL i1 FAIL_JUMP_ADDR(8) ",
      "    05 CJUMP  CND(BOOL) CF_CONST(3) POP_CNT(1) ADDR(7) ",
      "    06 CALL CALL_COUNT(2)  ADDR(12) ",
      "07 ENDLOOP i1 PASS_JUMP_ADDR(5) ",
      "08 EXP_DONE: PIX0, R1  BRSTCNT(1) ",
      "09 EXP: POS0, R2.xyz_  NO_BARRIER ",
      "10 MEM_RAT_STORE_TYPED: RAT(2)[R4], R3,  MARK ",
      "11 END ",
      "END_OF_PROGRAM",
      "12 RET ",
      "",
  };
}

TEST(VliwGeneration, Vexan) {
  ExpectDisassembly(VexanProgram(false), DisasmTarget::Vexan, 1, VexanListing(false));
}

TEST(VliwGeneration, Wyran) {
  ExpectDisassembly(VexanProgram(true), DisasmTarget::Wyran, 1, VexanListing(true));
}

TEST(VliwGeneration, VexanGdsJumpTableAndWaveSync) {
  Program p;
  CfFields gds;
  gds.addr = 8;
  // Three operations of two units each start at unit 8, after the control flow in units 0 to 5 and
  // the padding.
  gds.count = 2;
  gds.vpm = true;
  Append(p, VexanCf(3, gds));
  CfFields jt;
  jt.addr = 0x5 | Put(2, 24);  // select CONST_C
  jt.cfConst = 6;
  jt.cond = 3;
  jt.barrier = false;
  jt.wqm = true;
  std::vector<std::uint32_t> jw = VexanCf(29, jt);
  // Word 0 is set outright, so the table select at bit 24 does not depend on how VexanCf packs
  // addr.
  jw[0] = 0x5 | Put(2, 24);
  Append(p, jw);
  // GLOBAL_WAVE_SYNC barrier, resource 3, signed, value 9, both index modes.
  Append(p, {9 | Put(3, 16) | Put(1, 25) | Put(2, 26) | Put(1, 28) | Put(2, 30), Put(30, 22) | Put(1, 31)});
  CfFields ack;
  // WAIT_ACK takes its limit from the address field: 4 prints as Outstanding_acks <= 4.
  ack.addr = 4;
  Append(p, VexanCf(26, ack));
  CfFields emit;
  emit.count = 1;
  emit.barrier = false;
  Append(p, VexanCf(22, emit));
  Append(p, End(DisasmTarget::Vexan));
  p.PadTo(8);
  // GDS_ALLOC into R2.x___ from R1._y, offset 3.
  Append(p, {2 | Put(4, 8) | Put(1, 11) | Put(0, 20) | Put(1, 23) | Put(7, 26),
             Put(2, 0) | Put(32, 9) | Put(3, 16) | Put(1, 26) | Put(1, 30), Put(0, 0) | Put(7, 3) | Put(7, 6) | Put(7, 9),
             0});
  // TF_WRITE from R4.xy.
  Append(p, {2 | Put(5, 8) | Put(4, 11) | Put(0, 20) | Put(1, 23), 0, 0, 0});
  // GDS_ADD_RET into R5 from R6.xz.
  Append(p, {2 | Put(4, 8) | Put(6, 11) | Put(0, 20) | Put(2, 23) | Put(7, 26), Put(5, 0) | Put(32, 9),
             Put(0, 0) | Put(1, 3) | Put(2, 6) | Put(3, 9), 0});
  // TF_WRITE has no destination, so the gap before its comma is part of the expected text. A
  // destination with selects 0, 1, 2, 3 prints as a bare register, as R5 does.
  ExpectDisassembly(p, DisasmTarget::Vexan, 3, {
      "",
      "; --------  Disassembly --------------------",
      "00 GDS: ADDR(8) CNT(3) VPM ",
      "      0  GDS_ALLOC UAV(1) R2.x___, R1._y  OFFSET(3) ",
      "      1  TF_WRITE           ,  R4.xy  ",
      "      2  GDS_ADD_RET R5, R6.xz  ",
      "01 JUMPTABLE: ADDR(5)  TovanPLUS_CF_JUMPTABLE_SEL_CONST_C  CF_CONST(6) NO_BARRIER  WHOLE_QUAD CND(NOT_BOOL)",
      "02 GLOBAL_WAVE_SYNC: BARRIER RESOURCE_ID=3 SIGNED RSRC_INDEX=0 VAL_INDEX=1 VALUE=9 ",
      "03 WAIT_ACK:  Outstanding_acks <= 4 ",
      "04 EMIT_CUT 1 NO_BARRIER ",
      "05 END ",
      "END_OF_PROGRAM",
      "",
  });
}

// Control flow takes units 0 to 17 and the clauses start at 24, 30 and 32. The program ends at 14
// through the end bit on an export; 15 to 17 are listed after it because instruction 08 calls unit
// 16.
Program TovanProgram() {
  Program p;
  // 00 ALU clause at unit 24 with USES_WATERFALL and one cache.
  AluCfFields alu;
  alu.addr = 24;
  alu.count = 4;
  alu.waterfall = true;
  alu.mode0 = 1;
  alu.bank0 = 2;
  Append(p, AluCf(kAluCf, alu));
  CfFields tex;
  tex.addr = 30;
  Append(p, TovanCf(kCfTex, tex));                      // 01
  CfFields vtc;
  vtc.addr = 32;
  vtc.wqm = true;
  Append(p, TovanCf(kCfVtxTc, vtc));                    // 02
  CfFields push;
  push.cond = 1;
  push.cfConst = 2;
  push.addr = 6;
  push.pop = 2;
  push.vpm = true;
  Append(p, TovanCf(kCfPush, push));                    // 03
  CfFields els;
  els.addr = 6;
  Append(p, TovanCf(kCfElse, els));                     // 04
  CfFields pop;
  pop.pop = 1;
  pop.addr = 7;
  Append(p, TovanCf(kCfPop, pop));                      // 05
  Append(p, TovanCf(kCfEmitVertex));                    // 06
  CfFields kill;
  kill.cond = 2;
  kill.cfConst = 1;
  Append(p, TovanCf(kCfKill, kill));                    // 07
  CfFields call;
  call.addr = 16;
  // Here the call count has its own field, whereas the Vexan program passes it in count.
  call.callCount = 3;
  Append(p, TovanCf(kCfCall, call));                    // 08
  CfFields noal;
  noal.cfConst = 2;
  noal.addr = 12;
  Append(p, TovanCf(kCfLoopStartNoAl, noal));           // 09
  CfFields brk;
  brk.addr = 12;
  brk.barrier = false;
  Append(p, TovanCf(kCfLoopBreak, brk));                // 10
  noal.addr = 10;
  Append(p, TovanCf(kCfLoopEnd, noal));                 // 11
  ExpFields scratch;                                    // 12: MEM_SCRATCH read form (Tovan)
  // On this target type 3 of a scratch access is the indexed read; the Ulvan program uses the same
  // value on a reduction buffer, where it prints as an acknowledged indexed write.
  scratch.type = 3;
  scratch.arrayBase = 4;
  scratch.indexGpr = 5;
  scratch.rwGpr = 3;
  scratch.arraySize = 8;
  scratch.elemSize = 1;
  Append(p, Exp(36, scratch, false));
  ExpFields mexp;                                       // 13: MEM_EXPORT with a partial mask
  mexp.arrayBase = 7;
  mexp.rwGpr = 2;
  // One bit per channel, so 0x3 keeps x and y and prints as .xy__.
  mexp.compMask = 0x3;
  mexp.burst = 2;
  Append(p, Exp(58, mexp, false));
  ExpFields par;                                        // 14: EXP_DONE PARAM3, end of program
  par.exportForm = true;
  par.type = 2;
  par.arrayBase = 3;
  par.rwGpr = 4;
  par.sel[0] = 1;
  par.sel[1] = 0;
  par.markOrWqm = true;
  par.eop = true;
  Append(p, Exp(40, par, false));
  Append(p, TovanCf(kCfNop));                           // 15
  Append(p, TovanCf(kCfCallFs));                        // 16
  Append(p, TovanCf(kCfReturn));                        // 17
  p.PadTo(24);

  // Group 0: MUL*2 with fog merge reading C5[AL]; COS in t; a SETE with a hex-free float literal.
  AluFields mul;
  // On Tovan the selects from 256 are the constant file, so 261 is C5. The Vexan group reads that
  // range as cache 2.
  mul.s0 = {261, 0, true};
  mul.indexMode = 4;
  mul.s1 = {129, 2};
  mul.omod = 1;
  mul.dstGpr = 2;
  Append(p, Op2(1, mul, true));
  // words.back() is the second word of the MUL just appended, so this line has to run before the
  // next Append.
  p.words.back() |= Put(1, 5);  // fog merge
  AluFields cosf;
  cosf.s0 = {3, 1, false, true};
  cosf.dstGpr = 4;
  cosf.dstChan = 1;
  cosf.bank = 2;
  cosf.last = true;
  Append(p, Op2(111, cosf, true));
  // Group 1: AND_INT with a hexadecimal literal on z (four words), then NOT_INT.
  AluFields andi;
  // Channel 2 picks the third literal. Literals come in pairs, so reaching z takes four words; the
  // 1, 2 and 4 are fillers that never appear in the listing.
  andi.s0 = {kSelLiteral, 2};
  // 127 is the last general register; the next select, 128, already belongs to cache 0.
  andi.s1 = {127, 3};
  andi.dstGpr = 1;
  andi.dstChan = 3;
  andi.pred = 2;
  andi.last = true;
  Append(p, Op2(48, andi, true));
  Append(p, {1, 2, 0xFF00FF00u, 4});
  // The ALU clause takes five slots, three operations and two literal pairs, and ends at 29, so
  // one unit of padding brings the texture clause to 30.
  p.PadTo(30);

  // Texture clause: SAMPLE_L with fraction mode.
  FetchFields s;
  s.dstGpr = 1;
  s.srcGpr = 0;
  s.w0Extra = Put(1, 5);
  Append(p, Tex(17, s));
  // Vertex clause: VFETCH mini fetch, endian swap, fetch type 2, no-stride buffer.
  FetchFields v;
  v.dstGpr = 2;
  v.srcGpr = 0;
  v.resource = 160;
  // Fetch type 2 prints as NO_INDEX_OFFSET, and the 3 at bit 26 is again one less than the count,
  // giving MINI(4).
  v.w0Extra = Put(2, 5) | Put(3, 26);
  v.w1Extra = Put(1, 21);
  v.w2Extra = Put(1, 16) | Put(1, 18);
  Append(p, Vtx(0, v));
  return p;
}

TEST(VliwGeneration, TovanA) {
  Program p = TovanProgram();
  const std::string text = ExpectDisassembly(p, DisasmTarget::TovanA, 0, {
      "",
      "; --------  Disassembly --------------------",
      "00 ALU: ADDR(24) CNT(5) USES_WATERFALL KCACHE0(CB2:0-15) ",
      "      0  x: MUL*2       R2.x,  C5[AL].x,  KC0[1].z      FOGMERGE ",
      "         t: COS         R4.y, -R3.y      SCL_212 ",
      "      1  w: AND_INT     R1.w,  0xFF00FF00,  R127.w      (!p) ",
      "01 TEX: ADDR(30) CNT(1) ",
      "      2  SAMPLE_L R1, R0, t0, s0  BC_FRAC_MODE ",
      "02 VTX_TC: ADDR(32) CNT(1) ",
      "      3  VFETCH R2, R0.x, fc160  MINI(4) ",
      "         FETCH_TYPE(NO_INDEX_OFFSET) CONST_BUF_NO_STRIDE ",
      "03 PUSH CND(FALSE) CF_CONST(2) ADDR(6) POP_CNT(2) VPM ",
      "04 ELSE ADDR(6) ",
      "05 POP (1) ADDR(7) ",
      "06 EMIT ",
      "07 KILL CND(BOOL) CF_CONST(1) ",
      "08 CALL CALL_COUNT(3)  ADDR(16) ",
      "09 LOOP_NO_AL i2 FAIL_JUMP_ADDR(12) ",
      "    10 BREAK ADDR(12) NO_BARRIER ",
      "11 ENDLOOP i2 PASS_JUMP_ADDR(10) ",
      "12 MEM_SCRATCH_READ_IND: R3, VEC_PTR[4+R5.x], ARRAY_SIZE(8) ELEM_SIZE(1) ",
      "13 MEM_EXPORT_WRITE: DWORD_PTR[7].xy__, R2,   BRSTCNT(2) ",
      "14 EXP_DONE: PARAM3, R4.yxzw WHOLE_QUAD ",
      "END_OF_PROGRAM",
      "15 NOP ",
      "16 CALL_FS ",
      "17 RET ",
      "",
  });
  // TovanB decodes identically.
  EXPECT_EQ(Disassemble(p, DisasmTarget::TovanB, 0), text);
}

// The fetch clauses abut: two instructions fill units 16 to 19, three fill 20 to 25, and the ALU
// clause follows at 26. Another fetch would move every later address.
Program UlvanProgram() {
  Program p;
  CfFields tex;
  tex.addr = 16;
  tex.count = 1;
  Append(p, TovanCf(kCfTex, tex));  // 00: DS read and DS write in a texture clause
  CfFields vtx;
  vtx.addr = 20;
  vtx.count = 2;
  Append(p, TovanCf(kCfVtx, vtx));  // 01: memory read, global DS write and read
  AluCfFields alu;
  alu.addr = 26;
  alu.count = 1;
  alu.waterfall = true;  // not printed outside Tovan
  Append(p, AluCf(kAluCfElseAfter, alu));  // 02
  CfFields loop;
  loop.cfConst = 3;
  loop.addr = 8;
  Append(p, TovanCf(kCfLoopStart, loop));  // 03
  CfFields cont;
  cont.addr = 7;
  cont.pop = 1;
  Append(p, TovanCf(kCfLoopContinue, cont));  // 04
  CfFields jump;
  jump.addr = 7;
  // The same flag prints as VALID_PIX on a jump but as VPM on the stream write below.
  jump.vpm = true;
  Append(p, TovanCf(kCfJump, jump));  // 05
  CfFields call;
  // The call target lies beyond the end bit at 10, so 11 to 13 are still listed, including the two
  // instructions in front of the subroutine.
  call.addr = 13;
  call.cond = 3;
  call.cfConst = 5;
  Append(p, TovanCf(kCfCall, call));  // 06
  loop.addr = 4;
  Append(p, TovanCf(kCfLoopEnd, loop));  // 07
  ExpFields red;
  red.type = 3;
  red.arrayBase = 2;
  red.indexGpr = 6;
  red.rwGpr = 1;
  red.arraySize = 4;
  red.elemSize = 3;
  Append(p, Exp(37, red, false));  // 08: MEM_REDUCTION acked write
  ExpFields strm;
  strm.type = 0;
  strm.arrayBase = 9;
  strm.rwGpr = 2;
  strm.arraySize = 16;
  strm.elemSize = 1;
  strm.vpm = true;
  Append(p, Exp(32, strm, false));  // 09: MEM_STREAM0
  ExpFields pix;
  pix.exportForm = true;
  pix.rwGpr = 0;
  pix.sel[1] = 4;
  pix.sel[2] = 5;
  pix.sel[3] = 7;
  pix.eop = true;
  Append(p, Exp(40, pix, false));  // 10
  Append(p, TovanCf(kCfPushElse));     // 11: before the subroutine, shown
  Append(p, TovanCf(kCfNop));          // 12
  Append(p, TovanCf(kCfReturn));       // 13: the subroutine
  p.PadTo(16);
  // Texture clause: LOCAL_DS_READ R3.x_z_ from R1.xy, offset 5, broadcast, dword;
  // LOCAL_DS_WRITE (7) R2.yxzw stride 4, SIMD relative.
  Append(p, {2 | Put(5, 8) | Put(1, 11) | Put(0, 20) | Put(1, 23) | Put(5, 26),
             Put(3, 0) | Put(1, 9) | Put(1, 11) | Put(1, 16) | Put(2, 20), 0, 0});
  // The source selects 1, 0, 2, 3 give yxzw. Bit 31 of word 1 chooses SIMD_REL; the global write
  // below leaves it clear and prints SIMD_ABS.
  Append(p, {2 | Put(4, 8) | Put(2, 11) | Put(1, 20) | Put(0, 23) | Put(2, 26) | Put(3, 29),
             Put(7, 0) | Put(4, 16) | Put(1, 31), 0, 0});
  // Vertex clause: RD_SCATTER indexed, uncached, burst 2, format 14; GLOBAL_DS_WRITE; GLOBAL_DS_READ.
  Append(p, {2 | Put(2, 8) | Put(1, 11) | Put(1, 12) | Put(4, 16) | Put(2, 24) | Put(2, 26),
             Put(5, 0) | Put(0, 9) | Put(1, 12) | Put(7, 15) | Put(7, 18) | Put(14, 22), Put(6, 0), 0});
  Append(p, {2 | Put(6, 8) | Put(3, 11) | Put(1, 18) | Put(0, 20) | Put(1, 23) | Put(2, 26) | Put(3, 29),
             Put(1, 0) | Put(2, 16), 0, 0});
  // The four bits from 9 are a write mask. 0xF prints as a bare R6[AL], while bits 9 and 11 in the
  // first local read give x_z_.
  Append(p, {2 | Put(7, 8) | Put(4, 11) | Put(0, 20) | Put(0, 23),
             Put(6, 0) | Put(1, 7) | Put(0xF, 9) | Put(1, 17) | Put(1, 20), 0, 0});
  // ALU clause: MOVA_R_INT from a shared GPR, an invalid OP2 opcode.
  AluFields mova;
  mova.s0 = {3, 0, true};
  mova.indexMode = 5;  // relative mode 6: shared GPR
  mova.dstGpr = 1;
  mova.wm = false;
  Append(p, Op2(96, mova, false));
  AluFields bad;
  bad.dstGpr = 2;
  bad.dstChan = 1;
  bad.last = true;
  // Raw 90 decodes to the placeholder 65535, which the printer flags in the text while the status
  // stays 0.
  Append(p, Op2(90, bad, false));
  return p;
}

TEST(VliwGeneration, UlvanB) {
  Program p = UlvanProgram();
  const std::string text = ExpectDisassembly(p, DisasmTarget::UlvanB, 3, {
      "",
      "; --------  Disassembly --------------------",
      "00 TEX: ADDR(16) CNT(2) ",
      "      0  LOCAL_DS_READ R3.x_z_, R1.xy  RD_OFFSET(5) BROADCAST DWORD ",
      "      1  LOCAL_DS_WRITE (7) R2.yxzw, STRIDE(4) SIMD_REL ",
      "01 VTX: ADDR(20) CNT(3) ",
      "      2  RD_SCATTER R5.xy__, DWORD_PTR[6+R4.z], UNCACHED BURST_CNT(2) FORMAT(32_FLOAT) ",
      "      3  GLOBAL_DS_WRITE (1) R3[AL], STRIDE(2) SIMD_ABS ",
      "      4  GLOBAL_DS_READ R6[AL], R4.xx  WATERFALL FFT ",
      "02 ALU_ELSE_AFTER: ADDR(26) CNT(2) ",
      "      5  t: MOVA_R_INT  ____,  SR3.x      ",
      "         y: *INVALID OP2, opcode = 65535*  R2.y*Unknown number of sources for unknown OP2, opcode = 65535*      ",
      "03 LOOP_AL i3 FAIL_JUMP_ADDR(8) ",
      "    04 CONTINUE ADDR(7) POP_CNT(1) ",
      "    05 JUMP  ADDR(7) VALID_PIX ",
      "    06 CALL CALL_COUNT(0)  CND(NOT_BOOL) CF_CONST(5) ADDR(13) ",
      "07 ENDLOOP i3 PASS_JUMP_ADDR(4) ",
      "08 MEM_REDUCTION_WRITE_IND_ACK: VEC_PTR[2+R6.x], R1, ARRAY_SIZE(4) ELEM_SIZE(3) ",
      "09 MEM_STREAM0_WRITE: DWORD_PTR[9], R2, ARRAY_SIZE(16,2) ELEM_SIZE(1)  VPM ",
      "10 EXP_DONE: PIX0, R0.x01_",
      "END_OF_PROGRAM",
      "11 PUSH_ELSE ADDR(0) ",
      "12 NOP ",
      "13 RET ",
      "",
  });
  // UlvanA decodes identically; Tovan targets reject the data-share reads.
  EXPECT_EQ(Disassemble(p, DisasmTarget::UlvanA, 3), text);
  // The same program must fail on TovanA with status 1, and the -1 start tells a reported failure
  // from a status left unset.
  int tovan = -1;
  EXPECT_NE(Disassemble(p, DisasmTarget::TovanA, 3, &tovan).find("ERROR: Mem Read Inst for Lunsk and later"),
            std::string::npos);
  EXPECT_EQ(tovan, 1);
}

}  // namespace
}  // namespace orv::vliw::test
