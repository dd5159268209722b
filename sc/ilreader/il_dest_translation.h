// Destination translation: what an IL destination asks for that the main IR
// instruction cannot do itself (output shift, components forced to 0.0 or
// 1.0, clamp, stage outputs) becomes a destination epilogue, and the
// destination token is rewritten in place so the main instruction writes a
// temporary the epilogue consumes.
//
// The caller builds the main instruction's result from the token as edited
// here and applies what is left of its modifier word (an output shift or a
// clamp the epilogue did not take over) to the main instruction.
//
// Stream values checked here fail with 13 at the instruction's offset: a
// shift field above 6, operand-token bit 31 (the IL format has no high
// number half), and the destinations not translated yet: loop-relative
// outputs, loop-relative geometry and hull outputs, the hull shader's
// tessellation-factor outputs (il_hull_domain.h), and loop-relative stores
// on a chip that does not allow them or outside a loop.
#pragma once

#include <cstdint>
#include <vector>

namespace orv::sc {

class DList;
class LoopHeader;
struct IlBuildState;

void TranslateILDestination(IlBuildState& state, DList& epilogue, uint32_t opcodeToken, uint32_t* destination,
                            std::vector<LoopHeader*>& loopStack);

// IL opcode `sincos`: its epilogue never writes z and w.
inline constexpr uint32_t kIlOpSinCos = 89;

}  // namespace orv::sc
