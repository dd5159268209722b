// Subroutines of the translation: `call`, `func`, `ret`, `ret_dyn`,
// `endmain`, `endfunc`, the function tables and interfaces of indirect calls
// and `fcall`. A function is a `SubrEntryBlock` laid out after the main
// program's exit block, ended by its `SubrExitBlock`; each call is a
// `CallBlock` whose callee is the function's entry. Under option 67 a
// function whose body equals an earlier one is removed at its `ret` and its
// calls go to the earlier one.
//
// Contract on bad input: a second body for one function id fails with 27; a
// call of a function that never gets a body fails with 26 at the end
// (`FinishSubroutines`); `fcall` of an undeclared interface or function
// table, or a slot past a table, fails with 13, and so does a `func` met
// before the main program has ended. Failures carry the instruction's offset.
#pragma once

#include <cstdint>

namespace orv::sc {

class ILReader;
struct IlBlockState;
struct IlBuildState;

void CallOp(IlBuildState& state, ILReader& reader, IlBlockState& blocks);
void FuncOp(IlBuildState& state, ILReader& reader, IlBlockState& blocks);
void RetOp(IlBuildState& state, ILReader& reader, IlBlockState& blocks);
// `ret_dyn`: a plain return outside any if or loop, else an `IrDynamicReturn`.
void DynamicRetOp(IlBuildState& state, ILReader& reader, IlBlockState& blocks);
void EndMainOp(IlBuildState& state, ILReader& reader, IlBlockState& blocks);
void EndFuncOp(IlBuildState& state, ILReader& reader, IlBlockState& blocks);
void FunctionTableOp(IlBuildState& state, ILReader& reader, IlBlockState& blocks);
void InterfacePtrOp(IlBuildState& state, ILReader& reader, IlBlockState& blocks);
void FcallOp(IlBuildState& state, ILReader& reader, IlBlockState& blocks);

// The subroutine handler of the current opcode: true when it was one.
bool TranslateSubroutineOp(IlBuildState& state, ILReader& reader, IlBlockState& blocks);

// After the last instruction: every called function has a laid-out body (26 otherwise).
void FinishSubroutines(IlBuildState& state, ILReader& reader, IlBlockState& blocks);

// Whether TranslateSubroutineOp handles `opcode`.
bool IsSubroutineOpcode(uint32_t opcode);
}  // namespace orv::sc
