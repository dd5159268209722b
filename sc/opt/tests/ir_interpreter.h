// Runs a structured graph in linked (SSA) or plain (register) form: phis
// take the operand of the edge the run came in on, ifs follow their
// `IrCmp1D` or `IrCmp2` condition, a counted loop (a loop constant with a
// known count) runs its body that many rounds and then takes its exit
// path, a while loop always enters its body (it ends by its breaks),
// breaks and continues follow their edge.
//
// Values are four 32-bit channels. An instruction reads its sources through
// their swizzles and modifiers (absolute value, then negation: sign-bit
// operations), folds each written channel with its opcode's own folding
// (selects included; projections pass their source on), then applies the output shift and the clamp to
// [0, 1]; a kept channel holds the previous value (the predicate source in
// linked form, the register in plain form). Linked sources read their
// definition, plain ones their register (kind, number; an operand naming
// another register than it is bound to reads the bound one's last write);
// inputs are instructions whose value the test sets.
//
// Scratch, LDS and UAV memory are arrays (unwritten words read 0) accessed
// in program order: an access finds its array from its own operands and its
// address from its address source, never from chain links to earlier
// accesses. A UAV atomic combines channel 0 of its element with source 1's x
// and holds the old word as its value (what a projection of it returns);
// compare-and-store stores source 1's w when the old word equals its x (w:
// the pair channel of the chips that run these tests).
//
// With `UavElements()` UAV memory is a row of elements instead: channel k
// of a store lies at its address plus k times the stride (payload word 11
// in bytes, consecutive elements when 0), channel c of a load reads the
// element at its address plus c. A combined store carries its address in w.
//
// Each export's written channels are also kept by place (kind, register,
// channel): the last value exported there.
//
// Every export and every memory write is recorded in order; the run stops
// after `maxExports` records, so a loop that never ends still gives a trace
// to compare. Opcodes it cannot evaluate are listed in `Unsupported()`.
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/vreg.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/opt/fold_constant_ifs.h"
#include "tests/eval/op_semantics.h"

