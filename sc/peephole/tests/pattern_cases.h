// Table-driven cases for the pattern families: a small program stated in a
// one-line-per-instruction form, the rows it runs with, the instructions
// expected after the pass, and the input domain. Each case runs in the
// interpreter before and after the pass on several input sets (exports
// equal bit for bit, the program check after every rewrite).
//
// Program form, one instruction per line:
//   name = opcode src, src, ... [cond=GT] [neg=B] [abs=B] [clamp] [shift=N] [exempt]
//   exp name, ...
// Inputs: x, y, z vector words, s a scalar word, c, e lane masks. Sources:
// earlier names, name@4 (bytes 4-7 of a 64-bit value), integers, 0x
// literals (more than 8 digits: a 64-bit immediate), floats (1.0, -0.5).
// Lane masks and 64-bit values export both halves.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "sc/peephole/pattern_notation.h"
#include "sc/peephole/tests/equivalence.h"
#include "sc/sv/shader_info.h"

namespace orv::sc::testing {

// Builds small programs from text, runs the peephole pass over them and compares their exports
// before and after. RunPatternCases gives each case two runs of RunPatternCase, each with a fresh
// PeepholeRig and a CaseProgram that emits into that rig's graph. The pass rewrites this graph in
// place, so the reference exports and the listing have to be taken before it runs. CaseProgram
// keeps the input instructions it created, which lets the same seed feed the same values to the
// program on both sides of the pass.
enum class Inputs : uint8_t {
  Edges,         // edge words and random words
  NormalFloats,  // floats away from denormals, overflow and NaNs
  NotRun,        // opcodes the interpreter does not run: the rewrite only
};

// One case: the text goes through CaseProgram::Build, and the string RunPatternCase answers must
// equal the expected outcome exactly.
struct PatternCase {
  const char* what;
  const char* program;
  // Sorted means by string order with single spaces, and repeated opcodes stay repeated, as in
  // "s_mov_b32 v_mov_b64 v_mov_b64".
  const char* after;  // sorted mnemonics left after the pass, or "unchanged" (the same listing)
  Inputs inputs = Inputs::Edges;
  // Sets the UseNonIeeeOps option for the run, before the program is built.
  bool relaxedFloat = false;
};

// Parses the program form into the rig's graph and samples its exports. It holds a reference to
// the rig, which must outlive it.
class CaseProgram {
 public:
  // The inputs are emitted before the prelude is recorded, so Mnemonics can subtract them later. x
  // reuses the lane input the rig's builder already has.
  explicit CaseProgram(PeepholeRig& rig) : r(rig) {
    names["x"] = r.D(r.b.laneInput);
    inputs.push_back(r.b.laneInput);
    Input("y", SCOperandKind::VirtualVector);
    Input("z", SCOperandKind::VirtualVector);
    Input("s", SCOperandKind::VirtualScalar);
    Input("c", SCOperandKind::VirtualLaneMask);
    Input("e", SCOperandKind::VirtualLaneMask);
    prelude = All();
  }

