// The liveness pass: walking a decoded program backwards from its end, it
// finds per instruction whether its result reaches the position output
// (class 1, kind 1), another output (class 2, kinds 2 and 3) or nothing,
// narrows write modes to what is needed, drops what nothing needs, compacts
// the program in place and lists the instructions of each class.
//
// Where it cannot follow the program soundly it splits nothing: every
// instruction stays, whole, in both classes, and the result says so. That
// holds for programs with subroutine calls, relatively addressed
// temporaries, and for programs whose writer searches would pass 64 steps
// per instruction.
#pragma once

#include <cstdint>
#include <vector>

#include "driver/runtime/svp_interp.h"

namespace orv::svp {

inline constexpr uint32_t kSvpMaxBlockDepth = 55;
inline constexpr uint32_t kSvpLivenessStepsPerInstruction = 64;

enum SvpLivenessClass : uint32_t {
  kSvpClassPosition = 0x1,
  kSvpClassAttribute = 0x2,
  kSvpClassRemoved = 0x10,
};

enum SvpLivenessResultFlag : uint32_t {
  kSvpLivenessPositionReadsCompare = 0x1000,  // a position instruction reads a compare-like result
  kSvpLivenessUnsplit = 0x1,                  // nothing narrowed or dropped
};

struct SvpLivenessResult {
  uint32_t flags = 0;
  uint32_t keptCount = 0;
  uint32_t outputWriteCount = 0;
  std::vector<uint32_t> positionList;   // kept indices of class 1
  std::vector<uint32_t> attributeList;  // kept indices of class 2
  // Per kept instruction the components each class needs of it.
  std::vector<uint8_t> positionMasks;
  std::vector<uint8_t> attributeMasks;
};

// 0; 1 for blocks nested past 55 or closed without opening; 2 for an empty
// program; 3 out of memory. `fusionFlags` as the fusion reads them.
int svpLivenessPass(SvpDecodedInst* forms, uint32_t count, int32_t positionRegister, uint32_t positionMask,
                    uint32_t fusionFlags, SvpLivenessResult* result);

}  // namespace orv::svp