namespace orv::sc::testing {

using Word4 = std::array<uint32_t, 4>;

// The arrays memory accesses reach.
enum class MemorySpace : uint8_t { Scratch, Lds, Uav };

namespace interp_detail {

enum class Access : uint8_t {
  None, ScratchLoad, ScratchStore, LdsRead, LdsWrite, LdsAtomic, UavLoad, UavStore, UavStoreCombined, UavAtomic
};
enum class Atomic : uint8_t { Write, Add, Sub, RSub, Min, Max, UMin, UMax, And, Or, Xor, Inc, Dec };

struct AccessRow {
  IrOp opcode;
  Access access;
  Atomic atomic;
  bool returnsOld;
};

// LDS words are addressed by source 1 (x) and take source 2 (x); the
// returning atomics give the word's old value.
constexpr AccessRow kAccessRows[] = {
    {IrOp::IrScratchLoad, Access::ScratchLoad, Atomic::Write, false},
    {IrOp::IrScratchStore, Access::ScratchStore, Atomic::Write, false},
    {IrOp::IrUavLoad, Access::UavLoad, Atomic::Write, false},
    {IrOp::IrUavStore, Access::UavStore, Atomic::Write, false},
    {IrOp::IrUavStoreCombined, Access::UavStoreCombined, Atomic::Write, false},
    {IrOp::IrLDSRead, Access::LdsRead, Atomic::Write, false},
    {IrOp::IrLDSWrite, Access::LdsWrite, Atomic::Write, false},
    {IrOp::IrUavAdd, Access::UavAtomic, Atomic::Add, false},
    {IrOp::IrUavSub, Access::UavAtomic, Atomic::Sub, false},
    {IrOp::IrUavRsub, Access::UavAtomic, Atomic::RSub, false},
    {IrOp::IrUavMin, Access::UavAtomic, Atomic::Min, false},
    {IrOp::IrUavMax, Access::UavAtomic, Atomic::Max, false},
    {IrOp::IrUavUmin, Access::UavAtomic, Atomic::UMin, false},
    {IrOp::IrUavUmax, Access::UavAtomic, Atomic::UMax, false},
    {IrOp::IrUavAnd, Access::UavAtomic, Atomic::And, false},
    {IrOp::IrUavOr, Access::UavAtomic, Atomic::Or, false},
    {IrOp::IrUavXor, Access::UavAtomic, Atomic::Xor, false},
    {IrOp::IrUavReadXchg, Access::UavAtomic, Atomic::Write, false},
    {IrOp::IrUavIncUint, Access::UavAtomic, Atomic::Inc, false},
    {IrOp::IrUavDecUint, Access::UavAtomic, Atomic::Dec, false},
    {IrOp::IrUavCmpSt, Access::UavAtomic, Atomic::Write, false},
    {IrOp::IrLDSAdd, Access::LdsAtomic, Atomic::Add, false},
    {IrOp::IrLDSSub, Access::LdsAtomic, Atomic::Sub, false},
    {IrOp::IrLDSRSub, Access::LdsAtomic, Atomic::RSub, false},
    {IrOp::IrLDSMin, Access::LdsAtomic, Atomic::Min, false},
    {IrOp::IrLDSMax, Access::LdsAtomic, Atomic::Max, false},
    {IrOp::IrLDSUMin, Access::LdsAtomic, Atomic::UMin, false},
    {IrOp::IrLDSUMax, Access::LdsAtomic, Atomic::UMax, false},
    {IrOp::IrLDSAnd, Access::LdsAtomic, Atomic::And, false},
    {IrOp::IrLDSOr, Access::LdsAtomic, Atomic::Or, false},
    {IrOp::IrLDSXor, Access::LdsAtomic, Atomic::Xor, false},
    {IrOp::IrLDSInc, Access::LdsAtomic, Atomic::Inc, false},
    {IrOp::IrLDSDec, Access::LdsAtomic, Atomic::Dec, false},
    {IrOp::IrLDSReadAdd, Access::LdsAtomic, Atomic::Add, true},
    {IrOp::IrLDSReadSub, Access::LdsAtomic, Atomic::Sub, true},
    {IrOp::IrLDSReadRSub, Access::LdsAtomic, Atomic::RSub, true},
    {IrOp::IrLDSReadMin, Access::LdsAtomic, Atomic::Min, true},
    {IrOp::IrLDSReadMax, Access::LdsAtomic, Atomic::Max, true},
    {IrOp::IrLDSReadUMin, Access::LdsAtomic, Atomic::UMin, true},
    {IrOp::IrLDSReadUMax, Access::LdsAtomic, Atomic::UMax, true},
    {IrOp::IrLDSReadAnd, Access::LdsAtomic, Atomic::And, true},
    {IrOp::IrLDSReadOr, Access::LdsAtomic, Atomic::Or, true},
    {IrOp::IrLDSReadXor, Access::LdsAtomic, Atomic::Xor, true},
    {IrOp::IrLDSReadInc, Access::LdsAtomic, Atomic::Inc, true},
    {IrOp::IrLDSReadDec, Access::LdsAtomic, Atomic::Dec, true},
    {IrOp::IrLDSReadXchg, Access::LdsAtomic, Atomic::Write, true},
};

constexpr std::array<AccessRow, kOpcodeTableSize> BuildAccessTable() {
  std::array<AccessRow, kOpcodeTableSize> t{};
  for (AccessRow& r : t) r = {IrOp{}, Access::None, Atomic::Write, false};
  for (const AccessRow& r : kAccessRows) t[r.opcode] = r;
  return t;
}
inline constexpr std::array<AccessRow, kOpcodeTableSize> kAccessTable = BuildAccessTable();

inline const AccessRow& AccessOf(uint32_t opcode) {
  static constexpr AccessRow kNone{IrOp{}, Access::None, Atomic::Write, false};
  return opcode < kOpcodeTableSize ? kAccessTable[opcode] : kNone;
}

// The new word of an atomic from the old one and the operand, in Atomic order.
inline uint32_t ApplyAtomic(Atomic a, uint32_t old, uint32_t v) {
  using Fn = uint32_t (*)(uint32_t old, uint32_t v);
  static constexpr Fn kAtomics[] = {
      [](uint32_t, uint32_t v) { return v; },
      [](uint32_t old, uint32_t v) { return eval::IAdd(old, v); },
      [](uint32_t old, uint32_t v) { return eval::ISub(old, v); },
      [](uint32_t old, uint32_t v) { return eval::ISub(v, old); },
      [](uint32_t old, uint32_t v) { return eval::IMin(old, v); },
      [](uint32_t old, uint32_t v) { return eval::IMax(old, v); },
      [](uint32_t old, uint32_t v) { return eval::UMin(old, v); },
      [](uint32_t old, uint32_t v) { return eval::UMax(old, v); },
      [](uint32_t old, uint32_t v) { return eval::And(old, v); },
      [](uint32_t old, uint32_t v) { return eval::Or(old, v); },
      [](uint32_t old, uint32_t v) { return eval::Xor(old, v); },
      [](uint32_t old, uint32_t v) { return eval::UGe(old, v) ? 0u : old + 1; },
      [](uint32_t old, uint32_t v) { return (old == 0 || eval::UGt(old, v)) ? v : old - 1; },
  };
  return kAtomics[static_cast<size_t>(a)](old, v);
}

inline std::string Hex(uint32_t v) {
  char text[12];
  std::snprintf(text, sizeof text, "%x", v);
  return text;
}

}  // namespace interp_detail

class IrInterpreter {
 public:
  // Inputs as floats in every channel.
  explicit IrInterpreter(CFG* cfg, const std::map<const IRInst*, float>& inputs = {}, int maxExports = 24)
      : cfg_(cfg), maxExports_(maxExports) {
    for (const auto& [inst, v] : inputs) {
      const uint32_t bits = std::bit_cast<uint32_t>(v);
      inputs_[inst] = {bits, bits, bits, bits};
    }
  }
  // An input with its own value per channel.
  IrInterpreter& SetInput(const IRInst* inst, const Word4& value) {
    inputs_[inst] = value;
    return *this;
  }

