// Test-only reference evaluator of the IL the translator emits for
// straight-line code: register moves with swizzles and modifiers, integer
// and float arithmetic, double conversions, arithmetic, frac, min and max,
// comparisons (0 or all ones), cmov_logical, the math and geometric
// instructions (lrp, cmp with its control fields, crs, dp, dist, reflect,
// faceforward, ...), the packing instructions (f2u4, unpack0-3, the half
// conversions), saturated sources and destinations and if_logicalnz/ifc/else/endif. Registers start at 0; literals come from
// dcl_literal declarations. It checks translated expressions against values
// computed in C++, independently of how the translator chose its opcodes.
// Run also takes switches whose cases each end in break.
// RunWithFlow also runs loops (whileloop, break_logicalz, break, continue,
// endloop), switches (a break leaves the innermost loop or switch, a
// continue goes to the innermost loop; cases fall through), subroutines (call, func, ret_dyn, endfunc), calls through
// subroutine uniforms (fcall, jumping to the function `subroutineChoices`
// names for the uniform and element) and discard_logicalz by jumping, with a
// bound on the instructions executed. Both note the first temporary read
// before anything wrote it (`unwrittenRead`).
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "analysis/il/il_opcode_lookup.h"
#include "analysis/il/il_tokens.h"
#include "glsl/tree/fold_operators.h"

namespace orv::SCL::testing {

class IlEvaluator {
 public:
  using Value = std::array<uint32_t, 4>;
  using Key = std::pair<uint32_t, uint32_t>;  // register type, number

  // Runs declarations (dcl_literal) and instructions; false with `error`
  // set for an opcode or operand form it does not know.
  bool Run(const std::vector<uint32_t>& literals, const std::vector<uint32_t>& code) {
    if (!Execute(literals)) return false;
    return Execute(code);
  }

  Value& Reg(uint32_t type, uint32_t number) {
    written_.insert({type, number});
    return registers_[{type, number}];
  }

