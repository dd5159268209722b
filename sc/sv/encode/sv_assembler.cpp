/*
 * Turns the finished control-flow graph into machine words and hands them to the client. Assemble
 * adds the last instructions to the graph, encodes its blocks in list order through a table
 * indexed by instruction class, and notes in each block's phase data where its code and its jump
 * lie. Branch offsets and export done bits are patched into the emitted words afterwards, when all
 * positions are known. The operand encoders check register ranges and raise the register counts as
 * they go. A literal they find waits in shared state until the next EmitWord appends it, so
 * operands must be encoded just before their own word.
 */
#include "sc/sv/encode/sv_assembler.h"

#include <algorithm>
#include <cstring>

#include "sc/core/arena.h"
#include "sc/core/compiler.h"
#include "sc/core/options.h"
#include "sc/core/sc_interface.h"
#include "sc/sv/encode/sv_inline_constant.h"
#include "sc/sv/post/wait_counts.h"
#include "sc/sv/sc_opcode_table.h"
#include "sc/sv/sc_region.h"
#include "sc/sv/shader_info.h"
#include "sc/sv/target_info.h"

namespace orv::sc {

namespace {

// Counted in emissions, not words: a two-word instruction also lowers it by one.
inline constexpr int32_t kHazardCountdown = 4;
// Stage setting 5 (client word 2622): 2 makes every wait 0.
inline constexpr uint32_t kStageSettingWaitMode = 5;
inline constexpr uint32_t kOpSopkMove = 0;
// FixBranches uses these to turn the add pair of a long jump into a subtract pair in place. The
// SOP2 opcode starts at bit 23, so opcode 1 is 1 << 23 = 0x00800000 and opcode 5 is 5 << 23 =
// 0x02800000.
inline constexpr uint32_t kSop2SubtractBits = 0x00800000u;
inline constexpr uint32_t kSop2AddMask = 0xC0FFFFFFu;
inline constexpr uint32_t kSop2AddcMask = 0xC2FFFFFFu;
inline constexpr uint32_t kSop2SubbBits = 0x02800000u;
inline constexpr uint32_t kSetModeWord = 0xB9803801u;
inline constexpr int32_t kShortBranchMax = 32767;
inline constexpr int32_t kShortBranchMin = -32768;
inline constexpr int32_t kExitBranchMax = 32766;
inline constexpr uint32_t kLastInputSgpr = 15;

SCShaderInfo* StageInfo(Compiler* c) { return c->scShaderInfo; }

}  // namespace

const SCInst* PrevInBlock(const SCInst* inst) {
  // The list head is a bare link, not an instruction, so it must not be cast. The first
  // instruction of a block and one outside any block both give null.
  if (!inst->block || inst->previous == &inst->block->insts.head) return nullptr;
  return static_cast<const SCInst*>(inst->previous);
}

namespace {

// Rounds up: 6 bytes need (6 + 3) / 4 = 2 registers.
uint32_t DwordsOf(uint32_t bytes) { return (bytes + 3) / 4; }
// Registers an operand of `bytes` covers, at least one.
uint32_t UsedDwords(uint32_t bytes) { return bytes > 4 ? DwordsOf(bytes) : 1; }

}  // namespace

SCAssembler::SCAssembler(Compiler* c) : compiler(c), target(c->scTargetInfo) {
  // Copies as many bytes as stageSettings holds, so clientSettings must be at least that long.
  if (SCShaderInfo* info = StageInfo(c)) std::memcpy(stageSettings, info->clientSettings, sizeof(stageSettings));
}

AssemblyBlockInfo* SCAssembler::InfoOf(const SCBlock* block) const {
  // Valid only once the first loop of Assemble has given the block its record, since other phases
  // may use the same pointer.
  return static_cast<AssemblyBlockInfo*>(block->phaseData);
}

// `end` is one past the highest register: a use of v5 passes 6, which is directly the count
// needed.
void SCAssembler::CountVgprs(uint32_t end) {
  if (end > vgprCount) vgprCount = end;
}
void SCAssembler::CountSgprs(uint32_t end) {
  if (end > sgprCount) sgprCount = end;
}

// ---- Operand encoders ----

uint32_t SCAssembler::EncodeVgpr(const SCInst* inst, uint32_t i) {
  const SCOperand* op = inst->GetSrcOperand(i);
  if (!op || op->kind != SCOperandKind::Vgpr || op->number < 0) {
    Fail();
    return 0;
  }
  // Source offsets are in bytes. Reading 4 bytes at offset 4 of an operand at v4 gives v5.
  const uint32_t r = static_cast<uint32_t>(op->number) + inst->GetSrcOffset(i) / 4u;
  if (r + UsedDwords(inst->GetSrcSize(i)) - 1 > kSVLastVgpr) {
    Fail();
    return 0;
  }
  // Counts the whole operand, not just the part read here, so an 8-byte operand at v4 raises the
  // count to 6 whichever half is used.
  CountVgprs(static_cast<uint32_t>(op->number) + DwordsOf(op->size));
  return r;
}

uint32_t SCAssembler::EncodeSrc9(const SCInst* inst, uint32_t i) {
  // In the 9-bit source field the values from 256 up are vector registers, so v3 is 259. Scalar
  // registers and constants lie below.
  if (SCOperand::IsKind1Or7(inst->GetSrcOperand(i))) return 256 + EncodeVgpr(inst, i);
  return EncodeScalarSrc(inst, i);
}

uint32_t SCAssembler::EncodeImmediate(const SCOperand* imm) {
  // A 32-bit value without an inline code is parked as the pending literal, which EmitWord places
  // behind the instruction. There is one slot, so an instruction can carry one literal.
  if (imm->size == 4) {
    const uint32_t code = EncodeInlineConstant(imm->valueLow);
    if (code == kSVLiteralCode) {
      literalPending = true;
      literalValue = imm->valueLow;
    }
    return code;
  }
  if (imm->size == 8) {
    uint32_t code = 0;
    // A 64-bit constant must have an inline code, since the literal slot holds 32 bits.
    // EncodeVMovB64 splits the others before they get here.
    if (EncodeInlineConstant64(imm->Value64(), &code)) return code;
    Fail();
    literalPending = true;
    literalValue = 0;
    return kSVLiteralCode;
  }
  Fail();
  return kVccOperandCode;
}

uint32_t SCAssembler::EncodeScalarSrc(const SCInst* inst, uint32_t i) {
  const SCOperand* op = inst->GetSrcOperand(i);
  if (!op) {
    Fail();
    return 0;
  }
  const uint32_t dword = inst->GetSrcOffset(i) / 4u;
  switch (op->kind) {
    case SCOperandKind::Sgpr: {
      const uint32_t r = static_cast<uint32_t>(op->number) + dword;
      // Leaving the switch leads to the failure below. The range test covers the last register
      // read, so a pair that starts at the last scalar register is refused.
      if (op->number < 0 || r + UsedDwords(inst->GetSrcSize(i)) - 1 > kSVLastSgpr) break;
      CountSgprs(static_cast<uint32_t>(op->number) + DwordsOf(op->size));
      return r;
    }
    case SCOperandKind::M0:
    case SCOperandKind::VirtualM0:
      return static_cast<uint32_t>(target->GetM0OperandCode());
    case SCOperandKind::Exec:
      // Exec is two registers with adjacent codes: offset 4 reads the high half at code + 1, and a
      // larger offset fails.
      if (dword > 1) break;
      return static_cast<uint32_t>(target->GetExecOperandCode()) + dword;
    case SCOperandKind::Vcc:
      return kVccOperandCode;
    case SCOperandKind::Immediate:
      return EncodeImmediate(op);
    default:
      break;
  }
  Fail();
  return 0;
}

uint32_t SCAssembler::EncodeVectorDst(const SCInst* inst, uint32_t i) {
  const SCOperand* op = inst->GetDstOperand(i);
  if (op && op->number >= 0) {
    const auto r = static_cast<uint32_t>(op->number);
    if (op->kind == SCOperandKind::Vgpr && r + UsedDwords(op->size) - 1 <= kSVLastVgpr) {
      CountVgprs(r + DwordsOf(op->size));
      return r;
    }
    // These opcodes may put a scalar register in a vector destination field. For any other opcode
    // a scalar destination fails.
    const bool sgprAllowed = inst->opcode == SCOpcode::read_array || inst->opcode == SCOpcode::write_array ||
                             inst->opcode == SCOpcode::v_readfirstlane_b32;
    if (op->kind == SCOperandKind::Sgpr && sgprAllowed && r <= kSVLastSgpr) {
      CountSgprs(r + DwordsOf(op->size));
      return r;
    }
  }
  Fail();
  return 0;
}

// M0, Exec and VCC have fixed codes and do not raise the scalar count; general registers are
// checked to their last dword and counted.
uint32_t SCAssembler::EncodeScalarDst(const SCInst* inst, uint32_t i) {
  const SCOperand* op = inst->GetDstOperand(i);
  if (op) {
    switch (op->kind) {
      case SCOperandKind::Sgpr:
        if (op->number < 0 || static_cast<uint32_t>(op->number) + UsedDwords(op->size) - 1 > kSVLastSgpr) break;
        CountSgprs(static_cast<uint32_t>(op->number) + DwordsOf(op->size));
        return static_cast<uint32_t>(op->number);
      case SCOperandKind::M0:
      case SCOperandKind::VirtualM0:
        return static_cast<uint32_t>(target->GetM0OperandCode());
      case SCOperandKind::Exec:
        return static_cast<uint32_t>(target->GetExecOperandCode());
      case SCOperandKind::Vcc:
        return kVccOperandCode;
      default:
        break;
    }
  }
  Fail();
  return 0;
}

uint32_t SCAssembler::EncodeLaneMaskDst(const SCInst* inst, uint32_t i) {
  const SCOperand* op = inst->GetDstOperand(i);
  // A missing destination stands for VCC. M0 and Exec, which EncodeScalarDst accepts, are refused
  // here.
  if (!op || op->kind == SCOperandKind::Vcc) return kVccOperandCode;
  if (op->kind == SCOperandKind::Sgpr) return EncodeScalarDst(inst, i);
  Fail();
  return 0;
}

uint32_t SCAssembler::EncodeResourceSgpr(const SCInst* inst, uint32_t i) {
  const SCOperand* op = inst->GetSrcOperand(i);
  if (!op || op->kind != SCOperandKind::Sgpr || op->number < 0) {
    Fail();
    return 0;
  }
  const uint32_t r = static_cast<uint32_t>(op->number) + inst->GetSrcOffset(i) / 4u;
  // The field counts groups of four registers, so the start must be a multiple of 4: s8 is encoded
  // as 2, while s6 fails.
  if (r % 4 != 0 || r > kSVLastSgpr) {
    Fail();
    return 0;
  }
  CountSgprs(static_cast<uint32_t>(op->number) + DwordsOf(op->size));
  return r / 4;
}

uint32_t SCAssembler::EncodeSmrdBase(const SCInst* inst, uint32_t i) {
  const SCOperand* op = inst->GetSrcOperand(i);
  if (!op || op->kind != SCOperandKind::Sgpr || op->number < 0) {
    Fail();
    return 0;
  }
  const uint32_t r = static_cast<uint32_t>(op->number) + inst->GetSrcOffset(i) / 4u;
  // Here the field counts register pairs: s6 is encoded as 3, and an odd start fails.
  if (r % 2 != 0 || r > kSVLastSgpr) {
    Fail();
    return 0;
  }
  CountSgprs(static_cast<uint32_t>(op->number) + DwordsOf(op->size));
  return r / 2;
}

uint32_t SCAssembler::EncodeExportTarget(const SCInst* inst) {
  struct TargetRow {
    SCOperandKind kind;
    uint32_t base;
    uint32_t count;
  };
  // Each kind has its own run of target numbers: position 1 is 12 + 1 = 13 and parameter 2 is 32 +
  // 2 = 34.
  static constexpr TargetRow kTargets[] = {
      {SCOperandKind::ExportPosition, 12, 4},
      {SCOperandKind::ExportDepth, 8, 1},
      {SCOperandKind::ExportColour, 0, 8},
      {SCOperandKind::ExportParam, 32, 32},
  };
  const SCOperand* op = inst->GetDstOperand(0);
  for (const TargetRow& row : kTargets) {
    if (!op || op->kind != row.kind) continue;
    // The depth target has one index; the others must lie inside their range.
    if (row.count == 1) return row.base;
    if (op->number >= 0 && static_cast<uint32_t>(op->number) < row.count)
      return row.base + static_cast<uint32_t>(op->number);
  }
  Fail();
  return 9;
}

// ---- Emission ----

int32_t SCAssembler::EmitWord(uint32_t w) {
  ArenaVectorPush(&code, w);
  // The hardware expects the literal directly behind the word that uses it, so nothing may be
  // pushed in between.
  if (literalPending) ArenaVectorPush(&code, literalValue);
  codePosition = static_cast<int32_t>(code.size);
  literalPending = false;
  // When the window runs out, all noted registers are forgotten together. Every further hazard
  // restarts the countdown for the whole mask.
  if (hazardCountdown != 0 && --hazardCountdown == 0) std::memset(hazardMask, 0, sizeof(hazardMask));
  return hazardCountdown;
}

int32_t SCAssembler::EmitWordPair(uint32_t w0, uint32_t w1) {
  // A 64-bit format has no room for a literal.
  if (literalPending) Fail();
  // Cleared even after the failure, so that the literal does not attach itself to the next
  // one-word instruction.
  literalPending = false;
  ArenaVectorPush(&code, w0);
  ArenaVectorPush(&code, w1);
  codePosition = static_cast<int32_t>(code.size);
  if (hazardCountdown != 0 && --hazardCountdown == 0) std::memset(hazardMask, 0, sizeof(hazardMask));
  return hazardCountdown;
}

void SCAssembler::Emit(const SVWords& words) {
  // Collects in one place any value that did not fit its field while the words were built, which
  // spares the callers a check after each Set.
  if (words.overflow) Fail();
  if (words.WordCount() == 2) {
    EmitWordPair(words.w[0], words.w[1]);
  } else {
    EmitWord(words.w[0]);
  }
}

void SCAssembler::EmitVop1(uint32_t op, uint32_t vdst, uint32_t src0) {
  SVWords w(SVFormat::Vop1);
  w.Set(SVField::Vop1Op, op);
  w.Set(SVField::Vop1Vdst, vdst);
  w.Set(SVField::Vop1Src0, src0);
  Emit(w);
}

void SCAssembler::EmitVop2(uint32_t op, uint32_t vdst, uint32_t vsrc1, uint32_t src0) {
  SVWords w(SVFormat::Vop2);
  w.Set(SVField::Vop2Op, op);
  w.Set(SVField::Vop2Vdst, vdst);
  w.Set(SVField::Vop2Vsrc1, vsrc1);
  w.Set(SVField::Vop2Src0, src0);
  Emit(w);
}

void SCAssembler::EmitVop3(uint32_t op, uint32_t vdst, uint32_t src0, uint32_t src1, uint32_t src2, uint32_t abs,
                           uint32_t clamp, uint32_t neg, uint32_t omod) {
  SVWords w(SVFormat::Vop3a);
  w.Set(SVField::Vop3aOp, op);
  w.Set(SVField::Vop3aVdst, vdst);
  w.Set(SVField::Vop3aAbs, abs);
  w.Set(SVField::Vop3aClamp, clamp);
  w.Set(SVField::Vop3aNeg, neg);
  w.Set(SVField::Vop3aOmod, omod);
  w.Set(SVField::Vop3aSrc0, src0);
  w.Set(SVField::Vop3aSrc1, src1);
  w.Set(SVField::Vop3aSrc2, src2);
  Emit(w);
}

void SCAssembler::EmitSop1(uint32_t op, uint32_t sdst, uint32_t ssrc0) {
  SVWords w(SVFormat::Sop1);
  w.Set(SVField::Sop1Op, op);
  w.Set(SVField::Sop1Sdst, sdst);
  w.Set(SVField::Sop1Ssrc0, ssrc0);
  Emit(w);
}

void SCAssembler::EmitSop2(uint32_t op, uint32_t sdst, uint32_t ssrc0, uint32_t ssrc1) {
  SVWords w(SVFormat::Sop2);
  w.Set(SVField::Sop2Op, op);
  w.Set(SVField::Sop2Sdst, sdst);
  w.Set(SVField::Sop2Ssrc0, ssrc0);
  w.Set(SVField::Sop2Ssrc1, ssrc1);
  Emit(w);
}

void SCAssembler::EmitSopk(uint32_t op, uint32_t sdst, uint32_t simm16) {
  SVWords w(SVFormat::Sopk);
  w.Set(SVField::SopkOp, op);
  w.Set(SVField::SopkSdst, sdst);
  // The mask is needed for negative values: -5 arrives as 0xFFFFFFFB and would not fit the field,
  // while its low half 0xFFFB does.
  w.Set(SVField::SopkSimm16, simm16 & 0xFFFFu);
  Emit(w);
}

void SCAssembler::EmitSopp(uint32_t op, uint32_t simm16) {
  SVWords w(SVFormat::Sopp);
  w.Set(SVField::SoppOp, op);
  w.Set(SVField::SoppSimm16, simm16 & 0xFFFFu);
  Emit(w);
}

void SCAssembler::EmitSopc(uint32_t op, uint32_t ssrc0, uint32_t ssrc1) {
  SVWords w(SVFormat::Sopc);
  w.Set(SVField::SopcOp, op);
  w.Set(SVField::SopcSsrc0, ssrc0);
  w.Set(SVField::SopcSsrc1, ssrc1);
  Emit(w);
}

// Call after emitting the instruction that writes the scalar register, because an emission lowers
// the countdown. Without the workaround option nothing is tracked.
void SCAssembler::SetSgprHazard(const SCInst* inst) {
  if (!compiler->IsOption(Option::ReadlaneSmrdBug343479Workaround)) return;
  const SCOperand* d = inst->GetDstOperand(0);
  hazardCountdown = kHazardCountdown;
  // One bit per scalar register over four words: s37 is word 37 / 32 = 1, bit 37 % 32 = 5.
  if (d && d->kind == SCOperandKind::Sgpr && d->number >= 0 && d->number < 128)
    hazardMask[d->number / 32] |= 1u << (d->number % 32);
}

// ---- Float mode ----

uint32_t SCAssembler::ComputeFloatMode(const SCInstVectorAlu* v) const {
  const SCShaderInfo* info = StageInfo(compiler);
  uint32_t mode = info ? info->defaultFloatMode : 0;
  // The mode byte holds four 2-bit fields: rounding at bit 0 for single and bit 2 for double
  // precision, denormals at bits 4 and 6. Requests are stored plus one, so that 0 can mean the
  // default. A double with rounding request 3 over a default of 0xC0 gives (0xC0 & ~0xC) | 2 << 2
  // = 0xC8.
  const bool dbl = v->IsDstDouble();
  const uint32_t roundShift = dbl ? 2 : 0;
  const uint32_t denormShift = dbl ? 6 : 4;
  if (v->roundRequest >= 1 && v->roundRequest <= 4)
    mode = (mode & ~(3u << roundShift)) | static_cast<uint32_t>(v->roundRequest - 1) << roundShift;
  if (v->denormRequest >= 1 && v->denormRequest <= 4)
    mode = (mode & ~(3u << denormShift)) | static_cast<uint32_t>(v->denormRequest - 1) << denormShift;
  return mode;
}

// Destination 1 of the instruction is a scratch scalar register. It carries the new mode byte into
// the register write and is overwritten each time.
void SCAssembler::EmitSetMode(const SCInst* inst, uint32_t mode) {
  const uint32_t t = EncodeScalarDst(inst, 1);
  EmitSopk(kOpSopkMove, t, mode & 0xFF);
  EmitWord(kSetModeWord | t << 16);
}

namespace {

bool SameModeRequest(const SCInst* a, const SCInstVectorAlu* b) {
  if (!a) return false;
  // Must list the same classes that have floatMode set in kClassEncoders. If a class that does not
  // switch the mode counted as a match, a neighbour would skip its own switch or restore.
  const SCClass c = a->Class();
  if (c != SCClass::VectorOp1 && c != SCClass::VectorOp2 && c != SCClass::VectorOp3 &&
      c != SCClass::VectorOp3WithTwoOperands)
    return false;
  const SCInstVectorAlu* v = a->AsVectorAlu();
  return v && v->IsDstDouble() == b->IsDstDouble() && v->roundRequest == b->roundRequest &&
         v->denormRequest == b->denormRequest;
}

}  // namespace

// Consecutive instructions with the same request share one switch: the first of the run sets the
// mode and the last puts the default back.
void SCAssembler::EncodeVectorWithMode(SCInst* inst, void (SCAssembler::*encode)(SCInst*)) {
  const SCInstVectorAlu* v = inst->AsVectorAlu();
  const SCShaderInfo* info = StageInfo(compiler);
  const uint32_t defaultMode = info ? info->defaultFloatMode : 0;
  bool switched = false;
  if (v && (v->roundRequest != 0 || v->denormRequest != 0)) {
    const uint32_t mode = ComputeFloatMode(v);
    // A request that comes out equal to the default needs neither the switch nor the restore.
    if ((mode & 0xFF) != (defaultMode & 0xFF)) {
      switched = true;
      if (!SameModeRequest(PrevInBlock(inst), v)) EmitSetMode(inst, mode);
    }
  }
  (this->*encode)(inst);
  if (switched && !SameModeRequest(SCBlock::Next(inst), v)) EmitSetMode(inst, defaultMode);
}

// ---- Input declarations ----

void SCAssembler::NoteInputRegister(const SCOperand* dst) {
  SCShaderInfo* info = StageInfo(compiler);
  if (!info || !info->chipInputFlag || inputRegisterFlag) return;
  // The register looked for is 0 in a hull shader and 2 in other stages. A destination at 1 that
  // is two registers long covers 1 and 2, so it sets the flag outside the hull stage.
  const uint32_t wanted = info->IsHS() ? 0 : 2;
  const auto first = static_cast<uint32_t>(dst->number);
  if (wanted >= first && wanted < first + DwordsOf(dst->size)) inputRegisterFlag = true;
}

// Emits no code. A declaration says which register already holds an input when the shader starts,
// so it raises the register counts and records the binding for the client.
void SCAssembler::EncodeInputDecl(SCInst* inst) {
  auto* decl = static_cast<SCInstInternalOp0*>(inst);
  const SCOperand* dst = inst->GetDstOperand(0);
  SCShaderInfo* info = StageInfo(compiler);
  const bool isVgpr = dst && dst->kind == SCOperandKind::Vgpr && dst->number >= 0;
  const bool isSgpr = dst && dst->kind == SCOperandKind::Sgpr && dst->number >= 0;
  const uint32_t dwords = dst ? DwordsOf(dst->size) : 0;
  if (decl->inputKind == 0) {
    if (isVgpr) {
      CountVgprs(static_cast<uint32_t>(dst->number) + dwords);
      NoteInputRegister(dst);
      const uint32_t last = static_cast<uint32_t>(dst->number) + dwords - 1;
      // The vertex stage keeps the highest preloaded vector register it declares, with registers
      // above 3 left out.
      if (info && info->IsVertexStage() && last <= 3) {
        auto* vs = static_cast<SCShaderInfoVS*>(info);
        if (last > vs->highestPreloadedInput) vs->highestPreloadedInput = last;
      }
    } else if (isSgpr) {
      CountSgprs(static_cast<uint32_t>(dst->number) + dwords);
    }
    return;
  }
  struct BindingRange {
    int32_t firstKind;
    int32_t lastKind;
    uint32_t firstCode;
  };
  // Turns an input kind into its binding code: kind 13 lies in the second range and gives 16 + 13
  // - 11 = 18. Kinds between the ranges, such as 20, have no code and fail.
  static constexpr BindingRange kBindings[] = {{1, 10, 0}, {11, 19, 16}, {28, 31, 25}};
  int32_t binding = -1;
  for (const BindingRange& b : kBindings)
    if (decl->inputKind >= b.firstKind && decl->inputKind <= b.lastKind)
      binding = static_cast<int32_t>(b.firstCode) + decl->inputKind - b.firstKind;
  if (binding < 0) {
    Fail();
    return;
  }
  if (!isSgpr) return;
  const auto first = static_cast<uint32_t>(dst->number);
  CountSgprs(first + dwords);
  // Inputs must end at or below s15: four registers from s12 pass, four from s13 fail.
  if (first + dwords - 1 > kLastInputSgpr) {
    Fail();
    return;
  }
  if (info) {
    // The index of kind 6 is scaled by 4, so index 2 is recorded as 8; the other kinds are
    // recorded as they are.
    const uint32_t index = static_cast<uint32_t>(decl->inputIndex) * (decl->inputKind == 6 ? 4u : 1u);
    info->AddInputRegRecord(static_cast<uint32_t>(binding), index, first, dwords, (inst->flags & 1u) == 0);
  }
}

// ---- Assemble ----

namespace {

using ClassEncoder = void (SCAssembler::*)(SCInst*);

struct ClassEncoderRow {
  SCClass cls;
  ClassEncoder encode;
  bool floatMode;  // the plain vector ALU classes switch the float mode around themselves
};

// EncodeInst indexes this table by class without a search, so a new instruction class needs a row
// at exactly its place in the enumeration.
inline constexpr ClassEncoderRow kClassEncoders[] = {
    {SCClass::None, &SCAssembler::EncodeNothing, false},
    {SCClass::DataShareAtomic, &SCAssembler::EncodeDataShare, false},
    {SCClass::DataShareGlobalWaveSync, &SCAssembler::EncodeDataShare, false},
    {SCClass::DataShareLoad, &SCAssembler::EncodeDataShare, false},
    {SCClass::DataShareStore, &SCAssembler::EncodeDataShare, false},
    {SCClass::Export, &SCAssembler::EncodeExport, false},
    {SCClass::ImageAtomic, &SCAssembler::EncodeImage, false},
    {SCClass::ImageGather4, &SCAssembler::EncodeImage, false},
    {SCClass::ImageLoad, &SCAssembler::EncodeImage, false},
    {SCClass::ImageMisc, &SCAssembler::EncodeImage, false},
    {SCClass::ImageSample, &SCAssembler::EncodeImage, false},
    {SCClass::ImageStore, &SCAssembler::EncodeImage, false},
    {SCClass::InternalCF, &SCAssembler::EncodeInternalCF, false},
    {SCClass::InternalMisc, &SCAssembler::EncodeInternalMisc, false},
    {SCClass::InternalOp0, &SCAssembler::EncodeInputDecl, false},
    {SCClass::InternalOp1, &SCAssembler::EncodeNothing, false},
    {SCClass::InternalOpn, &SCAssembler::EncodeNothing, false},
    {SCClass::OperandTable, &SCAssembler::EncodeNothing, false},
    {SCClass::ScalarMem, &SCAssembler::EncodeScalarMem, false},
    {SCClass::ScalarOp1, &SCAssembler::EncodeSop1, false},
    {SCClass::ScalarOp1CF, &SCAssembler::EncodeSop1, false},
    {SCClass::ScalarOp2, &SCAssembler::EncodeSop2, false},
    {SCClass::ScalarOpc, &SCAssembler::EncodeSopc, false},
    {SCClass::ScalarOpk, &SCAssembler::EncodeSopk, false},
    {SCClass::ScalarOpp, &SCAssembler::EncodeBranch, false},
    {SCClass::ScalarOppMisc, &SCAssembler::EncodeSoppMisc, false},
    {SCClass::TbufLoad, &SCAssembler::EncodeTbuffer, false},
    {SCClass::TbufStore, &SCAssembler::EncodeTbuffer, false},
    {SCClass::UbufAtomic, &SCAssembler::EncodeBuffer, false},
    {SCClass::UbufLoad, &SCAssembler::EncodeBuffer, false},
    {SCClass::UbufStore, &SCAssembler::EncodeBuffer, false},
    {SCClass::VectorInterp, &SCAssembler::EncodeInterp, false},
    {SCClass::VectorOp1, &SCAssembler::EncodeVop1, true},
    {SCClass::VectorOp2, &SCAssembler::EncodeVop2, true},
    {SCClass::VectorOp2CarryIn, &SCAssembler::EncodeCarryIn, false},
    {SCClass::VectorOp2Cndmask, &SCAssembler::EncodeCndmask, false},
    {SCClass::VectorOp2Readlane, &SCAssembler::EncodeReadlane, false},
    {SCClass::VectorOp2Writelane, &SCAssembler::EncodeWritelane, false},
    {SCClass::VectorOp3, &SCAssembler::EncodeVop3, true},
    {SCClass::VectorOp3ReadsVcc, &SCAssembler::EncodeVop3ReadsVcc, false},
    {SCClass::VectorOp3WithTwoOperands, &SCAssembler::EncodeVop3, true},
    {SCClass::VectorOp3WritesBool, &SCAssembler::EncodeVop3b, false},
    {SCClass::VectorOpc, &SCAssembler::EncodeCompare, false},
    {SCClass::VectorVMovB64, &SCAssembler::EncodeVMovB64, false},
};
static_assert(sizeof(kClassEncoders) / sizeof(kClassEncoders[0]) == kSCClassCount);

// Checks at compile time that row i belongs to class i. The count test above would not notice two
// rows exchanged.
constexpr bool RowsInClassOrder() {
  for (uint32_t i = 0; i < kSCClassCount; ++i)
    if (static_cast<uint32_t>(kClassEncoders[i].cls) != i) return false;
  return true;
}
static_assert(RowsInClassOrder());

}  // namespace

void SCAssembler::EncodeInst(SCInst* inst) {
  const ClassEncoderRow& row = kClassEncoders[static_cast<uint32_t>(inst->Class())];
  if (row.floatMode) {
    EncodeVectorWithMode(inst, row.encode);
  } else {
    (this->*row.encode)(inst);
  }
}

// Returns 0 on success and 1 on failure. The order of the steps matters: instructions are added
// before encoding, offsets are patched after it, and the code is handed over last.
int32_t SCAssembler::Assemble() {
  SCCFG* cfg = compiler->scCfg;
  if (!cfg || !target) return 1;
  Arena* arena = cfg->ShaderArena();
  ArenaVectorInit(&code, arena);
  ArenaVectorInit(&exitBranches, arena);
  for (DListNode* n = cfg->blocks.head.next; n != cfg->blocks.End(); n = n->next) {
    auto* b = static_cast<SCBlock*>(n);
    // All records must exist before the first block is encoded, because a loop makes a block read
    // the record of a predecessor that comes later in the list.
    b->phaseData = ArenaMake<AssemblyBlockInfo>(arena);
  }
  SCShaderInfo* info = StageInfo(compiler);
  if (info && info->GetStage() == kSCStageVertex && static_cast<SCShaderInfoVS*>(info)->flag)
    InsertFetchShaderCall();
  if (info && info->IsPS()) RestoreExecBeforeLastExport();
  SCWaitInserter(compiler, cfg, static_cast<int32_t>(stageSettings[kStageSettingWaitMode])).InsertWaits();
  // Most instructions take one or two words: room for two each spares the
  // code its copies while it grows.
  uint64_t instructions = 0;
  for (DListNode* n = cfg->blocks.head.next; n != cfg->blocks.End(); n = n->next) {
    for (const SCInst* inst = static_cast<SCBlock*>(n)->FirstInst(); inst; inst = SCBlock::Next(inst)) ++instructions;
  }
  // A starting size, not a limit, as literals and long jumps can exceed two words. The clamp keeps
  // the 64-bit product within the 32-bit argument.
  ArenaVectorReserve(&code, static_cast<uint32_t>(std::min<uint64_t>(2 * instructions, UINT32_MAX / 2)));

  const bool hazards = compiler->IsOption(Option::ReadlaneSmrdBug343479Workaround);
  for (DListNode* n = cfg->blocks.head.next; n != cfg->blocks.End(); n = n->next) {
    auto* b = static_cast<SCBlock*>(n);
    AssemblyBlockInfo* bi = InfoOf(b);
    currentBlock = b;
    if (hazards) {
      int32_t countdown = 0;
      // A block may be entered from any predecessor, so it takes the worst case: the longest
      // countdown and the union of the masks. Countdowns of 1 and 3 give 3.
      for (uint32_t p = 0; p < b->PredCount(); ++p) {
        const AssemblyBlockInfo* pi = InfoOf(SCBlockPredecessor(b, static_cast<int32_t>(p)));
        if (!pi || pi->hazardCountdown == 0) continue;
        if (pi->hazardCountdown > countdown) countdown = pi->hazardCountdown;
        for (uint32_t k = 0; k < 4; ++k) hazardMask[k] |= pi->hazardMask[k];
      }
      hazardCountdown = countdown;
    } else {
      hazardCountdown = 0;
    }
    bi->start = codePosition;
    for (SCInst* inst = b->FirstInst(); inst; inst = SCBlock::Next(inst)) {
      // Taken before encoding, so it points at the instruction's first word. Encoders that put
      // words in front of the jump move it forward themselves. With several control-flow
      // instructions the last one stays, which is the one FixBranches looks up.
      if (inst->IsControlFlow()) bi->controlFlowPosition = codePosition;
      if (!(inst->flags & kSCInstNoCode)) EncodeInst(inst);
    }
    bi->end = codePosition;
    bi->hazardCountdown = hazardCountdown;
    std::memcpy(bi->hazardMask, hazardMask, sizeof(hazardMask));
  }
  currentBlock = nullptr;
  // Patching waits until here because a forward branch targets a block whose start was unknown
  // when the branch was emitted.
  FixBranches();
  FixExitBranches();
  SetDoneBits();
  // Broken code goes nowhere: a block handed over now would stay with
  // nobody to return it once the compile fails.
  if (failed) return 1;
  HandOver();
  return 0;
}

void SCAssembler::FixBranches() {
  SCCFG* cfg = compiler->scCfg;
  for (DListNode* n = cfg->blocks.head.next; n != cfg->blocks.End(); n = n->next) {
    auto* b = static_cast<SCBlock*>(n);
    SCInst* inst = SCBlockLastControlFlowInst(b);
    if (!inst) continue;
    const SCOperand* label = nullptr;
    for (uint32_t i = 0; i < inst->SrcCount() && !label; ++i) {
      const SCOperand* s = inst->GetSrcOperand(i);
      if (s && s->kind == SCOperandKind::Label) label = s;
    }
    if (!label || !label->block || !InfoOf(label->block)) continue;
    const AssemblyBlockInfo* bi = InfoOf(b);
    const int32_t h = InfoOf(label->block)->start;
    const int32_t l = bi->end;
    const int32_t m = bi->controlFlowPosition;
    // The distance in words from the end of this block, that is, from the word after its branch,
    // which is where the hardware counts from. A block ending at 20 that jumps to one starting at
    // 12 gives -8.
    const int64_t d = static_cast<int64_t>(h) - l;
    if (m < 0 || static_cast<uint32_t>(m) >= code.size) {
      Fail();
      continue;
    }
    const SCOperand* d0 = inst->GetDstOperand(0);
    // A fork with a single destination uses the 16-bit form, so it must not be patched as a long
    // jump.
    const bool shortFork = inst->opcode == SCOpcode::s_cbranch_fork && inst->DstCount() <= 1;
    if (d0 && d0->kind == SCOperandKind::Sgpr && !shortFork) {
      // The long jump: getpc, add (literal), literal, addc, jump.
      if (static_cast<uint32_t>(m) + 3 >= code.size) {
        Fail();
        continue;
      }
      const auto um = static_cast<uint32_t>(m);
      // Backwards, the add pair becomes a subtract pair and the literal holds the positive
      // distance. For d = -100 it is -16 + 400 = 384 bytes.
      if (h < l) {
        SetWord(um + 1, (Word(um + 1) & kSop2AddMask) | kSop2SubtractBits);
        SetWord(um + 3, (Word(um + 3) & kSop2AddcMask) | kSop2SubbBits);
        SetWord(um + 2, static_cast<uint32_t>(-16 - 4 * d));
      } else {
        // getpc returns the address of the word after itself, four words or 16 bytes before the
        // end of the block that d counts from. For d = 100 the literal is 400 + 16 = 416.
        SetWord(um + 2, static_cast<uint32_t>(4 * d + 16));
      }
      continue;
    }
    if (d > kShortBranchMax || d < kShortBranchMin) {
      Fail();
      continue;
    }
    const auto um = static_cast<uint32_t>(m);
    // Replaces the offset half and keeps the opcode half. A distance of -8 is stored as 0xFFF8.
    SetWord(um, (Word(um) & 0xFFFF0000u) | (static_cast<uint32_t>(d) & 0xFFFFu));
  }
}

void SCAssembler::FixExitBranches() {
  SCBlock* exit = compiler->scCfg->GetMainExitBlock();
  if (!exit || !InfoOf(exit)) return;
  const int32_t f = InfoOf(exit)->start;
  for (uint32_t i = 0; i < exitBranches.size; ++i) {
    const auto e = static_cast<int32_t>(exitBranches.data[i]);
    // The entries are word positions of branches to the exit block, and the offset counts from the
    // word after the branch: one at 10 with the exit at 30 gets 19.
    const int32_t d = f - e - 1;
    if (d >= 1 && d <= kExitBranchMax)
      SetWord(static_cast<uint32_t>(e), (Word(static_cast<uint32_t>(e)) & 0xFFFF0000u) | static_cast<uint32_t>(d));
  }
}

// Which export is the last of its kind is known once all code is out, so the done bit is added to
// the remembered word afterwards.
void SCAssembler::SetDoneBits() {
  if (positionExport) SetWord(static_cast<uint32_t>(positionExportWord), Word(positionExportWord) | kSVDoneBit);
  SCShaderInfo* info = StageInfo(compiler);
  if (colourVariant) {
    if (info && info->IsPS() && colourVariantMrt >= 0 && colourVariantMrt < static_cast<int32_t>(kSCPixelInputTables)) {
      uint32_t* table = static_cast<SCShaderInfoPS*>(info)->variantTables[colourVariantMrt];
      for (uint32_t v = 0; v < kSCPixelVariants; ++v) {
        // The table has one leading word and then four words per variant, of which the third is
        // changed: variant 2 is at 1 + 8 + 2 = 11. The test of the top six bits leaves entries
        // that are not exports as they are.
        uint32_t& w = table[1 + 4 * v + 2];
        if ((w >> 26) == static_cast<uint32_t>(SCEncoding::Exp)) w |= kSVDoneBit;
      }
    }
  } else if (depthExport) {
    SetWord(static_cast<uint32_t>(depthExportWord), Word(depthExportWord) | kSVDoneBit);
  }
}

void SCAssembler::HandOver() {
  SCShaderInfo* info = StageInfo(compiler);
  if (!info) return;
  const uint64_t bytes = static_cast<uint64_t>(code.size) * 4;
  // An empty program still asks for one word, so the allocator is not called with size 0.
  const std::size_t size = bytes ? bytes : 4;
  auto* out = static_cast<uint32_t*>(compiler->handle ? compiler->handle->AllocateShaderCode(size, compiler, 1)
                                                      : compiler->ClientAlloc(size));
  for (uint32_t i = 0; i < code.size; ++i) out[i] = static_cast<uint32_t>(code.data[i]);
  info->code = out;
  info->codeBytes = static_cast<uint32_t>(bytes);
  if (info->IsGS()) {
    auto* gs = static_cast<SCShaderInfoGS*>(info);
    // Geometry programs get a minimum vector register count even if their code names fewer
    // registers. The calls only raise the count, so their order does not matter.
    if (gs->programValue == 3) CountVgprs(5);
    if (gs->programValue == 4) CountVgprs(7);
    if (gs->instanceCount > 0) CountVgprs(8);
  }
  // Takes the larger value, so a higher count already in the shader information is kept.
  if (sgprCount > info->scalarRegisterCount) info->scalarRegisterCount = sgprCount;
  if (vgprCount > info->vectorRegisterCount) info->vectorRegisterCount = vgprCount;
  // On the way in this flag asked NoteInputRegister to look for the register; here it becomes the
  // answer. It must therefore not be written before all blocks are encoded.
  if (!info->IsPS()) info->chipInputFlag = inputRegisterFlag ? 1 : 0;
}

// Finds the two declarations of kinds 11 and 16 in the entry block, moves them to its front and
// places the call right behind them, ahead of the rest of the shader.
void SCAssembler::InsertFetchShaderCall() {
  SCBlock* entry = compiler->scCfg->GetMainEntryBlock();
  if (!entry) return;
  SCInst* address = nullptr;
  SCInst* second = nullptr;
  for (SCInst* inst = entry->FirstInst(); inst; inst = SCBlock::Next(inst)) {
    if (inst->opcode != SCOpcode::init_opnd) continue;
    const int32_t kind = static_cast<SCInstInternalOp0*>(inst)->inputKind;
    if (kind == 11 && !address) address = inst;
    if (kind == 16 && !second) second = inst;
  }
  const SCOperand* pair = address ? address->GetDstOperand(0) : nullptr;
  // Without both declarations there is no address to call: nothing is inserted.
  if (!second || !pair || pair->kind != SCOperandKind::Sgpr) {
    Fail();
    return;
  }
  // Both are unlinked before either is put back, which gives the fixed order address, second, call
  // wherever they stood before.
  SCBlockUnlink(address);
  SCBlockUnlink(second);
  SCBlockPrepend(entry, address);
  SCBlockInsertAfter(entry, address, second);
  SCInst* call = SCOpcodeTableOf(compiler)->NewInst(compiler, SCOpcode::s_swappc_b64);
  // The swap jumps to the address in the pair and leaves the return address in the same pair, so
  // the fetch code can come back through it.
  call->SetDstReg(compiler, 0, SCOperandKind::Sgpr, pair->number, 8);
  call->SetSrcFromDst(0, address, 0, compiler);
  SCBlockInsertAfter(entry, second, call);
}

void SCAssembler::RestoreExecBeforeLastExport() {
  SCBlock* exit = compiler->scCfg->GetMainExitBlock();
  if (!exit) return;
  SCInst* inst = exit->LastInst();
  while (inst && inst->opcode == SCOpcode::s_waitcnt) inst = const_cast<SCInst*>(PrevInBlock(inst));
  // Applies when the exit block ends, apart from waits, in an export with a fifth source, the mask
  // to restore. In other cases the block stays unchanged.
  if (!inst || !inst->IsExport() || inst->SrcCount() <= 4 || !inst->GetSrcOperand(4)) return;
  SCInst* mov = SCOpcodeTableOf(compiler)->NewInst(compiler, SCOpcode::s_mov_b64);
  mov->SetDstReg(compiler, 0, SCOperandKind::Exec, 0, 8);
  mov->CopySrcFrom(0, inst, 4, compiler);
  // Placed directly before the export, so that the export already runs under the restored mask.
  SCBlockInsertBefore(exit, inst, mov);
}

bool SCAssembler::ExportIsLast(const SCInst* inst) const {
  const SCInst* next = SCBlock::Next(inst);
  while (next && next->opcode == SCOpcode::s_waitcnt) next = SCBlock::Next(next);
  // Waits between the export and the program end do not count. An export at the end of its block,
  // with no instruction after it, gives false.
  return next && next->IsEndProgram();
}

}  // namespace orv::sc