  // Plain form: a register's value before the run, and the registers whose
  // writes are recorded ("r" records, the written channels) like exports.
  IrInterpreter& SetRegister(uint32_t kind, int32_t number, const Word4& value) {
    regs_[RegKey(kind, number)] = value;
    return *this;
  }
  IrInterpreter& RecordRegisters(uint32_t kind, int32_t first, int32_t last) {
    recordKind_ = kind;
    recordFirst_ = first;
    recordLast_ = last;
    return *this;
  }

  // UAV memory as a row of elements (see the header).
  IrInterpreter& UavElements() {
    uavElements_ = true;
    return *this;
  }

  // IrMulFloat as the legacy product the multiply-add fusion assumes: a zero
  // factor of either sign gives +0 whatever the other factor, as the
  // multiply-add's own product does. The core's fold keeps IEEE rules for a
  // -0.0 factor, so fusing would otherwise show in the sign of a zero (or a
  // NaN from infinity times -0.0).
  IrInterpreter& LegacyProducts() {
    legacyProducts_ = true;
    return *this;
  }

  // Memory words present before the run. Scratch buffers are numbered
  // (register kind << 16) ^ register number, UAVs by resource id, LDS 0.
  void SetMemory(MemorySpace space, int32_t buffer, uint32_t address, uint32_t channel, uint32_t value) {
    memory_[{space, buffer, address, channel}] = value;
  }

  // The exports and memory writes in order ("e" and "s" records).
  std::string Run() {
    linked_ = cfg_->LinkedMode();
    Block* from = nullptr;
    Block* b = cfg_->entry;
    for (int steps = 0; b && steps < 100000; ++steps) {
      Execute(from, b);
      if (records_ >= maxExports_) return trace_ + "...";
      if (b->IsExit()) return trace_;
      Block* next = Next(b, from);
      if (!next) return trace_ + "stuck";
      from = b;
      b = next;
    }
    return trace_ + "steps";
  }

  // Every memory word after the run, in (space, buffer, address, channel) order.
  std::string MemoryImage() const {
    std::string out;
    for (const auto& [key, v] : memory_) {
      const auto& [space, buffer, address, channel] = key;
      out += std::to_string(static_cast<int>(space)) + ":" + interp_detail::Hex(static_cast<uint32_t>(buffer)) + "[" +
             std::to_string(address) +
             "]." + std::to_string(channel) + "=" + interp_detail::Hex(v) + " ";
    }
    return out;
  }

  using Place = std::tuple<uint32_t, int32_t, uint32_t>;  // kind, register, channel
  const std::map<Place, uint32_t>& ExportedPlaces() const { return places_; }

  // Opcodes met that the interpreter cannot evaluate (their results read 0).
  const std::set<uint32_t>& Unsupported() const { return unsupported_; }

  // The last value an instruction produced in the run, if it ran.
  bool LastValue(const IRInst* inst, Word4* out) const {
    const auto it = values_.find(inst);
    if (it == values_.end()) return false;
    *out = it->second;
    return true;
  }

