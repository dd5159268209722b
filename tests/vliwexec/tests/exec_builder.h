// Hand-assembled programs for the executor's tests: CF words, ALU clauses and
// fetch clauses placed after the CF program with their addresses filled in,
// from field values through the disassembler's test encoders (never the
// compiler's encoder). Opcodes are named as the disassembler names them.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "analysis/vliw/names.h"
#include "analysis/vliw/opcode_maps.h"
#include "analysis/vliw/tests/vliw_encode.h"
#include "tests/vliwexec/vliw_executor.h"

namespace orv::vliwexec::test {

using orv::vliw::DisasmTarget;
using namespace orv::vliw::test;

inline std::uint32_t F(float f) {
  std::uint32_t w;
  std::memcpy(&w, &f, 4);
  return w;
}
inline std::uint32_t I(std::int32_t i) { return static_cast<std::uint32_t>(i); }

// Normalised opcode numbers by name.
inline std::uint32_t Op2Of(const char* name) {
  for (unsigned i = 0; i < orv::vliw::kOp2NameRows; ++i)
    if (std::string(orv::vliw::Op2Name(i)) == name) return i;
  ADD_FAILURE() << "no OP2 named " << name;
  return 0;
}
inline std::uint32_t Op3Of(const char* name) {
  for (unsigned i = 0; i < orv::vliw::kOp3NameRows; ++i)
    if (std::string(orv::vliw::Op3Name(i)) == name) return i;
  ADD_FAILURE() << "no OP3 named " << name;
  return 0;
}
inline std::uint32_t TexOf(const char* name) {
  for (unsigned i = 0; i < orv::vliw::kTexNameRows; ++i)
    if (std::string(orv::vliw::TexOpName(i)) == name) return i;
  ADD_FAILURE() << "no texture opcode named " << name;
  return 0;
}

// The raw number a Vexan-group word carries for a normalised opcode.
template <class Map>
std::uint32_t RawOf(const Map& map, std::uint32_t normalised) {
  for (std::uint32_t raw = 0; raw < map.size(); ++raw)
    if (map[raw] == normalised) return raw;
  ADD_FAILURE() << "no raw number for normalised opcode " << normalised;
  return 0;
}

// Source operands.
inline Src R(std::uint32_t gpr, std::uint32_t chan) { return {gpr, chan}; }
inline Src Cst(std::uint32_t n, std::uint32_t chan) { return {256 + n, chan}; }
inline Src KC(std::uint32_t cache, std::uint32_t entry, std::uint32_t chan) { return {128 + 32 * cache + entry, chan}; }
inline Src Lit(std::uint32_t chan) { return {253, chan}; }
inline Src Pv(std::uint32_t chan) { return {254, chan}; }
inline Src Ps() { return {255, 0}; }
inline Src Zero() { return {248, 0}; }
inline Src One() { return {249, 0}; }
inline Src Neg(Src s) { s.neg = true; return s; }
inline Src Abs(Src s) { s.abs = true; return s; }
inline Src Rel(Src s) { s.rel = true; return s; }

// One ALU slot: opcode by name, destination, sources and the other fields.
struct Slot {
  bool op3 = false;
  std::uint32_t op = 0;
  AluFields f;
};
inline Slot A(const char* name, std::uint32_t dstGpr, std::uint32_t dstChan, Src s0 = {}, Src s1 = {}) {
  Slot s;
  s.op = Op2Of(name);
  s.f.dstGpr = dstGpr;
  s.f.dstChan = dstChan;
  s.f.s0 = s0;
  s.f.s1 = s1;
  return s;
}
inline Slot A3(const char* name, std::uint32_t dstGpr, std::uint32_t dstChan, Src s0, Src s1, Src s2) {
  Slot s;
  s.op3 = true;
  s.op = Op3Of(name);
  s.f.dstGpr = dstGpr;
  s.f.dstChan = dstChan;
  s.f.s0 = s0;
  s.f.s1 = s1;
  s.f.s2 = s2;
  return s;
}
// A predicate-setting slot that writes no register.
inline Slot P(const char* name, std::uint32_t chan, Src s0, Src s1, bool execMask, bool pred) {
  Slot s = A(name, 0, chan, s0, s1);
  s.f.wm = false;
  s.f.uem = execMask;
  s.f.up = pred;
  return s;
}

struct Group {
  std::vector<Slot> slots;
  std::vector<std::uint32_t> literals = {};  // 0, 2 or 4 words
};

// A program: CF words first, then each clause at the next free (aligned) unit.
class Builder {
 public:
  explicit Builder(DisasmTarget t = DisasmTarget::TovanA) : t_(t) {}

