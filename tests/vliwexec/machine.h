// The executor's machine state and its steps, shared by the control-flow,
// ALU and fetch parts (vliw_executor.cpp, alu_group.cpp, fetch.cpp).
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/vliw/disassembler.h"
#include "tests/vliwexec/vliw_executor.h"

namespace orv::vliwexec {

inline constexpr std::uint32_t kGprCount = 128;
inline constexpr std::uint32_t kMaxLanes = 64;
inline constexpr std::uint32_t kMaxStackDepth = 64;

// The disassembler's decoders without its text: a decoding fault is kept as
// the message, nothing is printed.
class WordDecoder : public orv::vliw::TovanDisassembler {
 public:
  void Write(std::string_view) override {}
  void WriteLine(std::string_view) override {}
  void WriteError(std::string_view message) override {
    if (message_.empty()) message_ = std::string(message);
  }
  void FlushLine() override {}
  // True when a decoder failed since the last call; the message moves out.
  bool TakeFault(std::string* message) {
    if (!error_ && message_.empty()) return false;
    *message = message_.empty() ? std::string("decoding failed") : message_;
    while (!message->empty() && (message->back() == '\n' || message->back() == ' ')) message->pop_back();
    message_.clear();
    error_ = false;
    return true;
  }

 private:
  std::string message_;
};

struct LaneState {
  Vec4 gpr[kGprCount]{};
  std::uint8_t written[kGprCount]{};  // channel bits
  std::int32_t ar[4]{};
  bool pred = false;
  bool killed = false;
  std::vector<Vec4> scratch;
  float gradH[3] = {}, gradV[3] = {};  // SET_GRADIENTS_H/V for SAMPLE_G
};

// One control-flow stack entry.
struct Frame {
  enum Kind : std::uint8_t { Push, Loop, Call } kind = Push;
  std::uint64_t mask = 0;  // Push: the saved active mask; Loop: the lanes that entered
  std::uint64_t broken = 0, continued = 0;  // Loop
  std::int32_t counter = 0, increment = 0, savedIndex = 0;
  bool counted = true;      // Loop: false for the DX10 form (breaks end it)
  std::uint32_t ret = 0;    // Call: the CF index to return to
};

class Machine {
 public:
  Machine(const ExecProgram& program, const ExecEnvironment& env, ExecResult& result);
  // Runs to END_OF_PROGRAM; false with result.error set on a stop.
  bool Run();

  // ---- shared helpers ----
  bool Fail(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  bool Step();  // counts one step against the budget
  std::uint64_t Live() const { return active_ & ~Disabled(); }
  std::uint64_t Disabled() const;
  LaneState& lane(std::uint32_t i) { return lanes_[i]; }
  std::uint32_t laneCount() const { return laneCount_; }
  // Reads a GPR channel (strict mode checks it was written); `what` names the reader.
  bool ReadGpr(std::uint32_t lane, std::int64_t gpr, unsigned chan, std::uint32_t* out, const char* what);
  bool WriteGpr(std::uint32_t lane, std::int64_t gpr, unsigned chan, std::uint32_t v);
  // The register a relative operand names (rel: 0 none, 1-4 A0.x-w, 5 loop index).
  bool RelativeIndex(std::uint32_t lane, unsigned rel, std::int64_t* offset);
  // The innermost open loop of the stack, or null.
  Frame* InnermostLoop();

  // ---- the parts ----
  bool RunAluClause(const orv::vliw::CfAluStruct& cf);
  bool RunFetchClause(const orv::vliw::CfNormalStruct& cf, bool texClause);
  bool RunExport(const orv::vliw::CfExpStruct& e);

  const ExecProgram& program_;
  const ExecEnvironment& env_;
  ExecResult& result_;
  WordDecoder dec_;
  std::vector<LaneState> lanes_;
  std::uint32_t laneCount_ = 0;
  std::uint64_t allLanes_ = 0;
  std::uint64_t active_ = 0;
  std::vector<Frame> stack_;
  std::int32_t loopIndex_ = 0;
  std::uint32_t cfIndex_ = 0;
  std::string where_;  // the word being run, for messages
  bool failed_ = false;
};

// Name of a control-flow opcode (normalised number) for messages.
const char* CfOpName(unsigned op);

}  // namespace orv::vliwexec
