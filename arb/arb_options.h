// The option checks the compile runs after a good parse. Fragment programs
// allow one fog option and one precision hint; a vertex program gets no
// check (its fog, precision and draw-buffer options are inert).
#pragma once

namespace orv::arb {

class ArbParser;

// True when the options agree; otherwise records "more than one fog option"
// or "more than one precision hint option" at the current token (after the
// parse, the END keyword). Sets the one-fog-option flag of the parse state.
bool CheckArbOptions(ArbParser& parser);

}  // namespace orv::arb
