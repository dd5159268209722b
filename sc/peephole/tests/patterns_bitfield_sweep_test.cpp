// A sweep of the shift, mask and bit-field rows over their parameters:
// counts, offsets and widths across and past the word, masks of one run,
// two runs, single bits, 0 and all ones. Every parameter set a row accepts
// must keep the value for 1,024 random inputs through the evaluator.
#include <cctype>
#include <set>

#include "sc/peephole/tests/pattern_family_rig.h"

namespace orv::sc::testing {
namespace {

using Params = std::vector<uint64_t>;

// The chain text is built from these literals, so the 0x prefix and lower-case digits matter: 64
// becomes 0x40, and no digit can be taken for the upper-case placeholders that Chain replaces.
std::string Hex(uint64_t v) {
  std::ostringstream s;
  s << "0x" << std::hex << v;
  return s.str();
}

// Masks of one run at the ends and inside, two runs, single bits, 0 and
// all ones.
std::vector<uint32_t> Masks() {
  // Sixteen masks, so a grid over two mask lists gives 256 sets. Neighbours such as 0x7f, 0xff and
  // 0x1ff differ by one bit at the end of a run, which is where a width test goes wrong by one;
  // 0xf0f0 and 0x80000001 are the values with two runs.
  return {0,          0xffffffffu, 0xff,   0xff0,      0x7f,       0x1ff,      0xffffff00u, 0x00ffffffu,
          0x7fffffffu, 0xf0f0,     0x10,   0x80000000u, 0x80000001u, 0xfffffff0u, 0xff000000u, 0x3c};
}

std::vector<uint64_t> Counts() {
  std::vector<uint64_t> c;
  // Goes past 31 on purpose: a 32-bit shift reads the low five bits of its count, so 36 must
  // behave as 4 and 32 as 0.
  for (uint64_t i = 0; i < 64; ++i) c.push_back(i);
  return c;
}
// Counts, offsets and widths around the word's edges and past them.
const std::vector<uint64_t> kSome = {0, 1, 4, 7, 8, 16, 24, 25, 31, 32, 33, 36, 40, 63};
// Eight values instead of the fourteen of kSome, for grids with several count lists: two of these,
// the masks and two kinds already make 8 * 8 * 16 * 2 = 2,048 chains.
const std::vector<uint64_t> kFew = {0, 1, 4, 8, 24, 31, 32, 40};

// Every combination of the lists.
std::vector<Params> Grid(const std::vector<std::vector<uint64_t>>& lists) {
  // Starts from one empty set, which every list then extends; starting from no sets would leave
  // the result empty. The lists {1, 2} and {5, 6} give {1, 5}, {1, 6}, {2, 5}, {2, 6}. So p[i] in
  // a chain comes from list i, and an empty list makes the whole grid empty.
  std::vector<Params> out = {{}};
  for (const auto& l : lists) {
    std::vector<Params> next;
    for (const Params& p : out) {
      for (uint64_t v : l) {
        Params q = p;
        q.push_back(v);
        next.push_back(q);
      }
    }
    out = next;
  }
  return out;
}

// One row of the table with the programs to try on it. The parameters may include sets the row
// must refuse: Accepted sorts them out by running the row, so no acceptance rule is repeated here.
struct Sweep {
  uint32_t row;
  // A chain over X (%v0), Y (%v1), S (%s0:8) and temporaries %t0.. (the
  // last one written is the result), one per parameter set.
  std::function<std::string(const Params&)> chain;
  // The order inside a set is the order of the lists given to Grid, and the chain indexes it by
  // position; reordering the lists means changing the p[i] in the chain too.
  std::vector<Params> params;
};

// Turns the placeholders into register names and reports what to export. The letters X, Y and S
// are replaced wherever they stand, so chain text may not hold them in any other role; opcodes and
// hex digits are lower case.
std::string Chain(const std::string& text, uint32_t index, std::string* result) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, "%t") == 0) {
      size_t j = i + 2;
      while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
      // Eight register numbers belong to a chain, starting at 100 to stay clear of the inputs: %t1
      // of chain 3 is %v125. A chain that used %t8 would define the first register of the next
      // one.
      out += "%v" + std::to_string(100 + index * 8 + std::stoul(text.substr(i + 2, j - i - 2)));
      // The loop's own increment then lands on the first character after the digits.
      i = j - 1;
    } else if (text[i] == 'X') {
      out += "%v0";
    } else if (text[i] == 'Y') {
      out += "%v1";
    } else if (text[i] == 'S') {
      // A suffix is copied through unchanged, so S[4+4] becomes %s2[4+4], the high half of the
      // 8-byte input.
      out += "%s2";
    } else {
      out += text[i];
    }
  }
  // The result: the destination of the last line.
  std::istringstream last(out.substr(out.rfind(';') == std::string::npos ? 0 : out.rfind(';') + 1));
  // Takes the first word after the last semicolon, skipping the blank, which is the destination
  // with its size if it has one, such as %v101:8. A chain that ended in a semicolon would leave
  // nothing to read.
  last >> *result;
  // 8-byte results are exported as two dwords.
  const size_t colon = result->find(':');
  // %v101:8 becomes %v101[0+4], %v101[4+4]. Both sources read the same definer, so looking at
  // source 0 is enough in Accepted.
  if (colon != std::string::npos) *result = result->substr(0, colon) + "[0+4], " + result->substr(0, colon) + "[4+4]";
  return out;
}

