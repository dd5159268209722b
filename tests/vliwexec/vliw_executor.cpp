// The control-flow program: the walk over the CF words with the active mask,
// the push/pop stack, loops, calls, kills, emits and the program end.
#include "tests/vliwexec/vliw_executor.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "analysis/vliw/names.h"
#include "tests/vliwexec/machine.h"

namespace orv::vliwexec {

using namespace orv::vliw;

namespace {

// What Run does for a normal-class CF word. Several opcodes can share one action, and the handler
// then looks at the opcode itself where they differ, as the three loop starts do.
enum class CfAction : std::uint8_t {
  Unsupported, Nop, Tex, Vtx, LoopStart, LoopEnd, LoopContinue, LoopBreak, Jump, Push, Else, Pop,
  Call, CallFs, Return, Emit, EmitCut, Cut, Kill,
};

// The name goes into error text and the action picks the case in Run.
struct CfRow {
  const char* name;
  CfAction action;
};

// Normal-class CF opcodes of the Tovan group (normalised numbers).
constexpr auto kCfRows = [] {
  // The size must stay above the highest opcode indexed below. The lambda runs at compile time, so
  // an index past 40 entries fails to build.
  std::array<CfRow, 40> t{};
  // Numbers with no row of their own stop the run as unsupported instead of passing as a NOP.
  for (auto& r : t) r = {"UNKNOWN_CF", CfAction::Unsupported};
  t[kCfNop] = {"NOP", CfAction::Nop};
  t[kCfTex] = {"TEX", CfAction::Tex};
  t[kCfVtx] = {"VTX", CfAction::Vtx};
  t[kCfVtxTc] = {"VTX_TC", CfAction::Vtx};
  t[kCfLoopStart] = {"LOOP_START", CfAction::LoopStart};
  t[kCfLoopEnd] = {"LOOP_END", CfAction::LoopEnd};
  t[kCfLoopStartDx10] = {"LOOP_START_DX10", CfAction::LoopStart};
  t[kCfLoopStartNoAl] = {"LOOP_START_NO_AL", CfAction::LoopStart};
  t[kCfLoopContinue] = {"LOOP_CONTINUE", CfAction::LoopContinue};
  t[kCfLoopBreak] = {"LOOP_BREAK", CfAction::LoopBreak};
  t[kCfJump] = {"JUMP", CfAction::Jump};
  t[kCfPush] = {"PUSH", CfAction::Push};
  t[kCfPushElse] = {"PUSH_ELSE", CfAction::Unsupported};
  t[kCfElse] = {"ELSE", CfAction::Else};
  t[kCfPop] = {"POP", CfAction::Pop};
  // Opcodes that are named but unsupported keep their row so that the error can say which
  // operation was met.
  t[15] = {"POP_JUMP", CfAction::Unsupported};
  t[16] = {"POP_PUSH", CfAction::Unsupported};
  t[17] = {"POP_PUSH_ELSE", CfAction::Unsupported};
  t[kCfCall] = {"CALL", CfAction::Call};
  t[kCfCallFs] = {"CALL_FS", CfAction::CallFs};
  t[kCfReturn] = {"RETURN", CfAction::Return};
  t[kCfEmitVertex] = {"EMIT_VERTEX", CfAction::Emit};
  t[kCfEmitCutVertex] = {"EMIT_CUT_VERTEX", CfAction::EmitCut};
  t[kCfCutVertex] = {"CUT_VERTEX", CfAction::Cut};
  t[kCfKill] = {"KILL", CfAction::Kill};
  t[25] = {"END_PROGRAM", CfAction::Unsupported};
  t[kCfWaitAck] = {"WAIT_ACK", CfAction::Nop};
  t[27] = {"TEX_ACK", CfAction::Unsupported};
  t[28] = {"VTX_ACK", CfAction::Unsupported};
  t[29] = {"VTX_TC_ACK", CfAction::Unsupported};
  // Vexan's fetch clauses.
  t[kCfTexVexan] = {"TEX", CfAction::Tex};
  t[kCfVtxVexan] = {"VTX", CfAction::Vtx};
  // The program's last word (Wyran's decoder marks it end of program; Vexan's
  // carries the bit).
  t[kCfEnd] = {"END", CfAction::Nop};
  return t;
}();

// Indexed by the ALU opcode itself, whose named values start at 8, so the first eight entries are
// blank.
constexpr const char* kAluCfNames[16] = {"", "", "", "", "", "", "", "",
                                         "ALU", "ALU_PUSH_BEFORE", "ALU_POP_AFTER", "ALU_POP2_AFTER",
                                         "ALU_EXTENDED", "ALU_CONTINUE", "ALU_BREAK", "ALU_ELSE_AFTER"};

}  // namespace

const char* CfOpName(unsigned op) { return op < kCfRows.size() ? kCfRows[op].name : "UNKNOWN_CF"; }

// Searches from the newest export back, so when a lane exports twice to the same target the later
// record is returned. Null when the lane never exported there.
const ExportRecord* LaneResult::FindExport(ExportKind kind, std::uint32_t arrayBase) const {
  for (auto it = exports.rbegin(); it != exports.rend(); ++it)
    if (it->kind == kind && it->arrayBase == arrayBase) return &*it;
  return nullptr;
}

Machine::Machine(const ExecProgram& program, const ExecEnvironment& env, ExecResult& result)
    : program_(program), env_(env), result_(result) {}

// Records the first failure and ignores later ones, so the message names the original cause. It
// returns false in both cases, which lets callers write "return Fail(...)". The text is cut at 511
// characters, before the location prefix is added.
bool Machine::Fail(const char* fmt, ...) {
  if (failed_) return false;
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  result_.error = where_.empty() ? std::string(buf) : where_ + ": " + buf;
  failed_ = true;
  return false;
}

// Counts before comparing: a budget of N allows N steps and the next one fails, and a budget of 0
// fails at once.
bool Machine::Step() {
  if (++result_.steps <= env_.stepBudget) return true;
  return Fail("step budget of %llu exhausted (a loop that does not end?)",
              static_cast<unsigned long long>(env_.stepBudget));
}

// Lanes that must stay off whatever mask a pop restores: killed lanes, plus those that broke or
// continued in the innermost loop. Outer loops need no look, because a lane that left one was
// already off when the inner loop saved its mask.
std::uint64_t Machine::Disabled() const {
  std::uint64_t d = 0;
  for (std::uint32_t i = 0; i < laneCount_; ++i)
    if (lanes_[i].killed) d |= std::uint64_t{1} << i;
  for (auto it = stack_.rbegin(); it != stack_.rend(); ++it) {
    if (it->kind == Frame::Loop) {
      d |= it->broken | it->continued;
      break;
    }
  }
  return d;
}

// Turns an operand's relative selector into a register offset: 0 is absolute, 1 to 4 pick the
// lane's address register component x to w, and 5 is the loop index shared by all lanes. The error
// prints rel - 1, the index mode as encoded.
bool Machine::RelativeIndex(std::uint32_t lane, unsigned rel, std::int64_t* offset) {
  if (rel == 0) {
    *offset = 0;
    return true;
  }
  if (rel >= 1 && rel <= 4) {
    *offset = lanes_[lane].ar[rel - 1];
    return true;
  }
  if (rel == 5) {
    *offset = loopIndex_;
    return true;
  }
  return Fail("index mode %u (global register) is not modelled", rel - 1);
}

// The pointer is into stack_, so use it before the next push or pop. Null means no loop is open.
Frame* Machine::InnermostLoop() {
  for (auto it = stack_.rbegin(); it != stack_.rend(); ++it)
    if (it->kind == Frame::Loop) return &*it;
  return nullptr;
}

// The index is signed and wide so that a relative address that goes below zero is caught here and
// not wrapped. In strict mode a channel that was neither an input nor written earlier is an error,
// so a program can't quietly depend on the zeros the file starts with.
bool Machine::ReadGpr(std::uint32_t lane, std::int64_t gpr, unsigned chan, std::uint32_t* out, const char* what) {
  if (gpr < 0 || gpr >= kGprCount)
    return Fail("%s reads R%lld (lane %u): outside the register file", what, static_cast<long long>(gpr), lane);
  const LaneState& l = lanes_[lane];
  if (env_.strict && !(l.written[gpr] & (1u << chan)))
    return Fail("%s reads R%lld.%c in lane %u, never written nor an input", what, static_cast<long long>(gpr),
                "xyzw"[chan & 3], lane);
  *out = l.gpr[gpr][chan & 3];
  return true;
}

// Also sets the channel's written bit, which strict reads test and which Run copies to the result.
bool Machine::WriteGpr(std::uint32_t lane, std::int64_t gpr, unsigned chan, std::uint32_t v) {
  if (gpr < 0 || gpr >= kGprCount)
    return Fail("write to R%lld (lane %u): outside the register file", static_cast<long long>(gpr), lane);
  lanes_[lane].gpr[gpr][chan & 3] = v;
  lanes_[lane].written[gpr] |= static_cast<std::uint8_t>(1u << (chan & 3));
  return true;
}

namespace {

// Lanes of `lanes` that pass a CF condition (0 active, 1 false, 2 boolean
// constant set, 3 boolean constant clear).
std::uint64_t Passing(std::uint64_t lanes, unsigned cond, unsigned cfConst, std::uint32_t bools) {
  // The constant number picks one bit of the 32-bit set: with bools = 0b100 and cfConst = 2,
  // condition 2 passes all the given lanes and condition 3 passes none.
  const bool b = ((bools >> (cfConst & 31)) & 1u) != 0;
  switch (cond & 3) {
    case 0: return lanes;
    case 1: return 0;
    case 2: return b ? lanes : 0;
    default: return b ? 0 : lanes;
  }
}

}  // namespace

// Executes CF words until one carries the end-of-program mark. False means Fail has stored the
// reason; the final registers are copied to the result on success alone.
bool Machine::Run() {
  const DisasmTarget t = program_.target;
  if (!IsTovanGroup(t) && !IsVexanGroup(t))
    return Fail("target %u is not a VLIW encoding (TovanA..UlvanB, Vexan, Wyran)", static_cast<unsigned>(t));
  if (program_.code == nullptr || program_.size < 8) return Fail("no code");
  laneCount_ = static_cast<std::uint32_t>(env_.laneInputs.size());
  if (laneCount_ == 0 || laneCount_ > kMaxLanes) return Fail("lane count %u outside 1..%u", laneCount_, kMaxLanes);
  // Shifting a 64-bit value by 64 is undefined, so the full mask has its own case. Four lanes give
  // 0b1111.
  allLanes_ = laneCount_ == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << laneCount_) - 1;
  lanes_.assign(laneCount_, LaneState{});
  for (std::uint32_t i = 0; i < laneCount_; ++i) {
    for (const LaneGpr& g : env_.laneInputs[i]) {
      if (g.gpr >= kGprCount) return Fail("lane %u input R%u outside the register file", i, g.gpr);
      lanes_[i].gpr[g.gpr] = g.value;
      // An input counts as written in all four channels, even those the caller left at zero.
      lanes_[i].written[g.gpr] = 0xf;
    }
    lanes_[i].scratch.assign(env_.scratchElements, Vec4{});
  }
  result_.lanes.assign(laneCount_, LaneResult{});
  active_ = allLanes_;
  dec_.SetTarget(t);
  dec_.SetStage(program_.stage);