  // Runs main's code (from the first word up to endmain, its subroutines
  // after it) with jumps; false with `error` set for an unknown opcode, an
  // unmatched construct or more than maxSteps instructions. `lastMainWrite`
  // names the register main wrote last; `discarded` tells a discard.
  bool RunWithFlow(const std::vector<uint32_t>& literals, const std::vector<uint32_t>& code,
                   size_t maxSteps = 1000000) {
    if (!Execute(literals)) return false;
    struct Inst {
      uint32_t opcode;
      uint32_t token = 0;
      const uint32_t* operands;
      const uint32_t* end;
      size_t match = 0;  // if: else or endif; else: endif; loops, switch: the other end
      size_t loop = 0;   // continue: the loop's whileloop; break, break_logicalz: the loop or switch left
    };
    std::map<size_t, std::vector<std::pair<size_t, uint32_t>>> labels;  // switch: (case or default, label)
    std::vector<Inst> program;
    std::map<uint32_t, size_t> functions;
    std::vector<size_t> open;  // if, else and whileloop positions
    const uint32_t* pos = code.data();
    const uint32_t* end = pos + code.size();
    auto op = [](const char* name) { return il::IlOpcodeByName(name); };
    auto innermost = [&](size_t& at, bool switchToo) {
      for (auto it = open.rbegin(); it != open.rend(); ++it)
        if (program[*it].opcode == op("whileloop") || (switchToo && program[*it].opcode == op("switch"))) {
          at = *it;
          return true;
        }
      return false;
    };
    auto innermostSwitch = [&]() -> std::vector<std::pair<size_t, uint32_t>>* {
      for (auto it = open.rbegin(); it != open.rend(); ++it)
        if (program[*it].opcode == op("switch")) return &labels[*it];
      return nullptr;
    };
    while (pos < end) {
      Inst inst;
      const uint32_t token = *pos++;
      inst.opcode = il::IlOpcodeOf(token);
      inst.token = token;
      if ((token >> 31) & 1u) ++pos;
      inst.operands = pos;
      const size_t here = program.size();
      const uint32_t o = inst.opcode;
      if (o == op("call") || o == op("func") || o == op("case")) {
        if (pos >= end) return Fail("short instruction");
        if (o == op("func")) functions[*pos] = here;
        ++pos;
      } else if (o == op("fcall")) {
        // The element's source, then a word of its own.
        il::IlSrcOperand src;
        pos = src.Decode(pos, end);
        if (pos == nullptr || pos >= end) return Fail("short fcall");
        ++pos;
      } else if (o == op("if_logicalnz") || o == op("break_logicalz") || o == op("discard_logicalz") ||
                 o == op("switch")) {
        il::IlSrcOperand src;
        pos = src.Decode(pos, end);
        if (pos == nullptr) return Fail("bad source");
      } else if (o == op("else") || o == op("endif") || o == op("whileloop") || o == op("endloop") ||
                 o == op("break") || o == op("continue") || o == op("ret_dyn") || o == op("endfunc") ||
                 o == op("endmain") || o == op("end") || o == op("default") || o == op("endswitch")) {
      } else {
        const Op* alu = FindOp(o);
        if (alu == nullptr) return Fail("opcode " + std::to_string(o));
        il::IlDstOperand dst;
        pos = dst.Decode(pos, end);
        for (int k = 0; k < alu->sources && pos != nullptr; ++k) {
          il::IlSrcOperand src;
          pos = src.Decode(pos, end);
        }
        if (pos == nullptr) return Fail("bad operands");
      }
      inst.end = pos;
      program.push_back(inst);
      Inst& added = program.back();
      if (o == op("if_logicalnz") || o == op("whileloop") || o == op("switch")) open.push_back(here);
      if (o == op("case") || o == op("default")) {
        auto* list = innermostSwitch();
        if (list == nullptr) return Fail("label outside switch");
        list->push_back({here, o == op("case") ? inst.operands[0] : 0});
      }
      if (o == op("endswitch")) {
        if (open.empty() || program[open.back()].opcode != op("switch")) return Fail("endswitch outside switch");
        program[open.back()].match = here;
        open.pop_back();
      }
      if (o == op("else")) {
        if (open.empty() || program[open.back()].opcode != op("if_logicalnz")) return Fail("else outside if");
        program[open.back()].match = here;
        open.back() = here;
      }
      if (o == op("endif")) {
        if (open.empty() || (program[open.back()].opcode != op("if_logicalnz") && program[open.back()].opcode != op("else")))
          return Fail("endif outside if");
        program[open.back()].match = here;
        open.pop_back();
      }
      if (o == op("endloop")) {
        if (open.empty() || program[open.back()].opcode != op("whileloop")) return Fail("endloop outside loop");
        program[open.back()].match = here;
        added.match = open.back();
        open.pop_back();
      }
      if ((o == op("break") || o == op("continue") || o == op("break_logicalz")) &&
          !innermost(added.loop, o != op("continue")))
        return Fail("break or continue outside a loop");
    }
    if (!open.empty()) return Fail("unclosed construct");

    std::vector<size_t> returns;
    size_t pc = 0;
    for (size_t steps = 0; pc < program.size(); ++steps) {
      if (steps >= maxSteps) return Fail("too many steps");
      const Inst& inst = program[pc];
      const uint32_t o = inst.opcode;
      auto condition = [&] {
        il::IlSrcOperand src;
        src.Decode(inst.operands, inst.end);
        return ReadSource(src, Kind::kInt)[0] != 0;
      };
      if (o == op("if_logicalnz")) {
        pc = condition() ? pc + 1 : inst.match + 1;
      } else if (o == op("else")) {
        pc = inst.match + 1;
      } else if (o == op("endloop")) {
        pc = inst.match + 1;
      } else if (o == op("switch")) {
        const uint32_t selector = [&] {
          il::IlSrcOperand src;
          src.Decode(inst.operands, inst.end);
          return ReadSource(src, Kind::kInt)[0];
        }();
        // The matching case, else the default, else past the endswitch.
        size_t target = inst.match;
        for (const auto& [label, value] : labels[pc])
          if (program[label].opcode == op("default")) target = label;
        for (const auto& [label, value] : labels[pc])
          if (program[label].opcode == op("case") && value == selector) {
            target = label;
            break;
          }
        pc = target + 1;
      } else if (o == op("break") || (o == op("break_logicalz") && !condition())) {
        pc = program[inst.loop].match + 1;
      } else if (o == op("continue")) {
        pc = inst.loop + 1;
      } else if (o == op("discard_logicalz")) {
        if (!condition()) {
          discarded = true;
          return true;
        }
        ++pc;
      } else if (o == op("call")) {
        const auto callee = functions.find(inst.operands[0] & 0xFFFFu);
        if (callee == functions.end()) return Fail("call of a missing function");
        returns.push_back(pc + 1);
        pc = callee->second + 1;
      } else if (o == op("fcall")) {
        il::IlSrcOperand src;
        src.Decode(inst.operands, inst.end);
        const Key choice{(inst.token >> 16) & 0x3FFFu, ReadSource(src, Kind::kInt)[0]};
        const auto chosen = subroutineChoices.find(choice);
        if (chosen == subroutineChoices.end())
          return Fail("no function chosen for subroutine uniform " + std::to_string(choice.first) + "[" +
                      std::to_string(choice.second) + "]");
        const auto callee = functions.find(chosen->second);
        if (callee == functions.end()) return Fail("fcall of a missing function");
        returns.push_back(pc + 1);
        pc = callee->second + 1;
      } else if (o == op("ret_dyn") || o == op("endfunc") || o == op("endmain") || o == op("end")) {
        if (returns.empty()) return true;
        pc = returns.back();
        returns.pop_back();
      } else if (o == op("func")) {
        return Fail("ran into a function");
      } else if (FindOp(o) != nullptr) {
        const Op* alu = FindOp(o);
        il::IlDstOperand dst;
        const uint32_t* at = dst.Decode(inst.operands, inst.end);
        std::array<Value, 4> sources{};
        for (int k = 0; k < alu->sources; ++k) {
          il::IlSrcOperand src;
          at = src.Decode(at, inst.end);
          sources[static_cast<size_t>(k)] = ReadSource(src, alu->kind);
        }
        token_ = inst.token;
        KeepDestination(alu->name, dst, sources);
        Write(dst, Compute(alu->name, sources));
        if (returns.empty()) lastMainWrite = {il::IlRegType(dst.token), il::IlRegNumber(dst.token)};
        ++pc;
      } else {
        ++pc;
      }
    }
    return true;
  }

