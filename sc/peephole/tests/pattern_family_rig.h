// The rig of the rule-family tests: one-block programs written as short
// lines, the product's rows of chosen positions as the table, and the
// equivalence check through the constant evaluator lane by lane before and
// after the pass (with the program check after every rewrite).
//
// Program lines, separated by ';':
//   in %v0            an input (init_opnd); vector inputs vary per lane,
//   in %s1:8          scalar and lane-mask (%lm) inputs per run
//   %v2 = op a, b     sources: registers (%v1, %v1[4+4] for a part),
//                     immediates (4, 0x1f, 0x...:8 for 64 bits, 1.5f),
//                     -a, |a|, -|a| modifiers; trailing words clamp,
//                     shift=N, cond=N, denorm=N, precise
//   out a, b          an export of the values
// Registers are 4 bytes unless their destination says %x:8.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "sc/peephole/tests/equivalence.h"
#include "sc/sv/sc_listing.h"
#include "sc/sv/shader_info.h"
#include "sc/sv/tests/sc_text.h"

namespace orv::sc::testing {

// The values the inputs take.
enum class Domain : uint8_t {
  Bits,     // any word, biased to edges
  U24,      // below 2^24
  I24,      // sign-extended 24-bit values
  Finite,   // non-zero floats of moderate size: no NaN, no zeros, no denormals
  NoNaN,    // any float but NaN
};

// Draws one word of the domain. The first draw serves both as the random word and as the index
// into the edge table, which is used about one time in three, or one in four for NoNaN.
inline uint32_t DomainWord(std::mt19937& rng, Domain d) {
  static constexpr uint32_t kEdges[] = {0, 1, 2, 0xffffffffu, 0x7fffffffu, 0x80000000u, 0x80000001u,
                                        0xff, 0x100, 0xffff0000u, 0x3f800000u, 0xbf800000u, 0x7f800000u};
  const uint32_t r = rng();
  switch (d) {
    case Domain::Bits: return rng() % 3 == 0 ? kEdges[r % std::size(kEdges)] : r;
    case Domain::U24: return (rng() % 3 == 0 ? kEdges[r % std::size(kEdges)] : r) & 0xffffffu;
    case Domain::I24: {
      // Cut to 24 bits, then bit 23 is copied upward: 0xffff0000 becomes 0xff0000 and extends back
      // to 0xffff0000, while 0x80000001 becomes 1.
      const uint32_t v = (rng() % 3 == 0 ? kEdges[r % std::size(kEdges)] : r) & 0xffffffu;
      return v & 0x800000u ? v | 0xff000000u : v;
    }
    case Domain::Finite: {
      static constexpr float kFloats[] = {0.25f, 1.0f, -1.0f, 0.5f, 2.0f, -3.5f, 1e-3f, 100.0f};
      if (rng() % 3 == 0) return std::bit_cast<uint32_t>(kFloats[r % std::size(kFloats)]);
      // A fraction in [0, 1) with 24 bits, which a float holds exactly, scaled by 2^-20 to 2^19.
      // The smallest non-zero result is 2^-44, far above the denormals.
      const float v = std::ldexp(static_cast<float>(r % 0x1000000u) / 0x1000000, static_cast<int>(rng() % 40) - 20);
      const float s = (rng() & 1) ? -v : v;
      // A zero fraction, of either sign, is replaced by 1.0 to keep zeros out of the domain.
      return s == 0.0f ? 0x3f800000u : std::bit_cast<uint32_t>(s);
    }
    case Domain::NoNaN: {
      uint32_t v = rng() % 4 == 0 ? kEdges[r % std::size(kEdges)] : r;
      // An all-ones exponent with a non-zero mantissa is a NaN; clearing the mantissa turns it
      // into the infinity of the same sign, so 0xffffffff becomes 0xff800000. Infinities, zeros
      // and denormals stay in.
      if ((v & 0x7f800000u) == 0x7f800000u && (v & 0x7fffffu)) v &= 0xff800000u;
      return v;
    }
  }
  return r;
}

// Holds one program and its table. Program has to come first because it creates the graph the
// other methods read; Float and Rows or AllRows follow, then ExpectEquivalent, after which Count,
// Find and Imm look at what the pass left.
struct FamilyRig {
  PeepholeRig r;
  SCCFG* cfg = nullptr;
  std::vector<SCInst*> insts;
  std::vector<SCInst*> inputs;
  std::string error;

