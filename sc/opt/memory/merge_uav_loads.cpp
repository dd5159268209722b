// Single-channel UAV loads of neighbouring elements in one block become one
// load of up to four channels and moves out of it.
#include <algorithm>
#include <iterator>
#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/inst_channels.h"
#include "sc/core/regs/source_reads.h"
#include "sc/opt/memory/memory_passes.h"
#include "sc/opt/memory/uav_access.h"

namespace orv::sc {

using uavmerge::ElementRecord;
using uavmerge::UavAddress;

namespace {

constexpr uint32_t kLoadUncached = 0x10;  // format-word flag; a run must agree on it
constexpr uint32_t kElementCountShift = 11;
constexpr uint32_t kElementCountBits = 0x7u << kElementCountShift;
constexpr uint32_t kMaxRun = 4;

// Exactly one written channel means one record stands for one element, and the load can later turn
// into a single move.
bool IsLoadCandidate(const IRInst* inst) {
  return (inst->flags[0] & kInstInBlock) && inst->Opcode() == IrOp::IrUavLoad && NumWrittenChannels(inst) == 1;
}

// Instructions the scan passes over: ALU work without memory side effects.
bool ScanPassesOver(const IRInst* inst) {
  // An instruction without an info record fails the test. Unless it joins the group itself, the
  // scan ends there and no load above it can join.
  const OpcodeInfo* info = inst->info;
  return info && (info->FlagByte(16) & 0x80) && !(info->FlagByte(16) & 0x20) && !(info->FlagByte(20) & 0x10);
}

uint32_t WrittenChannel(const IRInst* inst) {
  for (uint32_t c = 0; c < 4; ++c)
    if (inst->GetWriteMaskByte(c) == kMaskWrite) return c;
  return 0;
}

// An element record of a candidate whose address fits the group's form.
bool MakeRecord(IRInst* inst, const UavAddress& address, int32_t order, ElementRecord* out) {
  const uint32_t ch = WrittenChannel(inst);
  // The written channel counts as part of the address: offset 8 with channel z (2) written gives
  // element 10.
  const int64_t element = address.offset + ch;
  if (!uavmerge::FitsAddressWord(element)) return false;
  *out = ElementRecord{inst, ch, element, order, (inst->OpWord(kWordFormat) & kLoadUncached) != 0};
  return true;
}

// `inst` becomes a move of channel `from` of `source` into its own channel.
void BecomeMove(IRInst* inst, IRInst* source, uint32_t from, uavmerge::Linker& link, Compiler* c) {
  // The written channel is kept because users of `inst` go on reading it there. An element held in
  // z that comes second in its run has `from` 1, so the move reads y and writes z.
  const uint32_t ch = WrittenChannel(inst);
  link.UnlinkFrom(inst, 1);
  inst->ChangeOpcodeTruncate(IrOp::IrMovFloat, c);
  link.Link(inst, 1, source);
  inst->SetOperandSwizzle(1, WithChannelByte(kSwizzleNone, ch, from));
  // The operand slot may still hold modifiers from the load's own first source, and these would
  // change the moved value.
  inst->SetOperandNeg(1, false);
  inst->SetOperandAbs(1, false);
}

// Walks each block from its end upwards. `Group` collects loads of one UAV whose addresses share a
// form, `Rewrite` sorts them and cuts them into runs, and `MakeRun` puts one load before the
// earliest member and turns the run's members into moves. New code goes at that earliest place so
// that it lies above every member it feeds.
class LoadMerger {
 public:
  explicit LoadMerger(CFG* cfg) : cfg_(cfg), c_(cfg->compiler), link_(cfg) {}

  void Run() {
    for (Block* b = cfg_->FirstBlock(); b; b = cfg_->NextBlock(b)) {
      IRInst* inst = uavmerge::LastInBlock(b);
      while (inst) inst = Group(b, inst);
    }
  }

 private:
  // Handles the group L heads; answers where the walk resumes.
  IRInst* Group(Block* b, IRInst* head) {
    IRInst* above = uavmerge::PreviousInBlock(b, head);
    // An uncached load cannot head a group, but it can join one as a member and merge with others
    // that carry the flag.
    if (!IsLoadCandidate(head) || (head->OpWord(kWordFormat) & kLoadUncached)) return above;
    const int32_t uav = uavmerge::UavIdOf(head);
    if (!uavmerge::UavTakesMergedAccesses(cfg_, uav)) return above;
    UavAddress form;
    if (!uavmerge::AnalyseUavAddress(head, &form)) return above;
    records_.clear();
    ElementRecord r{};
    if (!MakeRecord(head, form, 0, &r)) return above;
    records_.push_back(r);
    IRInst* m = above;
    // Orders fall from 0 as the scan climbs, so a higher order means a later load. A load that
    // does not fit the group must pass `ScanPassesOver` like any other instruction.
    for (int32_t order = -1; m; m = uavmerge::PreviousInBlock(b, m)) {
      UavAddress at;
      if (IsLoadCandidate(m) && uavmerge::UavIdOf(m) == uav && uavmerge::AnalyseUavAddress(m, &at) &&
          at.SameForm(form) && MakeRecord(m, at, order, &r)) {
        records_.push_back(r);
        --order;
        continue;
      }
      if (!ScanPassesOver(m)) break;
    }
    if (records_.size() > 1) Rewrite(form);
    // This is the instruction that stopped the scan, and it may head a group of its own. Null
    // means the block is done.
    return m;
  }

