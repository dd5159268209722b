#include "arb/arb_compiler.h"

namespace orv::arb {

ArbCompiler::ArbCompiler(ArbParser& parser) : parser_(parser) {}

bool ArbCompiler::Compile() { return false; }

}  // namespace orv::arb
