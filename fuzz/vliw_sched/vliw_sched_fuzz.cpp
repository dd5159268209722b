// Input: values (register kind, known channels), then instructions (opcode,
// write mask, sources with raw swizzle words and modifiers) that the model
// tries to place one after the other; groups close when one does not fit.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/common/fuzz_reader.h"
#include "sc/vliw/sched/tests/group_encode.h"
#include "sc/vliw/sched/tests/sched_fixture.h"

namespace {

using namespace orv::sc;

using Reader = orv::fuzz::FuzzReader;

// Kind 0 is taken outright for pick bytes below 128 and fills three of these sixteen entries, so
// 128 + 24 = 152 of the 256 pick bytes give it.
constexpr uint32_t kKinds[] = {0, 0, 0, 2, 13, 55, 72, 94, 102, 43, 45, 82, 95, 62, 7, 200};
// Picked with a byte modulo 16, so the modulus has to follow the table's length. Checkable accepts
// only the first two opcodes; groups holding others exercise the model alone.
constexpr uint32_t kOpcodes[] = {IrOp::IrAddFloat, IrOp::IrMulAddFloat, IrOp::IrMulFloat, IrOp::IrMovFloat,
                                 IrOp::IrSqrt,     IrOp::IrDot4,        IrOp::IrCube,     IrOp::IrDot4_8S,
                                 IrOp::IrMovaFloorInt, IrOp::IrLDSRead, IrOp::IrMov64,    IrOp::IrSqrt64,
                                 IrOp::IrCountbitsInt, IrOp::IrExportFloat, IrOp::IrFetchVertex, IrOp::IrSetCFIndex};

// Counts mask bytes that differ from kMaskKeep, so an arbitrary byte from a raw mask word counts
// as written too.
int32_t WrittenChannels(const IRInst* inst) {
  int32_t n = 0;
  for (uint32_t c = 0; c < 4; ++c) n += inst->GetWriteMaskByte(c) != kMaskKeep;
  return n;
}

// Plain vector adds and multiply-adds of GPR values: the disassembler can check them.
bool Checkable(IRInst* const slots[5], const std::vector<IRInst*>& values) {
  bool any = false;
  for (uint32_t j = 0; j < 5; ++j) any |= slots[j] != nullptr;
  if (!any) return false;
  for (uint32_t j = 0; j < 5; ++j) {
    IRInst* inst = slots[j];
    if (!inst) continue;
    // An instruction that occupies more than one slot is turned away, because the tests below
    // judge each slot as a separate single-channel operation.
    for (uint32_t k = 0; k < 5; ++k)
      if (k != j && slots[k] == inst) return false;
    const uint32_t op = inst->Opcode();
    if (op != IrOp::IrAddFloat && op != IrOp::IrMulAddFloat) return false;
    if (HasSideLinks(inst)) return false;
    for (uint32_t i = 1; i <= static_cast<uint32_t>(inst->NumSources()); ++i) {
      const IRInst* def = inst->GetSourceInst(i);
      bool plain = false;
      for (IRInst* v : values) plain |= v == def && ResultKind(v) == 0;
      if (!plain || inst->HasOperandModifier(i)) return false;
      const uint32_t sw = inst->GetOperandSwizzle(i);
      // A vector slot reads its own byte of the swizzle, the fifth slot the first used selector.
      // The word 0x02020202 gives channel 2 in each vector slot; a raw word can give a selector
      // above 3, which names no channel.
      const uint32_t ch = j == kSlotT ? static_cast<uint32_t>(FirstUsedSelector(sw)) : ChannelByte(sw, j);
      if (ch > 3) return false;
    }
    // A fifth-slot instruction must write exactly one channel whose vector slot is filled as well.
    // The range test on c comes first because c indexes slots.
    if (j == kSlotT) {
      const int32_t c = WriteMaskFirstChannel(inst->GetWriteMask());
      if (c < 0 || c > 3 || !slots[c] || WrittenChannels(inst) != 1) return false;
    } else if (WrittenChannels(inst) != 1 || inst->GetWriteMaskByte(j) == kMaskKeep) {
      return false;
    }
  }
  return true;
}

// Runs after each placement, so a group is checked at every size it grows through. A group without
// a read table or bank swizzle is skipped; otherwise the one choice found is encoded for all three
// targets, and an error line in the resulting text aborts.
void CrossCheck(TovanSchedModel* m, const std::vector<IRInst*>& values) {
  if (!Checkable(m->slots, values)) return;
  ReadTable table;
  BankSwizzleChoice choice{};
  if (!BuildReadTable(m->compiler, m->slots, m->previous, &table) || !FindBankSwizzle(table, &choice)) return;
  for (auto t : {orv::vliw::DisasmTarget::TovanA, orv::vliw::DisasmTarget::UlvanA, orv::vliw::DisasmTarget::Vexan}) {
    const std::string text = testing::EncodeGroup(t, m->slots, choice.perm, choice.transMode, values);
    if (testing::HasErrorLine(text)) {
      std::fputs(text.c_str(), stderr);
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in{data, size};
  testing::SchedFixture f;
  TovanSchedModel* m = f.model;
  m->previous[0] = nullptr;
  std::vector<IRInst*> values;
  // At least one value is made, since sources are picked modulo values.size().
  const uint32_t count = 1 + in.Byte() % 8;
  for (uint32_t k = 0; k < count; ++k) {
    IRInst* v = f.Value();
    const uint8_t kindPick = in.Byte();
    v->ops[0].kind = kindPick < 128 ? 0 : kKinds[kindPick % 16];
    v->ops[0].number = static_cast<int32_t>(in.Word());
    v->regInfoWord = in.Word();
    // The low four bits mark the known channels and the top bit picks their type: 0x85 makes
    // channels 0 and 2 known integers. A constant word is consumed only for a marked channel.
    const uint8_t known = in.Byte();
    for (uint32_t c = 0; c < 4; ++c)
      if ((known >> c) & 1) SetConstComponent(v, c, known >> 7 ? kValueInt : kValueFloat, in.Word());
    values.push_back(v);
  }
  for (int n = 0; n < 24 && !in.Done(); ++n) {
    const uint32_t opcode = kOpcodes[in.Byte() % 16];
    // Mostly the masks and swizzles real groups have; sometimes anything.
    constexpr uint32_t kMasks[] = {kWriteX, kWriteY, kWriteZ, kWriteW, kWriteAll, 0x01010000, 0x00000101};
    const uint8_t maskPick = in.Byte();
    IRInst* inst = f.Inst(opcode, maskPick < 224 ? kMasks[maskPick % 7] : in.Word(), {});
    // The source count is random and need not match what the opcode takes, except that IrDot4_8S
    // gets eight.
    const uint32_t sources = opcode == IrOp::IrDot4_8S ? 8 : 1 + in.Byte() % 3;
    for (uint32_t i = 1; i <= sources; ++i) {
      inst->SetSource(i, values[in.Byte() % values.size()], true, f.c);
      const uint8_t swizzlePick = in.Byte();
      // The multiplication repeats one selector in all four bytes: pick 6 gives 2, hence
      // 0x02020202.
      inst->SetOperandSwizzle(i, swizzlePick < 224 ? (swizzlePick % 4) * 0x01010101u : in.Word());
      inst->GetOperand(i)->modifiers = in.Byte() & 3;
    }
    if (in.Byte() & 1) m->SetForwarding(false);
    if (m->CanPlace(inst)) {
      m->Place(inst);
      CrossCheck(m, values);
    } else {
      // The refused instruction is dropped, not retried in the next group.
      m->CloseGroup();
    }
    SchedHole hole;
    m->DescribeGroup(&hole);
  }
  // The loop can end with a group still open.
  m->CloseGroup();
  return 0;
}