  // Commas become blanks, so sources split on whitespace alone, and blank lines are skipped. The
  // first bad line stops the build with the error set; the builder's Finish runs only when every
  // line was read.
  bool Build(const std::string& text, std::string* error) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
      std::replace(line.begin(), line.end(), ',', ' ');
      std::istringstream words(line);
      std::string name, eq, op;
      if (!(words >> name)) continue;
      if (name == "exp") {
        if (!Export(words, error)) return false;
        continue;
      }
      words >> eq >> op;
      if (eq != "=" || !Inst(name, op, words, error)) {
        if (error->empty()) *error = "bad line: " + line;
        return false;
      }
    }
    r.b.Finish();
    return true;
  }

  // Walks the blocks in list order and leaves exports out.
  std::vector<std::string> All() const {
    std::vector<std::string> all;
    for (const DListNode* b = r.b.cfg->blocks.First(); b != r.b.cfg->blocks.End(); b = b->next) {
      for (SCInst* i = static_cast<const SCBlock*>(b)->FirstInst(); i; i = SCBlock::Next(i)) {
        if (i->opcode != SCOpcode::exp) all.push_back(SCRow(i->opcode).mnemonic);
      }
    }
    return all;
  }

  // Mnemonics after the prelude, sorted, exports left out.
  std::string Mnemonics() const {
    std::vector<std::string> all = All();
    // Erases one occurrence per prelude entry, a multiset difference. An input the pass has
    // removed is simply not found, and a program instruction that shares a mnemonic with the
    // prelude keeps its own count.
    for (const std::string& p : prelude) {
      auto it = std::find(all.begin(), all.end(), p);
      if (it != all.end()) all.erase(it);
    }
    std::sort(all.begin(), all.end());
    std::string out;
    for (const std::string& m : all) out += (out.empty() ? "" : " ") + m;
    return out;
  }

  // Inputs are drawn in the order of the recorded list, not by walking the program, so a seed and
  // domain give the same values even after the pass has dropped an unread input. When the
  // interpreter fails, the error is set and the caller has to check it.
  std::map<SCExportKey, SCExportLanes> Exports(uint32_t seed, Inputs domain, std::string* error) const {
    static constexpr uint32_t kEdges[] = {0,           1,           0xffffffffu, 0x7fffffffu, 0x80000000u,
                                          0xfffffffeu, 2,           31,          32,          0x7f800000u,
                                          0xff800000u, 0x7fc00000u, 0x3f800000u, 0xbf800000u, 0x00800000u,
                                          0x00000005u, 0x80000001u, 64,          0x3f000000u, 0x007fffffu};
    std::mt19937 rng(seed * 7919 + 1);
    auto word = [&]() -> uint32_t {
      if (domain == Inputs::NormalFloats) {
        // The exponent field runs from 100 to 154, which with the bias of 127 gives magnitudes
        // from 2^-27 to just below 2^28. The mask keeps the random sign and mantissa. A product of
        // two such inputs therefore stays clear of overflow and denormals.
        const uint32_t exponent = 100 + rng() % 55;
        return (static_cast<uint32_t>(rng()) & 0x807fffffu) | exponent << 23;
      }
      // Picks 0 to 29 against 20 edge words: two draws in three give an edge word, the rest a
      // random one.
      const uint32_t pick = rng() % 30;
      return pick < std::size(kEdges) ? kEdges[pick] : static_cast<uint32_t>(rng());
    };
    SCInterpreter interp(r.b.cfg);
    for (SCInst* in : inputs) {
      LaneWords lanes{};
      const SCOperand* d = in->GetDstOperand(0);
      if (d->kind == SCOperandKind::VirtualLaneMask) {
        // A mask is one 64-bit value for the whole wave, so every lane entry gets the same word:
        // none set and all set a quarter of the time each, random bits otherwise.
        const uint32_t pick = rng() % 4;
        lanes.fill(pick == 0 ? 0 : pick == 1 ? ~0ull : (uint64_t{rng()} << 32 | rng()));
      } else if (d->kind == SCOperandKind::VirtualScalar) {
        // A scalar has one value per wave, so all lanes share a single draw.
        lanes.fill(word());
      } else {
        for (uint64_t& l : lanes) l = word();
      }
      interp.SetInput(d, lanes);
    }
    if (!interp.Run()) *error = interp.Error();
    return interp.Exports();
  }

 private:
  void Input(const char* name, SCOperandKind kind) {
    SCInst* i = r.b.Emit(r.b.f.Def(kind, SCOpcode::init_opnd));
    // The 8 bytes make Wide true for masks, so Export writes both halves.
    if (kind == SCOperandKind::VirtualLaneMask) i->GetDstOperand(0)->size = 8;
    names[name] = r.D(i);
    inputs.push_back(i);
  }

  static bool Wide(const SCOperand* o) { return o->size > 4; }

  // Gives every 32-bit word its own source slot, so a wide value takes two, at byte offsets 0 and
  // 4. Each export instruction gets the next parameter number, which keeps the keys of the result
  // map distinct.
  bool Export(std::istringstream& words, std::string* error) {
    SCInst* e = r.b.f.New(SCOpcode::exp);
    e->SetDstReg(r.c, 0, SCOperandKind::ExportParam, exports++, 16);
    uint32_t k = 0;
    std::string name;
    while (words >> name) {
      SCOperand* o = names.count(name) ? names[name] : nullptr;
      if (!o) {
        *error = "unknown export " + name;
        return false;
      }
      for (uint16_t part = 0; part < (Wide(o) ? 2 : 1); ++part, ++k) {
        // Tested before a word is written, so exactly four words leave no empty export behind. A
        // wide value may straddle two exports: after three single words its low half takes slot 3
        // and its high half slot 0 of the next one.
        if (k == 4) {  // an export takes four words
          r.b.Emit(e);
          e = r.b.f.New(SCOpcode::exp);
          e->SetDstReg(r.c, 0, SCOperandKind::ExportParam, exports++, 16);
          k = 0;
        }
        e->SetSrcOperand(k, o, r.c);
        e->SetSrcOffset(k, static_cast<uint16_t>(4 * part));
        e->SetSrcSize(k, 4);
      }
    }
    r.b.Emit(e);
    return true;
  }

  // The result kind comes from the opcode table: the VectorOpc class writes lane masks, an s_
  // opcode with an 8-byte result is also taken as a lane mask, other s_ opcodes are scalar and the
  // rest vector.
  static SCOperandKind DstKind(SCOpcode op) {
    const SCOpcodeRow& row = SCRow(op);
    if (row.cls == SCClass::VectorOpc) return SCOperandKind::VirtualLaneMask;
    const std::string m = row.mnemonic;
    if (m.rfind("s_", 0) == 0) return row.dstSize == 8 ? SCOperandKind::VirtualLaneMask : SCOperandKind::VirtualScalar;
    return SCOperandKind::VirtualVector;
  }

  // A leading digit or minus makes a literal; anything else must be a name already defined, or the
  // answer is false.
  bool Source(SCInst* inst, uint32_t i, const std::string& t) {
    if (std::isdigit(static_cast<unsigned char>(t[0])) || t[0] == '-') {
      if (t.find('.') != std::string::npos) {
        // The dot is tested first, so -0.5 becomes the float bits 0xbf000000 while -1 goes on to
        // the integer case.
        inst->SetSrcImmed(i, std::bit_cast<uint32_t>(std::stof(t)), r.c);
      } else if (t.rfind("0x", 0) == 0 && t.size() > 10) {
        // Ten characters are 0x plus eight digits, so 0xffffffff stays a 32-bit immediate and
        // 0x100000000 becomes a 64-bit one.
        const uint64_t v = std::strtoull(t.c_str(), nullptr, 16);
        inst->SetSrcImmed64(i, static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32), r.c);
      } else {
        // Parsed as 64 bits and then cut to the low word, so both -1 and 0xffffffff give all ones.
        inst->SetSrcImmed(i, static_cast<uint32_t>(std::strtoll(t.c_str(), nullptr, 0)), r.c);
      }
      return true;
    }
    const size_t at = t.find('@');
    auto it = names.find(t.substr(0, at));
    if (it == names.end()) return false;
    inst->SetSrcOperand(i, it->second, r.c);
    if (at != std::string::npos) {
      inst->SetSrcOffset(i, static_cast<uint16_t>(std::atoi(t.c_str() + at + 1)));
      inst->SetSrcSize(i, 4);
    }
    return true;
  }

  // Sources and modifiers may be mixed on a line, because only sources advance the operand index.
  bool Inst(const std::string& name, const std::string& op, std::istringstream& words, std::string* error) {
    int found = -1;
    for (uint32_t k = 0; k < kSCOpcodeCount; ++k) {
      if (op == kSCOpcodeRows[k].mnemonic) found = static_cast<int>(k);
    }
    if (found < 0) {
      *error = "unknown opcode " + op;
      return false;
    }
    const auto opcode = static_cast<SCOpcode>(found);
    const SCOperandKind kind = DstKind(opcode);
    SCInst* inst = r.b.f.New(opcode);
    // merge joins two words, so its result is forced to 8 bytes here, and lane masks are 8 as
    // well. Later name@4 reads and the two-word export depend on this size.
    const uint16_t size = opcode == SCOpcode::merge || kind == SCOperandKind::VirtualLaneMask
                              ? 8
                              : static_cast<uint16_t>(SCRow(opcode).dstSize);
    inst->SetDstReg(r.c, 0, kind, NextVirtualRegister(r.c, kind), size);
    uint32_t i = 0;
    std::string t;
    while (words >> t) {
      const size_t eq = t.find('=');
      SCInstVectorAlu* v = inst->AsVectorAlu();
      if (t == "clamp" || t == "exempt") {
        if (v) (t == "clamp" ? v->clamp : v->relaxedExempt) = 1;
      } else if (eq != std::string::npos) {
        const std::string key = t.substr(0, eq), value = t.substr(eq + 1);
        // A value that does not start with a digit leaves -1, which the condition lookup reads as
        // not found yet and which is also the result for shift=-1.
        int32_t n = std::isdigit(static_cast<unsigned char>(value[0])) ? std::atoi(value.c_str()) : -1;
        if (key == "cond") {
          for (int32_t k = 0; k < 13 && n < 0; ++k) {
            if (value == notation::kConditionNames[k]) n = k;
          }
          if (auto* cmp = dynamic_cast<SCInstVectorOpc*>(inst)) cmp->condition = n;
        } else if (key == "neg" || key == "abs") {
          // The value is a bit mask over source positions: neg=5 negates sources 0 and 2.
          for (uint32_t b = 0; b < 8; ++b) {
            if (n >> b & 1) (key == "neg" ? inst->SetSrcNeg(b, true) : inst->SetSrcAbs(b, true));
          }
        } else if (key == "shift" && v) {
          v->outputShift = static_cast<int8_t>(n);
        }
      } else if (!Source(inst, i++, t)) {
        *error = "unknown source " + t;
        return false;
      }
    }
    r.b.Emit(inst);
    // Bound only after the sources are read, so a line may reuse a name and still read its earlier
    // value.
    names[name] = r.D(inst);
    return true;
  }

  PeepholeRig& r;
  std::map<std::string, SCOperand*> names;
  std::vector<SCInst*> inputs;
  std::vector<std::string> prelude;
  int32_t exports = 0;
};

