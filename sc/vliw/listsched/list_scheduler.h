// The IR list scheduler of the VLIW back end: orders the instructions of
// every block of a shader into instruction groups and clauses, through the
// chip's ResourceModel and ThreadModel.
//
// Contract (what allocation and assembly read afterwards):
// - each block's instructions are re-linked in issue order: markers and the
//   kept-in-place instructions (phis, loads, source-less flagged
//   definitions) first, then group after group;
// - flag bit 2 set: the next instruction belongs to the same group; the last
//   member of a group has it clear;
// - flag bit 10 marks a clause start (set by the thread model), flag bit 11
//   an instruction in the trans slot;
// - results whose value nobody reads are dropped (flag bit 0 cleared and
//   taken out of their sources' use lists); nothing else is lost: a block
//   whose nodes cannot all be issued fails the attempt with status 3, which
//   the retry policy answers with other settings;
// - result registers are fresh register numbers (the CFG's register
//   counter), except results with a fixed register (flag bit 6), which
//   under the register-assignment switch include the block-local values.
//
// Failures go through Compiler::Fail: 11 (fetch-level limit), 5 (fetch
// resource index 256 or more), 3 (a block that cannot be completed), 13 (no
// scheduling models). Malformed IR never hangs the scheduler: a block's cycle
// loop ends after 4,096 cycles in a row without an issue.
#pragma once

#include <cstdint>

namespace orv::sc {

class CFG;

// The compile attempt's scheduling switches (the attempt row the compile
// driver keeps per retry).
struct ListSchedAttempt {
  // Option 48 for the attempt: block-local register assignment during
  // scheduling. Values that stay in one block then get physical registers
  // (flag bit 6) when their last reader issues: the previous-result
  // registers, clause temporaries or GPRs; a value that finds none ends the
  // attempt with status 3. Off: the global allocator assigns every register.
  bool registerAssignment = false;
  // Set by the retry policy: fixed clause lengths, no tight mode.
  bool clauseGrouping = false;
  // The attempt's never/always tight bytes (handed to the resource model).
  bool neverTight = false;
  bool alwaysTight = false;
  // The attempt's scheduling strategy word (0 initial, 1 after a failure,
  // 2-5 the retry policy's strategies).
  int32_t strategy = 0;
};

// Schedules every block of the shader with the compiler's scheduling models
// (Compiler::GetResourceModel, GetThreadModel). The compile driver calls it
// after the IR passes and before phi copy insertion and register allocation.
void RunListScheduler(CFG* cfg, const ListSchedAttempt& attempt);

}  // namespace orv::sc