// Joins the selected chains into one straight program over shared inputs, with one export after
// each chain. The exports therefore stand in the order of the selection, which Accepted relies on
// to match them to parameter sets.
std::string ProgramOf(const Sweep& s, const std::vector<size_t>& which) {
  std::string p = "in %v0; in %v1; in %s2:8";
  for (size_t k : which) {
    std::string result;
    // Numbered by the position in s.params, not in the selection, so a chain keeps its registers
    // when it is built again in a smaller program.
    const std::string text = Chain(s.chain(s.params[k]), static_cast<uint32_t>(k), &result);
    p += "; " + text + "; out " + result;
  }
  return p;
}

// Which chains the row rewrites: their export reads another definer.
std::vector<size_t> Accepted(const Sweep& s) {
  std::vector<size_t> all(s.params.size());
  // Selects all parameter sets, so the number of an export is also the index of its set.
  for (size_t k = 0; k < all.size(); ++k) all[k] = k;
  FamilyRig f;
  EXPECT_TRUE(f.Program(ProgramOf(s, all))) << f.error;
  f.Rows({s.row});
  std::vector<const SCInst*> roots;
  for (SCInst* i : f.insts) {
    // Remembers, before the pass, which instruction gives each exported value. Entry k belongs to
    // chain k.
    if (i->opcode == SCOpcode::exp) roots.push_back(i->GetSrcOperand(0)->definer);
  }
  // Without the check after every rewrite: the programs are long.
  ArenaMake<PeepholeOptimizer>(f.r.c->arenas[2], f.r.c)->Run();
  std::string problem;
  // One check of the whole program after the pass stands in for the checks between rewrites.
  EXPECT_TRUE(SCValidateProgram(f.cfg, &problem)) << problem;
  std::vector<size_t> accepted;
  size_t k = 0;
  for (SCInst* i = f.cfg->GetMainEntryBlock()->FirstInst(); i; i = SCBlock::Next(i)) {
    if (i->opcode != SCOpcode::exp) continue;
    // The old definer is compared as a pointer and not read, so it does not matter whether the
    // pass removed it. A row that only edited the last instruction in place would not be seen
    // here, and the sweep would then report that it accepts nothing.
    if (i->GetSrcOperand(0)->definer != roots[k]) accepted.push_back(k);
    ++k;
  }
  return accepted;
}

// Works in two passes: first find the sets the row takes, then build programs of only those and
// compare values before and after.
void RunSweep(const Sweep& s) {
  SCOPED_TRACE(s.row);
  const std::vector<size_t> accepted = Accepted(s);
  // Guards against an empty sweep, which would otherwise pass without comparing a value. The
  // assertion leaves only this function, so the sweeps of the other rows still run.
  ASSERT_FALSE(accepted.empty()) << "row " << s.row << " accepts nothing";
  // 1,024 inputs: 16 sets of 64 lanes, in chunks of chains.
  for (size_t from = 0; from < accepted.size(); from += 200) {
    // The end is capped by the list: 450 accepted sets give parts of 200, 200 and 50.
    const std::vector<size_t> part(accepted.begin() + static_cast<std::ptrdiff_t>(from),
                                   accepted.begin() + static_cast<std::ptrdiff_t>(std::min(accepted.size(), from + 200)));
    FamilyRig f;
    ASSERT_TRUE(f.Program(ProgramOf(s, part))) << f.error;
    f.Rows({s.row});
    // This call also runs the pass, so the count of applied rewrites may be read only after it.
    f.ExpectEquivalent(Domain::Bits, 16);
    // One rewrite for each chain: fewer means a chain was taken in the large program but not here,
    // more means the row fired again on its own result.
    EXPECT_EQ(f.r.applied, part.size());
  }
}