 private:
  using Access = interp_detail::Access;
  using Key = std::tuple<MemorySpace, int32_t, uint32_t, uint32_t>;
  static constexpr uint32_t kOneBits = 0x3f800000u;

  static uint64_t RegKey(uint32_t kind, int32_t number) {
    return (static_cast<uint64_t>(kind) << 32) | static_cast<uint32_t>(number);
  }

  Word4 Value(const IRInst* def) {
    if (!def) return {};
    if (auto it = inputs_.find(def); it != inputs_.end()) return it->second;
    if (IsConstDef(def)) {
      Word4 v{};
      for (uint32_t c = 0; c < 4; ++c)
        if (HasConstComponent(def, c)) v[c] = GetConstComponent(def, c);
      return v;
    }
    auto it = values_.find(def);
    return it != values_.end() ? it->second : Word4{};
  }
  // The whole value operand i reads, before its swizzle: the linked
  // definition, a constant, or (plain form) the register.
  Word4 Operand(const IRInst* inst, uint32_t i) {
    const IRInst* def = inst->GetSourceInst(i);
    if (linked_ || (def && (IsConstDef(def) || inputs_.count(def)))) return Value(def);
    const IROperand* op = inst->GetOperand(i);
    if (!op) return {};
    // Plain form: a constant or literal register reads its definition.
    if (VRegInfo* reg = inst->GetOperandReg(i))
      if (IRInst* constant = reg->GetDefInst(); constant && IsConstDef(constant)) return Value(constant);
    // An output's write names the IL register but is bound to the value
    // register its export reads, whose operand names no register of its own.
    if (VRegInfo* reg = op->reg; reg && (reg->kind != op->kind || reg->number != op->number))
      if (auto it = bound_.find(reg); it != bound_.end()) return it->second;
    auto it = regs_.find(RegKey(op->kind, op->number));
    return it != regs_.end() ? it->second : Word4{};
  }
  // Position p of source i: the channel its swizzle selects, with modifiers.
  uint32_t Read(const IRInst* inst, uint32_t i, uint32_t p) {
    const uint32_t sel = inst->GetOperandSwizzleByte(i, p);
    uint32_t v = sel < 4 ? Operand(inst, i)[sel] : 0;
    if (inst->GetOperandAbs(i)) v = eval::FAbs(v);
    if (inst->GetOperandNeg(i)) v = eval::FNeg(v);
    return v;
  }
  // The first position source i reads (x when it reads none).
  uint32_t ReadFirst(const IRInst* inst, uint32_t i) {
    for (uint32_t p = 0; p < 4; ++p)
      if (inst->GetOperandSwizzleByte(i, p) < 4) return Read(inst, i, p);
    return Read(inst, i, 0);
  }
  uint32_t Address(const IRInst* inst, uint32_t i) { return ReadFirst(inst, i); }

  // The value before this write: the predicate source (linked) or the
  // result register (plain).
  Word4 Previous(const IRInst* inst) {
    if (linked_) return Value(inst->GetPredicateSource());
    auto it = regs_.find(RegKey(inst->ops[0].kind, inst->ops[0].number));
    return it != regs_.end() ? it->second : Word4{};
  }

  // Channels computed by `channel(c)`, merged with the write mask, shifted
  // and clamped, then stored as the instruction's result.
  template <typename Fn>
  void Write(IRInst* inst, Fn channel) {
    const Word4 previous = Previous(inst);
    Word4 out{};
    for (uint32_t c = 0; c < 4; ++c) {
      switch (inst->GetWriteMaskByte(c)) {
        case kMaskWrite: {
          uint32_t v = channel(c);
          if (inst->outputShift || inst->clamp) {
            v = std::bit_cast<uint32_t>(std::ldexp(std::bit_cast<float>(v), inst->outputShift));
            if (inst->clamp) v = eval::FSaturate(v);
          }
          out[c] = v;
          break;
        }
        case kMaskKeep: out[c] = previous[c]; break;
        case kMaskZero: out[c] = 0; break;
        case kMaskOne: out[c] = kOneBits; break;
        default: out[c] = previous[c]; break;
      }
    }
    Store(inst, out);
  }
  void Store(IRInst* inst, const Word4& v) {
    values_[inst] = v;
    if (linked_) return;
    const IROperand& r = inst->ops[0];
    regs_[RegKey(r.kind, r.number)] = v;
    if (r.reg) bound_[r.reg] = v;
    if (r.kind != recordKind_ || r.number < recordFirst_ || r.number > recordLast_ || inst->Opcode() == IrOp::IrPhi)
      return;
    std::string text = "r" + std::to_string(r.number);
    for (uint32_t c = 0; c < 4; ++c)
      if (inst->GetWriteMaskByte(c) == kMaskWrite) text += " " + interp_detail::Hex(v[c]);
    Record(text + " ");
  }

