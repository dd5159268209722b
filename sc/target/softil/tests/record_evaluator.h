// A small evaluator of SoftIL record arrays for the tests: one vertex, the
// opcodes the test programs use, structured flow by matching records.
// Inputs are VERTEX registers, outputs VOUTPUT registers.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "sc/target/softil/softil_assembler.h"

namespace orv::sc::testing {

struct Vec4 {
  float v[4] = {};
};

class RecordEvaluator {
 public:
  // Answers false on an opcode it does not know or a run past its budget.
  bool Run(const std::vector<SoftIlRecord>& code, const std::map<uint32_t, Vec4>& inputs) {
    regs.clear();
    for (const auto& [n, value] : inputs) regs[{kTypeVertex, n}] = value;
    int32_t budget = 100000;
    std::vector<size_t> loops;  // positions of the open loop records
    for (size_t pc = 0; pc < code.size(); ++pc) {
      if (--budget < 0) return false;
      const SoftIlRecord& r = code[pc];
      const uint32_t op = rec::kOpcode.Get(r);
      switch (op) {
        case 121: {  // literal
          Vec4 value;
          for (int c = 0; c < 4; ++c) value.v[c] = std::bit_cast<float>(r.words[7 + c]);
          regs[{kTypeLiteral, rec::kDstRegister.Get(r)}] = value;
          break;
        }
        case 113:  // whileloop
        case 62:   // loop (unbounded here; the programs leave through break)
          loops.push_back(pc);
          break;
        case 42:  // endloop
          if (loops.empty()) return false;
          pc = loops.back();
          break;
        case 6:  // break
          if (!Leave(code, &pc, &loops)) return false;
          break;
        case 7:  // breakc
          if (Condition(r) && !Leave(code, &pc, &loops)) return false;
          break;
        case 52:  // ifc
          if (!Condition(r)) pc = Skip(code, pc, true);
          break;
        case 39:  // else: the then part ran, skip to the endif
          pc = Skip(code, pc, false);
          break;
        case 41:  // endif
          break;
        default:
          if (!Alu(r, op)) return false;
      }
    }
    return true;
  }

  Vec4 Output(uint32_t n) const { return Read({kTypeVOutput, n}); }

 private:
  static constexpr uint32_t kTypeVertex = 5, kTypeLiteral = 32, kTypeVOutput = 11;
  using Key = std::pair<uint32_t, uint32_t>;
  std::map<Key, Vec4> regs;

  Vec4 Read(Key k) const {
    auto it = regs.find(k);
    return it == regs.end() ? Vec4{} : it->second;
  }

  float Source(const SoftIlRecord& r, uint32_t s, uint32_t c) const {
    const uint32_t type = rec::kSrcType.InSource(s).Get(r);
    const uint32_t sel = rec::SrcSelector(c).InSource(s).Get(r);
    float x = 0.0f;
    if (sel == rec::kSelectorOne) x = 1.0f;
    else if (sel < 4) x = Read({type, rec::kSrcRegister.InSource(s).Get(r)}).v[sel];
    if (rec::kSrcAbs.InSource(s).Get(r)) x = std::fabs(x);
    if (rec::SrcNegate(c).InSource(s).Get(r)) x = -x;
    return x;
  }

  static bool Relation(uint32_t control, float a, float b) {
    switch (control) {
      case 0: return a != b;
      case 1: return a == b;
      case 2: return a >= b;
      case 3: return a > b;
      default: return false;
    }
  }

  bool Condition(const SoftIlRecord& r) const {
    return Relation(rec::kControl.Get(r), Source(r, 0, 0), Source(r, 1, 0));
  }

  // From an ifc (to its else or endif) or an else (to its endif).
  static size_t Skip(const std::vector<SoftIlRecord>& code, size_t pc, bool stopAtElse) {
    int depth = 0;
    for (size_t i = pc + 1; i < code.size(); ++i) {
      const uint32_t op = rec::kOpcode.Get(code[i]);
      if (op == 52 || op == 53) ++depth;
      else if (op == 41 && depth-- == 0) return i;
      else if (op == 39 && depth == 0 && stopAtElse) return i;
    }
    return code.size();
  }

  static bool Leave(const std::vector<SoftIlRecord>& code, size_t* pc, std::vector<size_t>* loops) {
    if (loops->empty()) return false;
    int depth = 0;
    for (size_t i = *pc + 1; i < code.size(); ++i) {
      const uint32_t op = rec::kOpcode.Get(code[i]);
      if (op == 62 || op == 113) ++depth;
      else if (op == 42 && depth-- == 0) {
        *pc = i;
        loops->pop_back();
        return true;
      }
    }
    return false;
  }

  bool Alu(const SoftIlRecord& r, uint32_t op) {
    Key dst{rec::kDstType.Get(r), rec::kDstRegister.Get(r)};
    Vec4 out = Read(dst);
    float dot = 0.0f;
    if (op == 35)
      for (uint32_t c = 0; c < 4; ++c) dot += Source(r, 0, c) * Source(r, 1, c);
    for (uint32_t c = 0; c < 4; ++c) {
      if (rec::WriteMaskOf(c).Get(r) != 1) continue;
      const float a = Source(r, 0, c), b = Source(r, 1, c), d = Source(r, 2, c);
      const int32_t ia = std::bit_cast<int32_t>(a), ib = std::bit_cast<int32_t>(b);
      float x;
      switch (op) {
        case 71: x = a; break;                   // mov
        case 3: x = a + b; break;                // add
        case 73: x = a * b; break;               // mul
        case 64: x = a * b + d; break;           // mad
        case 65: x = std::fmax(a, b); break;     // max
        case 68: x = std::fmin(a, b); break;     // min
        case 35: x = dot; break;                 // dp4
        case 86: x = Relation(rec::kControl.Get(r), a, b) ? 1.0f : 0.0f; break;  // set
        case 145: x = std::bit_cast<float>(ia + (rec::SrcNegate(c).InSource(1).Get(r) ? -std::bit_cast<int32_t>(-b) : ib)); break;
        case 152: x = std::bit_cast<float>(ia >= ib ? -1 : 0); break;  // ige
        case 153: x = std::bit_cast<float>(ia < ib ? -1 : 0); break;   // ilt
        default: return false;
      }
      out.v[c] = x;
    }
    regs[dst] = out;
    return true;
  }
};

}  // namespace orv::sc::testing