// The literal is the last operand: v_and_b32, X and 255 give "v_and_b32 X, 0xff". A chain that
// needs it elsewhere spells out the text.
std::string Op(const char* op, const std::string& a, uint64_t b) { return std::string(op) + " " + a + ", " + Hex(b); }

const char* const kRight[] = {"v_lshr_b32", "v_ashr_i32"};
const char* const kShift3[] = {"v_lshl_b32", "v_lshr_b32", "v_ashr_i32"};
// Unsigned then signed, the same order as kRight, so one parameter can pick a matching extract and
// right shift, as row 203 does.
const char* const kExtract[] = {"v_bfe_u32", "v_bfe_i32"};
const char* const kLogic[] = {"v_and_b32", "v_or_b32", "v_xor_b32"};

// Widens without sign extension: 0x80000000 stays 0x80000000 and does not gain high bits that the
// literal would then print.
std::vector<uint64_t> AsWords(const std::vector<uint32_t>& v) { return {v.begin(), v.end()}; }

TEST(BitFieldSweep, ShiftAndMaskRows) {
  const std::vector<uint64_t> masks = AsWords(Masks());
  const std::vector<Sweep> sweeps = {
      {170, [](const Params&) { return std::string("%t0 = s_andn2_b32 S[0+4], S[4+4]; %t1 = s_add_i32 %t0, 0"); },
       {{}}},
      {171, [](const Params& p) { return "%t0 = " + Op("v_lshl_b32", "X", p[0]) + "; %t1 = " + Op("v_lshr_b32", "%t0", p[0]); },
       Grid({Counts()})},
      {172,
       [](const Params& p) {
         // Both shifts use p[0]. Only the bits under the count are lost, so the logical and the
         // arithmetic kind must give the same result.
         return "%t0 = " + Op(kRight[p[1]], "X", p[0]) + "; %t1 = " + Op("v_lshl_b32", "%t0", p[0]);
       },
       Grid({Counts(), {0, 1}})},
      {173,
       [](const Params& p) {
         // The arithmetic shift leaves p[0] copies of the sign at the top; the mask decides
         // whether any is visible. For count 8, 0x00ffffff hides them and 0xffffffff does not.
         return "%t0 = " + Op("v_lshl_b32", "X", p[0]) + "; %t1 = " + Op("v_ashr_i32", "%t0", p[0]) +
                "; %t2 = " + Op("v_and_b32", "%t1", p[1]);
       },
       Grid({kSome, masks})},
      {174,
       [](const Params& p) {
         return "%t0 = " + Op(kRight[p[2]], "X", p[0]) + "; %t1 = " + Op("v_and_b32", "%t0", p[1]) + "; %t2 = " +
                Op("v_lshl_b32", "%t1", p[0]);
       },
       Grid({kSome, masks, {0, 1}})},
      {175, [](const Params& p) { return "%t0 = " + Op("v_and_b32", "X", p[1]) + "; %t1 = " + Op("v_lshl_b32", "%t0", p[0]); },
       Grid({kSome, masks})},
      {176,
       [](const Params& p) { return "%t0 = " + Op("v_and_b32", "X", p[1]) + "; %t1 = " + Op(kRight[p[2]], "%t0", p[0]); },
       Grid({kSome, masks, {0, 1}})},
      {177, [](const Params& p) { return "%t0 = " + Op("v_or_b32", "X", p[1]) + "; %t1 = " + Op("v_lshl_b32", "%t0", p[0]); },
       Grid({kSome, masks})},
      {178,
       [](const Params& p) { return "%t0 = " + Op("v_or_b32", "X", p[1]) + "; %t1 = " + Op(kRight[p[2]], "%t0", p[0]); },
       Grid({kSome, masks, {0, 1}})},
      {179, [](const Params& p) { return "%t0 = " + Op("v_and_b32", "Y", p[0]) + "; %t1 = " + kShift3[p[1]] + " X, %t0"; },
       Grid({{0x1f, 0x0f, 0x3f}, {0, 1, 2}})},
      {180,
       [](const Params& p) {
         // A 64-bit shift reads six bits of its count, so 0x1f cuts a bit that matters while 0x3f
         // does not. The :8 on the result makes Chain export both halves.
         static const char* const k64[] = {"v_lshl_b64", "v_lshr_b64", "v_ashr_i64"};
         return "%t0 = " + Op("v_and_b32", "Y", p[0]) + "; %t1:8 = " + k64[p[1]] + " S, %t0";
       },
       Grid({{0x1f, 0x3f, 0x7f}, {0, 1, 2}})},
      {181, [](const Params& p) { return "%t0 = " + Op(kShift3[p[0]], "X", 0); }, Grid({{0, 1, 2}})},
      {182,
       [](const Params& p) {
         static const char* const k64[] = {"v_lshl_b64", "v_lshr_b64", "v_ashr_i64"};
         return std::string("%t0:8 = ") + k64[p[0]] + " S, 0";
       },
       Grid({{0, 1, 2}})},
  };
  for (const Sweep& s : sweeps) RunSweep(s);
}

