/*
 * Finds the subroutines that a decoded program calls while its lanes may have taken different
 * paths. svpMarkDivergentCalls walks the main program from form 0. Each call hands the callee's
 * label and the current count of dependent flow levels to Call, which records the label and walks
 * its body in turn, so a callee inherits its caller's state. Results gather in the caller's
 * vector, and a nonzero status ends the whole walk at once.
 */
#include "svp/program/svp_divergent_calls.h"

#include <algorithm>

#include "svp/x86/x86_inst.h"

namespace orv::svp {

namespace {

enum Op : uint32_t {
  kBreak = 6, kBreakc = 7, kCall = 8, kCallnz = 9, kContinue = 16, kContinuec = 17, kEndif = 41, kEndloop = 42,
  kFunc = 50, kIfc = 52, kIfnz = 53, kLoop = 62, kBreakLogicalZ = 101, kBreakLogicalNz = 102,
  kContinueLogicalZ = 106, kContinueLogicalNz = 107, kIfLogicalZ = 111, kIfLogicalNz = 112, kWhileloop = 113,
  kRetDyn = 115, kRetLogicalNz = 117,
};

struct Marker {
  const SvpDecodedInst* forms;
  uint32_t count;
  std::vector<SvpCalledFunction>& called;
  std::vector<uint32_t> walked[2];   // labels walked without and with the mark
  std::vector<uint32_t> inProgress;  // the call chain being walked

  int64_t FuncOf(uint32_t label) const {
    for (uint32_t i = 0; i < count; ++i)
      if (SvpOpcode(forms[i]) == kFunc && svpFlowLabel(forms[i]) == label) return i;
    return -1;
  }

  void Record(uint32_t label, uint32_t mark) {
    for (SvpCalledFunction& f : called)
      if (f.label == label) {
        // Marks are only ever added, so a label called plainly and also under an ifc ends with
        // mark 1 in either order.
        f.mark |= mark;
        return;
      }
    called.push_back({label, mark});
  }

  // Walks from `start` to the next func with `n` levels of dependent flow open.
  int Walk(uint32_t start, uint32_t n) {
    std::vector<uint32_t> ifs, loops;
    for (uint32_t i = start; i < count; ++i) {
      const SvpDecodedInst& f = forms[i];
      switch (SvpOpcode(f)) {
        case kIfnz:
          ifs.push_back(kX86IfUniform);
          break;
        case kIfc: case kIfLogicalZ: case kIfLogicalNz:
          ifs.push_back(kX86IfPerLane);
          ++n;
          break;
        case kEndif:
          if (!ifs.empty()) {
            if (ifs.back() == kX86IfPerLane) --n;
            ifs.pop_back();
          }
          break;
        case kBreak: case kBreakc: case kBreakLogicalZ: case kBreakLogicalNz:
          // Lanes stay apart until the loop ends, so this goes on the loop stack and not the if
          // stack: after a break inside an ifc n has risen by 2, and the endif takes back only 1.
          loops.push_back(kX86LoopBreak);
          ++n;
          break;
        case kContinue: case kContinuec: case kContinueLogicalZ: case kContinueLogicalNz:
          loops.push_back(kX86LoopContinue);
          ++n;
          break;
        case kLoop:
          loops.push_back(kX86LoopCounted);
          break;
        case kWhileloop:
          loops.push_back(kX86LoopWhile);
          break;
        case kEndloop:
          // Drops the innermost loop with its breaks and continues: a stack of while, break,
          // continue takes 2 off n.
          while (!loops.empty()) {
            const uint32_t e = loops.back();
            loops.pop_back();
            if (e == kX86LoopBreak || e == kX86LoopContinue) --n;
            if (e == kX86LoopCounted || e == kX86LoopWhile) break;
          }
          break;
        case kRetDyn: case kRetDyn + 1: case kRetLogicalNz:
          // No later instruction of this body takes this level back; n is passed by value, so the
          // caller's count is untouched.
          ++n;
          break;
        case kCall: case kCallnz:
          if (int s = Call(svpFlowLabel(f), n); s != 0) return s;
          break;
        case kFunc:
          return 0;
        default:
          break;
      }
    }
    return 0;
  }

  int Call(uint32_t label, uint32_t n) {
    const uint32_t mark = n != 0;
    // Must precede the walked test: a label enters walked before its body is walked, so a cycle
    // would otherwise pass as already done.
    if (std::find(inProgress.begin(), inProgress.end(), label) != inProgress.end()) return 1;  // a cycle
    if (std::find(walked[mark].begin(), walked[mark].end(), label) != walked[mark].end()) return 0;
    if (inProgress.size() >= kSvpMaxCallDepth) return 1;
    const int64_t func = FuncOf(label);
    if (func < 0) return 1;
    Record(label, mark);
    walked[mark].push_back(label);
    inProgress.push_back(label);
    const int s = Walk(uint32_t(func) + 1, n);
    inProgress.pop_back();
    return s;
  }
};

}  // namespace

uint32_t svpFlowLabel(const SvpDecodedInst& f) { return f.extraToken; }

int svpMarkDivergentCalls(const SvpDecodedInst* forms, uint32_t count, std::vector<SvpCalledFunction>* called) {
  called->clear();
  if (!forms) return 0;
  Marker m{forms, count, *called, {}, {}};
  return m.Walk(0, 0);
}

}  // namespace orv::svp
