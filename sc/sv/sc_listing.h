// A text listing of a scalar/vector program for tests and tools: per block
// its id, region, edges and immediate dominator; per instruction its id,
// mnemonic, destinations and sources (kind, number, size, source offsets)
// and modifiers.
#pragma once

#include <string>

namespace orv::sc {

class SCCFG;
class SCInst;

std::string SCListInst(const SCInst* inst);
std::string SCListProgram(const SCCFG* cfg);

}  // namespace orv::sc
