// Small operations the IR passes share.
#include "sc/opt/vn/pass_utilities.h"

#include <bit>

#include "sc/core/arena_bits.h"
#include "sc/core/arena_vector.h"
#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/const_sources.h"
#include "sc/core/regs/register_kinds.h"
#include "sc/core/regs/source_reads.h"
#include "sc/core/target/hw_limits.h"
#include "sc/core/use_list.h"
#include "sc/opt/vn/current_value.h"
#include "sc/opt/vn/value_tables.h"

namespace orv::sc::passutil {

namespace {

constexpr uint32_t kKindC = 2;
constexpr uint32_t kKindK = 13;
constexpr uint32_t kUavStoreExcluded = 0x04;
// Channel-set form (one byte per channel, 1 when in the set).
constexpr uint32_t kAllChannelsSet = 0x01010101;
constexpr uint32_t kKindSr = 82;
constexpr uint32_t kKindSbi = 95;
constexpr uint32_t kRegFlagBit7 = 1u << 7;
constexpr uint32_t kRegFlagBit8 = 1u << 8;

// The one constant source i reads in the written channels.
bool WrittenConstant(const IRInst* inst, uint32_t i, TypedValue* out) {
  uint8_t skip[4];
  for (uint32_t c = 0; c < 4; ++c) skip[c] = inst->GetWriteMaskByte(c) == 0 ? 0 : 1;
  return GetSourceConstScalar(inst, i, skip, out);
}

}  // namespace

bool SourceIsConstant(const IRInst* inst, uint32_t i, uint32_t v) {
  TypedValue k;
  return WrittenConstant(inst, i, &k) && k.value == v && (v == 0 || k.type == kValueInt);
}

bool SourceIsFloatConstant(const IRInst* inst, uint32_t i, float x) {
  TypedValue k;
  return WrittenConstant(inst, i, &k) && k.type == kValueFloat && std::bit_cast<float>(k.value) == x;
}

bool IsGetResource(const IRInst* inst) {
  return inst->Opcode() == IrOp::IrGetResource || inst->Opcode() == IrOp::IrGetResourceEXT;
}

bool WritesRegister(const IRInst* inst) {
  const uint32_t kind = ResultKind(inst);
  return HasPlainRegisterResult(inst) || kind == kKindSr || (IsMoveOpcode(inst) && kind == kKindSbi) ||
         (RegKindFlags(kind) & (kRegFlagBit7 | kRegFlagBit8)) != 0;
}

bool UniformConstantValue(const IRInst* inst, uint32_t readMask, uint32_t* bits, Compiler* compiler) {
  VnSession& s = VnSession::Of(compiler);
  bool any = false;
  int32_t seen = 0;
  for (uint32_t c = 0; c < 4; ++c) {
    if (ChannelByte(readMask, c) == 1) continue;
    const int32_t n = GetValueNumber(inst, 0, c, compiler);
    if (n >= 0 || (any && n != seen)) return false;
    seen = n;
    any = true;
  }
  return any && s.ConstantBits(seen, bits);
}

void SetSourceToLiveDef(CFG* cfg, IRInst* inst, uint32_t a, IRInst* s) {
  // Bounded: a chain of removed definitions is never longer than the graph.
  for (int guard = 0; s && !(s->flags[0] & kInstInBlock) && guard < 1 << 20; ++guard) {
    IRInst* d1 = s->GetSourceInst(1);
    if (d1 && s->ops[0].number == d1->ops[0].number) {
      s = d1;
      break;
    }
    s = s->GetSourceInst(2);
  }
  inst->SetSource(a, s, cfg->KeepsUseLists(), cfg->compiler);
}

int32_t FindWebRoot(std::vector<int32_t>& parent, int32_t id) {
  int32_t root = id;
  while (parent[static_cast<size_t>(root)] != root) root = parent[static_cast<size_t>(root)];
  while (parent[static_cast<size_t>(id)] != root) {
    const int32_t next = parent[static_cast<size_t>(id)];
    parent[static_cast<size_t>(id)] = root;
    id = next;
  }
  return root;
}

namespace {

void UnitePhiWebs(int32_t x, int32_t y, std::vector<PhiWebRecord>& records, std::vector<int32_t>& parent) {
  const int32_t ri = FindWebRoot(parent, x);
  const int32_t rq = FindWebRoot(parent, y);
  if (ri == rq) return;
  PhiWebRecord& a = records[static_cast<size_t>(ri)];
  PhiWebRecord& b = records[static_cast<size_t>(rq)];
  for (uint32_t c = 0; c < 4; ++c)
    if (b.channels[c] != 1) a.channels[c] = b.channels[c];
  b.first = a.first;
  a.flags = b.flags = static_cast<uint8_t>(a.flags | b.flags);
  a.minimum = b.minimum = std::min(a.minimum, b.minimum);
  a.maximum = b.maximum = std::max(a.maximum, b.maximum);
  for (uint32_t c = 0; c < 4; ++c) b.channels[c] = a.channels[c];
  if (ri < rq) {
    parent[static_cast<size_t>(rq)] = ri;
  } else {
    parent[static_cast<size_t>(ri)] = rq;
  }
}

}  // namespace

void MergePhiWebs(IRInst* inst, std::vector<PhiWebRecord>& records, std::vector<int32_t>& parent) {
  // Depth first over the phis read, on an explicit stack: a phi's sources
  // are united after the phis among them are merged.
  struct Frame {
    IRInst* phi;
    int32_t next;
  };
  if (records[static_cast<size_t>(inst->id)].visited) return;
  records[static_cast<size_t>(inst->id)].visited = true;
  std::vector<Frame> stack{{inst, 1}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next > f.phi->sourceCount) {
      stack.pop_back();
      continue;
    }
    IRInst* q = f.phi->GetSourceInst(static_cast<uint32_t>(f.next));
    if (!q) {
      ++f.next;
      continue;
    }
    PhiWebRecord& qr = records[static_cast<size_t>(q->id)];
    if (q->Opcode() == IrOp::IrPhi && !qr.visited) {
      qr.visited = true;
      stack.push_back({q, 1});  // f stays on this source until q is done
      continue;
    }
    UnitePhiWebs(f.phi->id, q->id, records, parent);
    ++f.next;
  }
}