  void Rewrite(const UavAddress& form) {
    // Taken before the sort, while the records still stand in scan order. This load may become a
    // move in an early run but keeps its place, so later runs can still insert before it.
    IRInst* earliest = records_.back().inst;
    uavmerge::SortElements(records_);
    // The later of two loads of one element reads the earlier one.
    for (size_t i = records_.size() - 1; i-- > 0;) {
      // Relies on `SortElements` leaving equal addresses with the higher order first. With orders
      // 0, -1 and -2 on one element, -1 and then 0 become moves of -2, the one record that stays.
      if (records_[i].address != records_[i + 1].address) continue;
      BecomeMove(records_[i].inst, records_[i + 1].inst, records_[i + 1].channel, link_, c_);
      records_.erase(records_.begin() + static_cast<std::ptrdiff_t>(i));
    }
    // A constant address needs no base, A or B alone serves directly, and with both the sum is
    // computed once for the whole group.
    IRInst* base = const_cast<IRInst*>(form.a);
    uint32_t baseChannel = form.aChannel;
    if (!form.constant && !base) {
      base = const_cast<IRInst*>(form.b);
      baseChannel = form.bChannel;
    } else if (!form.constant && form.b) {
      base = CombineBases(form, earliest);
    }
    for (size_t first = 0; first < records_.size();) {
      size_t end = first + 1;
      // Elements 3, 4, 5, 6, 7, 9 give the runs 3 to 6, 7 alone and 9 alone.
      while (end < records_.size() && end - first < kMaxRun && records_[end].address == records_[end - 1].address + 1)
        ++end;
      bool agree = true;
      for (size_t k = first; k < end; ++k) agree = agree && records_[k].flag == records_[first].flag;
      // A run with mixed flags is left as found, not split, since the one format word copied to
      // the new load can hold only one setting.
      if (agree) MakeRun(first, end, form.constant ? nullptr : base, baseChannel, earliest);
      first = end;
    }
  }

  // A + B in channel a, before the earliest load: the group's one base.
  IRInst* CombineBases(const UavAddress& form, IRInst* earliest) {
    // The sum lands in channel a, so the caller's `baseChannel` stays right. Both operands are
    // available here because the earliest load's address uses them too.
    IRInst* add = uavmerge::NewTempInst(IrOp::IrAddInt, cfg_, WithChannelByte(kWriteNone, form.aChannel, kMaskWrite));
    earliest->block->InsertBefore(earliest, add);
    link_.Link(add, 1, const_cast<IRInst*>(form.a));
    add->SetOperandSwizzle(1, WithChannelByte(kSwizzleNone, form.aChannel, form.aChannel));
    link_.Link(add, 2, const_cast<IRInst*>(form.b));
    add->SetOperandSwizzle(2, WithChannelByte(kSwizzleNone, form.aChannel, form.bChannel));
    return add;
  }

  void MakeRun(size_t first, size_t end, IRInst* base, uint32_t baseChannel, IRInst* earliest) {
    const ElementRecord& head = records_[first];
    IRInst* address =
        uavmerge::MakeAddressValue(cfg_, link_, earliest, base, baseChannel, head.address, 0, true);
    const auto count = static_cast<uint32_t>(end - first);
    uint32_t mask = kWriteNone;
    for (uint32_t k = 0; k < count; ++k) mask = WithChannelByte(mask, k, kMaskWrite);
    IRInst* load = uavmerge::NewTempInst(IrOp::IrUavLoad, cfg_, mask);
    // The access words stay the run's: resource, marks and access kind.
    std::copy(std::begin(head.inst->opWords), std::end(head.inst->opWords), std::begin(load->opWords));
    // A run of three stores 3 << 11 = 0x1800 in the count field and keeps the head's other format
    // bits.
    load->OpWord(kWordFormat) = (head.inst->OpWord(kWordFormat) & ~kElementCountBits) | (count << kElementCountShift);
    earliest->block->InsertBefore(earliest, load);
    // Must happen while the head is still a load: `BecomeMove` below drops its sources.
    uavmerge::CopySource(load, 1, head.inst, 1, link_);
    link_.Link(load, 2, address);
    const uint32_t reads = ResourceReturnChannels(cfg_, load);
    uint32_t swizzle = kSwizzleNone;
    // The address sits in channel 0, so each position the load reads selects 0 and the rest select
    // nothing.
    for (uint32_t p = 0; p < 4; ++p)
      if (ChannelByte(reads, p)) swizzle = WithChannelByte(swizzle, p, 0);
    load->SetOperandSwizzle(2, swizzle);
    for (uint32_t k = 0; k < count; ++k) BecomeMove(records_[first + k].inst, load, k, link_, c_);
  }

  CFG* cfg_;
  Compiler* c_;
  uavmerge::Linker link_;
  std::vector<ElementRecord> records_;
};

}  // namespace

void MergeUavLoads(CFG* cfg) {
  const CompileSettingsRow* row = cfg->compiler->stats.Current();
  // With no current settings row the pass runs; a row stops it when `relaxJ` is off.
  if (row && !row->relaxJ) return;
  LoadMerger(cfg).Run();
}

}  // namespace orv::sc