  // The function id each subroutine uniform element calls: the key is the
  // uniform's interface pointer (fcall's id) and the element.
  std::map<Key, uint32_t> subroutineChoices;
  Key lastMainWrite{0, 0};
  bool discarded = false;
  static uint32_t F(float f) { return std::bit_cast<uint32_t>(f); }
  static float AsFloat(uint32_t w) { return std::bit_cast<float>(w); }
  // The double of component pair `pair` (0: x, y; 1: z, w), low word first.
  static double AsDouble(const Value& v, size_t pair) {
    return std::bit_cast<double>(uint64_t{v[2 * pair]} | uint64_t{v[2 * pair + 1]} << 32);
  }
  static void SetDouble(Value& v, size_t pair, double d) {
    const uint64_t bits = std::bit_cast<uint64_t>(d);
    v[2 * pair] = static_cast<uint32_t>(bits);
    v[2 * pair + 1] = static_cast<uint32_t>(bits >> 32);
  }

  std::string error;
  // The first temporary (r, or an indexed temporary x) read before anything
  // wrote it, as "r5" or "x1[3]"; empty when there is none. Registers the
  // test sets through Reg count as written.
  std::string unwrittenRead;
  // Contents of the buffers `load` reads, by resource number.
  std::map<uint32_t, std::vector<Value>> buffers;

 private:
  // kDouble: pairs of words, low word first; a negated pair flips the sign
  // of its double (the high word's bit 31).
  enum class Kind { kFloat, kInt, kUInt, kDouble };
  struct Op {
    const char* name;
    int sources;
    Kind kind;
  };
  // ffb: _lo the lowest set bit from bit 0; _hi the highest set bit and
  // _shi the highest bit unlike the sign, both counted from bit 31; -1 when
  // there is none.
  static uint32_t FirstBit(uint32_t mode, uint32_t v) {
    if (mode == 0) return v == 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(std::countr_zero(v));
    if (mode == 2 && (v >> 31) != 0) v = ~v;
    return v == 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(std::countl_zero(v));
  }
  static const Op* FindOp(uint32_t opcode) {
    static const Op ops[] = {
        {"mov", 1, Kind::kFloat},    {"add", 2, Kind::kFloat},   {"sub", 2, Kind::kFloat},
        {"mul", 2, Kind::kFloat},    {"div", 2, Kind::kFloat},   {"mad", 3, Kind::kFloat},
        {"min", 2, Kind::kFloat},    {"max", 2, Kind::kFloat},   {"eq", 2, Kind::kFloat},
        {"ne", 2, Kind::kFloat},     {"lt", 2, Kind::kFloat},    {"ge", 2, Kind::kFloat},
        {"dp2", 2, Kind::kFloat},    {"dp3", 2, Kind::kFloat},   {"dp4", 2, Kind::kFloat},
        {"ftoi", 1, Kind::kFloat},   {"ftou", 1, Kind::kFloat},  {"itof", 1, Kind::kInt},
        {"utof", 1, Kind::kUInt},    {"iadd", 2, Kind::kInt},    {"imul", 2, Kind::kInt},
        {"imad", 3, Kind::kInt},     {"inegate", 1, Kind::kInt}, {"imax", 2, Kind::kInt},
        {"imin", 2, Kind::kInt},     {"udiv", 2, Kind::kUInt},   {"umod", 2, Kind::kUInt},
        {"umul", 2, Kind::kUInt},    {"ixor", 2, Kind::kInt},    {"iand", 2, Kind::kInt},
        {"ior", 2, Kind::kInt},      {"ishl", 2, Kind::kInt},    {"ishr", 2, Kind::kInt},
        {"ushr", 2, Kind::kUInt},    {"ilt", 2, Kind::kInt},     {"ige", 2, Kind::kInt},
        {"ieq", 2, Kind::kInt},      {"ine", 2, Kind::kInt},     {"ult", 2, Kind::kUInt},
        {"uge", 2, Kind::kUInt},     {"umin", 2, Kind::kUInt},   {"umax", 2, Kind::kUInt},
        {"cmov_logical", 3, Kind::kInt}, {"sgn", 1, Kind::kFloat}, {"sqrt", 1, Kind::kFloat},
        {"mova", 1, Kind::kFloat},
        {"icarry", 2, Kind::kUInt},  {"iborrow", 2, Kind::kUInt}, {"umul_high", 2, Kind::kUInt},
        {"imul_high", 2, Kind::kInt}, {"ibit_extract", 3, Kind::kInt}, {"ubit_extract", 3, Kind::kUInt},
        {"ubit_insert", 4, Kind::kUInt},
        {"dadd", 2, Kind::kDouble},  {"dmul", 2, Kind::kDouble}, {"dmov", 1, Kind::kDouble},
        {"f2d", 1, Kind::kFloat},    {"d2f", 1, Kind::kDouble},  {"dmad", 3, Kind::kDouble},
        {"dfrac", 1, Kind::kDouble}, {"dmin", 2, Kind::kDouble}, {"dmax", 2, Kind::kDouble},
        {"ddiv", 2, Kind::kDouble},  {"dsqrt", 1, Kind::kDouble}, {"dlt", 2, Kind::kDouble},
        {"dmovc", 3, Kind::kDouble},
        {"lrp", 3, Kind::kFloat},    {"cmp", 3, Kind::kFloat},   {"crs", 2, Kind::kFloat},
        {"flr", 1, Kind::kFloat},    {"abs", 1, Kind::kFloat},   {"frc", 1, Kind::kFloat},
        {"pow", 2, Kind::kFloat},    {"rcp", 1, Kind::kFloat},   {"atan", 1, Kind::kFloat},
        {"dist", 2, Kind::kFloat},   {"len", 1, Kind::kFloat},   {"reflect", 2, Kind::kFloat},
        {"faceforward", 3, Kind::kFloat}, {"min3", 3, Kind::kFloat}, {"max3", 3, Kind::kFloat},
        {"med3", 3, Kind::kFloat},   {"imin3", 3, Kind::kInt},   {"imax3", 3, Kind::kInt},
        {"imed3", 3, Kind::kInt},    {"umin3", 3, Kind::kUInt},  {"umax3", 3, Kind::kUInt},
        {"umed3", 3, Kind::kUInt},   {"exn", 1, Kind::kFloat},   {"ln", 1, Kind::kFloat},
        {"log_vec", 1, Kind::kFloat}, {"exp", 1, Kind::kFloat},  {"log", 1, Kind::kFloat},
        {"rsq", 1, Kind::kFloat},    {"ffb", 1, Kind::kUInt},    {"load", 1, Kind::kUInt},
        {"clamp", 3, Kind::kFloat},  {"trc", 1, Kind::kFloat},   {"umad", 3, Kind::kUInt},
        {"f2u4", 1, Kind::kFloat},   {"f2f16", 1, Kind::kFloat}, {"f162f", 1, Kind::kUInt},
        {"unpack0", 1, Kind::kUInt}, {"unpack1", 1, Kind::kUInt}, {"unpack2", 1, Kind::kUInt},
        {"unpack3", 1, Kind::kUInt}, {"icbits", 1, Kind::kUInt}, {"ubit_reverse", 1, Kind::kUInt},
        {"drcp", 1, Kind::kDouble},  {"drsq", 1, Kind::kDouble}, {"cmov", 2, Kind::kFloat},
    };
    for (const Op& op : ops)
      if (il::IlOpcodeByName(op.name) == opcode) return &op;
    return nullptr;
  }