  // Reads the program; false with `error` set when a line does not read.
  bool Program(const std::string& lines) {
    cfg = ArenaMake<SCCFG>(r.c->arenas[kSCShaderArena], r.c);
    // The short lines are translated into the listing form SCTextReader takes, under a header for
    // a single entry block.
    std::string text = "block 0 region main@0 preds [] succs [] idom -\n";
    std::unordered_map<std::string, uint16_t> sizes;
    // Settings applied to the instruction after reading, since they are not written into the
    // listing text.
    struct After {
      size_t inst;
      int32_t denorm;
      bool precise;
    };
    std::vector<After> after;
    std::stringstream all(lines);
    std::string line;
    int32_t id = 1, exports = 0;
    while (std::getline(all, line, ';')) {
      std::istringstream s(line);
      std::string first;
      if (!(s >> first)) continue;
      std::string out = "  #" + std::to_string(id++) + " ";
      std::vector<std::string> words;
      for (std::string w; s >> w;) words.push_back(w);
      std::vector<std::string> srcs;
      std::string tail;
      // The instruction list is still empty here, so the index is the number of lines translated
      // so far. Inputs, operations and exports each add one entry, which keeps entry n in step
      // with instruction n.
      After a{insts.size() + after.size(), -1, false};
      size_t from = 0;
      if (first == "in") {
        std::string name;
        const uint16_t size = Declare(words.at(0), &sizes, &name);
        out += "init_opnd " + name + ":" + std::to_string(size) + " <-";
        text += out + "\n";
        after.push_back(a);
        continue;
      }
      std::string dst;
      if (first == "out") {
        out += "exp param" + std::to_string(exports++) + ":16 <-";
        // An export line has neither '=' nor opcode, so a blank word is put in front and skipped,
        // and the source loop starts at the first value.
        words.insert(words.begin(), "");
        from = 1;
      } else {
        std::string name;
        const uint16_t size = Declare(first, &sizes, &name);
        if (words.size() < 2 || words[0] != "=") {
          error = "no '=' in " + line;
          return false;
        }
        out += words[1] + " " + name + ":" + std::to_string(size) + " <-";
        from = 2;
      }
      // Bit masks over source positions; index advances only on sources, so modifier words do not
      // shift them.
      uint32_t neg = 0, abs = 0, index = 0;
      for (size_t k = from; k < words.size(); ++k) {
        std::string w = words[k];
        if (w == "clamp" || w.rfind("shift=", 0) == 0 || w.rfind("cond=", 0) == 0) {
          tail += " " + w;
          continue;
        }
        if (w.rfind("denorm=", 0) == 0) {
          a.denorm = std::atoi(w.c_str() + 7);
          continue;
        }
        if (w == "precise") {
          a.precise = true;
          continue;
        }
        // Words were split at whitespace only, so a comma has to end its word: "%v1, %v2" reads as
        // two sources.
        if (!w.empty() && w.back() == ',') w.pop_back();
        // The minus is taken before the bars, so -|%v1| as second source sets bit 1 in both masks.
        // On an immediate it is a negate modifier as well: -4 is the immediate 4 with neg set.
        if (w[0] == '-') {
          neg |= 1u << index;
          w = w.substr(1);
        }
        if (w[0] == '|') {
          abs |= 1u << index;
          w = w.substr(1, w.size() - 2);
        }
        std::string src;
        if (!Source(w, sizes, &src)) {
          error = "bad source " + w + " in " + line;
          return false;
        }
        out += (index ? ", " : " ") + src;
        ++index;
      }
      if (neg) out += " neg=" + std::to_string(neg);
      if (abs) out += " abs=" + std::to_string(abs);
      text += out + tail + "\n";
      after.push_back(a);
    }
    SCTextReader reader(r.c, cfg);
    if (!reader.Read(text, &error)) return false;
    insts = reader.insts;
    for (const After& a : after) {
      // Instructions that are not vector ALU give null here and keep their defaults.
      SCInstVectorAlu* v = a.inst < insts.size() ? insts[a.inst]->AsVectorAlu() : nullptr;
      if (v && a.denorm >= 0) v->denormMode = a.denorm;
      if (v && a.precise) v->relaxedExempt = 1;
    }
    for (SCInst* i : insts) {
      if (i->opcode == SCOpcode::init_opnd) inputs.push_back(i);
    }
    r.c->scCfg = cfg;
    // The rig's Run and its check after each rewrite work on the builder's graph, so it has to
    // point at the program just read.
    r.b.cfg = cfg;
    // The shared harness feeds its inputs through laneInput; a program without inputs leaves it as
    // it was.
    if (!inputs.empty()) r.b.laneInput = inputs[0];
    return true;
  }

