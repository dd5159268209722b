// The statements of ARB programs: labels, declarations (dispatched), and
// every instruction with its operands, written as instruction records.
//
// Contract:
// - ParseArbStatement starts on a statement's first token and reads through
//   its ";" (a label through its ":"). Errors follow the scanner's rule: the
//   first wins, with its position and line, and the parse then sees only the
//   end of the text. A statement that fails still keeps its records.
// - One statement writes at most kArbMaxRecordsPerStatement records: its own
//   and those of its expansion and of the "_SSAT" clamp. The statement's
//   suffix flags sit on its last record only.
// - A stage that has no translation for an opcode refuses the statement
//   ("invalid statement" at the opcode).
// - Operand rules loop over a bounded number of tokens; nothing recurses.
#pragma once

#include <string>
#include <unordered_map>

#include "arb/arb_parser.h"
#include "arb/arb_records.h"

namespace orv::arb {

void ParseArbStatement(ArbParser& parser);

// One line per record for dumps and tests, e.g.
// "MOV_SAT R0.xy, -|c[A0.x+2]|.wzyx" or "CLAMP R0, $3, {-1,-1,-1,-1}, {1,1,1,1}".
// Anonymous variables print as "$n" (their creation order), literals as their
// four components, inline bindings as "$n:code.index".
class ArbRecordPrinter {
 public:
  explicit ArbRecordPrinter(const ArbParser& parser);
  std::string Format(const ArbInstruction& record) const;

 private:
  std::string Variable(const ArbVariable* variable) const;
  std::string Source(const ArbSrcOperand& operand) const;

  const ArbParser& parser_;
  std::unordered_map<const ArbVariable*, std::size_t> anonymous_;
};

}  // namespace orv::arb
