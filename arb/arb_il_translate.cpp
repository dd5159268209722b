/*
 * Walks a program's instruction records and turns them into IL tokens, choosing an emitter by
 * opcode and by whether the program is a vertex program. MapSource and MapDestination pick the IL
 * registers and may emit address conversions themselves, so Prepare has to run before the
 * instruction's own opcode is written. Finish follows with the guarded write and the condition
 * register updates. Tokens collect in buffer_ and reach the program once a record succeeds, or
 * earlier when the epilogue runs. A separate entry point writes the position transform straight
 * from the matrix rows, without reading any records.
 */
#include "arb/arb_il_translate.h"

#include <utility>

#include "arb/arb_bindings.h"
#include "arb/arb_il_emitter.h"

namespace orv::arb {
namespace {

// Vertex results by result index (0-30); clip distances share two registers.
constexpr std::uint32_t kVertexOutputOf[] = {0, 2, 3, 4, 5, 6, 1};
constexpr std::uint32_t kTexcoordOutput0 = 7, kClipOutput0 = 23, kClipOutput1 = 24;
// Clip distance 5 falls in the second register (5 >= 4) as its y component (5 % 4 = 1).
constexpr std::uint32_t kClipPerRegister = 4;
// Fragment inputs.
constexpr std::uint32_t kPrimaryColorInput = 2, kSecondaryColorInput = 3, kFogcoordInput = 6,
                        kTexcoordInput0 = 7, kStuffedcoordInput = 14;
// Address registers without the extended set and without constant
// registers live past the scratch temporaries r(T+1)..r(T+5).
constexpr std::uint32_t kAddressScratchBase = 6;
// The address of a relatively read parameter when the auxiliary temporary is missing.
constexpr unsigned kRelativeScratch = 5;

enum class Group : std::uint8_t { kAlu, kFetch, kTexture, kStack, kFlow, kConditionMove, kUav };
// The same opcode can need different emitters in the two program kinds; a side left unset stays
// kAlu.
struct GroupRow {
  Group vertex = Group::kAlu;
  Group fragment = Group::kAlu;
};
// Opcodes not named here fall through to EmitAlu, so a new non-ALU opcode must be added. The loops
// rely on the flow and buffer-access opcodes being numbered consecutively between their end
// points.
constexpr std::array<GroupRow, 148> BuildGroups() {
  std::array<GroupRow, 148> rows{};
  for (const std::uint16_t op : {kOpBuf, kOpTms, kOpVstex}) rows[op] = {Group::kFetch, Group::kFetch};
  rows[kOpKil].fragment = Group::kFetch;
  for (const std::uint16_t op : {kOpTex, kOpTxb, kOpTxl, kOpTxp}) rows[op] = {Group::kTexture, Group::kTexture};
  rows[kOpTxd].fragment = Group::kTexture;
  rows[kOpPopa].vertex = rows[kOpPusha].vertex = Group::kStack;
  for (std::uint16_t op = kOpCal; op <= kOpEndloop; ++op) rows[op] = {Group::kFlow, Group::kFlow};
  for (std::uint16_t op = kOpLoopUntilBreak; op <= kOpFunction; ++op) rows[op] = {Group::kFlow, Group::kFlow};
  rows[kOpSaveCondition] = rows[kOpLoadCondition] = {Group::kConditionMove, Group::kConditionMove};
  for (std::uint16_t op = kOpUavLoad; op <= kOpUavReadCmpXchg; ++op) rows[op].fragment = Group::kUav;
  return rows;
}
// Evaluated at compile time, so an opcode of 148 or more used in BuildGroups breaks the build; the
// size has to grow with the opcodes.
constexpr std::array<GroupRow, 148> kGroups = BuildGroups();

}  // namespace

// vertex_ stays null for a program of another kind. The epilogue is held by pointer and not owned,
// so it must outlive the emitter.
ArbIlEmitter::ArbIlEmitter(ArbProgram& program, const ArbMainEpilogue* epilogue)
    : program_(program), vertex_(dynamic_cast<ArbVertexProgram*>(&program)), epilogue_(epilogue) {}

bool ArbIlEmitter::RunEpilogue() {
  if (!epilogue_ || !*epilogue_) return true;
  // The epilogue appends to the program directly: what this instruction
  // wrote so far goes first.
  for (const std::uint32_t token : buffer_) program_.AppendToken(token);
  // Without this, EmitInstructions would append the same tokens a second time after the
  // instruction returns.
  buffer_.clear();
  // wroteResult_ is updated after each finished record, so the epilogue learns whether an earlier
  // instruction wrote a result.
  return (*epilogue_)(program_, wroteResult_) || Fail("internal error");
}

// The epilogue has to run first, because its tokens belong inside main; the end token then goes to
// the emptied buffer and is appended after them.
bool ArbIlEmitter::EndMain() {
  if (!RunEpilogue()) return false;
  Op(kIlEndMain);
  program_.SetInMain(false);
  return true;
}

// Keeps the first message, which is closest to the cause, while callers further up may call Fail
// again. It returns false so that a caller can fail and return in one statement.
bool ArbIlEmitter::Fail(std::string message) {
  if (error_.empty()) error_ = std::move(message);
  return false;
}

ArbBodyResult ArbIlEmitter::EmitInstructions() {
  const std::vector<ArbProgramInstruction>& records = program_.Instructions();
  // The position is a member because MapDestination looks up the draw buffer by it. The loop ends
  // at the end opcode or, failing that, at the last record.
  for (index_ = 0; index_ < records.size() && records[index_].opcode != kArbEndOpcode; ++index_) {
    buffer_.clear();
    const Record& r = records[index_];
    // A failed record's buffered tokens are dropped, but those of earlier records are already in
    // the program, so the caller must not use the program's output after a failure.
    if (!Dispatch(r)) return {false, wroteResult_, error_.empty() ? "internal error" : error_};
    for (const std::uint32_t token : buffer_) program_.AppendToken(token);
    // A result with an empty write mask does not count as written.
    if (r.dst.binding.kind == ArbBindingKind::kOutput && r.dst.writeMask != 0) wroteResult_ = true;
  }
  return {true, wroteResult_, {}};
}

bool ArbIlEmitter::Dispatch(const Record& r) {
  // The group table is indexed by the raw opcode, so the range check must come before either
  // lookup.
  if (r.opcode >= kGroups.size()) return Fail("internal error");
  switch (Vertex() ? kGroups[r.opcode].vertex : kGroups[r.opcode].fragment) {
    case Group::kAlu: return EmitAlu(r);
    case Group::kFetch: return r.opcode == kOpKil ? EmitKill(r) : EmitFetch(r);
    case Group::kTexture: return EmitTexture(r);
    case Group::kStack: return EmitStack(r);
    case Group::kFlow: return EmitFlow(r);
    case Group::kConditionMove: return EmitConditionMove(r);
    case Group::kUav: return EmitUav(r);
  }
  return Fail("internal error");
}

// ---------------------------------------------------------------- registers

bool ArbIlEmitter::Internal(unsigned slot, ArbIlOperand& out, std::uint32_t modifier) {
  const ArbInternalOperandSlot& s = program_.Internals()[slot];
  // A slot of this kind was not reserved for the program; failing here keeps an instruction from
  // naming an arbitrary register.
  if (s.kind == kInternalKindNone) return Fail("internal error");
  out = {};
  out.reg.type = s.kind;
  out.reg.number = s.number;
  out.modifier = modifier;
  return true;
}

ArbIlOperand ArbIlEmitter::Temp(std::uint32_t number, std::uint32_t modifier) const {
  ArbIlOperand out;
  out.reg.type = kIlTypeTemp;
  out.reg.number = number;
  out.modifier = modifier;
  return out;
}

// Scratch registers hold values only within one instruction. Slot 5 carries relative addresses
// while 1 and 2 serve tests and copies, so new uses must avoid a slot that is still to be read.
ArbIlOperand ArbIlEmitter::Scratch(unsigned k, std::uint32_t modifier) const { return Temp(T() + k, modifier); }

bool ArbIlEmitter::AddressRegister(ArbBindingKind kind, std::uint32_t number, ArbIlOperand& out,
                                   std::uint32_t modifier) {
  // Extended vertex programs and programs of other kinds keep address registers among the ordinary
  // temporaries, so the assigned number is used unchanged.
  if (kind == ArbBindingKind::kTemp || (kind == ArbBindingKind::kAddress && (program_.Extended() || !Vertex()))) {
    out = Temp(number, modifier);
    return true;
  }
  if (kind != ArbBindingKind::kAddress) return Fail("internal error");
  if (program_.Settings().switches.constantRegisters) {
    out = Temp(number, modifier);
    out.reg.type = kIlTypeAddress;
    return true;
  }
  // Numbered from 0 like the temporaries: kept apart from them.
  out = Temp(T() + kAddressScratchBase + number, modifier);
  return true;
}

// ---------------------------------------------------------------- mapping

bool ArbIlEmitter::MapDestination(const Record& r, ArbIlDestination& out) {
  // Chooses the IL register and the effective write mask. For a relative texture coordinate it
  // also emits the address conversion, so it must run before the opcode that uses the result.
  out = {};
  const ArbBinding& b = r.dst.binding;
  std::uint32_t mask = r.dst.writeMask;
  const bool saturate = r.suffixFlags & kSuffixSat;
  ArbIlSource& reg = out.operand.reg;
  switch (b.kind) {
    case ArbBindingKind::kTemp:
      reg.type = kIlTypeTemp;
      reg.number = b.assigned;
      break;
    case ArbBindingKind::kAddress: {
      ArbIlOperand address;
      if (!AddressRegister(b.kind, b.assigned, address, 0)) return false;
      reg = address.reg;
      break;
    }
    case ArbBindingKind::kOutput: {
      out.result = true;
      const std::uint32_t result = b.assigned;
      if (!Vertex()) {
        if (result == kResultFragmentColor) {
          reg.type = kIlTypeColorOut;
          // DrawBuffers is indexed by instruction, not by result: the entry at this record's
          // position names the color output, and output 0 is used when the list is shorter.
          reg.number = index_ < program_.DrawBuffers().size() ? program_.DrawBuffers()[index_] : 0;
        } else if (result == kResultFragmentDepth) {
          reg.type = kIlTypeDepthOut;
        } else if (result == kResultFragmentStencil) {
          reg.type = kIlTypeStencilOut;
        } else {
          return Fail("internal error");
        }
        break;
      }
      reg.type = kIlTypeOutput;
      // Result 0 keeps its number, 1 to 5 move up by one, and result 6 takes the freed output 1.
      if (result < std::size(kVertexOutputOf)) {
        reg.number = kVertexOutputOf[result];
      } else if (result >= kResultTexcoord0 && result < kResultClip0) {
        reg.number = kTexcoordOutput0 + (result - kResultTexcoord0);
        if (r.dst.relative) {
          // x[I3.x + base + k]: k is the index after "+", not the result index.
          ArbIlOperand address, scratch;
          if (!AddressRegister(r.dst.addressKind, r.dst.addressNumber, address,
                               MakeArbSourceModifier(r.dst.relativeComponents, false, false, kIlTypeTemp)) ||
              !Internal(kInternalAddressScratch, scratch, ArbIlWriteBits(kMaskXyzw)))
            return false;
          // Source 0 read through the attribute copy holds I3 already.
          const ArbBinding& first = r.src[0].binding;
          // Prepare maps sources before the destination, and source 0 uses the same address slot.
          // A second conversion into it would replace that index before the instruction reads it.
          if (first.kind == ArbBindingKind::kAttrib && first.relative)
            scratch = Scratch(kRelativeScratch, ArbIlWriteBits(kMaskXyzw));
          Instruction(kIlFtoi, 0, scratch, {address});
          MakeArbIndexedTemp(reg, scratch.reg.number,
                             vertex_->TexcoordResultBase() + static_cast<std::uint32_t>(r.dst.offset));
        }
      } else if (result >= kResultClip0 && result < kResultFragmentColor) {
        const std::uint32_t clip = result - kResultClip0;
        reg.number = clip < kClipPerRegister ? kClipOutput0 : kClipOutput1;
        // In extended programs each clip distance is a scalar, so the written mask is replaced by
        // the component the distance occupies, whatever the program named.
        if (program_.Extended()) mask = 1u << (clip % kClipPerRegister);
      } else {
        return Fail("internal error");
      }
      break;
    }
    default:
      return Fail("internal error");
  }
  out.writeMask = mask;
  // Built last, since it depends on the register type and on the mask that the clip case may have
  // replaced.
  out.operand.modifier = MakeArbDestinationModifier(mask, saturate, reg.type);
  return true;
}

// Maps operand k and may emit instructions that load its address, so callers have to map their
// sources before writing the opcode.
bool ArbIlEmitter::MapSource(const Record& r, unsigned k, ArbIlOperand& out) {
  out = {};
  const ArbProgramOperand& o = r.src[k];
  const ArbBinding& b = o.binding;
  ArbSwizzle swizzle = o.swizzle;
  ArbIlSource& reg = out.reg;
  // Only a relative operand's index is an added offset; otherwise the assigned register already
  // identifies the operand.
  const std::int32_t offset = o.relative ? o.index : 0;
  reg.absolute = o.absolute;
  switch (b.kind) {
    case ArbBindingKind::kTemp:
      reg.number = b.assigned + static_cast<std::uint32_t>(offset);
      break;
    case ArbBindingKind::kAddress: {
      ArbIlOperand address;
      if (!AddressRegister(b.kind, b.assigned, address, 0)) return false;
      reg = address.reg;
      // Copying the address register replaced the whole structure, including the absolute flag set
      // before the switch.
      reg.absolute = o.absolute;
      break;
    }
    case ArbBindingKind::kParam: {
      // A literal inside an indexed array has to be reachable through an address, so there it is
      // read from the constants like its neighbors.
      const bool literal = (b.code == kCodeLiteral || b.code == kCodeLoopConstant) && !b.inIndexedArray;
      reg.type = literal ? kIlTypeLiteral
                         : program_.Settings().switches.constantRegisters ? kIlTypeConst : kIlTypeConstBuffer;
      reg.number = b.assigned + static_cast<std::uint32_t>(offset);
      if (o.relative && !literal) {
        reg.relative = true;
        reg.offsetLiteral = offset < 0 ? o.offsetLiteral : -1;
        ArbIlOperand address;
        const std::uint32_t select = MakeArbSourceModifier(o.relativeComponents, false, false, kIlTypeTemp);
        if (!AddressRegister(o.addressKind, o.addressNumber, address, select)) return false;
        // Without the extended set, constant registers can be indexed by the address register
        // directly; no conversion is emitted.
        if (!program_.Extended() && reg.type == kIlTypeConst) {
          reg.relativeMode = kIlRelativeBinding;
          reg.addressRegister = address.reg.number;
        } else if (reg.type == kIlTypeConst) {
          ArbIlOperand a0 = Temp(0, ArbIlWriteBits(kMaskXyzw));
          a0.reg.type = kIlTypeAddress;
          // An extended program keeps its address in a temporary, which cannot index constant
          // registers itself, so mova transfers it to a0 first.
          Instruction(kIlMova, 0, a0, {address});
          reg.relativeMode = kIlRelativeRegister;
          reg.addressRegister = 0;
        } else {
          // Generation 0 reserves no auxiliary temporary: a scratch one
          // that no expansion writes before the instruction reads it.
          ArbIlOperand i7 = Scratch(kRelativeScratch, ArbIlWriteBits(kMaskXyzw));
          // The scratch register stays in place when no auxiliary one is reserved; Internal would
          // otherwise fail on the empty slot.
          if (program_.Internals()[kInternalAuxiliary].kind != kInternalKindNone &&
              !Internal(kInternalAuxiliary, i7, ArbIlWriteBits(kMaskXyzw)))
            return false;
          Instruction(kIlFtoi, 0, i7, {address});
          reg.relativeMode = kIlRelativeAddress;
          reg.addressRegister = i7.reg.number;
          if (offset < 0 && o.offsetLiteral >= 0) {
            // The magnitude comes off the address first, the immediate keeps the base.
            ArbIlOperand magnitude;
            magnitude.reg.type = kIlTypeLiteral;
            magnitude.reg.number = static_cast<std::uint32_t>(o.offsetLiteral);
            magnitude.modifier = MakeArbSourceModifier({kSelX, kSelX, kSelX, kSelX}, true, false, kIlTypeLiteral);
            // With base 12, offset -5 and address 7, i7.x becomes 7 - 5 = 2 and the read goes to
            // 12 + 2 = 14. The literal holds 5, and its modifier negates it.
            Instruction(kIlIadd, 0, WithModifier(i7, ArbIlWriteBits(kMaskX)),
                        {WithModifier(i7, ArbIlReplicate(kIlSelX)), magnitude});
            reg.immediate = b.assigned;
          } else {
            // Without the literal (generation 0) the immediate carries the
            // signed sum, read back as a 32-bit signed index.
            reg.immediate = static_cast<std::uint32_t>(static_cast<std::int32_t>(b.assigned) + offset);
          }
        }
      }
      break;
    }
    case ArbBindingKind::kAttrib:
      if (Vertex()) {
        reg.type = kIlTypeInput;
        reg.number = b.assigned + static_cast<std::uint32_t>(offset);
        if (b.relative) {
          // Read through the copy of the attributes in x[].
          ArbIlOperand address, scratch;
          // Sources 0 to 2 each have their own address slot, so three relative attributes in one
          // instruction do not overwrite each other's index; a fourth source has none.
          if (k > 2 ||
              !AddressRegister(o.addressKind, o.addressNumber, address,
                               MakeArbSourceModifier(o.relativeComponents, false, false, kIlTypeTemp)) ||
              !Internal(kInternalAddressScratch + k, scratch, ArbIlWriteBits(kMaskXyzw)))
            return false;
          Instruction(kIlFtoi, 0, scratch, {address});
          MakeArbIndexedTemp(reg, scratch.reg.number, vertex_->AttributeBase() + b.index);
          reg.attributeRelative = true;
        }
        break;
      }
      reg.type = kIlTypePixelInput;
      switch (b.code) {
        case kCodeFragmentColor: reg.number = b.index ? kSecondaryColorInput : kPrimaryColorInput; break;
        case kCodeFragmentFogcoord: reg.number = kFogcoordInput; break;
        case kCodeFragmentPosition: reg.type = kIlTypeWinCoord; break;
        case kCodeFragmentStuffedcoord: reg.number = kStuffedcoordInput; break;
        case kCodeFragmentPointcoord: reg.type = kIlTypeSpriteCoord; break;
        case kCodeFragmentPrimcoord: reg.type = kIlTypePrimCoord; break;
        case kCodeFragmentFacing:
          reg.type = kIlTypeFace;
          swizzle[1] = swizzle[2] = kSelZero;
          swizzle[3] = kSelOne;
          break;
        case kCodeFragmentTexcoord:
          // Coordinate 3 is input 10. When the binding is relative, this number gives way to an
          // indexed register whose base is the coordinate's index.
          reg.number = kTexcoordInput0 + b.index;
          if (b.relative) {
            ArbIlOperand address, i7;
            if (!AddressRegister(o.addressKind, o.addressNumber, address,
                                 MakeArbSourceModifier(o.relativeComponents, false, false, kIlTypeTemp)) ||
                !Internal(kInternalAuxiliary, i7, ArbIlWriteBits(kMaskXyzw)))
              return false;
            Instruction(kIlFtoi, 0, i7, {address});
            MakeArbIndexedTemp(reg, i7.reg.number, b.index);
          }
          break;
        default:
          return Fail("internal error");
      }
      break;
    default:
      return Fail("internal error");
  }
  // Must follow the switch, because the register type is settled there and a case may change the
  // selectors.
  out.modifier = MakeArbSourceModifier(swizzle, o.negate, o.absolute, reg.type);
  return true;
}

// ---------------------------------------------------------------- writing

void ArbIlEmitter::Instruction(std::uint32_t opcode, std::uint32_t control, const ArbIlOperand& dst,
                               std::initializer_list<ArbIlOperand> sources) {
  // Sources are passed already mapped: mapping one between these tokens would put its address
  // conversion in the middle of the instruction.
  Op(opcode, control);
  Put(dst);
  for (const ArbIlOperand& s : sources) Put(s);
}

// Maps the sources, then the destination, and leaves the instruction's opcode to the caller.
// Callers write to target, not to dst: under a condition, target is a temporary that Finish copies
// to the real destination.
bool ArbIlEmitter::Prepare(const Record& r, unsigned sources, Prepared& out, bool destination) {
  out = {};
  for (unsigned k = 0; k < sources; ++k) {
    ArbIlOperand s;
    if (!MapSource(r, k, s)) return false;
    out.sources.push_back(s);
  }
  // Without a destination, conditional keeps its default from the reset above and target stays
  // empty, so the caller must not put it.
  if (!destination) return true;
  if (!MapDestination(r, out.dst)) return false;
  if (out.dst.operand.reg.type == kIlTypeDepthOut) {
    // result.depth.z lands in the scalar output's x: the sources' z feeds it.
    for (ArbIlOperand& s : out.sources) s.modifier = ArbIlCopySelect(s.modifier, 2, 0);
  }
  out.target = out.dst.operand;
  out.conditional = r.dst.condition.rule != 0;
  if (out.conditional) {
    const bool saturate = r.suffixFlags & kSuffixSat;
    // The instruction computes into this temporary unconditionally, under the same write mask; the
    // test decides later which components are copied.
    if (!Internal(kInternalConditional, out.target,
                  MakeArbDestinationModifier(out.dst.writeMask, saturate, kIlTypeTemp)))
      return false;
  }
  return true;
}

bool ArbIlEmitter::Finish(const Record& r, const Prepared& p) {
  // The guarded write tests the old condition value, so it has to come before the updates below,
  // which may overwrite that same register.
  if (p.conditional && !EmitConditionalWrite(r.dst.condition.rule, r.dst.condition.swizzle, p.dst)) return false;
  struct Update {
    std::uint8_t suffix;
    unsigned slot;
  };
  static constexpr Update kUpdates[] = {{kSuffixC, kInternalCondition},
                                        {kSuffixC0, kInternalCondition + 1},
                                        {kSuffixC1, kInternalCondition + 2}};
  for (const Update& u : kUpdates) {
    if (!(r.suffixFlags & u.suffix)) continue;
    ArbIlOperand cc;
    // Limited to the destination's write mask, so the other components of the condition register
    // keep their earlier values.
    if (!Internal(u.slot, cc, ArbIlWriteBits(p.dst.writeMask))) return false;
    Instruction(kIlMov, 0, cc, {WithModifier(p.dst.operand, kArbIlIdentitySwizzle)});
  }
  return true;
}

// ---------------------------------------------------------------- conditions

bool ArbIlEmitter::EmitConditionSet(std::uint16_t rule, const ArbIlOperand& target) {
  // Compares all four components of the chosen condition register with zero at once; callers pick
  // the ones they need from target.
  const ArbConditionRelation relation = ArbConditionRelationOf(rule);
  ArbIlOperand cc, zero;
  if (!relation.valid || !Internal(kInternalCondition + relation.conditionRegister, cc, kArbIlIdentitySwizzle) ||
      !Internal(kInternalZero, zero, kArbIlIdentitySwizzle))
    return Fail("internal error");
  // An unconditional rule compares zero with itself, so the outcome does not depend on what the
  // condition register holds.
  Instruction(kIlSet, relation.relation, target, {relation.always ? zero : cc, zero});
  return true;
}

// Reduces the test to one value in target's x by summing the selected components, so that a branch
// can test it as "any of them". For swizzle y y w w, x is cleared, then y and w are added once
// each.
bool ArbIlEmitter::EmitConditionTest(std::uint16_t rule, const ArbSwizzle& swizzle, const ArbIlOperand& target) {
  if (!EmitConditionSet(rule, WithModifier(target, ArbIlWriteBits(kMaskXyzw)))) return false;
  bool xSelected = false;
  for (const std::uint8_t s : swizzle) xSelected |= (s & 3) == kSelX;
  ArbIlOperand zero;
  if (!Internal(kInternalZero, zero, kArbIlIdentitySwizzle)) return false;
  const ArbIlOperand targetX = WithModifier(target, ArbIlWriteBits(kMaskX));
  if (!xSelected) Instruction(kIlMov, 0, targetX, {zero});
  // x counts as seen from the start: it is either selected and already in place, or was just
  // cleared.
  unsigned seen = 1u << kSelX;
  for (const std::uint8_t selector : swizzle) {
    const unsigned v = selector & 3;
    if (seen & (1u << v)) continue;
    seen |= 1u << v;
    Instruction(kIlAdd, 0, targetX,
                {WithModifier(target, kArbIlIdentitySwizzle), WithModifier(target, ArbIlReplicate(v))});
  }
  return true;
}

// Copies the temporary from Prepare to the real destination, using one if block when all selectors
// agree and otherwise one for each written component.
bool ArbIlEmitter::EmitConditionalWrite(std::uint16_t rule, const ArbSwizzle& swizzle, const ArbIlDestination& dst) {
  const ArbIlOperand test = Scratch(1, ArbIlWriteBits(kMaskXyzw));
  if (!EmitConditionSet(rule, test)) return false;
  ArbIlOperand i6;
  if (!Internal(kInternalConditional, i6, kArbIlIdentitySwizzle)) return false;
  if (dst.operand.reg.type == kIlTypeDepthOut) i6.modifier = ArbIlCopySelect(i6.modifier, 2, 0);
  const auto guarded = [&](unsigned component, std::uint32_t mask) {
    ArbIlOperand tested = Scratch(1, kArbIlIdentitySwizzle);
    // The branch reads its operand through the identity swizzle with the result expected in x, so
    // another component is moved there first.
    if (component != kSelX) {
      // The tested component goes to x of a second scratch, so the other
      // components of the test stay for the next write.
      const ArbIlOperand moved = Scratch(2, ArbIlWriteBits(kMaskX));
      Instruction(kIlMov, 0, moved, {Scratch(1, ArbIlReplicate(component))});
      tested = Scratch(2, kArbIlIdentitySwizzle);
    }
    Op(kIlIfLogicalNz);
    Put(tested);
    ArbIlOperand out = dst.operand;
    // The low byte holds two write bits per component. Intersecting with the destination's own
    // bits keeps a shared test from writing unrequested components: a mask of xz stays xz.
    out.modifier = (out.modifier & ~0xFFu) | (ArbIlWriteBits(mask) & dst.operand.modifier & 0xFF);
    Instruction(kIlMov, 0, out, {i6});
    Op(kIlEndif);
  };
  const unsigned first = swizzle[0] & 3;
  bool same = true;
  for (const std::uint8_t s : swizzle) same &= (s & 3) == first;
  if (same) {
    guarded(first, kMaskXyzw);
    return true;
  }
  // Each written component tests the condition component its selector names.
  for (unsigned c = 0; c < 4; ++c)
    if (dst.operand.modifier & (3u << (2 * c))) guarded(swizzle[c] & 3, 1u << c);
  return true;
}

// ---------------------------------------------------------------- position transform

ArbBodyResult ArbIlEmitter::EmitPositionTransform() {
  // Works only for a vertex program with a position attribute entry; both are checked before any
  // token is written.
  if (!vertex_) return {false, false, "internal error"};
  buffer_.clear();
  const std::int32_t entry = vertex_->PositionEntry();
  if (entry < 0) return {false, false, "internal error"};
  ArbIlOperand position;
  position.reg.type = kIlTypeInput;
  position.reg.number = static_cast<std::uint32_t>(entry);
  ArbIlOperand rows[4];
  for (unsigned i = 0; i < 4; ++i) {
    rows[i].reg.type = program_.Settings().switches.constantRegisters ? kIlTypeConst : kIlTypeConstBuffer;
    rows[i].reg.number = vertex_->MvpRows()[i].assigned;
  }
  ArbIlOperand out;
  out.reg.type = kIlTypeOutput;
  const bool exact = program_.Settings().switches.exactPosition;
  for (unsigned i = 0; i < 4; ++i) {
    if (!exact) {
      // Output component i is the dot product of the position with matrix row i, so each pass
      // writes one component.
      Instruction(kIlDp4, 0, WithModifier(out, ArbIlWriteBits(1u << i)),
                  {WithModifier(position, kArbIlIdentitySwizzle), WithModifier(rows[i], kArbIlIdentitySwizzle)});
      continue;
    }
    // The dot product in double precision, one term at a time.
    const std::uint32_t xy = ArbIlWriteBits(kMaskX | kMaskY), all = ArbIlWriteBits(kMaskXyzw);
    // Each double occupies a pair of components, so the terms are converted one at a time. The
    // first product goes straight to scratch 4 as the running sum; later ones go to scratch 3 and
    // are added.
    for (unsigned j = 0; j < 4; ++j) {
      Instruction(kIlF2d, 0, Scratch(1, xy), {WithModifier(position, ArbIlReplicate(j))});
      Instruction(kIlF2d, 0, Scratch(2, xy), {WithModifier(rows[i], ArbIlReplicate(j))});
      Instruction(kIlDmul, 0, Scratch(j == 0 ? 4 : 3, all),
                  {Scratch(1, kArbIlIdentitySwizzle), Scratch(2, kArbIlIdentitySwizzle)});
      if (j > 0)
        Instruction(kIlDadd, 0, Scratch(4, all), {Scratch(4, kArbIlIdentitySwizzle), Scratch(3, kArbIlIdentitySwizzle)});
    }
    // Narrowed to single precision only after all four terms are summed; the float is then taken
    // from x and replicated into the output component.
    Instruction(kIlD2f, 0, Scratch(5, all), {Scratch(4, kArbIlIdentitySwizzle)});
    Instruction(kIlMov, 0, WithModifier(out, ArbIlWriteBits(1u << i)), {Scratch(5, ArbIlReplicate(kIlSelX))});
  }
  for (const std::uint32_t token : buffer_) program_.AppendToken(token);
  return {};
}

// ---------------------------------------------------------------- contract

ArbBodyResult EmitArbInstructions(ArbProgram& program, const ArbMainEpilogue& beforeEndMain) {
  // The emitter lives only for this call, so keeping the address of the caller's epilogue is
  // sound.
  return ArbIlEmitter(program, &beforeEndMain).EmitInstructions();
}

ArbBodyResult EmitArbPositionTransform(ArbVertexProgram& program) {
  return ArbIlEmitter(program).EmitPositionTransform();
}

}  // namespace orv::arb