  // A two-dimensional source (per-vertex input: vertex, then register) is
  // register (vertex << 16) + register of its file.
  Key SourceKey(const il::IlSrcOperand& src) {
    const Key outer = Where(src.token, src.immediate, src.addressToken, src.addressModifier, src.relativeWord);
    if ((src.presence & il::IlSrcOperand::kDimension) == 0) return outer;
    const Key inner =
        Where(src.dimension, src.dimImmediate, src.dimAddressToken, src.dimAddressModifier, src.dimRelativeWord);
    return {outer.first, (outer.second << 16) + inner.second};
  }

  Value ReadSource(const il::IlSrcOperand& src, Kind kind) {
    const Key key = SourceKey(src);
    NoteRead(key);
    const Value& r = registers_[key];
    Value out{};
    for (int i = 0; i < 4; ++i) {
      uint32_t sel = static_cast<uint32_t>(i);
      bool neg = false;
      if (il::IlHasModifier(src.token)) {
        sel = (src.modifier >> (4 * i)) & 7u;
        neg = ((src.modifier >> (4 * i + 3)) & 1u) != 0;
      }
      uint32_t v = sel < 4 ? r[sel] : (sel == 4 ? 0u : (kind == Kind::kFloat ? F(1.0f) : 1u));
      if (neg && kind == Kind::kDouble)
        v = i % 2 == 1 ? v ^ 0x80000000u : v;
      else if (neg)
        v = kind == Kind::kFloat ? v ^ 0x80000000u : 0u - v;
      if (il::IlHasModifier(src.token) && ((src.modifier >> 16) & 1u) != 0)
        v = F(1.0f - AsFloat(v));  // invert: 1 - x
      if (il::IlHasModifier(src.token) && ((src.modifier >> 18) & 1u) != 0)
        v = F(AsFloat(v) * 2.0f);  // the times-two source modifier scales as a float
      if (il::IlHasModifier(src.token) && ((src.modifier >> 24) & 1u) != 0)
        v = F(std::fmin(std::fmax(AsFloat(v), 0.0f), 1.0f));  // clamp to [0, 1]; NaN gives 0
      out[static_cast<size_t>(i)] = v;
    }
    return out;
  }

  static uint32_t Bool(bool b) { return b ? 0xFFFFFFFFu : 0u; }
  // Relation codes of cmp and ifc: ne, eq, ge, gt, le, lt.
  static bool Relation(uint32_t r, float a, float b) {
    switch (r) {
      case 0: return a != b;
      case 1: return a == b;
      case 2: return a >= b;
      case 3: return a > b;
      case 4: return a <= b;
      case 5: return a < b;
      default: return false;
    }
  }
  // cmp's comparison values 0.0, 0.5, 1.0, -0.5, -1.0.
  static constexpr float kCmpValues[8] = {0.0f, 0.5f, 1.0f, -0.5f, -1.0f, 0.0f, 0.0f, 0.0f};
  uint32_t token_ = 0;  // the opcode token of the instruction computed

