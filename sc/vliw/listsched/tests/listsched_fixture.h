// A compiler whose chip answers like the oldest VLIW chips (GPR count, two
// constant-cache windows of 32-constant lines, fetch clauses of 8, index
// slots and LDS draining, the flag word with fused pairs), the Tovan
// scheduling models installed, and builders for blocks of ALU work,
// fetches, constant reads and exports. The schedule checker is an
// independent route: it reads only the emitted IR.
#pragma once

#include <cstdint>
#include <map>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "sc/core/cfg/tests/cfg_fixture.h"
#include "sc/core/cfg/channel_defs.h"
#include "sc/core/ir_queries.h"
#include "sc/core/ir_validate.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/channels.h"
#include "sc/vliw/listsched/list_scheduler.h"
#include "sc/vliw/listsched/list_scheduler_impl.h"
#include "sc/vliw/regalloc/regalloc.h"
#include "sc/vliw/sched/tests/sched_fixture.h"
#include "sc/vliw/sched/tovan_sched_model.h"

namespace orv::sc::testing {

class ListSchedChip : public TestChip {
 public:
  ListSchedChip(Compiler* c, const ChipConfig& config) : TestChip(c, config) {}
  int32_t GetReservedRegsC(Compiler*) override { return 2; }
  // Kind-1 ("Rt") registers past the GPRs: none on every real chip.
  int32_t GetReservedRegsB(Compiler*) override { return rtRegisters; }
  int32_t rtRegisters = 0;
  // Clause temporaries past the kind-1 registers.
  int32_t GetReservedRegsA(Compiler*) override { return clauseTempRegs; }
  int32_t clauseTempRegs = 0;
  int32_t GetClauseLimitA() override { return 8; }
  int32_t GetConstantE() override { return 2; }
  int32_t GetConstantF() override { return 32; }
  bool HasFeatureK() override { return true; }
  bool HasFeatureL() override { return true; }
};

inline constexpr uint32_t kKivoFlags = 0x24509A5C;

struct ListSchedFixture : CfgFixture {
  ListSchedChip* chip;
  HwLimits* original;
  Block* body;
  TovanSchedModel* model;
  TovanThreadModel* thread;
  alignas(TovanSchedModel) unsigned char modelStore[sizeof(TovanSchedModel)];
  alignas(TovanThreadModel) unsigned char threadStore[sizeof(TovanThreadModel)];
  ListSchedAttempt attempt;

  explicit ListSchedFixture(uint32_t flagWord = kKivoFlags) {
    original = c->chip;
    chip = new ListSchedChip(c, ChipConfig{});
    chip->capTable = original->capTable;
    chip->numGprsOverride = 64;
    chip->flagWord = flagWord;
    c->chip = chip;
    cfg->flags[0] = kCfgLinkedMode | kCfgUseLists;
    body = Plain();
    AddEdge(entry, body);
    AddEdge(body, exit);
    for (const CapRowSpec& r : kKivoRows) SetRow(r.opcode, r.flags, r.kind);
    model = new (modelStore) TovanSchedModel(c, chip, nullptr);
    thread = new (threadStore) TovanThreadModel(c);
    chip->resourceModel = model;
    chip->threadModel = thread;
  }
  ~ListSchedFixture() {
    chip->resourceModel = nullptr;
    chip->threadModel = nullptr;
    model->~TovanSchedModel();
    thread->~TovanThreadModel();
    c->chip = original;
    delete chip;
  }

  void SetRow(uint32_t opcode, uint32_t flags, uint32_t kind) {
    chip->capTable[opcode] = OpcodeCapRow{{flags, 0, opcode, 0, kind}};
  }
  void Option(sc::Option o, bool on) { SetOption(c, o, on); }

  IRInst* In(Block* b, uint32_t opcode, uint32_t mask, std::initializer_list<std::pair<IRInst*, uint32_t>> sources) {
    IrBuilder build(c);
    build.SetInsertPoint(b);
    IRInst* inst = build.Create(opcode);
    inst->resultCount = 1;
    inst->ops[0].kind = 0;
    inst->ops[0].number = inst->id;
    inst->ops[0].swizzle = mask;
    uint32_t i = 1;
    for (const auto& [def, swizzle] : sources) build.LinkSource(inst, i++, def, swizzle);
    if (static_cast<int32_t>(i - 1) > inst->sourceCount) inst->sourceCount = static_cast<int32_t>(i - 1);
    return inst;
  }
  IRInst* Alu(uint32_t opcode, uint32_t mask, std::initializer_list<std::pair<IRInst*, uint32_t>> sources) {
    return In(body, opcode, mask, sources);
  }
  // An input value: a plain add of nothing (the tests only need a producer).
  IRInst* Input(uint32_t mask = kWriteAll) { return Alu(IrOp::IrMovFloat, mask, {}); }
  IRInst* Sample(IRInst* coords, int32_t resource = 0) {
    IRInst* s = Alu(IrOp::IrFetchTextureMap, kWriteAll, {{coords, kIdentitySwizzle}});
    s->SetResourceId(resource);
    return s;
  }
  IRInst* Export(IRInst* value) {
    IRInst* e = Alu(IrOp::IrExportFloat, kWriteAll, {{value, kIdentitySwizzle}});
    e->ops[0].kind = 6;
    e->ops[0].number = 0;
    return e;
  }
  // A constant-cache register read of constant `address` in buffer `bank`.
  IRInst* CacheRead(int32_t address, int32_t bank = 0, uint32_t kind = 73) {
    IRInst* k = Alu(IrOp::IrProjection, kWriteAll, {});
    k->ops[0].kind = kind;
    k->regInfoWord = static_cast<uint32_t>(address);
    k->OpWord(kWordWindowBank) = static_cast<uint32_t>(bank);
    return k;
  }

