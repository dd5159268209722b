// Random vertex programs for the independent routes: straight-line
// statements over six temporaries, two inputs and nine constants (c8 = 3.0
// counts loop passes), dot-product runs that fusion can take, and
// structured blocks with if/else, three-pass loops and early returns; and
// decoded forms turned back into IL tokens.
#pragma once

#include <random>
#include <string>
#include <vector>

#include "svp/program/svp_il_info.h"
#include "svp/program/svp_queries.h"

namespace orv::svp::programtest {

// IL tokens of a decoded form without relative addressing.
inline void EncodeForm(const SvpDecodedInst& f, std::vector<uint32_t>& out) {
  const uint32_t op = SvpOpcode(f);
  out.push_back(op | SvpControl(f) << 16);
  const bool destination = !(svpIlOpcodeInfo(op).flags & kSvpInfoNoDestination);
  if (destination) {
    out.push_back((f.destination & 0x3FFFFF) | 1u << 22);
    out.push_back((f.modes & 0x1FF) | SvpShiftCode(f) << 9);
  }
  uint32_t sources = svpReadSourceCount(f);
  if (op == kSvpIlMmul) sources = 2;
  if (op == kSvpIlCmov) sources = 2;
  for (uint32_t j = 0; j < sources && j < 3; ++j) {
    const SvpSourceRecord& s = f.src[j];
    out.push_back((s.reg & 0x3FFFFF) | 1u << 22);
    out.push_back(((s.modifiers >> 2) & 0xFFFF) | (s.modifiers & 3) << 16 | (s.modifiers & (0x7Fu << 18)));
  }
}

// The choices every random IL text makes: a number below n, a source
// swizzle, and a write mask that writes at least one channel.
struct RandomIlChoices {
  std::mt19937 rng;
  explicit RandomIlChoices(uint32_t seed) : rng(seed) {}
  uint32_t Pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); }
  std::string Swizzle() {
    std::string s = ".";
    for (int k = 0; k < 4; ++k) s += "xyzw"[Pick(4)];
    return s;
  }
  std::string Mask() {
    std::string m = ".";
    bool any = false;
    for (int k = 0; k < 4; ++k) {
      const bool on = Pick(3) != 0;
      any |= on;
      m += on ? "xyzw"[k] : '_';
    }
    return any ? m : ".xyzw";
  }
};

struct Generator : RandomIlChoices {
  using RandomIlChoices::RandomIlChoices;
  std::string Temp() { return "r" + std::to_string(Pick(6)); }
  std::string Source(const std::string& avoid) {
    switch (Pick(3)) {
      case 0: {
        const std::string t = Temp();
        return t + (t == avoid ? std::string(".xyzw") : Swizzle());  // no self-overlap split
      }
      case 1: return "v" + std::to_string(Pick(2)) + Swizzle();
      default: return "c" + std::to_string(Pick(8)) + Swizzle();
    }
  }
  std::string Statement(bool outputs) {
    static const char* kOps[] = {"mov", "add", "mul", "mad", "min", "max", "dp3", "dp4"};
    static const int kSources[] = {1, 2, 2, 3, 2, 2, 2, 2};
    const uint32_t op = Pick(8);
    const std::string dest = outputs && Pick(4) == 0 ? "o" + std::to_string(Pick(3)) : Temp();
    std::string s = std::string(kOps[op]) + " " + dest + Mask();
    for (int j = 0; j < kSources[op]; ++j) s += ", " + Source(dest);
    return s + "\n";
  }
  // Dot products into consecutive components from consecutive constants: fusion candidates.
  std::string DotRun() {
    const std::string t = Temp();
    const std::string v = "v" + std::to_string(Pick(2));
    const uint32_t base = Pick(4);
    std::string s;
    const char* masks[] = {".x___", "._y__", ".__z_", ".___w"};
    for (uint32_t k = 0; k < 4; ++k)
      s += "dp4 " + t + masks[k] + ", " + v + ", c" + std::to_string(base + k) + "\n";
    return s;
  }
  std::string Block(int depth) {
    std::string s;
    const uint32_t n = 1 + Pick(5);
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t what = depth < 3 ? Pick(10) : 0;
      if (what == 1) {
        s += "ifnz v" + std::to_string(Pick(2)) + "." + "xyzw"[Pick(4)] + "\n" + Block(depth + 1);
        if (Pick(2)) s += "else\n" + Block(depth + 1);
        s += "endif\n";
      } else if (what == 2) {
        // Three passes counted in r7 against c8 = 3.0, so values carry between passes.
        s += "mov r7, c8.0000\nwhileloop\nadd r7, r7, c8.1111\n" + Block(depth + 1) +
             "breakc_relop(ge) r7.x, c8.x\nendloop\n";
      } else if (what == 3) {
        s += DotRun();
      } else if (what == 4 && depth > 0) {
        s += "ret_dyn\n";  // the lanes that get here end early
      } else {
        s += Statement(true);
      }
    }
    return s;
  }
  std::string Program(bool structured) {
    std::string s = structured ? Block(0) : "";
    if (!structured)
      for (uint32_t i = 0, n = 4 + Pick(20); i < n; ++i) s += Pick(6) == 0 ? DotRun() : Statement(true);
    for (int o = 0; o < 3; ++o) s += "mov o" + std::to_string(o) + Mask() + ", " + Temp() + Swizzle() + "\n";
    return s;
  }
};

}  // namespace orv::svp::programtest