TEST(BitFieldSweep, ExtractRows) {
  const std::vector<uint64_t> masks = AsWords(Masks());
  // The sweeps below capture this by reference, so they must run before the test body ends.
  auto bfe = [](uint64_t kind, const std::string& a, uint64_t o, uint64_t w) {
    return std::string(kExtract[kind]) + " " + a + ", " + Hex(o) + ", " + Hex(w);
  };
  const std::vector<Sweep> sweeps = {
      {192,
       [](const Params& p) { return "%t0 = " + Op(kRight[p[2]], "X", p[0]) + "; %t1 = " + Op("v_and_b32", "%t0", p[1]); },
       Grid({kSome, masks, {0, 1}})},
      {193,
       [](const Params& p) { return "%t0 = " + Op("v_and_b32", "X", p[1]) + "; %t1 = " + Op(kRight[p[2]], "%t0", p[0]); },
       Grid({kSome, masks, {0, 1}})},
      {194,
       [](const Params& p) { return "%t0 = " + Op("v_lshl_b32", "X", p[0]) + "; %t1 = " + Op(kRight[p[2]], "%t0", p[1]); },
       Grid({kSome, kSome, {0, 1}})},
      {195, [&](const Params& p) { return "%t0 = " + Op("v_and_b32", "X", p[2]) + "; %t1 = " + bfe(p[3], "%t0", p[0], p[1]); },
       Grid({{0, 1, 4}, kSome, masks, {0, 1}})},
      {196, [&](const Params& p) { return "%t0 = " + Op("v_and_b32", "X", p[2]) + "; %t1 = " + bfe(p[3], "%t0", p[0], p[1]); },
       Grid({kFew, kFew, masks, {0, 1}})},
      {197, [&](const Params& p) { return "%t0 = " + Op("v_and_b32", "X", p[2]) + "; %t1 = " + bfe(p[3], "%t0", p[0], p[1]); },
       Grid({kFew, kFew, masks, {0, 1}})},
      {198, [&](const Params& p) { return "%t0 = " + bfe(p[2], "X", 0, p[0]) + "; %t1 = " + Op("v_and_b32", "%t0", p[1]); },
       Grid({kSome, masks, {0, 1}})},
      {199, [&](const Params& p) { return "%t0 = " + bfe(p[3], "X", p[0], p[1]) + "; %t1 = " + Op("v_and_b32", "%t0", p[2]); },
       Grid({kFew, kFew, masks, {0, 1}})},
      {200, [&](const Params& p) { return "%t0 = " + Op(kRight[p[3]], "X", p[0]) + "; %t1 = " + bfe(0, "%t0", p[1], p[2]); },
       Grid({kFew, kFew, kSome, {0, 1}})},
      {201, [&](const Params& p) { return "%t0 = " + Op(kRight[p[3]], "X", p[0]) + "; %t1 = " + bfe(1, "%t0", p[1], p[2]); },
       Grid({kFew, kFew, kSome, {0, 1}})},
      {202, [&](const Params& p) { return "%t0 = " + Op("v_lshl_b32", "X", p[0]) + "; %t1 = " + bfe(p[3], "%t0", p[1], p[2]); },
       Grid({kFew, kSome, kFew, {0, 1}})},
      {203, [&](const Params& p) { return "%t0 = " + bfe(p[3], "X", p[0], p[1]) + "; %t1 = " + Op(kRight[p[3]], "%t0", p[2]); },
       Grid({kFew, kFew, kSome, {0, 1}})},
      {204, [&](const Params& p) { return "%t0 = " + bfe(p[2], "X", p[0], p[1]) + "; %t1 = " + bfe(p[2], "%t0", 0, p[1]); },
       Grid({kSome, kSome, {0, 1}})},
      {205,
       [](const Params& p) {
         // The scalar forms pack the field into one operand, width from bit 16 and offset in the
         // low bits: p[0] = 8 and p[1] = 1 give 0x80001. Both extracts share the width p[0]; p[2]
         // is the second offset, with 32 and 64 there to show which bits count for either size.
         static const char* const kS[] = {"s_bfe_u32", "s_bfe_i32", "s_bfe_u64", "s_bfe_i64"};
         const bool wide = p[3] >= 2;
         const std::string src = wide ? "S" : "S[0+4]";
         const std::string d = wide ? ":8" : "";
         return "%t0" + d + " = " + Op(kS[p[3]], src, p[0] << 16 | p[1]) + "; %t1" + d + " = " +
                Op(kS[p[3]], "%t0", p[0] << 16 | p[2]);
       },
       Grid({{0, 1, 8, 16, 31, 32, 40}, {0, 1, 8, 31, 32, 33}, {0, 1, 32, 64}, {0, 1, 2, 3}})},
      {206, [&](const Params& p) { return "%t0 = " + bfe(0, "X", p[0], p[1]) + "; %t1 = " + Op("v_lshl_b32", "%t0", p[2]); },
       Grid({kSome, kSome, kFew})},
  };
  for (const Sweep& s : sweeps) RunSweep(s);
}