  int32_t Run() {
    return c->RunArmed([&] { RunListScheduler(cfg, attempt); });
  }
  IrReport Validate() const { return ValidateIR(*cfg); }
  // What the preparation gives every instruction, for tests that build a
  // block's graph directly.
  void PrepareChannels() {
    for (IRInst* inst = body->FirstInst(); inst; inst = body->NextInst(inst))
      inst->writeChannels = WrittenOrConstChannelFlags(inst->GetWriteMask());
  }
};

// One line per group: "id:opcode" of its members.
inline std::string DumpGroups(Block* b) {
  std::string out;
  for (IRInst* inst = b->FirstInst(); inst; inst = b->NextInst(inst)) {
    out += std::to_string(inst->id) + ":" + std::to_string(inst->Opcode());
    for (int32_t i = 1; i <= inst->sourceCount; ++i)
      if (const IRInst* s = inst->GetSourceInst(static_cast<uint32_t>(i))) out += " <" + std::to_string(s->id);
    out += inst->TestFlag(2) ? " | " : "\n";
  }
  return out;
}

// The groups of a block in emitted order (members with flag bit 0).
inline std::vector<std::vector<IRInst*>> GroupsOf(Block* b) {
  std::vector<std::vector<IRInst*>> groups;
  std::vector<IRInst*> open;
  for (IRInst* inst = b->FirstInst(); inst; inst = b->NextInst(inst)) {
    if (inst->Opcode() == IrOp::IrPhi || inst->Opcode() == IrOp::IrLoad) continue;
    open.push_back(inst);
    if (!inst->TestFlag(2)) {
      groups.push_back(open);
      open.clear();
    }
  }
  if (!open.empty()) groups.push_back(open);
  return groups;
}

// Independent check of a scheduled block against the instructions it had
// before (`incoming`, live, in order): every one appears once or was
// dropped as dead; every source defined in the block is in an earlier group
// (constant-cache writes and window loads may share their reader's group);
// groups are chained by flag bit 2; a fresh model places every group.
// With forwarding, one model follows the groups in order (CloseGroup between
// them), so that reads of the previous group's results count as the
// scheduler's model counted them; without, a fresh model places each group.
inline std::string CheckSchedule(Block* b, const std::vector<IRInst*>& incoming, Compiler* c, bool programOrder,
                                 bool forwarding = false) {
  std::map<const IRInst*, size_t> groupOf;
  const auto groups = GroupsOf(b);
  for (size_t g = 0; g < groups.size(); ++g)
    for (IRInst* inst : groups[g]) {
      if (groupOf.count(inst)) return "instruction emitted twice";
      groupOf[inst] = g;
    }
  std::set<const IRInst*> before(incoming.begin(), incoming.end());
  for (IRInst* inst : incoming) {
    if (groupOf.count(inst)) continue;
    if (inst->Opcode() == IrOp::IrPhi || inst->Opcode() == IrOp::IrLoad) continue;
    if (inst->TestFlag(0)) return "live instruction missing: id " + std::to_string(inst->id);
    if (inst->TestFlag(5)) return "value read elsewhere was dropped";
    for (IRInst* other : incoming)
      for (int32_t i = 1; i <= other->sourceCount; ++i)
        if (other->GetSourceInst(static_cast<uint32_t>(i)) == inst && groupOf.count(other))
          return "dropped value still read by id " + std::to_string(other->id);
  }
  for (const auto& [inst, g] : groupOf) {
    for (int32_t i = 1; i <= inst->sourceCount; ++i) {
      const IRInst* def = inst->GetSourceInst(static_cast<uint32_t>(i));
      if (!def || !groupOf.count(def)) continue;
      const size_t dg = groupOf[def];
      // The earlier value of a partial write may be written in the same group.
      const bool chained = inst->TestFlag(8) && i == inst->sourceCount;
      // An index-register writer names the address-register load of its group.
      const bool indexLoad = WritesIndexReg(inst) && ResultKind(def) == 35;
      // A fused pair reads its feeding result within the group.
      const bool fused = def->TestFlag(28) && (inst->TestFlag(26) || inst->TestFlag(27));
      const bool sameOk = WritesConstCacheReg(def) || IsMemInitCK(def) || WritesConstCacheReg(inst) || chained ||
                          indexLoad || fused;
      if (dg > g || (dg == g && !sameOk))
        return "source issued too late: id " + std::to_string(inst->id) + " reads id " + std::to_string(def->id);
    }
  }
  if (programOrder) {
    size_t last = 0;
    bool first = true;
    for (IRInst* inst : incoming) {
      // Constant-cache writes go with their first reader.
      if (!groupOf.count(inst) || WritesConstCacheReg(inst)) continue;
      if (!first && groupOf[inst] <= last) return "program order not kept";
      last = groupOf[inst];
      first = false;
    }
  }
  alignas(TovanSchedModel) unsigned char store[sizeof(TovanSchedModel)];
  auto* fresh = new (store) TovanSchedModel(c, c->chip, nullptr);
  std::string result;
  for (const auto& g : groups) {
    // Window loads and constant-cache writes lead their group without a slot.
    IRInst* start = nullptr;
    for (IRInst* m : g)
      if (!IsMemInitCK(m) && !WritesConstCacheReg(m)) {
        start = m;
        break;
      }
    bool fits = true;
    if (start && forwarding) {
      for (IRInst* m = start; m && fits; m = m->TestFlag(2) ? b->NextInst(m) : nullptr) {
        if (!m->TestFlag(0)) continue;
        fits = fresh->CanPlace(m);
        if (fits) fresh->Place(m);
      }
      fresh->CloseGroup();
    } else if (start) {
      fits = GroupFitsResources(start, *fresh);
    }
    if (!fits) {
      result = "group does not fit, first id " + std::to_string(start->id);
      break;
    }
  }
  fresh->~TovanSchedModel();
  return result;
}

// Replays the block's groups over the registers the scheduler fixed (flag
// bit 6): every read of a value made in the block must find that value in
// each channel it reads. The previous-result registers (the two numbers past
// the GPRs and clause temporaries) hold the previous group's results only.
inline std::string CheckLocalRegisters(Block* b) {
  Compiler* c = b->cfg->compiler;
  HwLimits* chip = c->chip;
  const int32_t previous = chip->GetNumGprs(c) + chip->GetReservedRegsB(c) + chip->GetReservedRegsA(c);
  std::map<int64_t, const IRInst*> held;  // register x 4 + channel -> writer
  std::set<const IRInst*> emitted;
  std::vector<const IRInst*> lastGroup;
  for (const auto& group : GroupsOf(b)) {
    for (IRInst* m : group) {
      if (!m->TestFlag(0)) continue;
      for (int32_t i = 1; i <= m->sourceCount; ++i) {
        const IRInst* def = m->GetSourceInst(static_cast<uint32_t>(i));
        const bool chained = m->TestFlag(8) && i == m->sourceCount;
        if (!def || chained || !emitted.count(def) || !def->TestFlag(6) || !HasPlainRegisterResult(def)) continue;
        if (std::find(group.begin(), group.end(), def) != group.end()) continue;
        const int32_t r = def->ops[0].number;
        const std::string where = "id " + std::to_string(m->id) + " reads id " + std::to_string(def->id);
        if (r >= previous) {
          if (std::find(lastGroup.begin(), lastGroup.end(), def) == lastGroup.end())
            return where + ": previous result of an older group";
          continue;
        }
        const uint32_t read = SwizzleChannelsRead(m->GetOperandSwizzle(static_cast<uint32_t>(i)));
        for (uint32_t ch = 0; ch < 4; ++ch) {
          if (!ChannelNamed(read, ch)) continue;
          // A channel the value keeps from its chained predecessor: the
          // predecessor left it in the same register.
          const IRInst* writer = def;
          for (int guard = 0; writer && guard < 1000 && writer->GetWriteMaskByte(ch) != 0; ++guard)
            writer = writer->TestFlag(8) ? writer->GetSourceInst(static_cast<uint32_t>(writer->sourceCount)) : nullptr;
          if (!writer || !emitted.count(writer) || !writer->TestFlag(6)) continue;
          const auto it = held.find(int64_t{r} * 4 + ch);
          if (it == held.end() || it->second != writer)
            return where + ": r" + std::to_string(r) + " channel " + std::to_string(ch) + " overwritten";
        }
      }
    }
    lastGroup.clear();
    for (IRInst* m : group) {
      if (!m->TestFlag(0) || !HasPlainRegisterResult(m)) continue;
      emitted.insert(m);
      lastGroup.push_back(m);
      if (!m->TestFlag(6)) continue;
      for (uint32_t ch = 0; ch < 4; ++ch)
        if (m->GetWriteMaskByte(ch) == 0) held[int64_t{m->ops[0].number} * 4 + ch] = m;
    }
  }
  return "";
}

inline std::vector<IRInst*> LiveInstructions(Block* b) {
  std::vector<IRInst*> v;
  for (IRInst* inst = b->FirstInst(); inst; inst = b->NextInst(inst))
    if (inst->TestFlag(0)) v.push_back(inst);
  return v;
}

// The identity swizzle, short.
inline constexpr uint32_t kId = kIdentitySwizzle;

}  // namespace orv::sc::testing