  // The table holds the product's rows of these positions, in order.
  uint32_t Rows(const std::vector<uint32_t>& positions) {
    const PeepholeRowTable all = ProductPeepholeRows();
    rows.clear();
    for (uint32_t p : positions) {
      // Positions count from 1 and unknown ones are skipped, so the returned count falls short of
      // the request, which RunRuleCases tests.
      if (p >= 1 && p <= all.count) rows.push_back(all.rows[p - 1]);
    }
    return r.TableOf(rows.data(), static_cast<uint32_t>(rows.size()));
  }
  // Every row the product builds.
  uint32_t AllRows() {
    const PeepholeRowTable all = ProductPeepholeRows();
    return r.TableOf(all.rows, all.count);
  }

  // Relaxed float: a shader answering non-IEEE (or strict with `ieee`).
  void Float(bool relaxed) {
    // The compiler gets only a bare pointer, so the rig owns the object.
    info = std::make_unique<SCShaderInfoVS>(r.c);
    r.c->scShaderInfo = info.get();
    SetOption(r.c, Option::UseNonIeeeOps, relaxed);
  }
  // Members go in reverse order, so info is destroyed before the rig with the compiler; the
  // pointer is cleared ahead of both.
  ~FamilyRig() { r.c->scShaderInfo = nullptr; }