  // A CF word is 8 bytes. The count covers the whole code, clause bodies included, so it bounds
  // the walk but does not say where the CF program ends.
  const std::uint32_t cfCount = program_.size / 8;
  bool unwindAtLoopEnd = false;  // a break or continue jumped to the loop end
  for (;;) {
    if (failed_ || !Step()) return false;
    if (cfIndex_ >= cfCount) {
      // Drops the location of the previous word, which would otherwise prefix this message.
      where_.clear();
      return Fail("CF %u: past the end of the code (%u CF words) without END_OF_PROGRAM", cfIndex_, cfCount);
    }
    std::uint32_t w[2];
    LoadWords(program_.code, std::uint64_t{cfIndex_} * 8, w, 2);
    const std::uint32_t cls = Bits(w[1], 28, 2);
    std::string fault;
    std::uint32_t next = cfIndex_ + 1;

    if (cls == kCfClassAlu || cls == 3) {
      CfAluStruct cf;
      dec_.ConvertCfRawBitsToCfAluStruct(w, &cf, t);
      // Set before the decoder's fault is taken, so that a decode error names the word it came
      // from.
      where_ = "CF " + std::to_string(cfIndex_) + " " + kAluCfNames[cf.opcode & 15];
      if (dec_.TakeFault(&fault)) return Fail("%s", fault.c_str());
      if (cf.opcode == kAluCfExtended) return Fail("the extended constant-cache word is not modelled");
      // The push comes before the clause runs, so the frame keeps the mask from before any
      // predicate in the clause narrows it.
      if (cf.opcode == kAluCfPushBefore) {
        if (stack_.size() >= kMaxStackDepth) return Fail("stack overflow");
        stack_.push_back({Frame::Push, active_});
      }
      // The lanes lost between these two samples are the ones the clause turned off; the break and
      // continue forms below depend on that difference.
      const std::uint64_t before = Live();
      if (!RunAluClause(cf)) return false;
      const std::uint64_t after = Live();
      switch (cf.opcode) {
        case kAluCfPopAfter:
        case kAluCfPop2After: {
          const unsigned n = cf.opcode == kAluCfPopAfter ? 1 : 2;
          for (unsigned i = 0; i < n; ++i) {
            if (stack_.empty() || stack_.back().kind != Frame::Push) return Fail("pop without a matching push");
            active_ = stack_.back().mask;
            stack_.pop_back();
          }
          // The saved mask dates from the push, so lanes killed or gone from the loop since then
          // have to be taken out again.
          active_ &= ~Disabled();
          break;
        }
        case kAluCfElseAfter:
          if (stack_.empty() || stack_.back().kind != Frame::Push) return Fail("else without a matching push");
          // The frame stays on the stack for the later pop. With a saved mask of 0b1111 and 0b0011
          // left after the clause, the else side gets 0b1100.
          active_ = stack_.back().mask & ~after & ~Disabled();
          break;
        case kAluCfBreak:
        case kAluCfContinue: {
          Frame* loop = InnermostLoop();
          if (loop == nullptr) return Fail("break or continue outside a loop");
          (cf.opcode == kAluCfBreak ? loop->broken : loop->continued) |= before & ~after;
          break;
        }
        default:
          break;
      }
      cfIndex_ = next;
      continue;
    }

    if (cls == kCfClassExport) {
      CfExpStruct e;
      dec_.ConvertCfRawBitsToCfExpStruct(w, &e, t);
      where_ = "CF " + std::to_string(cfIndex_) + " " + ExportOpName(e.opcode);
      if (dec_.TakeFault(&fault)) return Fail("%s", fault.c_str());
      if (!RunExport(e)) return false;
      if (e.endOfProgram) break;
      cfIndex_ = next;
      continue;
    }

    CfNormalStruct cf;
    dec_.ConvertCfRawBitsToCfNormalStruct(w, &cf, t);
    const CfRow& row = kCfRows[cf.opcode < kCfRows.size() ? cf.opcode : 0];
    where_ = "CF " + std::to_string(cfIndex_) + " " + (cf.opcode < kCfRows.size() ? row.name : "UNKNOWN_CF");
    if (dec_.TakeFault(&fault)) return Fail("%s", fault.c_str());
    const std::uint64_t live = Live();
    // The live lanes that meet this word's condition. The cases below use pass for conditional
    // effects and live where the condition plays no part.
    const std::uint64_t pass = Passing(live, cf.cond, cf.cfConst, env_.boolConstants);
    // Each pop overwrites active_, so the mask of the last frame popped is the one that holds.
    // Loop and call frames can't be popped this way. With n = 0 the mask is left alone.
    auto popEntries = [this](unsigned n) {
      for (unsigned i = 0; i < n; ++i) {
        if (stack_.empty() || stack_.back().kind != Frame::Push) return Fail("pop count %u past the pushes", n);
        active_ = stack_.back().mask;
        stack_.pop_back();
      }
      if (n != 0) active_ &= ~Disabled();
      return true;
    };

    switch (row.action) {
      case CfAction::Unsupported:
        return Fail("control-flow opcode %u (%s) is not modelled", cf.opcode, row.name);
      case CfAction::Nop:
        break;
      case CfAction::Tex:
      case CfAction::Vtx:
        if (!RunFetchClause(cf, row.action == CfAction::Tex)) return false;
        break;
      case CfAction::LoopStart: {
        // Component 0 is the trip count, 1 the first loop index and 2 its step. {4, 0, 1, 0} runs
        // four trips with the index at 0, 1, 2, 3.
        const auto& k = env_.intConstants[cf.cfConst & 31];
        const bool counted = cf.opcode != kCfLoopStartDx10;
        if (stack_.size() >= kMaxStackDepth) return Fail("stack overflow");
        Frame f;
        f.kind = Frame::Loop;
        f.mask = active_;
        // The DX10 form has no trip count and ends when no lane is left. The form without the loop
        // index counts trips but leaves loopIndex_ as it was.
        f.counted = counted;
        f.counter = counted ? k[0] : 0;
        f.increment = cf.opcode == kCfLoopStart ? k[2] : 0;
        f.savedIndex = loopIndex_;
        // A loop nobody enters is skipped before its frame is pushed, since the jump also passes
        // the LOOP_END that would pop it.
        if (pass == 0 || (counted && f.counter <= 0)) {
          next = cf.addr;  // the word after the loop end
          break;
        }
        stack_.push_back(f);
        if (cf.opcode == kCfLoopStart) loopIndex_ = k[1];
        active_ = pass;
        break;
      }
      case CfAction::LoopEnd: {
        // A jump from a break or continue can skip the pops of ifs still open in the body, so
        // their frames are dropped to bring the loop frame back to the top.
        if (unwindAtLoopEnd) {
          while (!stack_.empty() && stack_.back().kind == Frame::Push) stack_.pop_back();
          unwindAtLoopEnd = false;
        }
        if (stack_.empty() || stack_.back().kind != Frame::Loop)
          return Fail("LOOP_END with %s on top of the stack", stack_.empty() ? "nothing" : "an open push");
        Frame& f = stack_.back();
        // Lanes that continued rejoin for the next trip. continued has to be cleared before
        // Disabled() is called, or the same lanes would be removed again; broken stays set.
        active_ = (active_ | f.continued) & f.mask;
        f.continued = 0;
        active_ &= ~Disabled();
        // A count of 4 falls to 3, 2, 1, 0 at successive loop ends, and the exit is taken at the
        // fourth.
        if (f.counted) --f.counter;
        loopIndex_ += f.increment;
        const std::uint64_t again = Passing(active_, cf.cond, cf.cfConst, env_.boolConstants);
        if ((!f.counted || f.counter > 0) && again != 0) {
          next = cf.addr;
          break;
        }
        // Gives an enclosing loop its own index back.
        loopIndex_ = f.savedIndex;
        // Copied out because f dangles after the pop. The pop must also come before Disabled(),
        // which then looks at the enclosing loop, so lanes that broke out of this one resume after
        // it.
        const std::uint64_t entry = f.mask;
        stack_.pop_back();
        active_ = entry & ~Disabled();
        break;
      }
      case CfAction::LoopBreak:
      case CfAction::LoopContinue: {
        Frame* loop = InnermostLoop();
        if (loop == nullptr) return Fail("outside a loop");
        (row.action == CfAction::LoopBreak ? loop->broken : loop->continued) |= pass;
        // Removes the lanes from the current mask; the bit set in the loop frame keeps a later pop
        // from restoring them.
        active_ &= ~pass;
        // The jump to the loop end only when no lane of the loop can still
        // run this trip: lanes off in an if of the body come back at its pop.
        if ((loop->mask & ~Disabled()) == 0) {
          if (!popEntries(cf.popCount)) return false;
          unwindAtLoopEnd = true;
          next = cf.addr;
        }
        break;
      }
      case CfAction::Jump:
        // Taken when no live lane passes. If some pass, the walk falls through and active_ is not
        // narrowed.
        if (pass == 0) {
          if (!popEntries(cf.popCount)) return false;
          next = cf.addr;
        }
        break;
      case CfAction::Push:
        // Skipping pushes no frame, so the target must lie where this push is not expected to be
        // open.
        if (pass == 0) {
          if (!popEntries(cf.popCount)) return false;
          next = cf.addr;
          break;
        }
        if (stack_.size() >= kMaxStackDepth) return Fail("stack overflow");
        stack_.push_back({Frame::Push, active_});
        active_ = pass;
        break;
      case CfAction::Else: {
        if (stack_.empty() || stack_.back().kind != Frame::Push) return Fail("ELSE without a matching push");
        // The lanes saved at the push that are not running now, less those killed or out of the
        // loop. The frame stays for the pop, unless no lane is left and popCount removes it on the
        // jump.
        const std::uint64_t other = stack_.back().mask & ~live & ~Disabled();
        active_ = Passing(other, cf.cond, cf.cfConst, env_.boolConstants);
        if (active_ == 0) {
          if (!popEntries(cf.popCount)) return false;
          next = cf.addr;
        }
        break;
      }
      case CfAction::Pop:
        if (!popEntries(cf.popCount)) return false;
        break;
      case CfAction::Call:
        if (pass == 0) break;
        if (stack_.size() >= kMaxStackDepth) return Fail("call stack overflow");
        stack_.push_back({Frame::Call, active_});
        // The call frame holds the return word as well as the mask, and RETURN needs it on top, so
        // pushes and loops opened in the subroutine must be closed first.
        stack_.back().ret = cfIndex_ + 1;
        next = cf.addr;
        break;
      case CfAction::Return:
        if (stack_.empty() || stack_.back().kind != Frame::Call)
          return Fail("RETURN without a matching call (open pushes or loops)");
        next = stack_.back().ret;
        active_ = stack_.back().mask & ~Disabled();
        stack_.pop_back();
        break;
      case CfAction::CallFs:
        if (env_.fetchShader) {
          for (std::uint32_t i = 0; i < laneCount_; ++i) {
            if (!((live >> i) & 1u)) continue;
            std::string err;
            if (!env_.fetchShader(i, lanes_[i].gpr, &err)) return Fail("fetch shader: %s", err.c_str());
            // The callback does not report which registers it filled, so the whole file counts as
            // written and strict reads no longer catch an unset register in this lane.
            for (auto& m : lanes_[i].written) m = 0xf;
          }
        } else if (!env_.fetchShaderNoOp) {
          return Fail("CALL_FS without a fetch-shader callback");
        }
        break;
      case CfAction::Emit:
      case CfAction::EmitCut:
      case CfAction::Cut:
        for (std::uint32_t i = 0; i < laneCount_; ++i) {
          if (!((live >> i) & 1u)) continue;
          auto& verts = result_.lanes[i].vertices;
          // A plain cut adds no vertex and marks the last one emitted; a cut before any emit does
          // nothing. The combined form adds the vertex first and then marks it.
          if (row.action != CfAction::Cut) verts.push_back({});
          if (row.action != CfAction::Emit && !verts.empty()) verts.back().cutAfter = true;
        }
        break;
      case CfAction::Kill:
        for (std::uint32_t i = 0; i < laneCount_; ++i)
          if ((pass >> i) & 1u) lanes_[i].killed = true;
        // The killed flag makes this last, as Disabled() removes the lane from each mask restored
        // later.
        active_ &= ~pass;
        break;
    }
    if (failed_) return false;
    if (cf.endOfProgram) break;
    cfIndex_ = next;
  }

