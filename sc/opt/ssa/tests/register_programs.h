// Register programs for the SSA passes: a generator of small programs that
// write temporaries many times (ifs, loops, partial writes) from a byte
// stream, and an interpreter that runs one along a path the bytes choose,
// reading sources three ways: by register before SSA construction, by link
// in SSA form (phis take the value of the edge they came by), and by the
// result location after the phi copies (phis are no-ops). Outputs are the
// values every tracked instruction writes, in execution order. No test
// framework: the fuzz target builds on it too.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "sc/core/cfg/tests/cfg_fixture.h"
#include "sc/core/ir_builder.h"
#include "sc/core/ir_validate.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/vreg.h"

namespace orv::sc::testing {

struct RegisterBytes {
  const uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  uint8_t Next() { return at < size ? data[at++] : 0; }
};

using Vec4 = std::array<float, 4>;

class RegisterProgram : public CfgFixture {
 public:
  static constexpr int32_t kInputs = 3;
  static constexpr int32_t kTemps = 5;

  IrBuilder build{c};

  VRegInfo* Temp(int32_t n) { return VregFindOrCreate(c, 0, n, 0); }
  // Inputs are temporaries unless a test gives them an input kind; the
  // first copies of inputs then also take modifiers from the bytes.
  uint32_t inputKind = 0;
  VRegInfo* Input(int32_t n) { return VregFindOrCreate(c, inputKind, 100 + n, 0); }
  // One block of up to 40 instructions, without branches or calls.
  bool straight = false;
  // The last this many temporaries are read in channel x only.
  int32_t narrowTemps = 0;

  // With `loadInputs` the inputs are loaded in the entry block (value
  // numbering gives registers never written one shared default value).
  // With `subroutines`, that many bodies come first (each may call the
  // ones before it) and the code calls them.
  void Generate(RegisterBytes& bytes, bool loadInputs = false, int32_t subroutines = 0) {
    bytes_ = &bytes;
    for (int32_t s = 0; s < subroutines; ++s) {
      auto* head = Linked<SubrEntryBlock>(s);
      Block* body = Plain();
      AddEdge(head, body);
      Block* end = Region(body, 2);
      auto* tail = Linked<SubrExitBlock>();
      AddEdge(end, tail);
      callable_.push_back(head);
    }
    Block* first = Plain();
    AddEdge(entry, first);
    for (int32_t n = 0; loadInputs && n < kInputs; ++n) {
      build.SetInsertPoint(entry);
      IRInst* load = build.Create(IrOp::IrLoad, Input(n), kWriteAll, {});
      load->OpWord(9) = static_cast<uint32_t>(n);
    }
    // Every temporary starts defined, so that reads never see an undefined value.
    for (int32_t t = 0; t < kTemps; ++t) {
      IRInst* copy = Emit(first, IrOp::IrMovFloat, Temp(t), kWriteAll, {Input(t % kInputs)});
      if (inputKind == 0) continue;
      const uint8_t m = bytes_->Next();
      copy->SetOperandNeg(1, m & 1);
      copy->SetOperandAbs(1, m & 2);
    }
    Block* last = Region(first, 0);
    for (int32_t t = 0; t < kTemps; ++t) Output(last, Temp(t));
    AddEdge(last, exit);
  }

  // ---- Running

  enum class Mode { Registers, Links, Locations };

  struct Run {
    std::vector<Vec4> outputs;
    bool finished = false;
  };

  Vec4 InputValue(int32_t n) const {
    const float v[kInputs] = {1.5f, -2.0f, 0.25f};
    return {v[n], v[n] + 1, v[n] * 2, -v[n]};
  }

  // Follows the path `path` picks (one byte per two-way branch); after
  // `steps` blocks, branches take their second successor (loop exits).
  Run Execute(Mode mode, const std::vector<uint8_t>& path, int32_t steps = 400) {
    Run run;
    regs_.clear();
    values_.clear();
    locations_.clear();
    std::size_t at = 0;
    Block* prev = nullptr;
    Block* b = cfg->entry;
    std::vector<CallBlock*> calls;
    for (int32_t n = 0; b && n < 100000; ++n) {
      ExecuteBlock(mode, b, prev, run);
      if (b == cfg->exit) {
        run.finished = true;
        break;
      }
      if (b->IsCall() && static_cast<CallBlock*>(b)->callee) {
        calls.push_back(static_cast<CallBlock*>(b));
        prev = b;
        b = calls.back()->callee;
        continue;
      }
      if (b->IsSubrExit() && !calls.empty()) {
        prev = calls.back();
        b = prev->Successor(0);
        calls.pop_back();
        continue;
      }
      if (b->NumSuccessors() == 0) break;
      uint32_t choice = 0;
      if (b->NumSuccessors() > 1) choice = n >= steps ? 1 : (at < path.size() ? path[at++] : 0) & 1;
      prev = b;
      b = b->Successor(choice);
    }
    return run;
  }