  // Export values lane by lane through the evaluator; empty `why` unless
  // some instruction could not be evaluated.
  std::vector<uint64_t> Evaluate(uint32_t seed, Domain domain, std::string* why) {
    // Reseeded on every call and drawn over the recorded inputs, so one seed gives the same inputs
    // before and after the pass.
    std::mt19937 rng(seed);
    std::vector<std::vector<uint64_t>> in(inputs.size(), std::vector<uint64_t>(kWaveLanes));
    for (size_t k = 0; k < inputs.size(); ++k) {
      const SCOperand* d = inputs[k]->GetDstOperand(0);
      const bool vector = SCOperand::IsKind1Or7(d);
      // One value for all lanes, used unless the operand is a vector. An 8-byte operand takes two
      // domain words, one per half.
      uint64_t shared = DomainWord(rng, domain) | (d->size == 8 ? uint64_t{DomainWord(rng, domain)} << 32 : 0);
      // Lane masks ignore the domain: all 64 bits are random, one bit per lane.
      if (d->kind == SCOperandKind::VirtualLaneMask) shared = (uint64_t{rng()} << 32) | rng();
      for (int l = 0; l < kWaveLanes; ++l) {
        in[k][static_cast<size_t>(l)] =
            vector ? (DomainWord(rng, domain) | (d->size == 8 ? uint64_t{DomainWord(rng, domain)} << 32 : 0))
                   : shared;
      }
    }
    std::vector<uint64_t> out;
    // Shared by all lanes. Each lane overwrites the values of the one before as it walks the
    // block, so a read sees the current lane because definitions come before uses.
    LaneValueSource lv;
    lv.values.reserve(insts.size() * 2);
    SCAluEvaluator ev(r.c, &lv);
    for (int lane = 0; lane < kWaveLanes; ++lane) {
      auto set = [&](const SCOperand* d, uint64_t v) {
        SCConstValue c{};
        c.words[0] = static_cast<uint32_t>(v);
        c.words[1] = static_cast<uint32_t>(v >> 32);
        c.isConstant = true;
        lv.values[d] = c;
      };
      // Reads source k the way the instruction sees it, with its byte offset and size applied but
      // not neg or abs. A register without a value reads as 0.
      auto part = [&](const SCInst* i, uint32_t k) -> uint64_t {
        const SCOperand* o = i->GetSrcOperand(k);
        uint64_t v = 0;
        if (o && o->kind == SCOperandKind::Immediate) {
          v = o->Value64();
        } else if (const SCConstValue* c = o ? lv.GetOperandValue(o) : nullptr) {
          v = c->words[0] | uint64_t{c->words[1]} << 32;
        }
        // A source size of 0 means the whole operand.
        const uint16_t size = i->GetSrcSize(k) ? i->GetSrcSize(k) : (o ? o->size : 4);
        const uint16_t offset = i->GetSrcOffset(k);
        // Offset 4 with size 4 on 0x1122334455667788 gives 0x11223344. Offsets of 8 and sizes of 8
        // or more are handled apart because shifting a 64-bit value by 64 is undefined.
        v = offset >= 8 ? 0 : v >> (8u * offset);
        return size >= 8 ? v : v & ((uint64_t{1} << (8u * size)) - 1);
      };
      for (SCInst* i = cfg->GetMainEntryBlock()->FirstInst(); i; i = SCBlock::Next(i)) {
        const SCOperand* d = i->GetDstOperand(0);
        if (i->opcode == SCOpcode::init_opnd) {
          // By record: the pass may drop an unread input.
          for (size_t k = 0; k < inputs.size(); ++k) {
            if (inputs[k]->GetDstOperand(0) == d) set(d, in[k][static_cast<size_t>(lane)]);
          }
          continue;
        }
        if (i->opcode == SCOpcode::exp) {
          for (uint32_t k = 0; k < i->SrcCount(); ++k) out.push_back(part(i, k));
          continue;
        }
        if (!d) continue;
        const bool laneMask = d->kind == SCOperandKind::VirtualLaneMask;
        if (i->IsAlu() && ev.Evaluate(i)) {
          // A lane-mask result holds this lane's bit.
          set(d, laneMask || i->IsCompare() ? (ev.Result().cond ? ~0ull : 0) : ev.Result().Value64());
          continue;
        }
        uint64_t v = 0;
        if (!Fallback(i, lane, part, &v)) {
          *why = std::string("not evaluated: ") + SCRow(i->opcode).mnemonic;
          // Stops at the first instruction neither route can compute; the values gathered so far
          // are incomplete, so callers test `why` before using them.
          return out;
        }
        set(d, v);
      }
    }
    return out;
  }

  // The program check after every rewrite and equal exports before and
  // after the pass on `sets` input sets.
  void ExpectEquivalent(Domain domain = Domain::Bits, uint32_t sets = 8) {
    // The set number is the seed on both sides, which pairs each result with its reference.
    std::vector<std::vector<uint64_t>> before;
    for (uint32_t s = 0; s < sets; ++s) {
      std::string why;
      before.push_back(Evaluate(s, domain, &why));
      ASSERT_EQ(why, "") << SCListProgram(cfg);
    }
    listingBefore = SCListProgram(cfg);
    r.Run();
    EXPECT_TRUE(r.problems.empty()) << r.problems.front() << "\n" << SCListProgram(cfg);
    for (uint32_t s = 0; s < sets; ++s) {
      std::string why;
      const std::vector<uint64_t> now = Evaluate(s, domain, &why);
      ASSERT_EQ(why, "") << SCListProgram(cfg);
      // Checked before the element loop, which indexes the reference by the new result's
      // positions.
      ASSERT_EQ(now.size(), before[s].size());
      for (size_t k = 0; k < now.size(); ++k) {
        ASSERT_EQ(now[k], before[s][k]) << "value " << k << " of set " << s << "\nbefore:\n"
                                        << listingBefore << "after:\n"
                                        << SCListProgram(cfg);
      }
    }
  }

