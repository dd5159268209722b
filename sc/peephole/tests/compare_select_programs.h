// Random straight-line programs in the case form of pattern_cases.h built
// from what the first pattern families rewrite: compares (any condition,
// 32- and 64-bit, constant pairs), selects with constant arms, lane-mask
// logic and NOTs, sign-bit tests, absolute values, adds of constants,
// 24-bit multiplies, merges and constant folds. Chains are likely: sources
// favour the newest values. Every value without a reader is exported.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace orv::sc::testing {

// Writes a random test program as text, one definition per line. Make runs a number of steps; each
// draws an instruction shape, picks operands from two pools of names, one for vector values and
// one for lane masks, appends its lines and puts the new names into the pools for later steps.
// Beside the pools run a list of generated names and a set of names used as operands; their
// difference becomes the closing exp line. A step draws a line's operands before it makes that
// line's result name, so no line refers to itself or to a later value.
class CompareSelectProgram {
 public:
  explicit CompareSelectProgram(uint32_t seed) : rng(seed) {}

  // `count` is steps, not instructions, since some steps write two or three lines. Nothing is
  // reset, so use one call per object. The last name a step makes is still unread when the step
  // ends, so the exp line is absent only for a count of 0.
  std::string Make(uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) Step();
    std::string exports;
    for (const std::string& v : made) {
      if (!read.count(v)) exports += (exports.empty() ? "" : ", ") + v;
    }
    if (!exports.empty()) text += "exp " + exports + "\n";
    return text;
  }

 private:
  // `n` must not be 0, which holds for the pools because they start with input names and never
  // shrink.
  uint32_t Next(uint32_t n) { return static_cast<uint32_t>(rng() % n); }

  // Three draws in four take one of the newest three names, the rest any name: with five names,
  // indices 2 to 4 or 0 to 4. Picking also marks the name as read, which keeps it out of the exp
  // line.
  std::string Pick(std::vector<std::string>& from) {
    const size_t n = from.size();
    const std::string& v = Next(4) ? from[n - 1 - Next(static_cast<uint32_t>(std::min<size_t>(n, 3)))] : from[Next(static_cast<uint32_t>(n))];
    read.insert(v);
    return v;
  }
  std::string Constant() {
    static constexpr const char* kConstants[] = {"0", "1", "0xffffffff", "2", "5", "6", "31", "64", "0x80000000",
                                                 "0x7fffffff", "1.0", "-0.5", "0.0", "0x7fc00000", "65", "0xfffffffa"};
    return kConstants[Next(std::size(kConstants))];
  }
  std::string ValueOrConstant() { return Next(3) ? Pick(vectors) : Constant(); }
  // The leading space lets the text follow the last operand directly.
  std::string Condition() {
    static constexpr const char* kNames[] = {"F",  "EQ",  "NE",  "GT",  "GE",  "LT", "LE",
                                             "LG", "NGT", "NGE", "NLT", "NLE", "NLG"};
    return std::string(" cond=") + kNames[Next(std::size(kNames))];
  }
  // Numbers run across both pools, so a name is unique in the program. A caller that uses the name
  // as an operand without Pick must insert it into `read` itself.
  std::string Fresh(std::vector<std::string>& into) {
    // Appended, not "v" + ...: g++ 12 warns falsely on that form at -O2.
    std::string name = "v";
    name += std::to_string(made.size());
    made.push_back(name);
    into.push_back(name);
    return name;
  }
  void Line(const std::string& s) { text += s + "\n"; }

  void Step() {
    static constexpr const char* kCompares[] = {"v_cmp_i32", "v_cmp_u32", "v_cmp_f32"};
    static constexpr const char* kMaskLogic[] = {"s_and_b64",  "s_or_b64",   "s_xor_b64",  "s_andn2_b64",
                                                 "s_orn2_b64", "s_nor_b64",  "s_nand_b64", "s_xnor_b64"};
    static constexpr const char* kLogic[] = {"v_and_b32", "v_or_b32", "v_xor_b32"};
    static constexpr const char* kMinMax[] = {"v_max_i32", "v_min_i32", "v_max_u32", "v_min_u32"};
    switch (Next(16)) {
      case 0:
      case 1: {
        const std::string a = ValueOrConstant(), b = ValueOrConstant();
        Line(Fresh(masks) + " = " + kCompares[Next(3)] + " " + a + ", " + b + Condition());
        break;
      }
      case 2:
      case 3:
      case 4: {
        const std::string m = Pick(masks), f = ValueOrConstant(), t = ValueOrConstant();
        Line(Fresh(vectors) + " = v_cndmask_b32 " + m + ", " + f + ", " + t);
        break;
      }
      case 5: {
        const std::string a = Pick(masks), b = Pick(masks);
        Line(Fresh(masks) + " = " + kMaskLogic[Next(std::size(kMaskLogic))] + " " + a + ", " + b);
        break;
      }
      case 6: {
        const std::string a = Pick(masks);
        Line(Fresh(masks) + " = s_not_b64 " + a);
        break;
      }
      case 7: {
        const std::string a = Pick(vectors), b = ValueOrConstant();
        Line(Fresh(vectors) + " = " + kLogic[Next(3)] + " " + a + ", " + b);
        break;
      }
      case 8: {
        const std::string a = Pick(vectors);
        Line(Fresh(vectors) + " = " + (Next(2) ? "v_add_i32 " + a + ", " + Constant() : "v_sub_i32 0, " + a));
        break;
      }
      case 9: {
        const std::string a = Pick(vectors);
        static constexpr const char* kBits[] = {"v_lshr_b32 %s, 31", "v_ashr_i32 %s, 31", "v_not_b32 %s",
                                                "v_and_b32 %s, 1", "v_bfe_u32 %s, 3, 1"};
        // Each form holds exactly one %s, so the find cannot miss.
        std::string form = kBits[Next(std::size(kBits))];
        form.replace(form.find("%s"), 2, a);
        Line(Fresh(vectors) + " = " + form);
        break;
      }
      case 10: {
        const std::string a = Pick(vectors), b = ValueOrConstant();
        Line(Fresh(vectors) + " = " + kMinMax[Next(4)] + " " + a + ", " + b);
        break;
      }
      case 11: {
        const std::string a = Pick(vectors), b = Pick(vectors);
        const std::string product = Fresh(vectors);
        Line(product + " = " + (Next(2) ? "v_mul_u32_u24 " : "v_mul_i32_i24 ") + a + ", " + b);
        // Drawn after the product's line is written, so the addend may be the product itself.
        const std::string addend = ValueOrConstant();
        read.insert(product);
        Line(Fresh(vectors) + " = v_add_i32 " + product + ", " + addend);
        break;
      }
      case 12: {
        const std::string a = Pick(vectors);
        // The constant half is 5 to 7 and the words of `k` are 5 or 6 (high) and 5 to 7 (low), so
        // halves are often equal or one apart, where a compare's result turns.
        const uint32_t half = Next(3) + 5;
        const std::string merged = Fresh(vectors);
        Line(merged + (Next(2) ? " = merge " + a + ", " + std::to_string(half) : " = merge " + std::to_string(half) + ", " + a));
        read.insert(merged);
        char k[24];
        std::snprintf(k, sizeof k, "0x%08x%08x", 5 + Next(2), 5 + Next(3));
        Line(Fresh(masks) + " = " + (Next(2) ? "v_cmp_u64 " : "v_cmp_i64 ") + merged + ", " + k + Condition());
        break;
      }
      case 13: {
        static constexpr const char* kFolds[] = {"v_lshl_b32", "v_lshr_b32", "v_ashr_i32", "v_add_i32",
                                                 "v_mul_u32_u24"};
        Line(Fresh(vectors) + " = " + kFolds[Next(std::size(kFolds))] + " " + Constant() + ", " + Constant());
        break;
      }
      case 14: {
        // Absolute value as (a + s) ^ s with s = a >> 31: for a = -5, s is -1, the sum is -6 and
        // the xor gives 5; for a = 5, s is 0 and nothing changes.
        const std::string a = Pick(vectors);
        const std::string s = Fresh(vectors);
        Line(s + " = v_ashr_i32 " + a + ", 31");
        read.insert(s);
        const std::string t = Fresh(vectors);
        Line(t + " = v_add_i32 " + s + ", " + a);
        read.insert(t);
        Line(Fresh(vectors) + " = v_xor_b32 " + t + ", " + s);
        break;
      }
      default: {
        // The select's arms are the compare's own operands in either order, which gives minimum
        // and maximum shapes: with LT and arms b, a the result is a when a < b, else b.
        const std::string a = Pick(vectors), b = ValueOrConstant();
        const std::string cmp = Fresh(masks);
        Line(cmp + " = " + kCompares[Next(2)] + " " + a + ", " + b + Condition());
        read.insert(cmp);
        Line(Fresh(vectors) + " = v_cndmask_b32 " + cmp + ", " + (Next(2) ? a + ", " + b : b + ", " + a));
        break;
      }
    }
  }

  std::mt19937 rng;
  std::string text;
  std::vector<std::string> vectors = {"x", "y", "z"};
  std::vector<std::string> masks = {"c", "e"};
  // Holds no input names, so x, y, z, c and e are never exported even when unread.
  std::vector<std::string> made;
  std::set<std::string> read;
};

}  // namespace orv::sc::testing
