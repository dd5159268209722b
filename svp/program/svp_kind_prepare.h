// Kind preparation: after the parse has filled kind 0, the liveness pass
// compacts it and the position kind (1), the attribute kind (2) and the
// unnarrowed attribute kind (3) take their instructions from its lists,
// each with the declarations it uses, its input and output lists and its
// hot-source list.
#pragma once

#include <cstdint>

#include "svp/program/svp_io_lists.h"
#include "svp/program/svp_kind_program.h"
#include "svp/program/svp_liveness.h"

namespace orv::svp {

enum SvpKindFeedback : uint32_t { kSvpFeedbackPositionReadsCompare = 0x80000000u };

struct SvpProgramKinds {
  SvpKindProgram kinds[4];
  SvpKindIo io[4];
  SvpLivenessResult liveness;
  uint32_t feedback = 0;
};

struct SvpPrepareSetup {
  const int32_t* limits = nullptr;
  bool interpretOnly = false;
  bool flatComponents = false;  // no hot-source rows
  uint32_t fusionFlags = 0;
  uint32_t requestFlags = 0;    // 0x08 keeps colours plain
  uint32_t requestKind = 0;
};

void svpInitProgramKinds(SvpProgramKinds* kinds, const SvpAllocCallbacks* alloc);
void svpReleaseProgramKinds(SvpProgramKinds* kinds);

// Kinds of `kindMask` (bit k: kind k) from the parsed kind 0: 0, or the
// liveness pass's status, or 3 when a derived kind cannot grow.
int svpPrepareKinds(const SvpPrepareSetup& setup, SvpProgramKinds* kinds, uint32_t kindMask);

// The derived kind takes kind 0's declarations for the inputs it reads and
// the outputs it writes (kind 2 without the position).
void svpInheritDeclarations(const SvpPrepareSetup& setup, const SvpKindProgram& whole, SvpKindProgram* kind,
                            uint32_t kindIndex);

}  // namespace orv::svp
