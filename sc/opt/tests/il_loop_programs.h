// IL programs with loops driven by bytes (a fuzzer's input or a seeded
// random stream): moves and adds among r1..r6 and the inputs r100..r103
// (r109 reads 1), ifs, repeat loops on the integer constants i0..i3, while
// loops, breaks and continues (some with work before them or an else). Every loop ends: a while loop starts with a
// two-register shift whose break fires in its second round (before any
// continue), and repeat counts are set after translation (`SetLoopCounts`).
#pragma once

#include <cstdint>
#include <string>

#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/ir_queries.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/opt/tests/program_generator.h"

namespace orv::sc::testing {

class IlLoopProgram {
 public:
  explicit IlLoopProgram(ByteSource& src) : src_(src) {}

  std::string Build() { return Region(0, false, false); }

 private:
  static constexpr int kMaxDepth = 4;
  static constexpr int kMaxItems = 40;

  std::string Reg(bool inputs) {
    const uint8_t pick = src_.Next();
    if (inputs && (pick & 1)) {
      static const char* const kInputs[] = {"r100", "r101", "r102", "r103", "r109"};
      return kInputs[(pick >> 1) % 5];
    }
    return "r" + std::to_string(1 + (pick >> 1) % 6);
  }
  std::string Condition() {
    const uint8_t pick = src_.Next();
    return "r" + std::to_string(100 + pick % 4) + ".x";
  }

  std::string Region(int depth, bool inLoop, bool inWhile) {
    std::string out;
    const int items = src_.Next() % 5;
    for (int i = 0; i < items && items_ < kMaxItems; ++i, ++items_) {
      const uint8_t kind = src_.Next() % 8;
      if (kind <= 1 || depth >= kMaxDepth) {
        out += (kind ? "add " + Reg(false) + ", " + Reg(true) + ", " + Reg(true) : "mov " + Reg(false) + ", " + Reg(true)) +
               "\n";
      } else if (kind == 2) {
        out += "if_logicalnz " + Condition() + "\n" + Region(depth + 1, inLoop, inWhile);
        if (src_.Next() & 1) out += "else\n" + Region(depth + 1, inLoop, inWhile);
        out += "endif\n";
      } else if (kind == 3) {
        out += "loop_rep i" + std::to_string(src_.Next() % 4) + "\n" + Region(depth + 1, true, false) + "endloop\n";
      } else if (kind == 4) {
        const std::string a = "r" + std::to_string(20 + 2 * whiles_);
        const std::string b = "r" + std::to_string(21 + 2 * whiles_);
        ++whiles_;
        out += "mov " + a + ", r99\nmov " + b + ", r99\nwhileloop\nmov " + a + ", " + b + "\nmov " + b +
               ", r109\nbreak_logicalnz " + a + "\n" + Region(depth + 1, true, true) + "endloop\n";
      } else if (kind == 5 && inLoop) {
        out += "if_logicalnz " + Condition() + "\nbreak\nendif\n";
      } else if (kind == 6 && inLoop) {
        // A continue, after some work on its path, maybe with an else.
        const uint8_t shape = src_.Next();
        out += "if_logicalnz " + Condition() + "\n";
        if (shape & 1) out += "add " + Reg(false) + ", " + Reg(true) + ", " + Reg(true) + "\n";
        out += "continue\n";
        if (shape & 2) out += "else\n" + Region(depth + 1, inLoop, inWhile);
        out += "endif\n";
      } else if (kind == 7 && inLoop && (src_.Next() & 3) == 0) {
        out += "break\n";
      } else {
        out += "add r1, r1, r109\n";
      }
    }
    return out;
  }

  ByteSource& src_;
  int items_ = 0;
  int whiles_ = 0;
};

// Repeat counts 0..5 for the integer constants the loops read.
inline void SetLoopCounts(CFG* cfg, ByteSource& src) {
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b)) {
    if (!b->IsLoopHeader()) continue;
    auto* loop = static_cast<LoopHeader*>(b);
    if (loop->isWhile) continue;
    if (IRInst* def = loop->LoopConstDef())
      SetConstComponent(def, 0, 3, static_cast<uint32_t>(loop->LoopConstRegNumber() + src.Next() % 3));
  }
}

}  // namespace orv::sc::testing