TEST(BitFieldSweep, InsertAndMergeRows) {
  const std::vector<uint64_t> masks = AsWords(Masks());
  const std::vector<Sweep> sweeps = {
      {207, [](const Params& p) { return "%t0 = " + Op("v_and_b32", "X", p[0]) + "; %t1 = " + Op("v_and_b32", "%t0", p[1]); },
       Grid({masks, masks})},
      {208,
       [](const Params& p) {
         return "%t0 = " + Op("v_and_b32", "X", p[0]) + "; %t1 = " + Op("v_and_b32", "X", p[1]) + "; %t2 = v_or_b32 %t0, %t1";
       },
       Grid({masks, masks})},
      {209,
       [](const Params& p) {
         // An add equals an or only while the masks share no bit: 0xf0 and 0xff would carry, 0xff
         // and 0xff000000 cannot.
         return "%t0 = " + Op("v_and_b32", "X", p[0]) + "; %t1 = " + Op("v_and_b32", "X", p[1]) + "; %t2 = v_add_i32 %t0, %t1";
       },
       Grid({masks, masks})},
      {210,
       [](const Params& p) {
         return "%t0 = v_bfe_u32 X, " + Hex(p[0]) + ", " + Hex(p[1]) + "; %t1 = " + Op("v_lshl_b32", "%t0", p[2]) + "; %t2 = " +
                Op("v_and_b32", "X", p[3]) + "; %t3 = v_or_b32 %t1, %t2";
       },
       Grid({kFew, kFew, kFew, {0, 0xf, 0xff000000u, 0xffffffffu}})},
      {211,
       [](const Params& p) {
         return "%t0 = " + Op("v_and_b32", "X", p[0]) + "; %t1 = " + Op("v_lshl_b32", "%t0", p[1]) + "; %t2 = " +
                Op("v_and_b32", "%t1", p[2]);
       },
       Grid({{0xff, 0xffffffffu, 0xf0f0, 0}, kSome, {0xf0f, 0xffffffffu, 0x80000001u}})},
      {212, [](const Params&) { return std::string("%t0 = v_and_b32 X, Y; %t1 = v_and_b32 S[0+4], Y; %t2 = v_or_b32 %t0, %t1"); },
       {{}}},
      {213, [](const Params& p) {
         // The mask list holds complementary pairs, such as 0xff with 0xffffff00 and 0x7fffffff
         // with 0x80000000, without which this row would accept nothing.
         return "%t0 = " + Op("v_and_b32", "X", p[0]) + "; %t1 = " + Op("v_and_b32", "Y", p[1]) + "; %t2 = v_or_b32 %t0, %t1";
       },
       Grid({masks, masks})},
      {214, [](const Params& p) {
         return "%t0 = " + Op("v_and_b32", "X", p[0]) + "; %t1 = " + Op("v_and_b32", "Y", p[1]) + "; %t2 = v_or_b32 %t0, %t1";
       },
       Grid({masks, masks})},
      {215,
       [](const Params&) {
         return std::string("%t0 = v_not_b32 Y; %t1 = v_and_b32 X, Y; %t2 = v_and_b32 S[0+4], %t0; %t3 = v_or_b32 %t1, %t2");
       },
       {{}}},
      {216, [](const Params& p) { return "%t0 = " + Op("v_and_b32", "X", p[0]) + "; %t1 = v_bfi_b32 " + Hex(p[1]) + ", %t0, Y"; },
       Grid({masks, masks})},
      {217, [](const Params& p) { return "%t0 = " + Op("v_and_b32", "X", p[0]) + "; %t1 = v_bfi_b32 " + Hex(p[1]) + ", Y, %t0"; },
       Grid({masks, masks})},
      {218,
       [](const Params& p) {
         return "%t0 = " + Op("v_and_b32", "X", p[0]) + "; %t1 = " + kLogic[p[2]] + " %t0, Y; %t2 = " + Op("v_and_b32", "%t1", p[1]);
       },
       Grid({masks, masks, {0, 1, 2}})},
      {219,
       [](const Params& p) {
         return "%t0 = v_bfe_i32 X, 0, " + Hex(p[0]) + "; %t1 = " + kLogic[p[2]] + " %t0, Y; %t2 = " + Op("v_and_b32", "%t1", p[1]);
       },
       Grid({kSome, masks, {0, 1, 2}})},
      {220,
       [](const Params& p) {
         // The masks are chosen around the low bits where a pair of shifts and a single shift
         // differ: 4 then 8 agrees with a left shift by 4 under 0xff00 but not under 0xff80.
         return "%t0 = " + Op(kRight[p[3]], "X", p[0]) + "; %t1 = " + Op("v_lshl_b32", "%t0", p[1]) + "; %t2 = " +
                Op("v_and_b32", "%t1", p[2]);
       },
       Grid({kSome, kSome, {0, 0xff00, 0xff80, 0xfff0, 0xfff8, 0xffffff00u, 0xff000000u}, {0, 1}})},
      {221,
       [](const Params& p) {
         return "%t0 = " + Op(kRight[p[3]], "X", p[0]) + "; %t1 = " + Op("v_lshl_b32", "%t0", p[1]) + "; %t2 = v_bfi_b32 " +
                Hex(p[2]) + ", %t1, Y";
       },
       Grid({kSome, kSome, {0, 0xff00, 0xff80, 0xfff0, 0xffffff00u}, {0, 1}})},
      {222, [](const Params&) { return std::string("%t0 = v_lshl_b32 1, Y; %t1 = v_add_i32 %t0, 0xffffffff"); }, {{}}},
      {223, [](const Params&) { return std::string("%t0 = v_bfm_b32 Y, 0; %t1 = v_lshl_b32 %t0, X"); }, {{}}},
      {224, [](const Params&) { return std::string("%t0 = v_bfm_b32 Y, 0; %t1 = v_and_b32 X, %t0"); }, {{}}},
      {225, [](const Params&) { return std::string("%t0 = v_bfm_b32 Y, X; %t1 = v_and_b32 Y, %t0; %t2 = v_lshr_b32 %t1, X"); },
       {{}}},
      {226,
       [](const Params& p) {
         // The counts must add up to 32 and the mask must select the bits of the left shift: 8, 24
         // and 0xff000000, or 31, 1 and 0xfffffffe. The remaining combinations are there to be
         // refused.
         return "%t0 = " + Op("v_lshr_b32", "X", p[0]) + "; %t1 = " + Op("v_lshl_b32", "Y", p[1]) + "; %t2 = v_bfi_b32 " +
                Hex(p[2]) + ", %t1, %t0";
       },
       Grid({kSome, kSome, {0xff000000u, 0xffffff00u, 0xffffffffu, 0x80000000u, 0xfffffffeu, 0}})},
      {227, [](const Params& p) { return "%t0 = v_bfi_b32 " + Hex(p[0]) + ", X, Y"; },
       Grid({{0xffffffbfu, 0x40, 0x3f800000u, 0xc07fffffu, 0x12345, 0xffffffefu, 0xbfffffffu}})},
  };
  for (const Sweep& s : sweeps) RunSweep(s);
}

}  // namespace
}  // namespace orv::sc::testing