  void Record(const std::string& text) {
    trace_ += text;
    ++records_;
  }
  void WriteWord(MemorySpace space, int32_t buffer, uint32_t address, uint32_t channel, uint32_t v) {
    memory_[{space, buffer, address, channel}] = v;
    Record("s" + std::to_string(static_cast<int>(space)) + ":" + interp_detail::Hex(static_cast<uint32_t>(buffer)) + "[" +
           std::to_string(address) + "]." + std::to_string(channel) + "=" + interp_detail::Hex(v) + " ");
  }
  uint32_t ReadWord(MemorySpace space, int32_t buffer, uint32_t address, uint32_t channel) const {
    auto it = memory_.find({space, buffer, address, channel});
    return it != memory_.end() ? it->second : 0;
  }
  static int32_t BufferOf(const IROperand* op) {
    return op ? static_cast<int32_t>((op->kind << 16) ^ static_cast<uint32_t>(op->number)) : 0;
  }

  // Memory accesses; false for an opcode that is none.
  bool ExecuteAccess(IRInst* inst) {
    const interp_detail::AccessRow& row = interp_detail::AccessOf(inst->Opcode());
    if (ExecuteUavElements(inst, row.access)) return true;
    switch (row.access) {
      case Access::None:
      case Access::UavStoreCombined: return false;
      case Access::ScratchStore:
      case Access::UavStore: {
        const MemorySpace space = row.access == Access::UavStore ? MemorySpace::Uav : MemorySpace::Scratch;
        const int32_t buffer = space == MemorySpace::Uav ? GetResourceId(inst) : BufferOf(&inst->ops[0]);
        const uint32_t address = Address(inst, 2);
        for (uint32_t c = 0; c < 4; ++c)
          if (inst->GetWriteMaskByte(c) == kMaskWrite && inst->GetOperandSwizzleByte(1, c) < 4)
            WriteWord(space, buffer, address, c, Read(inst, 1, c));
        return true;
      }
      case Access::ScratchLoad:
      case Access::UavLoad: {
        const bool uav = row.access == Access::UavLoad;
        const MemorySpace space = uav ? MemorySpace::Uav : MemorySpace::Scratch;
        const int32_t buffer = uav ? GetResourceId(inst) : BufferOf(inst->GetOperand(1));
        const uint32_t address = Address(inst, 2);
        Write(inst, [&](uint32_t c) {
          const uint32_t sel = uav ? c : inst->GetOperandSwizzleByte(1, c);
          return sel < 4 ? ReadWord(space, buffer, address, sel) : 0u;
        });
        return true;
      }
      case Access::LdsRead: {
        const uint32_t word = ReadWord(MemorySpace::Lds, 0, Address(inst, 1), 0);
        Write(inst, [&](uint32_t) { return word; });
        return true;
      }
      case Access::UavAtomic: {
        // Channel 0 of the addressed element, with source 1's x.
        const int32_t uav = GetResourceId(inst);
        const uint32_t address = Address(inst, 2);
        const uint32_t old = ReadWord(MemorySpace::Uav, uav, address, 0);
        constexpr uint32_t kPairChannel = 3;
        const uint32_t word = inst->Opcode() == IrOp::IrUavCmpSt
                                  ? (old == Read(inst, 1, 0) ? Read(inst, 1, kPairChannel) : old)
                                  : interp_detail::ApplyAtomic(row.atomic, old, ReadFirst(inst, 1));
        WriteWord(MemorySpace::Uav, uav, address, 0, word);
        // The UAV register's value is the old word: a projection of it returns that.
        Write(inst, [&](uint32_t) { return old; });
        return true;
      }
      case Access::LdsWrite:
      case Access::LdsAtomic: {
        const uint32_t address = Address(inst, 1);
        const uint32_t old = ReadWord(MemorySpace::Lds, 0, address, 0);
        WriteWord(MemorySpace::Lds, 0, address, 0, interp_detail::ApplyAtomic(row.atomic, old, ReadFirst(inst, 2)));
        if (row.returnsOld) Write(inst, [&](uint32_t) { return old; });
        return true;
      }
    }
    return false;
  }