 private:
  IRInst* Emit(Block* b, uint32_t opcode, VRegInfo* result, uint32_t mask, std::initializer_list<VRegInfo*> regs) {
    build.SetInsertPoint(b);
    std::vector<RegRead> reads;
    for (VRegInfo* r : regs) {
      const uint32_t swizzle = Swizzle();  // taken either way: narrowing keeps the program's shape
      reads.push_back(RegRead{r, Narrow(r) ? 0u : swizzle});
    }
    IRInst* inst = nullptr;
    switch (reads.size()) {
      case 1: inst = build.Create(opcode, result, mask, {reads[0]}); break;
      default: inst = build.Create(opcode, result, mask, {reads[0], reads[1]}); break;
    }
    return inst;
  }
  uint32_t Swizzle() {
    const uint8_t s = bytes_->Next();
    return (s & 1) ? kIdentitySwizzle : PackChannels(s >> 1 & 3, s >> 3 & 3, s >> 5 & 3, s >> 6 & 3);
  }
  void Output(Block* b, VRegInfo* reg) {
    IRInst* out = Emit(b, IrOp::IrMovFloat, VregFindOrCreate(c, 0, 200 + outputs_++, 0), kWriteAll, {reg});
    out->ops[1].swizzle = Narrow(reg) ? 0u : kIdentitySwizzle;
    out->flags[0] |= kInstTracked;
    cfg->TrackInstruction(out);
  }
  bool Narrow(const VRegInfo* reg) const {
    return reg->kind == 0 && reg->number >= kTemps - narrowTemps && reg->number < kTemps;
  }
  uint32_t Mask() {
    const uint8_t m = bytes_->Next() % 6;
    const uint32_t masks[] = {kWriteAll, kWriteAll, kWriteX, kWriteW, 0x01000001u, 0x00000101u};
    return masks[m];
  }

  Block* Region(Block* cur, int depth) {
    const int items = straight ? 8 + bytes_->Next() % 32 : 1 + bytes_->Next() % 4;
    for (int i = 0; i < items && cfg->NumBlocks() < 120; ++i) {
      const uint8_t kind = bytes_->Next() % 6;
      if (kind == 0 && !callable_.empty() && bytes_->Next() % 3 == 0) {
        // A call of one of the bodies made so far.
        auto* call = Linked<CallBlock>(static_cast<IRInst*>(nullptr));
        AddEdge(cur, call);
        callable_[bytes_->Next() % callable_.size()]->AddCallSite(call);
        cur = Plain();
        AddEdge(call, cur);
      } else if (kind <= 2 || depth >= 4 || straight) {
        VRegInfo* to = Temp(bytes_->Next() % kTemps);
        if (kind == 0)
          Emit(cur, IrOp::IrMovFloat, to, Mask(), {Temp(bytes_->Next() % kTemps)});
        else
          Emit(cur, kind == 1 ? IrOp::IrAddFloat : IrOp::IrMulFloat, to, Mask(),
               {Temp(bytes_->Next() % kTemps), Temp(bytes_->Next() % kTemps)});
        if (bytes_->Next() % 4 == 0) Output(cur, Temp(bytes_->Next() % kTemps));
      } else if (kind <= 4) {
        // if (then, optional else), joined in a footer.
        Block* t = Plain();
        AddEdge(cur, t);
        Block* tEnd = Region(t, depth + 1);
        Block* footer = Plain();
        if (kind == 4) {
          Block* e = Plain();
          AddEdge(cur, e);
          Block* eEnd = Region(e, depth + 1);
          AddEdge(tEnd, footer);
          AddEdge(eEnd, footer);
        } else {
          AddEdge(tEnd, footer);
          AddEdge(cur, footer);
        }
        cur = footer;
      } else {
        // A loop: header (body, exit), the body's end goes back.
        Block* pre = Plain();
        AddEdge(cur, pre);
        Block* head = Plain();
        AddEdge(pre, head);
        Block* body = Plain();
        AddEdge(head, body);
        Block* bodyEnd = Region(body, depth + 1);
        AddEdge(bodyEnd, head);
        Block* after = Plain();
        AddEdge(head, after);
        cur = after;
      }
    }
    return cur;
  }

  // ---- Interpretation

  using Key = std::pair<uint32_t, int32_t>;  // location kind and number

