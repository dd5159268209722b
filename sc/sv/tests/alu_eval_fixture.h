// Builds real instructions through the compiler's opcode table and evaluates
// them with constant sources: immediates, or registers whose constant record
// the fixture keeps.
#pragma once

#include <cstring>
#include <initializer_list>
#include <map>
#include <optional>

#include "sc/sv/alu_evaluator.h"
#include "sc/sv/tests/sv_fixture.h"

namespace orv::sc::testing {

inline uint32_t Bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}
inline uint64_t Bits(double d) {
  uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}
inline float AsFloat(uint32_t b) {
  float f;
  std::memcpy(&f, &b, sizeof f);
  return f;
}
inline double AsDouble(uint64_t b) {
  double d;
  std::memcpy(&d, &b, sizeof d);
  return d;
}

// One source: its bits and byte size (8 for a 64-bit source).
struct Src {
  uint64_t bits;
  uint16_t size = 4;
};
inline Src W(uint64_t bits) { return {bits, 8}; }

struct EvalFixture : SvFixture, SCOperandValueSource {
  std::map<const SCOperand*, SCConstValue> values;
  SCAluEvaluator ev{C(), this};

  const SCConstValue* GetOperandValue(const SCOperand* operand) const override {
    auto it = values.find(operand);
    return it == values.end() ? nullptr : &it->second;
  }

  SCInst* Make(SCOpcode op, std::initializer_list<Src> srcs) {
    SCInst* inst = New(op);
    uint32_t i = 0;
    for (const Src& s : srcs) {
      if (s.size == 8) inst->SetSrcImmed64(i, static_cast<uint32_t>(s.bits), static_cast<uint32_t>(s.bits >> 32), C());
      else inst->SetSrcImmed(i, static_cast<uint32_t>(s.bits), C());
      inst->SetSrcSize(i, s.size);
      ++i;
    }
    return inst;
  }
  // Replaces the bits of immediate source i.
  static void SetImm(SCInst* inst, uint32_t i, uint64_t bits) {
    SCOperand* r = inst->GetSrcOperand(i);
    r->valueLow = static_cast<uint32_t>(bits);
    r->valueHigh = static_cast<uint32_t>(bits >> 32);
  }
  std::optional<SCAluEvalResult> Eval(const SCInst* inst) {
    if (!ev.Evaluate(inst)) return std::nullopt;
    return ev.Result();
  }
  // Low word of a vector or scalar operation; nullopt when declined.
  std::optional<uint32_t> Low(SCOpcode op, std::initializer_list<Src> srcs) {
    auto r = Eval(Make(op, srcs));
    if (!r) return std::nullopt;
    return r->low;
  }
  std::optional<uint64_t> Wide(SCOpcode op, std::initializer_list<Src> srcs) {
    auto r = Eval(Make(op, srcs));
    if (!r) return std::nullopt;
    return r->Value64();
  }
};

}  // namespace orv::sc::testing