int MemoryAccessOrder(const MemoryAccessRecord& a, const MemoryAccessRecord& b) {
  if (a.words[2] != b.words[2]) return a.words[2] > b.words[2] ? 1 : -1;
  if (a.words[3] != b.words[3]) return a.words[3] < b.words[3] ? 1 : -1;
  return 0;
}

bool FoldConstantSource(IRInst* inst, uint32_t a, CFG* cfg, uint32_t needed, uint32_t* channels) {
  IRInst* def = inst->GetSourceInst(a);
  if (!def) return false;
  const uint32_t kind = ResultKind(def);
  if (kind != kKindC && kind != kKindK) return false;
  HwLimits* chip = cfg->compiler->chip;
  uint32_t read = static_cast<int32_t>(a) > inst->sourceCount
                      ? kAllChannelsSet
                      : SourceChannelsRead(inst, a, cfg, WriteMaskRestrict(inst->GetWriteMask(), needed));
  if (!chip->FoldsMulPow2ToShift() || !chip->FoldOperand(inst, static_cast<int32_t>(a), &read, cfg->compiler))
    return false;
  if (channels) *channels = read;
  return true;
}

bool IsMergeableUavStore(const IRInst* inst, int32_t r) {
  if (!(inst->flags[0] & kInstInBlock) || inst->Opcode() != IrOp::IrUavStore || GetResourceId(inst) != r)
    return false;
  if (inst->OpWord(13) & kUavStoreExcluded) return false;
  bool spare = false;
  for (uint32_t c = 0; c < 4; ++c) spare = spare || inst->GetOperandSwizzleByte(1, c) == kSelectorUnused;
  if (!spare) return false;
  if (!inst->useList) return inst->useCounter <= 0;
  for (const IRInst* user : UsersOf(inst)) {
    if ((user->flags[0] & kInstInBlock) && user->Opcode() != IrOp::IrUavStore) return false;
  }
  return true;
}

uint32_t IndexSet::Count() const { return bits ? bits->CountSetBits() : count; }

}  // namespace orv::sc::passutil