  // UAV accesses on the element row; false for the others.
  bool ExecuteUavElements(IRInst* inst, Access access) {
    const int32_t uav = GetResourceId(inst);
    const uint32_t bytes = inst->OpWord(11);
    const uint32_t step = bytes == 0 ? 1 : bytes / 4;
    if (access == Access::UavStoreCombined) {
      const uint32_t address = Read(inst, 1, 3);
      for (uint32_t c = 0; c < 3; ++c)
        if (inst->GetOperandSwizzleByte(1, c) < 4) WriteWord(MemorySpace::Uav, uav, address + c * step, 0, Read(inst, 1, c));
      return true;
    }
    if (!uavElements_) return false;
    if (access == Access::UavStore) {
      const uint32_t address = Address(inst, 2);
      for (uint32_t c = 0; c < 4; ++c)
        if (inst->GetWriteMaskByte(c) == kMaskWrite && inst->GetOperandSwizzleByte(1, c) < 4)
          WriteWord(MemorySpace::Uav, uav, address + c * step, 0, Read(inst, 1, c));
      return true;
    }
    if (access != Access::UavLoad) return false;
    const uint32_t address = Address(inst, 2);
    Write(inst, [&](uint32_t c) { return ReadWord(MemorySpace::Uav, uav, address + c, 0); });
    return true;
  }