  Value Compute(const std::string& name, const std::array<Value, 4>& s) {
    Value d{};
    auto fa = [&](int k, int i) { return AsFloat(s[static_cast<size_t>(k)][static_cast<size_t>(i)]); };
    auto ia = [&](int k, int i) { return static_cast<int32_t>(s[static_cast<size_t>(k)][static_cast<size_t>(i)]); };
    auto ua = [&](int k, int i) { return s[static_cast<size_t>(k)][static_cast<size_t>(i)]; };
    if (name == "dlt") {
      // One boolean per double, in both words of its pair.
      for (size_t p = 0; p < 2; ++p) d[2 * p] = d[2 * p + 1] = Bool(AsDouble(s[0], p) < AsDouble(s[1], p));
      return d;
    }
    if (name == "dmovc") {
      for (size_t p = 0; p < 2; ++p) {
        const size_t from = s[0][2 * p] != 0 ? 1 : 2;
        d[2 * p] = s[from][2 * p];
        d[2 * p + 1] = s[from][2 * p + 1];
      }
      return d;
    }
    if (name == "dadd" || name == "dmul" || name == "dmad" || name == "dmov" || name == "f2d" || name == "d2f" ||
        name == "dfrac" || name == "dmin" || name == "dmax" || name == "ddiv" || name == "dsqrt" || name == "drcp" ||
        name == "drsq") {
      // A double per component pair (x, y and z, w), low word first; f2d
      // converts the pair's first selected float, d2f writes its float to both.
      for (size_t p = 0; p < 2; ++p) {
        const auto pair = [&](size_t k) { return AsDouble(s[k], p); };
        double v = 0;
        if (name == "f2d") v = AsFloat(s[0][2 * p]);
        else if (name == "dadd") v = pair(0) + pair(1);
        else if (name == "dmul") v = pair(0) * pair(1);
        else if (name == "ddiv") v = pair(0) / pair(1);
        else if (name == "dsqrt") v = std::sqrt(pair(0));
        else if (name == "drcp") v = 1.0 / pair(0);
        else if (name == "drsq") v = 1.0 / std::sqrt(pair(0));
        else if (name == "dmad") v = pair(0) * pair(1) + pair(2);
        else if (name == "dfrac") v = pair(0) - std::floor(pair(0));
        // Picked by the one comparison a < b, as the double emulation does.
        else if (name == "dmin") v = pair(0) < pair(1) ? pair(0) : pair(1);
        else if (name == "dmax") v = pair(0) < pair(1) ? pair(1) : pair(0);
        else v = pair(0);
        if (name == "d2f") {
          d[2 * p] = d[2 * p + 1] = F(static_cast<float>(v));
        } else {
          const uint64_t bits = std::bit_cast<uint64_t>(v);
          d[2 * p] = static_cast<uint32_t>(bits);
          d[2 * p + 1] = static_cast<uint32_t>(bits >> 32);
        }
      }
      return d;
    }
    if (name == "load") {
      // Element s0.x of the buffer the resource field names (zeros past it).
      const auto found = buffers.find((token_ >> 16) & 0xFFu);
      const uint32_t at = s[0][0];
      if (found != buffers.end() && at < found->second.size()) d = found->second[at];
      return d;
    }
    if (name == "crs") {
      d = {F(fa(0, 1) * fa(1, 2) - fa(0, 2) * fa(1, 1)), F(fa(0, 2) * fa(1, 0) - fa(0, 0) * fa(1, 2)),
           F(fa(0, 0) * fa(1, 1) - fa(0, 1) * fa(1, 0)), 0};
      return d;
    }
    if (name == "dist" || name == "len") {
      float sum = 0;
      for (int i = 0; i < 4; ++i) {
        const float e = name == "dist" ? fa(0, i) - fa(1, i) : fa(0, i);
        sum += e * e;
      }
      d.fill(F(std::sqrt(sum)));
      return d;
    }
    if (name == "reflect" || name == "faceforward") {
      // reflect d, I, N; faceforward d, Nref, I, N.
      float dot = 0;
      for (int i = 0; i < 4; ++i) dot += fa(0, i) * fa(1, i);
      for (int i = 0; i < 4; ++i)
        d[static_cast<size_t>(i)] = name == "reflect" ? F(fa(0, i) - 2.0f * dot * fa(1, i))
                                                      : F(dot < 0 ? fa(2, i) : -fa(2, i));
      return d;
    }
    if (name == "f2u4") {
      // Each float to an unsigned byte (toward zero, saturated), x lowest.
      uint32_t packed = 0;
      for (int i = 0; i < 4; ++i) {
        const float f = std::fmin(std::fmax(fa(0, i), 0.0f), 255.0f);
        packed |= static_cast<uint32_t>(f) << (8 * i);
      }
      d.fill(packed);
      return d;
    }
    if (name == "dp2" || name == "dp3" || name == "dp4") {
      const int n = name[2] - '0';
      float sum = 0;
      for (int i = 0; i < n; ++i) sum += fa(0, i) * fa(1, i);
      d.fill(F(sum));
      return d;
    }
    for (int i = 0; i < 4; ++i) {
      uint32_t& o = d[static_cast<size_t>(i)];
      if (name == "mov") o = ua(0, i);
      else if (name == "add") o = F(fa(0, i) + fa(1, i));
      else if (name == "sub") o = F(fa(0, i) - fa(1, i));
      else if (name == "mul") o = F(fa(0, i) * fa(1, i));
      else if (name == "div") o = F(fa(0, i) / fa(1, i));
      else if (name == "mad") o = F(fa(0, i) * fa(1, i) + fa(2, i));
      else if (name == "min") o = F(std::fmin(fa(0, i), fa(1, i)));
      else if (name == "max") o = F(std::fmax(fa(0, i), fa(1, i)));
      else if (name == "eq") o = Bool(fa(0, i) == fa(1, i));
      else if (name == "ne") o = Bool(fa(0, i) != fa(1, i));
      else if (name == "lt") o = Bool(fa(0, i) < fa(1, i));
      else if (name == "ge") o = Bool(fa(0, i) >= fa(1, i));
      else if (name == "sqrt") o = F(std::sqrt(fa(0, i)));
      else if (name == "lrp") o = F(fa(0, i) * fa(1, i) + (1.0f - fa(0, i)) * fa(2, i));
      else if (name == "cmp") o = Relation((token_ >> 16) & 7u, fa(0, i), kCmpValues[(token_ >> 22) & 7u]) ? ua(1, i) : ua(2, i);
      else if (name == "clamp") o = F(std::fmin(std::fmax(fa(0, i), fa(1, i)), fa(2, i)));
      else if (name == "trc") o = F(std::trunc(fa(0, i)));
      else if (name == "umad") o = ua(0, i) * ua(1, i) + ua(2, i);
      else if (name == "icbits") o = static_cast<uint32_t>(std::popcount(ua(0, i)));
      else if (name == "ubit_reverse") {
        o = 0;
        for (int b = 0; b < 32; ++b) o |= ((ua(0, i) >> b) & 1u) << (31 - b);
      }
      else if (name.rfind("unpack", 0) == 0) o = F(static_cast<float>((ua(0, i) >> (8 * (name[6] - '0'))) & 0xFFu));
      // The half forms as the front end folds them.
      else if (name == "f2f16") o = glsl::FloatToHalfBits(fa(0, i));
      else if (name == "f162f") o = F(glsl::HalfBitsToFloat(ua(0, i) & 0xFFFFu));
      else if (name == "flr") o = F(std::floor(fa(0, i)));
      else if (name == "abs") o = F(std::fabs(fa(0, i)));
      else if (name == "frc") o = F(fa(0, i) - std::floor(fa(0, i)));
      else if (name == "pow") o = F(std::pow(fa(0, i), fa(1, i)));
      else if (name == "rcp") o = F(1.0f / fa(0, i));
      else if (name == "atan") o = F(std::atan(fa(0, i)));
      else if (name == "exn") o = F(std::exp(fa(0, i)));
      else if (name == "ln") o = F(std::log(fa(0, i)));
      else if (name == "exp") o = F(std::exp2(fa(0, i)));
      else if (name == "log" || name == "log_vec") o = F(std::log2(fa(0, i)));
      else if (name == "rsq") o = F(1.0f / std::sqrt(fa(0, i)));
      else if (name == "min3") o = F(std::fmin(std::fmin(fa(0, i), fa(1, i)), fa(2, i)));
      else if (name == "max3") o = F(std::fmax(std::fmax(fa(0, i), fa(1, i)), fa(2, i)));
      else if (name == "med3") o = F(std::fmax(std::fmin(fa(0, i), fa(1, i)), std::fmin(std::fmax(fa(0, i), fa(1, i)), fa(2, i))));
      else if (name == "imin3") o = static_cast<uint32_t>(std::min({ia(0, i), ia(1, i), ia(2, i)}));
      else if (name == "imax3") o = static_cast<uint32_t>(std::max({ia(0, i), ia(1, i), ia(2, i)}));
      else if (name == "imed3") o = static_cast<uint32_t>(std::max(std::min(ia(0, i), ia(1, i)), std::min(std::max(ia(0, i), ia(1, i)), ia(2, i))));
      else if (name == "umin3") o = std::min({ua(0, i), ua(1, i), ua(2, i)});
      else if (name == "umax3") o = std::max({ua(0, i), ua(1, i), ua(2, i)});
      else if (name == "umed3") o = std::max(std::min(ua(0, i), ua(1, i)), std::min(std::max(ua(0, i), ua(1, i)), ua(2, i)));
      else if (name == "sgn") o = F(fa(0, i) > 0 ? 1.0f : fa(0, i) < 0 ? -1.0f : 0.0f);
      else if (name == "ftoi") o = static_cast<uint32_t>(static_cast<int32_t>(fa(0, i)));
      else if (name == "mova") o = static_cast<uint32_t>(static_cast<int32_t>(std::nearbyint(fa(0, i))));
      else if (name == "ftou") o = static_cast<uint32_t>(fa(0, i));
      else if (name == "itof") o = F(static_cast<float>(ia(0, i)));
      else if (name == "utof") o = F(static_cast<float>(ua(0, i)));
      else if (name == "iadd") o = ua(0, i) + ua(1, i);
      else if (name == "imul" || name == "umul") o = ua(0, i) * ua(1, i);
      else if (name == "imad") o = ua(0, i) * ua(1, i) + ua(2, i);
      else if (name == "inegate") o = 0u - ua(0, i);
      else if (name == "imax") o = static_cast<uint32_t>(std::max(ia(0, i), ia(1, i)));
      else if (name == "imin") o = static_cast<uint32_t>(std::min(ia(0, i), ia(1, i)));
      else if (name == "umax") o = std::max(ua(0, i), ua(1, i));
      else if (name == "umin") o = std::min(ua(0, i), ua(1, i));
      else if (name == "udiv") o = ua(1, i) == 0 ? 0xFFFFFFFFu : ua(0, i) / ua(1, i);
      else if (name == "umod") o = ua(1, i) == 0 ? 0xFFFFFFFFu : ua(0, i) % ua(1, i);
      else if (name == "ixor") o = ua(0, i) ^ ua(1, i);
      else if (name == "iand") o = ua(0, i) & ua(1, i);
      else if (name == "ior") o = ua(0, i) | ua(1, i);
      else if (name == "ishl") o = ua(0, i) << (ua(1, i) & 31);
      else if (name == "ishr") o = static_cast<uint32_t>(ia(0, i) >> (ua(1, i) & 31));
      else if (name == "ushr") o = ua(0, i) >> (ua(1, i) & 31);
      else if (name == "ilt") o = Bool(ia(0, i) < ia(1, i));
      else if (name == "ige") o = Bool(ia(0, i) >= ia(1, i));
      else if (name == "ieq") o = Bool(ua(0, i) == ua(1, i));
      else if (name == "ine") o = Bool(ua(0, i) != ua(1, i));
      else if (name == "ult") o = Bool(ua(0, i) < ua(1, i));
      else if (name == "uge") o = Bool(ua(0, i) >= ua(1, i));
      else if (name == "cmov_logical") o = ua(0, i) != 0 ? ua(1, i) : ua(2, i);
      else if (name == "cmov") o = ua(0, i) != 0 ? ua(1, i) : ua(2, i);
      else if (name == "icarry") o = ua(0, i) + ua(1, i) < ua(0, i) ? 1u : 0u;
      else if (name == "iborrow") o = ua(0, i) < ua(1, i) ? 1u : 0u;
      else if (name == "ffb") o = FirstBit((token_ >> 16) & 3u, ua(0, i));
      else if (name == "umul_high") o = static_cast<uint32_t>((uint64_t{ua(0, i)} * ua(1, i)) >> 32);
      else if (name == "imul_high")
        o = static_cast<uint32_t>(static_cast<uint64_t>(int64_t{ia(0, i)} * ia(1, i)) >> 32);
      else if (name == "ibit_extract" || name == "ubit_extract" || name == "ubit_insert") {
        // Width, offset, then the value (extract) or insert and base.
        const uint32_t width = ua(0, i) & 31u, offset = ua(1, i) & 31u;
        const uint64_t mask = ((uint64_t{1} << width) - 1) << offset;
        if (name == "ubit_insert") {
          o = width == 0 ? ua(3, i) : static_cast<uint32_t>(((uint64_t{ua(2, i)} << offset) & mask) | (ua(3, i) & ~mask));
        } else if (width == 0) {
          o = 0;
        } else if (width + offset < 32) {
          const uint32_t up = ua(2, i) << (32 - width - offset);
          o = name == "ibit_extract" ? static_cast<uint32_t>(static_cast<int32_t>(up) >> (32 - width)) : up >> (32 - width);
        } else {
          o = name == "ibit_extract" ? static_cast<uint32_t>(ia(2, i) >> offset) : ua(2, i) >> offset;
        }
      }
    }
    return d;
  }

