#include "arb/arb_il_translate.h"

namespace orv::arb {

// No translation is linked into this build: every program fails honestly
// rather than reaching the back end without its instructions.
ArbBodyResult EmitArbInstructions(ArbProgram&) { return {false, false, "internal error"}; }

ArbBodyResult EmitArbPositionTransform(ArbVertexProgram&) { return {false, false, "internal error"}; }

}  // namespace orv::arb