  uint32_t Count(SCOpcode op) const { return CountOpcode(cfg, op); }
  // The first instruction of the opcode left in the program.
  SCInst* Find(SCOpcode op) const {
    for (SCInst* i = cfg->GetMainEntryBlock()->FirstInst(); i; i = SCBlock::Next(i)) {
      if (i->opcode == op) return i;
    }
    return nullptr;
  }
  // Accepts the null Find returns when the opcode is gone. A missing instruction or a source that
  // is not an immediate answers all ones, so it fails a comparison with another value.
  static uint64_t Imm(const SCInst* i, uint32_t k) {
    const SCOperand* o = i ? i->GetSrcOperand(k) : nullptr;
    return o && o->kind == SCOperandKind::Immediate ? o->Value64() : ~0ull;
  }

  std::string listingBefore;

 private:
  // Splits "%v2:8" into name and size and records the size for later sources. Without a suffix,
  // %lm registers take 8 bytes and others 4.
  static uint16_t Declare(const std::string& w, std::unordered_map<std::string, uint16_t>* sizes,
                          std::string* name) {
    const size_t colon = w.find(':');
    *name = w.substr(0, colon);
    const uint16_t size =
        colon == std::string::npos ? (name->rfind("%lm", 0) == 0 ? 8 : 4) : static_cast<uint16_t>(std::atoi(w.c_str() + colon + 1));
    (*sizes)[*name] = size;
    return size;
  }

  // Writes a source in listing form. A register must have been declared on an earlier line, and
  // its full size is spelled out: %v1 of 4 bytes becomes "%v1:4 [0+4]", and %v1[4+4] of an 8-byte
  // one becomes "%v1:8 [4+4]".
  static bool Source(const std::string& w, const std::unordered_map<std::string, uint16_t>& sizes,
                     std::string* src) {
    if (w.empty()) return false;
    if (w[0] == '%') {
      const size_t bracket = w.find('[');
      const std::string name = w.substr(0, bracket);
      auto it = sizes.find(name);
      if (it == sizes.end()) return false;
      const std::string part =
          bracket == std::string::npos ? "[0+" + std::to_string(it->second) + "]" : w.substr(bracket);
      *src = name + ":" + std::to_string(it->second) + " " + part;
      return true;
    }
    uint64_t v = 0;
    uint16_t size = 4;
    // Both the suffix and a dot are needed, so 0x1f is read as an integer although it ends in f.
    // 1.5f becomes imm(0x3fc00000):4 [0+4].
    if (w.back() == 'f' && w.find('.') != std::string::npos) {
      v = std::bit_cast<uint32_t>(std::stof(w.substr(0, w.size() - 1)));
    } else {
      const size_t colon = w.find(':');
      v = std::stoull(w.substr(0, colon), nullptr, 0);
      if (colon != std::string::npos) size = static_cast<uint16_t>(std::atoi(w.c_str() + colon + 1));
    }
    std::ostringstream s;
    s << "imm(0x" << std::hex << v << std::dec << "):" << size << " [0+" << size << "]";
    *src = s.str();
    return true;
  }