  bool Execute(const std::vector<uint32_t>& words) {
    const uint32_t* pos = words.data();
    const uint32_t* end = pos + words.size();
    std::vector<std::pair<bool, bool>> conditions;  // (this block runs, enclosing ran)
    std::vector<uint32_t> switches;                  // selector of each open switch
    auto running = [&] { return conditions.empty() || conditions.back().first; };
    while (pos < end) {
      const uint32_t token = *pos++;
      const uint32_t opcode = il::IlOpcodeOf(token);
      if ((token >> 31) & 1u) ++pos;
      if ((token >> 28) & 1u) ++pos;
      if ((token >> 29) & 1u) ++pos;
      if (opcode == il::IlOpcodeByName("dcl_literal")) {
        if (end - pos < 5) return Fail("short dcl_literal");
        Reg(il::IlRegType(pos[0]), il::IlRegNumber(pos[0])) = {pos[1], pos[2], pos[3], pos[4]};
        pos += 5;
        continue;
      }
      if (opcode == il::IlOpcodeByName("if_logicalnz")) {
        il::IlSrcOperand src;
        pos = src.Decode(pos, end);
        if (pos == nullptr) return Fail("bad if source");
        const bool outer = running();
        conditions.push_back({outer && ReadSource(src, Kind::kInt)[0] != 0, outer});
        continue;
      }
      if (opcode == il::IlOpcodeByName("ifc")) {
        il::IlSrcOperand a, b;
        pos = a.Decode(pos, end);
        if (pos != nullptr) pos = b.Decode(pos, end);
        if (pos == nullptr) return Fail("bad ifc source");
        const bool outer = running();
        conditions.push_back({outer && Relation((token >> 16) & 7u, AsFloat(ReadSource(a, Kind::kFloat)[0]),
                                                AsFloat(ReadSource(b, Kind::kFloat)[0])),
                              outer});
        continue;
      }
      if (opcode == il::IlOpcodeByName("else")) {
        if (conditions.empty()) return Fail("else outside if");
        conditions.back().first = conditions.back().second && !conditions.back().first;
        continue;
      }
      if (opcode == il::IlOpcodeByName("endif")) {
        if (conditions.empty()) return Fail("endif outside if");
        conditions.pop_back();
        continue;
      }
      // A switch whose cases each end in break: only the matching case runs.
      if (opcode == il::IlOpcodeByName("switch")) {
        il::IlSrcOperand src;
        pos = src.Decode(pos, end);
        if (pos == nullptr) return Fail("bad switch source");
        switches.push_back(ReadSource(src, Kind::kInt)[0]);
        conditions.push_back({false, running()});
        continue;
      }
      if (opcode == il::IlOpcodeByName("case")) {
        if (switches.empty() || pos == end) return Fail("case outside switch");
        const uint32_t label = *pos++;
        conditions.back().first = conditions.back().second && label == switches.back();
        continue;
      }
      if (opcode == il::IlOpcodeByName("break")) {
        if (switches.empty()) return Fail("break outside switch");
        conditions.back().first = false;
        continue;
      }
      if (opcode == il::IlOpcodeByName("endswitch")) {
        if (switches.empty()) return Fail("endswitch outside switch");
        switches.pop_back();
        conditions.pop_back();
        continue;
      }
      const Op* op = FindOp(opcode);
      if (op == nullptr) return Fail("opcode " + std::to_string(opcode));
      il::IlDstOperand dst;
      pos = dst.Decode(pos, end);
      if (pos == nullptr) return Fail("bad destination");
      std::array<Value, 4> sources{};
      for (int k = 0; k < op->sources; ++k) {
        il::IlSrcOperand src;
        pos = src.Decode(pos, end);
        if (pos == nullptr) return Fail("bad source");
        sources[static_cast<size_t>(k)] = ReadSource(src, op->kind);
      }
      if (!running()) continue;
      token_ = token;
      KeepDestination(op->name, dst, sources);
      Write(dst, Compute(op->name, sources));
    }
    return conditions.empty() || Fail("unclosed if");
  }