  void Execute(Block* from, Block* b) {
    // Phis read together, on the edge taken.
    const int32_t k = from ? b->PredecessorIndex(from) : -1;
    std::vector<std::pair<IRInst*, Word4>> phis;
    for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i))
      if (i->Opcode() == IrOp::IrPhi && k >= 0 && k < i->sourceCount) {
        const auto s = static_cast<uint32_t>(k + 1);
        phis.emplace_back(i, Word4{Read(i, s, 0), Read(i, s, 1), Read(i, s, 2), Read(i, s, 3)});
      }
    for (const auto& [phi, v] : phis) Store(phi, v);
    for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i)) {
      if (auto it = inputs_.find(i); it != inputs_.end()) {
        Store(i, it->second);
        continue;
      }
      const uint32_t op = i->Opcode();
      if (op == IrOp::IrPhi || op == IrOp::IrCmp1D || op == IrOp::IrCmp2 || IsConstDef(i)) continue;
      if (op == IrOp::IrExportFloat) {
        std::string text = "e";
        for (uint32_t p = 0; p < 4; ++p) {
          if (i->GetOperandSwizzleByte(1, p) >= 4) continue;
          const uint32_t v = Read(i, 1, p);
          text += " " + interp_detail::Hex(v);
          if (i->GetWriteMaskByte(p) == kMaskWrite) places_[{i->ops[0].kind, i->ops[0].number, p}] = v;
        }
        Record(text + " ");
        continue;
      }
      if (ExecuteAccess(i)) continue;
      // A fence orders one thread's accesses, which run in order here: its
      // token (and what projects out of it) carries no value.
      if (op == IrOp::IrFence) continue;
      Fold(i);
    }
  }

  // An ALU result through the opcode's own folding; the one-channel form
  // reads source 1 at w and source 2 at x.
  void Fold(IRInst* inst) {
    Compiler* c = cfg_->compiler;
    const bool scalar = InstCapBit2(c, inst);
    // A projection passes on its source: the value a returning access gave.
    // A 64-bit move gives channel c the source half its position names:
    // c & 1 (a z, w pair reads positions 0 and 1).
    const bool pairMove = inst->Opcode() == IrOp::IrMov64;
    const bool move = inst->Opcode() == IrOp::IrMovFloat || inst->Opcode() == IrOp::IrProjection || pairMove;
    bool ok = true;
    Write(inst, [&](uint32_t ch) {
      uint32_t sources[8] = {};
      const int32_t n = inst->NumSources();
      for (int32_t i = 1; i <= n && i < 8; ++i) {
        const auto s = static_cast<uint32_t>(i);
        sources[s] = Read(inst, s, scalar ? (s == 1 ? 3 : 0) : pairMove ? (ch & 1) : ch);
      }
      uint32_t out = sources[1];
      if (legacyProducts_ && inst->Opcode() == IrOp::IrMulFloat && n >= 2 &&
          (std::bit_cast<float>(sources[1]) == 0.0f || std::bit_cast<float>(sources[2]) == 0.0f))
        return 0u;
      if (!move && !(inst->info && inst->info->FoldComponent(&out, sources, c))) {
        ok = false;
        out = 0;
      }
      return out;
    });
    if (!ok) unsupported_.insert(inst->Opcode());
  }

  Block* Next(Block* b, Block* from) {
    if (b->IsLoopHeader()) return NextRound(static_cast<LoopHeader*>(b), from);
    if (b->IsIfHeader()) {
      auto* h = static_cast<IfHeader*>(b);
      IRInst* cond = h->condition;
      if (!cond || h->NumSuccessors() < 2) return nullptr;
      int32_t then = -1;
      if (cond->Opcode() == IrOp::IrCmp1D)
        then = ConstantIfTakesThen(ConditionWord(cond), ReadFirst(cond, 1));
      else if (cond->Opcode() == IrOp::IrCmp2)
        then = Compare2(ConditionWord(cond), ReadFirst(cond, 1), ReadFirst(cond, 2));
      if (then < 0) return nullptr;
      return h->Successor(then ? 0 : 1);
    }
    return b->Successor(0);
  }

  // A counted loop counts its rounds down; entered from outside it starts
  // afresh.
  Block* NextRound(LoopHeader* h, Block* from) {
    const IRInst* constant = h->isWhile ? nullptr : h->LoopConstDef();
    if (!constant || !IsConstDef(constant) || h->NumSuccessors() < 2) return h->Successor(0);
    int32_t& left = roundsLeft_[h];
    if (from && from == h->footer) --left;
    else left = h->LoopCountConst();
    return left > 0 ? h->Successor(0) : h->Successor(1);
  }

  // Two-source compares by code, as pairs of exact inverses (0/1, 2/5,
  // 3/4, 6/7, 8/9, 10/13, 11/12, 14/17, 15/16): the passes only keep or
  // invert codes, so any reading that keeps inverses opposite serves.
  // -1 for codes with no comparison.
  static int32_t Compare2(uint32_t code, uint32_t ua, uint32_t ub) {
    using eval::Domain;
    using eval::Relation;
    struct Row {
      Relation relation;
      Domain domain;
      bool inverted;  // the float inverses also hold for unordered operands
    };
    static constexpr Row kRows[] = {
        {Relation::Eq, Domain::Float, false}, {Relation::Eq, Domain::Float, true},
        {Relation::Gt, Domain::Float, false}, {Relation::Ge, Domain::Float, false},
        {Relation::Ge, Domain::Float, true},  {Relation::Gt, Domain::Float, true},
        {Relation::Eq, Domain::Int, false},   {Relation::Ne, Domain::Int, false},
        {Relation::Eq, Domain::Int, false},   {Relation::Ne, Domain::Int, false},
        {Relation::Gt, Domain::Int, false},   {Relation::Ge, Domain::Int, false},
        {Relation::Lt, Domain::Int, false},   {Relation::Le, Domain::Int, false},
        {Relation::Gt, Domain::UInt, false},  {Relation::Ge, Domain::UInt, false},
        {Relation::Lt, Domain::UInt, false},  {Relation::Le, Domain::UInt, false},
    };
    if (code >= std::size(kRows)) return -1;
    const Row& row = kRows[code];
    return eval::Compare(row.relation, row.domain, ua, ub) != row.inverted;
  }

  CFG* cfg_;
  std::map<const IRInst*, Word4> inputs_;
  int maxExports_;
  bool linked_ = true;
  bool uavElements_ = false;
  bool legacyProducts_ = false;
  std::unordered_map<const IRInst*, Word4> values_;
  std::unordered_map<uint64_t, Word4> regs_;
  std::unordered_map<const VRegInfo*, Word4> bound_;
  std::map<Key, uint32_t> memory_;
  std::unordered_map<const LoopHeader*, int32_t> roundsLeft_;
  uint32_t recordKind_ = ~0u;
  int32_t recordFirst_ = 0;
  int32_t recordLast_ = -1;
  std::set<uint32_t> unsupported_;
  std::map<Place, uint32_t> places_;
  std::string trace_;
  int records_ = 0;
};

}  // namespace orv::sc::testing
