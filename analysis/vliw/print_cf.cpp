// Text of control-flow instructions: clause headers, loops, jumps, calls,
// stack operations, emits, jump tables and wave syncs, and the ALU clause
// header with its constant-cache locks.
#include <array>

#include "analysis/vliw/disassembler.h"
#include "analysis/vliw/names.h"
#include "analysis/vliw/piece.h"

namespace orv::vliw {
namespace {

// Turns a decoded control-flow instruction into one line of listing text and then starts the work
// that instruction implies. Normal opcodes are table driven: PrintCfNormal looks up a row in
// kCfLines, writes its head, lets WriteCfPart expand each listed part, and uses the row's action
// to walk a clause or update shared state. Jump tables and wave syncs are decoded again from the
// raw words by their own printers. ALU headers go through PrintCfAlu, where an extended header
// prints a line and leaves bank index modes for the next ALU header to use. Indent depth, highest
// call address and the return flag also outlive a single line.
constexpr const char* kCondName[4] = {"", "CND(FALSE)", "CND(BOOL)", "CND(NOT_BOOL)"};
// Indexed by the low four bits of the ALU opcode. Entry 12 carries its own trailing space because
// the extended form has no ": ADDR(" after the name.
constexpr const char* kAluCfName[16] = {"", "", "", "", "", "", "", "",
                                        "ALU", "ALU_PUSH_BEFORE", "ALU_POP_AFTER", "ALU_POP2_AFTER",
                                        "ALU_EXT ", "ALU_CONTINUE", "ALU_BREAK", "ALU_ELSE_AFTER"};
// Names are padded to eight characters so that the RESOURCE_ID text after them starts in the same
// column.
constexpr const char* kGwsOpName[4] = {"SEMA_V  ", "SEMA_P  ", "BARRIER ", "INIT    "};
constexpr const char* kRsrcIndexName[4] = {"", "RSRC_INDEX=0 ", "RSRC_INDEX=1 ", "RSRC_INDEX=MIX "};
constexpr const char* kValIndexName[4] = {"", "VAL_INDEX=0 ", "VAL_INDEX=1 ", "VAL_INDEX=MIX "};

// The parts of a normal CF line after its number, in print order. Bracketed
// parts of the line format print only when their field is set.
enum class CfPart : std::uint8_t {
  // Must stay the first enumerator: a parts list shorter than eight is filled with zero values,
  // and zero has to mean the end of the list.
  End,
  Space,        // " "
  Addr,         // "ADDR(%d) "
  Cnt,          // "CNT(%d) " with count + 1
  NoBarrier,    // ["NO_BARRIER "]
  CondConst,    // [condition text and "CF_CONST(%d) "]
  SpCondConst,  // [condition text and " CF_CONST(%d) "]
  Cond,         // [condition text]
  WholeQuad,    // ["WHOLE_QUAD "]
  ValidPix,     // ["VALID_PIX "]
  Vpm,          // ["VPM "]
  PopCnt,       // ["POP_CNT(%d) "]
  CallCount,    // "CALL_COUNT(%d) "
  JumpWord,     // "JUMP ", or "CJUMP " with a condition
  PopParen,     // "POP (%d) " with the pop count
  EmitCount,    // "%d " with the count, Vexan group only
  AckCount,     // " Outstanding_acks <= %d " with the address
  LoopFail,     // "%d FAIL_JUMP_ADDR(%d) " with the CF constant and address
  LoopPass,     // "%d PASS_JUMP_ADDR(%d) "
  LoopAddr,     // " ADDR(%d) "
};

// What follows the line (or, for the checks, precedes it).
enum class CfAction : std::uint8_t {
  // LoopEnd and WaitAck act before the line is written, JumpTable and WaveSync replace the line,
  // and the rest act after it.
  None, TexClause, VtxClause, GdsClause, LoopStart, LoopEnd, Call, Return, WaitAck, JumpTable, WaveSync,
};

// One table row. The printing loop stops at the first End in parts; the longest lists here use
// seven of the eight slots, so adding more than one part to them needs a larger array.
struct CfLine {
  bool printed;
  const char* head;
  CfPart parts[8];
  CfAction action;
};

using P = CfPart;
using A = CfAction;
// Rows that are not assigned below keep this value, so head is a valid empty string instead of a
// null pointer.
constexpr CfLine kNoLine = {false, "", {P::End}, A::None};

// Normal CF line per normalised CF opcode; opcodes without a row print nothing.
constexpr auto kCfLines = [] {
  // The size bounds the opcode check in PrintCfNormal. A row for an opcode above 48 needs a larger
  // array, and since the table is built at compile time an index outside it fails to compile.
  std::array<CfLine, 49> t{};
  for (auto& r : t) r = kNoLine;
  t[kCfNop] = {true, "NOP ", {P::NoBarrier}, A::None};
  t[kCfTex] = {true, "TEX: ", {P::Addr, P::Cnt, P::NoBarrier, P::CondConst, P::WholeQuad, P::ValidPix}, A::TexClause};
  // Copies the finished row, so it has to come after the assignment to kCfTex.
  t[kCfTexVexan] = t[kCfTex];
  t[kCfVtx] = {true, "VTX: ", {P::Addr, P::Cnt, P::NoBarrier, P::Cond}, A::VtxClause};
  t[kCfVtxVexan] = t[kCfVtx];
  t[kCfVtxTc] = {true, "VTX_TC: ", {P::Addr, P::Cnt, P::NoBarrier, P::Cond}, A::VtxClause};
  t[kCfGds] = {true, "GDS: ", {P::Addr, P::Cnt, P::NoBarrier, P::Vpm, P::Cond}, A::GdsClause};
  // The head ends in "i" because LoopFail starts with the bare CF constant: constant 3 and address
  // 20 give "LOOP_AL i3 FAIL_JUMP_ADDR(20) ".
  t[kCfLoopStart] = {true, "LOOP_AL i", {P::LoopFail, P::PopCnt, P::ValidPix, P::NoBarrier}, A::LoopStart};
  t[kCfLoopEnd] = {true, "ENDLOOP i", {P::LoopPass, P::PopCnt, P::ValidPix, P::NoBarrier}, A::LoopEnd};
  t[kCfLoopStartDx10] = {true, "LOOP_DX10 i", {P::LoopFail, P::PopCnt, P::ValidPix, P::NoBarrier}, A::LoopStart};
  t[kCfLoopStartNoAl] = {true, "LOOP_NO_AL i", {P::LoopFail, P::PopCnt, P::ValidPix, P::NoBarrier}, A::LoopStart};
  // No trailing space in the head, since LoopAddr supplies its own leading one.
  t[kCfLoopContinue] = {true, "CONTINUE", {P::LoopAddr, P::PopCnt, P::ValidPix, P::NoBarrier}, A::None};
  t[kCfLoopBreak] = {true, "BREAK", {P::LoopAddr, P::PopCnt, P::ValidPix, P::NoBarrier}, A::None};
  // The head is empty because the word itself, JUMP or CJUMP, depends on the condition and is
  // chosen by the first part.
  t[kCfJump] = {true, "", {P::JumpWord, P::Space, P::SpCondConst, P::PopCnt, P::Addr, P::ValidPix, P::NoBarrier},
                A::None};
  t[kCfElse] = {true, "ELSE", {P::Space, P::SpCondConst, P::PopCnt, P::Addr, P::ValidPix, P::NoBarrier}, A::None};
  t[kCfCall] = {true, "CALL ",
                {P::CallCount, P::Space, P::SpCondConst, P::PopCnt, P::Addr, P::ValidPix, P::NoBarrier}, A::Call};
  t[kCfCallFs] = {true, "CALL_FS", {P::Space, P::SpCondConst, P::PopCnt, P::ValidPix, P::NoBarrier}, A::None};
  t[kCfReturn] = {true, "RET", {P::Space, P::SpCondConst, P::PopCnt, P::ValidPix, P::NoBarrier}, A::Return};
  t[kCfPush] = {true, "PUSH ", {P::SpCondConst, P::Addr, P::PopCnt, P::Vpm}, A::None};
  t[kCfPushElse] = {true, "PUSH_ELSE ", {P::SpCondConst, P::Addr}, A::None};
  t[kCfPop] = {true, "", {P::PopParen, P::Addr}, A::None};
  t[kCfKill] = {true, "KILL ", {P::SpCondConst}, A::None};
  t[kCfEnd] = {true, "END ", {P::End}, A::None};
  t[kCfEmitVertex] = {true, "EMIT ", {P::EmitCount, P::NoBarrier}, A::None};
  t[kCfEmitCutVertex] = {true, "EMIT_CUT ", {P::EmitCount, P::NoBarrier}, A::None};
  t[kCfCutVertex] = {true, "CUT ", {P::EmitCount, P::NoBarrier}, A::None};
  t[kCfWaitAck] = {true, "WAIT_ACK: ", {P::AckCount}, A::WaitAck};
  // This row and the wave sync row exist to carry the action. They must be marked as printed, or
  // PrintCfNormal would return before reaching the switch that calls their printers.
  t[kCfJumpTable] = {true, "", {P::End}, A::JumpTable};
  t[kCfGlobalWaveSync] = {true, "", {P::End}, A::WaveSync};
  return t;
}();

}  // namespace

// Condition 0 writes nothing, and the mask keeps the table index within its four entries.
void TovanDisassembler::WriteCondition(unsigned cond) {
  if ((cond & 3) != 0) Write(kCondName[cond & 3]);
}

// Starts the line with the current indent and CF index. Changes to indentDepth_ must therefore
// happen before this call if they are to affect the same line.
void TovanDisassembler::WriteCfHead(const char* text) {
  Piece p;
  p.Str(Indent()).Int(cfIndex_, 2, true).Chr(' ').Str(text);
  Write(p.view());
}

void TovanDisassembler::WriteNumber(const char* pre, std::int64_t v, const char* post) {
  Piece p;
  p.Str(pre).Int(v).Str(post);
  Write(p.view());
}

// Takes the part as a raw byte because CfPart is local to this file's unnamed namespace; callers
// cast to the byte and the switch casts back.
void TovanDisassembler::WriteCfPart(std::uint8_t part, const CfNormalStruct& cf) {
  switch (static_cast<CfPart>(part)) {
    case P::End: break;
    case P::Space: Write(" "); break;
    case P::Addr: WriteNumber("ADDR(", cf.addr, ") "); break;
    // The field holds the length minus one, so a stored 0 prints as CNT(1). The clause walkers are
    // given the stored value, not this one.
    case P::Cnt: WriteNumber("CNT(", cf.count + 1, ") "); break;
    case P::NoBarrier: if (!cf.barrier) Write("NO_BARRIER "); break;
    // Both forms print nothing for condition 0 and differ only in the space before CF_CONST:
    // condition 2 with constant 5 gives "CND(BOOL) CF_CONST(5) " for SpCondConst and
    // "CND(BOOL)CF_CONST(5) " for CondConst.
    case P::CondConst:
    case P::SpCondConst:
      if (cf.cond == 0) break;
      WriteCondition(cf.cond);
      WriteNumber(static_cast<CfPart>(part) == P::SpCondConst ? " CF_CONST(" : "CF_CONST(", cf.cfConst, ") ");
      break;
    case P::Cond: WriteCondition(cf.cond); break;
    case P::WholeQuad: if (cf.wholeQuad) Write("WHOLE_QUAD "); break;
    case P::ValidPix: if (cf.validPixel) Write("VALID_PIX "); break;
    // Reads the same field as ValidPix; the row decides which spelling the opcode uses.
    case P::Vpm: if (cf.validPixel) Write("VPM "); break;
    case P::PopCnt: if (cf.popCount != 0) WriteNumber("POP_CNT(", cf.popCount, ") "); break;
    case P::CallCount: WriteNumber("CALL_COUNT(", cf.callCount, ") "); break;
    case P::JumpWord: Write(cf.cond != 0 ? "CJUMP " : "JUMP "); break;
    case P::PopParen: WriteNumber("POP (", cf.popCount, ") "); break;
    case P::EmitCount: if (IsVexanGroup(target_)) WriteNumber("", cf.count, " "); break;
    case P::AckCount: WriteNumber(" Outstanding_acks <= ", cf.addr, " "); break;
    case P::LoopFail:
    case P::LoopPass: {
      Piece p;
      p.Int(cf.cfConst).Str(static_cast<CfPart>(part) == P::LoopFail ? " FAIL_JUMP_ADDR(" : " PASS_JUMP_ADDR(");
      p.Int(cf.addr).Str(") ");
      Write(p.view());
      break;
    }
    case P::LoopAddr: WriteNumber(" ADDR(", cf.addr, ") "); break;
  }
}

// Returns true for opcodes without a row, so they are skipped silently. Otherwise the result is
// that of the clause walk or special printer, or true when neither applies.
bool TovanDisassembler::PrintCfNormal(const CfNormalStruct& cf, const std::uint32_t* w) {
  if (cf.opcode >= kCfLines.size() || !kCfLines[cf.opcode].printed) return true;  // no line
  const CfLine& line = kCfLines[cf.opcode];
  switch (line.action) {
    case A::JumpTable: return PrintCfJumpTable(w);
    case A::WaveSync: return PrintCfWaveSync(w);
    case A::WaitAck: CheckWaitAck(); break;
    // Drops the indent before the head is written so ENDLOOP lines up with its loop start, whose
    // own increment happens after its line. The guard keeps an unmatched loop end from going below
    // zero.
    case A::LoopEnd: if (indentDepth_ > 0) --indentDepth_; break;
    default: break;
  }
  WriteCfHead(line.head);
  for (CfPart part : line.parts) {
    if (part == P::End) break;
    WriteCfPart(static_cast<std::uint8_t>(part), cf);
  }
  WriteLine("");
  // Runs after the header line is closed, so clause text follows its header.
  switch (line.action) {
    case A::TexClause: return WalkTexClause(cf.addr, cf.count);
    case A::VtxClause: return WalkVtxClause(cf.addr, cf.count);
    case A::GdsClause: return WalkGdsClause(cf.addr, cf.count);
    case A::LoopStart: ++indentDepth_; break;
    // Keeps the highest call target seen so far; a call to a lower address leaves it alone.
    case A::Call: if (static_cast<std::int64_t>(cf.addr) > highestCall_) highestCall_ = cf.addr; break;
    case A::Return: returnSeen_ = true; break;
    default: break;
  }
  return true;
}

bool TovanDisassembler::PrintCfJumpTable(const std::uint32_t* w) {
  JumpTableStruct jt;
  ConvertCfRawBitsToJumpTableStruct(w, &jt, target_);
  WriteCfHead("JUMPTABLE: ");
  WriteNumber("ADDR(", jt.addr, ") ");
  Piece p;
  p.Chr(' ').Str(JumpTableSelName(jt.select)).Chr(' ');
  Write(p.view());
  // The CF constant is printed only for selectors 0 to 3.
  if (jt.select <= 3) WriteNumber(" CF_CONST(", jt.cfConst, ") ");
  if (!jt.barrier) Write("NO_BARRIER ");
  if (jt.wholeQuad) Write(" WHOLE_QUAD ");
  if (jt.validPixel) Write(" VPM ");
  WriteCondition(jt.cond);
  WriteLine("");
  return true;
}

bool TovanDisassembler::PrintCfWaveSync(const std::uint32_t* w) {
  GwsOpStruct g;
  ConvertCfRawBitsToGwsOpStruct(w, &g, target_);
  WriteCfHead("GLOBAL_WAVE_SYNC: ");
  Write(kGwsOpName[g.operation & 3]);
  Piece p;
  p.Str("RESOURCE_ID=").Int(g.resourceId).Chr(' ').Str(g.isSigned ? "SIGNED" : "UNSIGNED").Chr(' ');
  Write(p.view());
  if (g.resourceIndexMode != 0) Write(kRsrcIndexName[g.resourceIndexMode & 3]);
  if (g.valueIndexMode != 0) Write(kValIndexName[g.valueIndexMode & 3]);
  // Only BARRIER (2) and INIT (3) print a value; the two semaphore operations omit it.
  if (g.operation == 2 || g.operation == 3) WriteNumber("VALUE=", g.value, " ");
  if (!g.barrier) Write("NO_BARRIER ");
  WriteCondition(g.cond);
  WriteLine("");
  return true;
}

// Prints the header and its two constant-cache locks, then walks the clause. An extended header
// instead stores its index modes and returns without a walk.
bool TovanDisassembler::PrintCfAlu(const CfAluStruct& cf) {
  const bool extended = cf.opcode == kAluCfExtended && IsVexanGroup(target_);
  {
    Piece p;
    p.Str(Indent()).Int(cfIndex_, 2, true).Chr(' ').Str(kAluCfName[cf.opcode & 15]);
    Write(p.view());
  }
  if (!extended) {
    Piece p;
    p.Str(": ADDR(").Int(cf.addr).Str(") ");
    Write(p.view().substr(0, 2));
    Write(p.view().substr(2));
    WriteField("CNT", cf.count + 1);
    if (IsTovanTarget(target_) && cf.usesWaterfall) Write("USES_WATERFALL ");
    if (!cf.barrier) Write("NO_BARRIER ");
    if (cf.wholeQuad) Write("WHOLE_QUAD ");
  }
  for (int k = 0; k < 2; ++k) {
    // A plain header describes caches 0 and 1, an extended one caches 2 and 3, from the same
    // two-element arrays.
    const int cache = extended ? 2 + k : k;
    const unsigned mode = cf.mode[k] & 3;
    if (mode == 0) continue;
    Piece bank;
    // Index modes come from the preceding extended header. Stored mode 1 with bank 4 prints
    // CB[cfidx0+4]; mode 0 prints the plain CB4.
    if (extPending_ && extBankIndexMode_[cache] != 0)
      bank.Str("CB[cfidx").Int(extBankIndexMode_[cache] - 1).Chr('+').Int(cf.bank[k]).Chr(']');
    else
      bank.Str("CB").Int(cf.bank[k]);
    // Lock addresses count lines of 16 constants. Line address 2 gives 32-47 in mode 1, 32-63 in
    // mode 2 and "aL+32 to aL+63" in mode 3.
    const int line = cf.lineAddr[k] * 16;
    Piece p;
    p.Str("KCACHE").Int(cache).Chr('(').Str(bank.view()).Chr(':');
    if (mode == 3)
      p.Str("aL+").Int(line).Str(" to aL+").Int(line + 31);
    else
      p.Int(line).Chr('-').Int(line + (mode == 1 ? 15 : 31));
    p.Str(") ");
    Write(p.view());
  }
  WriteLine("");
  if (extended) {
    for (int i = 0; i < 4; ++i) extBankIndexMode_[i] = cf.bankIndexMode[i];
    extPending_ = true;
    return true;
  }
  clauseCf_ = cf;
  const bool ok = WalkAluClause(cf.addr, cf.count);
  // Cleared after the walk even if it failed, so the index modes apply to one clause and do not
  // leak into the next header.
  extPending_ = false;
  return ok;
}

}  // namespace orv::vliw