  // The register an operand names: indexed temporaries (x#[k], also
  // addressed) count from their number times 2^16.
  Key Where(uint32_t token, uint32_t immediate, uint32_t addressToken, uint32_t addressModifier,
            uint32_t relativeWord) {
    const uint32_t type = il::IlRegType(token), number = il::IlRegNumber(token);
    const bool immediateIndexed = type == kIndexedTempType;
    uint32_t index = il::IlHasImmediate(token) ? immediate : 0;
    if (il::IlRelativeMode(token) == il::kIlRelRegister) {
      // Relative to a component of the address register the mova loaded.
      index += registers_[{kAddressType, 0}][(relativeWord >> 17) & 3u];
      return {type, immediateIndexed ? (number << 16) + index : number + index};
    }
    if (il::IlRelativeMode(token) == il::kIlRelAddress) {
      il::IlSrcOperand address;
      address.token = addressToken & ~(3u << 23 | il::kIlDimensionFollows | il::kIlImmediateFollows);
      address.modifier = addressModifier;
      index += ReadSource(address, Kind::kInt)[0];
      // A relatively addressed register file other than the indexed
      // temporaries counts from the register's own number.
      if (!immediateIndexed) return {type, number + index};
    } else if (!immediateIndexed) {
      return {type, number};
    }
    return {type, (number << 16) + index};
  }
  static constexpr uint32_t kTempType = 4;
  static constexpr uint32_t kIndexedTempType = 30;
  static constexpr uint32_t kAddressType = 3;