// The product's rows at the given positions, in order.
inline std::vector<PeepholeRow> RowsAt(std::initializer_list<uint16_t> positions) {
  const PeepholeRowTable all = ProductPeepholeRows();
  std::vector<PeepholeRow> out;
  for (uint16_t p : positions) {
    // Positions count from 1, so position 1 is rows[0]. Numbers outside the table are dropped
    // without an error.
    if (p >= 1 && p <= all.count) out.push_back(all.rows[p - 1]);
  }
  return out;
}

// Runs one case with `rows`; answers the mnemonics left after the pass.
inline std::string RunPatternCase(const PatternCase& k, const std::vector<PeepholeRow>& rows,
                                  bool copyPropagation = false) {
  PeepholeRig r;
  // Lives on this stack frame while the compiler holds a bare pointer to it, so each return path
  // clears that pointer first.
  SCShaderInfoVS info(r.c);
  r.c->scShaderInfo = &info;
  SetOption(r.c, Option::UseNonIeeeOps, k.relaxedFloat);
  SetOption(r.c, Option::ConvertIfs, copyPropagation);
  CaseProgram program(r);
  std::string error;
  if (!program.Build(k.program, &error)) {
    ADD_FAILURE() << error;
    r.c->scShaderInfo = nullptr;
    return "";
  }
  const std::string before = SCListProgram(r.b.cfg);
  constexpr uint32_t kInputSets = 6;
  std::vector<std::map<SCExportKey, SCExportLanes>> reference;
  if (k.inputs != Inputs::NotRun) {
    for (uint32_t s = 0; s < kInputSets; ++s) {
      reference.push_back(program.Exports(s, k.inputs, &error));
      EXPECT_EQ(error, "") << SCListProgram(r.b.cfg);
    }
  }
  r.TableOf(rows.data(), static_cast<uint32_t>(rows.size()));
  r.Run();
  EXPECT_TRUE(r.problems.empty()) << r.problems.front();
  // The reference is empty for NotRun cases, so this loop does nothing for them and only the
  // program check and the outcome remain.
  for (uint32_t s = 0; s < reference.size(); ++s) {
    error.clear();
    EXPECT_TRUE(program.Exports(s, k.inputs, &error) == reference[s]) << "input set " << s << "\n"
                                                                      << SCListProgram(r.b.cfg);
    EXPECT_EQ(error, "");
  }
  const std::string after = program.Mnemonics();
  const bool same = SCListProgram(r.b.cfg) == before;
  r.c->scShaderInfo = nullptr;
  // The whole listing is compared, so a rewrite that changes only operands still answers
  // mnemonics, not "unchanged".
  return same ? "unchanged" : after;
}

// Each case with the Part's rows alone (the listed outcome) and with the
// whole product table and copy propagation (option 16; results kept).
inline void RunPatternCases(const std::vector<PatternCase>& cases, std::initializer_list<uint16_t> positions) {
  const std::vector<PeepholeRow> part = RowsAt(positions);
  const PeepholeRowTable all = ProductPeepholeRows();
  const std::vector<PeepholeRow> everything(all.rows, all.rows + all.count);
  for (const PatternCase& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(RunPatternCase(k, part), k.after);
    // The answer is ignored because other rows may rewrite the program beyond the listed outcome;
    // the export comparison and program checks inside still report failures.
    RunPatternCase(k, everything, true);
  }
}

}  // namespace orv::sc::testing