  for (std::uint32_t i = 0; i < laneCount_; ++i) {
    LaneResult& r = result_.lanes[i];
    r.killed = lanes_[i].killed;
    r.gprs.assign(lanes_[i].gpr, lanes_[i].gpr + kGprCount);
    r.written.assign(lanes_[i].written, lanes_[i].written + kGprCount);
  }
  return true;
}

ExecResult RunProgram(const ExecProgram& program, const ExecEnvironment& env) {
  ExecResult result;
  Machine m(program, env, result);
  result.ok = m.Run();
  return result;
}

namespace {

constexpr std::uint32_t kRingResource = 159;

// The end of the furthest ring fetch of a copy program: the bytes one vertex
// takes in the ring. 0 when the program fetches nothing from the ring.
std::uint32_t RingVertexBytes(const ExecProgram& copy) {
  // A separate decoder, so the scan leaves no state behind in the machine that runs the program.
  WordDecoder dec;
  std::uint32_t bytes = 0;
  const std::uint32_t cfCount = copy.size / 8;
  for (std::uint32_t i = 0; i < cfCount; ++i) {
    std::uint32_t w[2];
    LoadWords(copy.code, std::uint64_t{i} * 8, w, 2);
    // The scan goes straight through the words and follows no jumps or calls.
    if (Bits(w[1], 28, 2) != kCfClassNormal) continue;
    CfNormalStruct cf;
    dec.ConvertCfRawBitsToCfNormalStruct(w, &cf, copy.target);
    if (cf.opcode != kCfVtx && cf.opcode != kCfVtxTc && cf.opcode != kCfTex && cf.opcode != kCfTexVexan &&
        cf.opcode != kCfVtxVexan)
      continue;
    // count is one less than the number of fetches, hence the inclusive bound.
    for (std::uint32_t k = 0; k <= cf.count; ++k) {
      // Clause addresses are in 8-byte units and a fetch takes 16 bytes: addr = 10 puts fetch 1 at
      // byte 96.
      const std::uint64_t off = std::uint64_t{cf.addr} * 8 + std::uint64_t{k} * 16;
      if (off + 16 > copy.size) break;
      std::uint32_t f[3];
      LoadWords(copy.code, off, f, 3);
      VtxStruct v;
      dec.ConvertVtxRawBitsToVtxStruct(f, &v, copy.target);
      // Each ring fetch is taken to read 16 bytes, so offsets 0, 16 and 32 give a vertex of 48.
      if (v.opcode == kVtxFetch && v.bufferId == kRingResource) bytes = std::max<std::uint32_t>(bytes, v.offset + 16u);
    }
    if (cf.endOfProgram) break;
  }
  // Empties the decoder's fault without reporting it; the copy program is decoded again when it
  // runs.
  std::string ignored;
  dec.TakeFault(&ignored);
  return bytes;
}

}  // namespace