  // cmov keeps the destination's value where its condition is clear: the
  // old value travels as a third source.
  void KeepDestination(const std::string& name, const il::IlDstOperand& dst, std::array<Value, 4>& sources) {
    if (name == "cmov")
      sources[2] = registers_[Where(dst.token, dst.immediate, dst.addressToken, dst.addressModifier, dst.relativeWord)];
  }

  void NoteRead(const Key& key) {
    if (!unwrittenRead.empty() || (key.first != kTempType && key.first != kIndexedTempType) || written_.count(key))
      return;
    unwrittenRead = key.first == kTempType ? "r" + std::to_string(key.second)
                                           : "x" + std::to_string(key.second >> 16) + "[" +
                                                 std::to_string(key.second & 0xFFFFu) + "]";
  }

  void Write(const il::IlDstOperand& dst, const Value& result) {
    const Key key = Where(dst.token, dst.immediate, dst.addressToken, dst.addressModifier, dst.relativeWord);
    written_.insert(key);
    Value& target = registers_[key];
    for (int i = 0; i < 4; ++i) {
      const uint32_t mode = il::IlHasModifier(dst.token) ? (dst.modifier >> (2 * i)) & 3u : 1u;
      uint32_t v = result[static_cast<size_t>(i)];
      // Saturate clamps a float result into [0, 1] (NaN to 0).
      if (il::IlHasModifier(dst.token) && ((dst.modifier >> 8) & 1u) != 0)
        v = F(AsFloat(v) > 0.0f ? std::min(AsFloat(v), 1.0f) : 0.0f);
      if (mode == 1) target[static_cast<size_t>(i)] = v;
      if (mode == 2) target[static_cast<size_t>(i)] = 0;
      if (mode == 3) target[static_cast<size_t>(i)] = F(1.0f);
    }
  }

  bool Fail(const std::string& what) {
    error = what;
    return false;
  }

  std::map<Key, Value> registers_;
  std::set<Key> written_;
};

}  // namespace orv::SCL::testing
