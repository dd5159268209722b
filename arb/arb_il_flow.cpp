// Flow control, the address-register stack of PUSHA/POPA and the condition
// save and restore records of the flow pass.
#include "arb/arb_flow.h"
#include "arb/arb_il_emitter.h"

namespace orv::arb {

// Two counts have to stay in step with the tokens written here. blocks_ counts open if and loop
// blocks and decides which form RET takes; the program's loop depth counts LOOP blocks alone and
// picks their counter registers. The result is false as soon as a register, a test or the epilogue
// fails.
bool ArbIlEmitter::EmitFlow(const Record& r) {
  ArbIlOperand i6, zero;
  switch (r.opcode) {
    case kOpCal:
    case kOpBra:
      // A conditional call is made only when its test passes.
      if (r.condition.rule != 0) {
        // I6 is mapped first because the test takes it as its target. The if block opened below is
        // closed again in the same record, so blocks_ stays as it was.
        if (!Internal(kInternalConditional, i6, kArbIlIdentitySwizzle) ||
            !EmitConditionTest(r.condition.rule, r.condition.swizzle, i6))
          return false;
        Op(kIlIfLogicalNz);
        Put(i6);
        Op(kIlCall);
        buffer_.push_back(r.labelNumber);
        Op(kIlEndif);
        return true;
      }
      Op(kIlCall);
      buffer_.push_back(r.labelNumber);
      return true;
    case kOpBrk:
      if (r.condition.rule == 0) {
        Op(kIlBreak);
        return true;
      }
      if (!Internal(kInternalConditional, i6, kArbIlIdentitySwizzle) ||
          !EmitConditionTest(r.condition.rule, r.condition.swizzle, i6))
        return false;
      Op(kIlBreakLogicalNz);
      Put(i6);
      return true;
    case kOpIf:
      if (!Internal(kInternalConditional, i6, kArbIlIdentitySwizzle) ||
          !Internal(kInternalZero, zero, kArbIlIdentitySwizzle) ||
          !EmitConditionTest(r.condition.rule, r.condition.swizzle, i6))
        return false;
      // ifc reads two operands in order, so this enters the block when I6 > zero; swapping the two
      // Put calls would reverse the test.
      Op(kIlIfc, kIlRelationGt);
      Put(i6);
      Put(zero);
      ++blocks_;
      return true;
    case kOpElse:
      Op(kIlElse);
      return true;
    case kOpEndif:
      Op(kIlEndif);
      // blocks_ is unsigned: without the guard an unmatched ENDIF would wrap it to a huge count,
      // and later RETs would be written as if inside a block.
      if (blocks_ > 0) --blocks_;
      return true;
    case kOpLoop: {
      // A refused loop would leave its ENDLOOP unpaired: fail instead.
      const std::uint32_t depth = program_.LoopDepth();
      if (!program_.Extended() || depth >= kArbMaxLoopDepth) return Fail("too many nested loops");
      ArbIlOperand s;
      if (!MapSource(r, 0, s)) return false;
      // Each nesting level has its own counter temporary, so an inner loop can't overwrite the
      // outer one's. The depth is raised only after the source mapped, so a failed mapping leaves
      // it unchanged.
      const std::uint32_t counter = program_.LoopCounterBase() + depth;
      program_.SetLoopDepth(depth + 1);
      const std::uint32_t x = ArbIlWriteBits(kMaskX);
      const ArbIlOperand counterX = Temp(counter, ArbIlReplicate(kIlSelX));
      // The source's x is the start, y the exclusive bound and z the step. With (0, 3, 1) the test
      // sees 0, 1, 2 and then 3, so the body runs three times; with x already at y or above it
      // doesn't run at all.
      Instruction(kIlMov, 0, Temp(counter, x), {WithModifier(s, ArbIlReplicate(kIlSelX))});
      Op(kIlWhileLoop);
      ++blocks_;
      // The test sits inside the loop, ahead of the body, because whileloop itself carries no
      // condition. ilt leaves zero in r(T+1) once the counter reaches the bound, and
      // break_logicalz then leaves.
      Instruction(kIlIlt, 0, Scratch(1, x), {counterX, WithModifier(s, ArbIlReplicate(kIlSelY))});
      Op(kIlBreakLogicalZ);
      Put(Scratch(1, ArbIlReplicate(kIlSelX)));
      Instruction(kIlIadd, 0, Temp(counter, x), {counterX, WithModifier(s, ArbIlReplicate(kIlSelZ))});
      return true;
    }
    case kOpEndloop:
      // With no counted loop open there is nothing to close, and lowering the depth would take it
      // below zero.
      if (program_.LoopDepth() == 0) return true;
      program_.SetLoopDepth(program_.LoopDepth() - 1);
      Op(kIlEndLoop);
      if (blocks_ > 0) --blocks_;
      return true;
    case kOpLoopUntilBreak:
      // This loop has no counter, so it counts in blocks_ but leaves the loop depth alone; a LOOP
      // nested in it still takes the next free counter.
      Op(kIlWhileLoop);
      ++blocks_;
      return true;
    case kOpEndLoopUntilBreak:
      Op(kIlEndLoop);
      if (blocks_ > 0) --blocks_;
      return true;
    case kOpRet:
      if (r.condition.rule != 0) {
        // A conditional return returns only when its test passes; leaving
        // main that way still closes it first.
        if (!Internal(kInternalConditional, i6, kArbIlIdentitySwizzle) ||
            !EmitConditionTest(r.condition.rule, r.condition.swizzle, i6))
          return false;
        // Without an epilogue to run, one conditional return is enough. Otherwise the epilogue has
        // to sit inside an if block, so that it runs only on the path that really leaves main.
        if (!program_.InMain() || !epilogue_ || !*epilogue_) {
          Op(kIlRetLogicalNz);
          Put(i6);
          return true;
        }
        Op(kIlIfLogicalNz);
        Put(i6);
        if (!RunEpilogue()) return false;
        Op(kIlRetDyn);
        Op(kIlEndif);
        return true;
      }
      // endmain closes main only outside every block; inside one, main
      // is left by a return.
      if (program_.InMain() && blocks_ == 0) return EndMain();
      // Main gets here only with a block open, as the other case went to EndMain. The epilogue's
      // tokens must precede the return, or they would never be reached.
      if (program_.InMain() && !RunEpilogue()) return false;
      // A plain ret ends the function's body: inside a block the return
      // is the dynamic one, and the code after the block still runs.
      Op(blocks_ > 0 ? kIlRetDyn : kIlRet);
      return true;
    case kOpFunction:
      // A function can't begin inside main, so main is closed here if no RET has done it yet.
      if (program_.InMain() && !EndMain()) return false;
      // A count left over from the previous body would turn this function's final ret into
      // ret_dyn.
      blocks_ = 0;
      Op(kIlFunc);
      buffer_.push_back(r.labelNumber);
      return true;
    case kOpLabel:
      return true;
    default:
      return Fail("internal error");
  }
}

// Saves or restores the address register through x[] at StackBase() plus the stack pointer. The
// pointer is kept as a float, so it is converted to an integer in the scratch register before it
// can index. It names the next free slot: from 0, a push writes slot 0 and leaves 1, and the pop
// goes back to 0 and reads slot 0.
bool ArbIlEmitter::EmitStack(const Record& r) {
  if (!vertex_) return Fail("internal error");
  const std::uint32_t all = ArbIlWriteBits(kMaskXyzw), identity = kArbIlIdentitySwizzle;
  ArbIlOperand sp, scratch, zero, one, limit, address;
  if (!Internal(kInternalStackPointer, sp, identity) || !Internal(kInternalAddressScratch, scratch, all) ||
      !Internal(kInternalZero, zero, identity) || !Internal(kInternalOne, one, identity) ||
      !Internal(kInternalThirtyTwo, limit, identity) ||
      !AddressRegister(r.dst.binding.kind, r.dst.binding.assigned, address, all))
    return false;
  ArbIlOperand slot;
  MakeArbIndexedTemp(slot.reg, scratch.reg.number, vertex_->StackBase());
  // A push is refused from a pointer of 32 upwards, so slot 31 is the last one written; a pop is
  // refused at 0 or below.
  const bool push = r.opcode == kOpPusha;
  // A full stack on push, an empty one on pop, returns.
  Instruction(kIlSet, push ? kIlRelationGe : kIlRelationLe, Scratch(1, all), {sp, push ? limit : zero});
  Op(kIlRetLogicalNz);
  Put(Scratch(1, identity));
  if (push) {
    // The index is taken before the pointer moves, since a push stores at the old value.
    Instruction(kIlFtoi, 0, scratch, {sp});
    Instruction(kIlMov, 0, WithModifier(slot, all), {WithModifier(address, identity)});
    Instruction(kIlAdd, 0, WithModifier(sp, all), {sp, one});
  } else {
    // A pop lowers the pointer first, because the last value stored lies one below it.
    Instruction(kIlSub, 0, WithModifier(sp, all), {sp, one});
    Instruction(kIlFtoi, 0, scratch, {sp});
    Instruction(kIlMov, 0, address, {WithModifier(slot, identity)});
  }
  return true;
}

// Copies the condition register out to a mapped destination, or back from a mapped source for any
// opcode other than the save. As a source it carries a swizzle and as a destination write bits,
// hence the two different Internal calls.
bool ArbIlEmitter::EmitConditionMove(const Record& r) {
  const std::uint32_t all = ArbIlWriteBits(kMaskXyzw);
  ArbIlOperand cc;
  if (r.opcode == kOpSaveCondition) {
    ArbIlDestination dst;
    if (!Internal(kInternalCondition, cc, kArbIlIdentitySwizzle) || !MapDestination(r, dst)) return false;
    Instruction(kIlMov, 0, dst.operand, {cc});
    return true;
  }
  ArbIlOperand source;
  if (!Internal(kInternalCondition, cc, all) || !MapSource(r, 0, source)) return false;
  Instruction(kIlMov, 0, cc, {source});
  return true;
}

}  // namespace orv::arb