// Runs the geometry program, then the copy program once per emitted vertex with the lane's ring
// bound as a buffer, and stores the exports on the vertices. If the copy stage fails, the geometry
// results remain but ok is false.
ExecResult RunGeometry(const ExecProgram& program, const ExecEnvironment& env) {
  ExecResult r = RunProgram(program, env);
  if (!r.ok) return r;
  const ExecProgram& copy = env.copyProgram;
  if (copy.code == nullptr || copy.size == 0) {
    r.ok = false;
    r.error = "no copy program to run over the ring";
    return r;
  }
  // A size given by the caller wins over the one worked out from the fetches.
  const std::uint32_t stride = env.ringVertexBytes != 0 ? env.ringVertexBytes : RingVertexBytes(copy);
  if (stride == 0) {
    r.ok = false;
    r.error = "copy program: no ring fetch to take the vertex size from (set ringVertexBytes)";
    return r;
  }
  ExecEnvironment ce = env;
  ce.copyProgram = {};
  ExecBuffer& ring = ce.buffers[kRingResource];
  ring.stride = stride;
  ring.dataFormat = 35;  // 32_32_32_32_FLOAT: raw words
  for (std::uint32_t l = 0; l < r.lanes.size(); ++l) {
    LaneResult& lane = r.lanes[l];
    // Each geometry lane has its own ring, so the buffer is refilled per lane.
    ring.words.clear();
    for (const Vec4& e : lane.ring) ring.words.insert(ring.words.end(), e.begin(), e.end());
    // A run holds at most kMaxLanes lanes, so vertices go in batches, one per lane. With 64 lanes,
    // 100 vertices make runs of 64 and 36.
    for (std::size_t first = 0; first < lane.vertices.size(); first += kMaxLanes) {
      const std::size_t n = std::min<std::size_t>(kMaxLanes, lane.vertices.size() - first);
      ce.laneInputs.assign(n, {});
      for (std::size_t k = 0; k < n; ++k)
        ce.laneInputs[k] = {{0, {static_cast<std::uint32_t>(first + k), lane.vertices[first + k].stream, 0, 0}}};
      // Both programs share one budget. Once it is spent the copy run gets 0 and fails on its
      // first step, where a plain subtraction could wrap.
      ce.stepBudget = env.stepBudget > r.steps ? env.stepBudget - r.steps : 0;
      const ExecResult c = RunProgram(copy, ce);
      r.steps += c.steps;
      if (!c.ok) {
        r.ok = false;
        r.error = "copy program (lane " + std::to_string(l) + ", vertex " + std::to_string(first) + "..): " + c.error;
        return r;
      }
      // Lane k of the batch is vertex first + k, matching the index put in R0.x above.
      for (std::size_t k = 0; k < n; ++k) lane.vertices[first + k].exports = c.lanes[k].exports;
    }
  }
  return r;
}

}  // namespace orv::vliwexec