  // Moves, merges and carries the evaluator is not given.
  template <class Part>
  static bool Fallback(const SCInst* i, int lane, Part& part, uint64_t* v) {
    switch (i->opcode) {
      case SCOpcode::s_mov_b32:
      case SCOpcode::s_mov_b64:
        *v = part(i, 0);
        return true;
      // Masked to 32 bits so that 0 - 1 gives 0xffffffff and not a 64-bit borrow.
      case SCOpcode::s_sub_i32:
        *v = (part(i, 0) - part(i, 1)) & 0xffffffffu;
        return true;
      case SCOpcode::v_mov_b64: {
        uint64_t x = part(i, 0);
        const bool neg = i->GetSrcNeg(0), abs = i->GetSrcAbs(0);
        // Absolute value before negation, so -|a| always ends with the sign bit set.
        if (abs) x &= ~(1ull << 63);
        if (neg) x ^= 1ull << 63;
        // Output modifiers act on the value as a double.
        const SCInstVectorAlu* va = i->AsVectorAlu();
        if (va && (va->clamp || va->outputShift)) {
          // The scale comes before the clamp: 0.75 with shift 1 and clamp gives 1.5, then 1.0.
          // Clamping turns a NaN into 0.
          double d = std::bit_cast<double>(x);
          if (va->outputShift == 1) d *= 2;
          if (va->outputShift == 2) d *= 4;
          if (va->outputShift == -1) d *= 0.5;
          if (va->clamp) d = std::isnan(d) ? 0.0 : std::fmin(std::fmax(d, 0.0), 1.0);
          x = std::bit_cast<uint64_t>(d);
        }
        *v = x;
        return true;
      }
      // Source 0 is the low word and source 1 the high word; with a single source the high word is
      // 0.
      case SCOpcode::merge:
        *v = (part(i, 0) & 0xffffffffu) | (i->SrcCount() > 1 ? part(i, 1) << 32 : 0);
        return true;
      case SCOpcode::v_addc_u32:
      case SCOpcode::v_subb_u32: {
        // The carry is this lane's bit. An input mask holds the whole wave's bits and a computed
        // one is all ones or zero, so the same shift reads both.
        const uint64_t carry = (part(i, 2) >> lane) & 1;
        const uint64_t x = part(i, 0), y = part(i, 1);
        *v = (i->opcode == SCOpcode::v_addc_u32 ? x + y + carry : x - y - carry) & 0xffffffffu;
        return true;
      }
      default: return false;
    }
  }

  // Kept in the rig so that the pointer given to TableOf stays valid until the next Rows call.
  std::vector<PeepholeRow> rows;
  std::unique_ptr<SCShaderInfoVS> info;
};

}  // namespace orv::sc::testing

namespace orv::sc::testing {

// One program, the rows it is given, and what must stand after the pass.
struct RuleCase {
  // The exact number of instructions with the opcode after the pass; 0 states that they are all
  // gone.
  struct Left {
    SCOpcode op;
    uint32_t count;
  };
  // Source `src` of the first `op` left is the immediate `value`.
  struct Imm {
    SCOpcode op;
    uint32_t src;
    uint64_t value;
  };
  const char* what;
  // Row positions counted from 1; each must exist and be registered, or the case fails before the
  // pass.
  std::vector<uint32_t> rows;
  const char* program;
  std::vector<Left> left;
  std::vector<Imm> imms = {};
  Domain domain = Domain::Bits;
};

// Each case gets a fresh rig. setUp runs once the program is read but before the table and the
// pass, so it can set options such as Float. A program that does not read or a row that does not
// register ends the whole list, since the fatal assertion leaves this function.
inline void RunRuleCases(const std::vector<RuleCase>& cases, const std::function<void(FamilyRig&)>& setUp = nullptr) {
  for (const RuleCase& k : cases) {
    SCOPED_TRACE(k.what);
    FamilyRig f;
    ASSERT_TRUE(f.Program(k.program)) << f.error;
    if (setUp) setUp(f);
    ASSERT_EQ(f.Rows(k.rows), k.rows.size());
    // A fatal failure in there returns only from that function, so the counts and immediates below
    // are still checked.
    f.ExpectEquivalent(k.domain);
    for (const RuleCase::Left& l : k.left) {
      EXPECT_EQ(f.Count(l.op), l.count) << SCRow(l.op).mnemonic << "\n" << SCListProgram(f.cfg);
    }
    for (const RuleCase::Imm& i : k.imms) {
      EXPECT_EQ(FamilyRig::Imm(f.Find(i.op), i.src), i.value) << SCRow(i.op).mnemonic << "\n" << SCListProgram(f.cfg);
    }
  }
}

}  // namespace orv::sc::testing
