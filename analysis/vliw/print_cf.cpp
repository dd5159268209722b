// Text of control-flow instructions: clause headers, loops, jumps, calls,
// stack operations, emits, jump tables and wave syncs, and the ALU clause
// header with its constant-cache locks.
#include "analysis/vliw/disassembler.h"
#include "analysis/vliw/names.h"
#include "analysis/vliw/piece.h"

namespace orv::vliw {
namespace {

constexpr const char* kCondName[4] = {"", "CND(FALSE)", "CND(BOOL)", "CND(NOT_BOOL)"};
constexpr const char* kAluCfName[16] = {"", "", "", "", "", "", "", "",
                                        "ALU", "ALU_PUSH_BEFORE", "ALU_POP_AFTER", "ALU_POP2_AFTER",
                                        "ALU_EXT ", "ALU_CONTINUE", "ALU_BREAK", "ALU_ELSE_AFTER"};
constexpr const char* kGwsOpName[4] = {"SEMA_V  ", "SEMA_P  ", "BARRIER ", "INIT    "};
constexpr const char* kRsrcIndexName[4] = {"", "RSRC_INDEX=0 ", "RSRC_INDEX=1 ", "RSRC_INDEX=MIX "};
constexpr const char* kValIndexName[4] = {"", "VAL_INDEX=0 ", "VAL_INDEX=1 ", "VAL_INDEX=MIX "};

// Loop lines: text before the CF constant and before the address.
struct LoopText {
  const char* head;
  const char* jump;
};
constexpr LoopText kLoopText[6] = {
    {"LOOP_AL i", " FAIL_JUMP_ADDR("}, {"ENDLOOP i", " PASS_JUMP_ADDR("},
    {"LOOP_DX10 i", " FAIL_JUMP_ADDR("}, {"LOOP_NO_AL i", " FAIL_JUMP_ADDR("},
    {"CONTINUE", nullptr}, {"BREAK", nullptr},
};

}  // namespace

void TovanDisassembler::WriteCondition(unsigned cond) {
  if ((cond & 3) != 0) Write(kCondName[cond & 3]);
}

bool TovanDisassembler::PrintCfNormal(const CfNormalStruct& cf, const std::uint32_t* w) {
  const unsigned op = cf.opcode;
  auto head = [this](const char* text) {
    Piece p;
    p.Str(Indent()).Int(cfIndex_, 2, true).Chr(' ').Str(text);
    Write(p.view());
  };
  auto num = [this](const char* pre, std::int64_t v, const char* post) {
    Piece p;
    p.Str(pre).Int(v).Str(post);
    Write(p.view());
  };
  auto noBarrier = [this, &cf] {
    if (!cf.barrier) Write("NO_BARRIER ");
  };
  auto condConst = [this, &cf, &num](bool leadingSpace) {
    if (cf.cond == 0) return;
    WriteCondition(cf.cond);
    num(leadingSpace ? " CF_CONST(" : "CF_CONST(", cf.cfConst, ") ");
  };
  auto popCount = [&cf, &num] {
    if (cf.popCount != 0) num("POP_CNT(", cf.popCount, ") ");
  };
  auto addrCnt = [&num, &cf] {
    num("ADDR(", cf.addr, ") ");
    num("CNT(", cf.count + 1, ") ");
  };

  switch (op) {
    case kCfNop:
      head("NOP ");
      WriteLine(cf.barrier ? "" : "NO_BARRIER ");
      return true;
    case kCfTex:
    case kCfTexVexan:
      head("TEX: ");
      addrCnt();
      noBarrier();
      condConst(false);
      if (cf.wholeQuad) Write("WHOLE_QUAD ");
      if (cf.validPixel) Write("VALID_PIX ");
      WriteLine("");
      return WalkTexClause(cf.addr, cf.count);
    case kCfVtx:
    case kCfVtxVexan:
    case kCfVtxTc:
      head(op == kCfVtxTc ? "VTX_TC: " : "VTX: ");
      addrCnt();
      noBarrier();
      WriteCondition(cf.cond);
      WriteLine("");
      return WalkVtxClause(cf.addr, cf.count);
    case kCfGds:
      head("GDS: ");
      addrCnt();
      noBarrier();
      if (cf.validPixel) Write("VPM ");
      WriteCondition(cf.cond);
      WriteLine("");
      return WalkGdsClause(cf.addr, cf.count);
    case kCfLoopStart:
    case kCfLoopEnd:
    case kCfLoopStartDx10:
    case kCfLoopStartNoAl:
    case kCfLoopContinue:
    case kCfLoopBreak: {
      if (op == kCfLoopEnd && indentDepth_ > 0) --indentDepth_;
      const LoopText& lt = kLoopText[op - kCfLoopStart];
      Piece p;
      p.Str(Indent()).Int(cfIndex_, 2, true).Chr(' ').Str(lt.head);
      if (lt.jump != nullptr)
        p.Int(cf.cfConst).Str(lt.jump).Int(cf.addr).Chr(')');
      else
        p.Str(" ADDR(").Int(cf.addr).Chr(')');
      p.Chr(' ');
      Write(p.view());
      popCount();
      if (cf.validPixel) Write("VALID_PIX ");
      noBarrier();
      WriteLine("");
      if (op == kCfLoopStart || op == kCfLoopStartDx10 || op == kCfLoopStartNoAl) ++indentDepth_;
      return true;
    }
    case kCfJump:
    case kCfElse:
    case kCfCall:
    case kCfCallFs:
    case kCfReturn:
      head("");
      if (op == kCfJump) Write(cf.cond != 0 ? "CJUMP " : "JUMP ");
      if (op == kCfElse) Write("ELSE");
      if (op == kCfCall) {
        Write("CALL ");
        num("CALL_COUNT(", cf.callCount, ") ");
      }
      if (op == kCfCallFs) Write("CALL_FS");
      if (op == kCfReturn) Write("RET");
      Write(" ");
      condConst(true);
      popCount();
      if (op == kCfJump || op == kCfElse || op == kCfCall) num("ADDR(", cf.addr, ") ");
      if (cf.validPixel) Write("VALID_PIX ");
      noBarrier();
      WriteLine("");
      if (op == kCfCall && static_cast<std::int64_t>(cf.addr) > highestCall_) highestCall_ = cf.addr;
      if (op == kCfReturn) returnSeen_ = true;
      return true;
    case kCfPush:
      head("PUSH ");
      condConst(true);
      num("ADDR(", cf.addr, ") ");
      popCount();
      if (cf.validPixel) Write("VPM ");
      WriteLine("");
      return true;
    case kCfPushElse:
      head("PUSH_ELSE ");
      condConst(true);
      num("ADDR(", cf.addr, ") ");
      WriteLine("");
      return true;
    case kCfPop:
      head("");
      num("POP (", cf.popCount, ") ");
      num("ADDR(", cf.addr, ") ");
      WriteLine("");
      return true;
    case kCfKill:
      head("KILL ");
      condConst(true);
      WriteLine("");
      return true;
    case kCfEnd:
      head("END ");
      WriteLine("");
      return true;
    case kCfEmitVertex:
    case kCfEmitCutVertex:
    case kCfCutVertex:
      head(op == kCfEmitVertex ? "EMIT " : op == kCfEmitCutVertex ? "EMIT_CUT " : "CUT ");
      if (IsVexanGroup(target_)) num("", cf.count, " ");
      noBarrier();
      WriteLine("");
      return true;
    case kCfWaitAck:
      CheckWaitAck();
      head("WAIT_ACK: ");
      num(" Outstanding_acks <= ", cf.addr, " ");
      WriteLine("");
      return true;
    case kCfJumpTable: {
      JumpTableStruct jt;
      ConvertCfRawBitsToJumpTableStruct(w, &jt, target_);
      head("JUMPTABLE: ");
      num("ADDR(", jt.addr, ") ");
      Piece p;
      p.Chr(' ').Str(JumpTableSelName(jt.select)).Chr(' ');
      Write(p.view());
      if (jt.select <= 3) num(" CF_CONST(", jt.cfConst, ") ");
      if (!jt.barrier) Write("NO_BARRIER ");
      if (jt.wholeQuad) Write(" WHOLE_QUAD ");
      if (jt.validPixel) Write(" VPM ");
      WriteCondition(jt.cond);
      WriteLine("");
      return true;
    }
    case kCfGlobalWaveSync: {
      GwsOpStruct g;
      ConvertCfRawBitsToGwsOpStruct(w, &g, target_);
      head("GLOBAL_WAVE_SYNC: ");
      Write(kGwsOpName[g.operation & 3]);
      Piece p;
      p.Str("RESOURCE_ID=").Int(g.resourceId).Chr(' ').Str(g.isSigned ? "SIGNED" : "UNSIGNED").Chr(' ');
      Write(p.view());
      if (g.resourceIndexMode != 0) Write(kRsrcIndexName[g.resourceIndexMode & 3]);
      if (g.valueIndexMode != 0) Write(kValIndexName[g.valueIndexMode & 3]);
      if (g.operation == 2 || g.operation == 3) num("VALUE=", g.value, " ");
      if (!g.barrier) Write("NO_BARRIER ");
      WriteCondition(g.cond);
      WriteLine("");
      return true;
    }
    default:
      return true;  // opcodes without a line
  }
}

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
    Piece c;
    c.Str("CNT(").Int(cf.count + 1).Str(") ");
    Write(c.view());
    if (IsTovanTarget(target_) && cf.usesWaterfall) Write("USES_WATERFALL ");
    if (!cf.barrier) Write("NO_BARRIER ");
    if (cf.wholeQuad) Write("WHOLE_QUAD ");
  }
  for (int k = 0; k < 2; ++k) {
    const int cache = extended ? 2 + k : k;
    const unsigned mode = cf.mode[k] & 3;
    if (mode == 0) continue;
    Piece bank;
    if (extPending_ && extBankIndexMode_[cache] != 0)
      bank.Str("CB[cfidx").Int(extBankIndexMode_[cache] - 1).Chr('+').Int(cf.bank[k]).Chr(']');
    else
      bank.Str("CB").Int(cf.bank[k]);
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
  extPending_ = false;
  return ok;
}

}  // namespace orv::vliw
