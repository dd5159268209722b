// Packing of partial input declarations: interpolated inputs that each use
// only some channels share one four-channel declaration.
//
// Contract:
// - Candidates are the entry block's parameter and texture-coordinate input
//   declarations writing one to three channels. Most channels first, each
//   candidate opens a group that later candidates of the same input kind
//   and attribute word join while the group has at most four channels.
// - A group of two or more gets one new declaration (input kind, attribute
//   word and numbers of its first member) whose channels are the members'
//   channels in order; each member becomes a move out of it, reading its
//   channels in turn, placed before its first reader in the entry block.
// - A candidate that finds no partner is left unchanged.
#pragma once

#include <cstdint>

namespace orv::sc {

class CFG;

// Answers the number of packed declarations made.
int32_t PackInputDeclarations(CFG* cfg);

}  // namespace orv::sc
