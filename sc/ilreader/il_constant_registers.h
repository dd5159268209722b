// Constant-register sources: a float constant loaded from the literal
// constant buffer into a temporary (or copied from the values a literal
// definition of the program gave it), clamped for the first eight constants
// when the options ask for it.
#pragma once

#include <cstdint>

namespace orv::sc {

class DList;
struct IlBuildState;

inline constexpr int32_t kStatusConstantRange = 1;

// Loads constant register `token` names (IL type c) into a new long-lived
// temporary, the instructions appended to `list`, and rewrites the token to
// name the temporary; returns its number. With `relative` (the relative-index
// token of an address-relative constant) the index is the address register's
// selected channel converted to an integer, rounding to nearest when
// `addressRounds` (how the address register was loaded), else down, plus
// the constant's number. A constant-buffer id or index past the chip's range
// fails with 1 (value -1); a channel selector above w with 13.
int32_t LoadConstantOperand(IlBuildState& state, DList& list, uint32_t* token, const uint32_t* relative,
                            bool addressRounds);

}  // namespace orv::sc
