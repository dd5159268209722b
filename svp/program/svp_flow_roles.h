// Each IL opcode's part in structured flow, for the flow check of generated
// programs and the interpreter's jump binding alike.
#pragma once

#include <array>
#include <cstdint>

#include "analysis/il/il_opcode_lookup.h"
#include "driver/runtime/svp_interp.h"

namespace orv::svp {

// kNone must stay the first enumerator: the table starts zeroed, and opcodes without a row keep
// that value.
enum class SvpFlowRole : uint8_t {
  kNone, kIf, kElse, kEndif, kCountedLoop, kWhileLoop, kEndloop, kSwitch, kEndswitch, kBreak, kContinue,
  kCall, kCallnz, kRet, kEndmain, kFunc,
};

namespace flow_roles_detail {

struct Row {
  const char* mnemonic;
  SvpFlowRole role;
};
// Conditional and plain forms share a role, so code that needs the condition must look at the
// opcode. The ret_dyn and ret_logical forms have no row and read as kNone; svpHasFlow tests for
// them by opcode.
inline constexpr Row kRows[] = {
    {"ifnz", SvpFlowRole::kIf},
    {"ifc", SvpFlowRole::kIf},
    {"if_logicalz", SvpFlowRole::kIf},
    {"if_logicalnz", SvpFlowRole::kIf},
    {"else", SvpFlowRole::kElse},
    {"endif", SvpFlowRole::kEndif},
    {"loop", SvpFlowRole::kCountedLoop},
    {"whileloop", SvpFlowRole::kWhileLoop},
    {"endloop", SvpFlowRole::kEndloop},
    {"switch", SvpFlowRole::kSwitch},
    {"endswitch", SvpFlowRole::kEndswitch},
    {"break", SvpFlowRole::kBreak},
    {"breakc", SvpFlowRole::kBreak},
    {"break_logicalz", SvpFlowRole::kBreak},
    {"break_logicalnz", SvpFlowRole::kBreak},
    {"continue", SvpFlowRole::kContinue},
    {"continuec", SvpFlowRole::kContinue},
    {"continue_logicalz", SvpFlowRole::kContinue},
    {"continue_logicalnz", SvpFlowRole::kContinue},
    {"call", SvpFlowRole::kCall},
    {"callnz", SvpFlowRole::kCallnz},
    {"ret", SvpFlowRole::kRet},
    {"endmain", SvpFlowRole::kEndmain},
    {"func", SvpFlowRole::kFunc},
};

consteval std::array<SvpFlowRole, kSvpHandlerCount> Build() {
  std::array<SvpFlowRole, kSvpHandlerCount> table{};
  // Runs only at compile time, where an index at or past kSvpHandlerCount is an error and stops
  // the build. If two rows named one opcode, the later row would win.
  for (const Row& r : kRows) table[il::IlOpcodeByName(r.mnemonic)] = r.role;
  return table;
}
inline constexpr std::array<SvpFlowRole, kSvpHandlerCount> kTable = Build();

}  // namespace flow_roles_detail

// kNone past the handler table.
constexpr SvpFlowRole svpFlowRole(uint32_t opcode) {
  // The table has exactly kSvpHandlerCount entries, so an opcode equal to that count is already
  // outside it.
  return opcode < kSvpHandlerCount ? flow_roles_detail::kTable[opcode] : SvpFlowRole::kNone;
}

}  // namespace orv::svp