  int Alu(std::uint32_t inst, std::vector<Group> groups, AluCfFields cf = {}) {
    std::vector<std::uint32_t> words;
    for (Group& g : groups) {
      for (std::size_t i = 0; i < g.slots.size(); ++i) {
        Slot s = g.slots[i];
        s.f.last = i + 1 == g.slots.size();
        const auto w = s.op3  ? Op3(vexan() ? RawOf(orv::vliw::kVexanOp3Map, s.op) : s.op, s.f)
                       : Op2(vexan() ? RawOf(orv::vliw::kVexanOp2Map, s.op) : s.op, s.f,
                             orv::vliw::IsTovanTarget(t_));
        words.insert(words.end(), w.begin(), w.end());
      }
      words.insert(words.end(), g.literals.begin(), g.literals.end());
    }
    cf.count = static_cast<std::uint32_t>(words.size() / 2) - 1;
    return Add(AluCf(inst, cf), std::move(words), 1);
  }
  // A texture (kCfTex) or vertex (kCfVtx) clause of 16-byte words.
  int Fetch(std::uint32_t inst, std::vector<std::vector<std::uint32_t>> slots, CfFields cf = {}) {
    std::vector<std::uint32_t> words;
    for (auto& s : slots) words.insert(words.end(), s.begin(), s.end());
    cf.count = static_cast<std::uint32_t>(slots.size()) - 1;
    return Add(CfWords(inst, cf), std::move(words), 2);
  }
  int Cf(std::uint32_t inst, CfFields f = {}) { return Add(CfWords(inst, f), {}, 0); }
  // An export of the pixel (0), position (1) or parameter (2) kind.
  int Export(std::uint32_t type, std::uint32_t base, std::uint32_t gpr, bool done = false, bool eop = false) {
    ExpFields e;
    e.type = type;
    e.arrayBase = base;
    e.rwGpr = gpr;
    e.exportForm = true;
    e.eop = eop;
    return ExportOp(done ? orv::vliw::kExpExportDone : orv::vliw::kExpExport, e);
  }
  // An export or memory word by its normalised opcode.
  int ExportOp(std::uint32_t op, ExpFields e) {
    return Add(Exp(vexan() ? RawOf(orv::vliw::kVexanExpMap, op) : op, e, vexan()), {}, 0);
  }
  int Mem(std::uint32_t raw, ExpFields e) { return Add(Exp(raw, e, false), {}, 0); }
  int End() {
    CfFields f;
    f.eop = true;
    return Cf(vexan() ? orv::vliw::kCfEnd : orv::vliw::kCfNop, f);
  }
  int Next() const { return static_cast<int>(cf_.size()); }
  void SetAddr(int index, std::uint32_t addr) { cf_[index].words[0] = addr; }

  Program Build() const {
    Program p;
    for (const auto& c : cf_) Append(p, c.words);
    std::vector<std::uint32_t> units(cf_.size(), 0);
    for (std::size_t i = 0; i < cf_.size(); ++i) {
      if (cf_[i].align == 0) continue;
      if (cf_[i].align == 2 && p.Unit() % 2) p.PadTo(p.Unit() + 1);
      units[i] = p.Unit();
      Append(p, cf_[i].clause);
    }
    for (std::size_t i = 0; i < cf_.size(); ++i)
      if (cf_[i].align != 0) p.words[2 * i] |= units[i];
    return p;
  }
  DisasmTarget target() const { return t_; }

 private:
  bool vexan() const { return orv::vliw::IsVexanGroup(t_); }
  // A normal CF word by its normalised opcode, in the target's encoding.
  std::vector<std::uint32_t> CfWords(std::uint32_t inst, CfFields f) const {
    return vexan() ? VexanCf(RawOf(orv::vliw::kVexanCfMap, inst), f) : TovanCf(inst, f);
  }
  struct Entry {
    std::vector<std::uint32_t> words;
    std::vector<std::uint32_t> clause;
    int align;  // 0 no clause, 1 ALU (8-byte units), 2 fetch (16-byte slots)
  };
  int Add(std::vector<std::uint32_t> w, std::vector<std::uint32_t> clause, int align) {
    cf_.push_back({std::move(w), std::move(clause), align});
    return static_cast<int>(cf_.size()) - 1;
  }
  DisasmTarget t_;
  std::vector<Entry> cf_;
};

// n lanes; lane i gets the registers `perLane(i)` gives.
template <class PerLane>
ExecEnvironment Lanes(std::uint32_t n, PerLane perLane) {
  ExecEnvironment env;
  env.laneInputs.resize(n);
  for (std::uint32_t i = 0; i < n; ++i) env.laneInputs[i] = perLane(i);
  return env;
}

// Runs a built program; expects it to disassemble without a fault first.
inline ExecResult RunBuilt(const Builder& b, const ExecEnvironment& env,
                           orv::vliw::StageKind stage = orv::vliw::kStagePixel, bool expectCleanText = true) {
  const Program p = b.Build();
  if (expectCleanText) {
    int r = 0;
    const std::string text = Disassemble(p, b.target(), stage, &r);
    EXPECT_EQ(r, 0) << text;
  }
  ExecProgram prog;
  prog.target = b.target();
  prog.code = p.bytes();
  prog.size = p.size();
  prog.stage = stage;
  return RunProgram(prog, env);
}

inline bool SameWord(std::uint32_t expected, std::uint32_t actual) {
  const bool en = (expected & 0x7f800000u) == 0x7f800000u && (expected & 0x7fffffu) != 0;
  const bool an = (actual & 0x7f800000u) == 0x7f800000u && (actual & 0x7fffffu) != 0;
  return en ? an : expected == actual;
}
inline constexpr std::uint32_t kNaN = 0x7fc00000u;

}  // namespace orv::vliwexec::test