  Vec4 ReadReg(const VRegInfo* reg) const {
    auto it = regs_.find(reg);
    if (it != regs_.end()) return it->second;
    return reg->number >= 100 && reg->number < 100 + kInputs ? InputValue(reg->number - 100) : Vec4{};
  }
  static Key LocationOf(const IRInst* inst) { return {inst->ops[0].kind, inst->ops[0].number}; }
  Vec4 ReadLocation(const IRInst* def) const {
    auto it = locations_.find(LocationOf(def));
    return it == locations_.end() ? Vec4{} : it->second;
  }

  Vec4 Source(Mode mode, const IRInst* inst, uint32_t i) const {
    const IRInst* def = inst->GetSourceInst(i);
    const VRegInfo* reg = inst->GetOperandReg(i);
    if (mode == Mode::Registers || !def) return reg ? ReadReg(reg) : Vec4{};
    if (mode == Mode::Links) {
      auto it = values_.find(def);
      return it == values_.end() ? Vec4{} : it->second;
    }
    return ReadLocation(def);
  }
  static Vec4 Swizzled(const Vec4& v, uint32_t swizzle) {
    Vec4 out{};
    for (uint32_t ch = 0; ch < 4; ++ch) {
      const uint32_t s = ChannelByte(swizzle, ch);
      out[ch] = s < 4 ? v[s] : 0.0f;
    }
    return out;
  }

  // Absolute value first, then negation.
  static Vec4 Modified(const IRInst* inst, uint32_t i, Vec4 v) {
    for (float& x : v) {
      if (inst->GetOperandAbs(i)) x = x < 0 ? -x : x;
      if (inst->GetOperandNeg(i)) x = -x;
    }
    return v;
  }

  void ExecuteBlock(Mode mode, Block* b, Block* prev, Run& run) {
    // Phis read along the edge taken (a subroutine entry's: the call
    // site's), all at once.
    if (mode == Mode::Links && prev) {
      std::vector<std::pair<IRInst*, Vec4>> merged;
      const int32_t k = b->IsSubrEntry() && prev->IsCall()
                            ? static_cast<SubrEntryBlock*>(b)->CallSiteIndex(static_cast<CallBlock*>(prev))
                            : b->PredecessorIndex(prev);
      for (IRInst* inst = b->FirstInst(); inst; inst = b->NextInst(inst))
        if (inst->TestFlag(0) && inst->Opcode() == IrOp::IrPhi)
          merged.emplace_back(inst, k >= 0 ? Source(mode, inst, static_cast<uint32_t>(k) + 1) : Vec4{});
      for (auto& [phi, v] : merged) values_[phi] = v;
    }
    for (IRInst* inst = b->FirstInst(); inst; inst = b->NextInst(inst)) {
      if (!inst->TestFlag(0) || inst->Opcode() == IrOp::IrPhi) continue;
      const uint32_t op = inst->Opcode();
      Vec4 a = Modified(inst, 1, Swizzled(Source(mode, inst, 1), inst->GetOperandSwizzle(1)));
      Vec4 r = a;
      if (op == IrOp::IrLoad) r = InputValue(static_cast<int32_t>(inst->OpWord(9)) % kInputs);
      if (op == IrOp::IrAddFloat || op == IrOp::IrMulFloat) {
        const Vec4 s2 = Modified(inst, 2, Swizzled(Source(mode, inst, 2), inst->GetOperandSwizzle(2)));
        for (uint32_t ch = 0; ch < 4; ++ch) r[ch] = op == IrOp::IrAddFloat ? a[ch] + s2[ch] : a[ch] * s2[ch];
      }
      // Unwritten channels keep the previous value: the register's, the
      // linked previous value's, or (by location) the previous value's
      // location, which allocation gives the same register.
      Vec4 previous{};
      const IRInst* before = inst->GetPredicateSource();
      if (mode == Mode::Registers) previous = ReadReg(inst->GetOperandReg(0));
      else if (before) previous = mode == Mode::Links ? values_[before] : ReadLocation(before);
      const uint32_t mask = inst->GetWriteMask();
      for (uint32_t ch = 0; ch < 4; ++ch)
        if (ChannelByte(mask, ch) != kMaskWrite) r[ch] = previous[ch];
      if (mode == Mode::Registers) regs_[inst->GetOperandReg(0)] = r;
      else if (mode == Mode::Links) values_[inst] = r;
      else locations_[LocationOf(inst)] = r;
      if (inst->flags[0] & kInstTracked) run.outputs.push_back(r);
    }
  }

  RegisterBytes* bytes_ = nullptr;
  std::vector<SubrEntryBlock*> callable_;
  int32_t outputs_ = 0;
  std::unordered_map<const VRegInfo*, Vec4> regs_;
  std::unordered_map<const IRInst*, Vec4> values_;
  std::map<Key, Vec4> locations_;
};

inline bool SameOutputs(const std::vector<Vec4>& a, const std::vector<Vec4>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(Vec4)) == 0);
}

}  // namespace orv::sc::testing
