/*
 * Turns the parsed program in kind 0 into the kinds the caller asks for. The liveness pass first
 * compacts kind 0 in place and lists its instructions by class; each derived kind then copies its
 * listed instructions, narrows their writes and picks up the declarations those instructions
 * touch. All kinds share the one SvpProgramKinds, so kind 0 must be finished before another kind
 * reads from it. Interpret-only programs skip all of this and only get input and output lists for
 * kind 0.
 */
#include "svp/program/svp_kind_prepare.h"

#include <algorithm>
#include <cstring>

#include "svp/pipeline/svp_pipeline.h"
#include "svp/program/svp_fingerprint.h"
#include "svp/program/svp_queries.h"
#include "svp/x86/x86_list.h"

namespace orv::svp {

namespace {

constexpr uint32_t kTypeInput = 5, kTypeOutput = 11;

// The length is cleared first, so a failed reserve leaves the target empty rather than holding
// stale records. An empty source succeeds without reserving anything.
int CopyBuffer(SvpBuffer* to, const SvpBuffer& from) {
  to->length = 0;
  if (from.length == 0) return 0;
  if (SvpBufferReserve(to, from.length + 1) != 0) return 3;
  std::memcpy(to->data, from.data, from.length);
  to->length = from.length;
  return 0;
}

// Components 0 .. n-1 up to the highest one the selectors read.
uint32_t CoveredBySelectors(const SvpSourceRecord& s) {
  // Gaps below the highest component are filled in: selectors that read components 0 and 2 give
  // highest 3 and the mask (1 << 3) - 1 = 7, so component 1 is covered too. When no selector names
  // a component the result is 1, never 0.
  uint32_t highest = 0;
  for (uint32_t c = 0; c < 4; ++c) {
    const uint32_t sel = SvpSelectOf(s, c);
    if (sel < 4) highest = std::max(highest, sel + 1);
  }
  return highest ? (1u << highest) - 1 : 1;
}

// Fills gaps the same way for a destination: a written mask of 4 gives 7. Unlike the selector
// version, an instruction that writes nothing covers nothing.
uint32_t CoveredByWrites(const SvpDecodedInst& f) {
  const uint32_t w = svpWrittenMask(f);
  uint32_t highest = 0;
  for (uint32_t c = 0; c < 4; ++c)
    if (w & (1u << c)) highest = c + 1;
  return highest ? (1u << highest) - 1 : 0;
}

// Zero and negative limits give no rows, and larger limits are cut to the table size, so 40
// becomes 32 and the loops over rows stay inside the tables.
uint32_t Rows(int32_t limit) { return limit <= 0 ? 0 : std::min<uint32_t>(uint32_t(limit), kSvpTableRows); }

// The count comes from the byte length, so decoded.length has to be final before this runs; the
// component count and the hash then follow from the same instructions.
void Finish(SvpKindProgram* k) {
  k->decodedCount = uint32_t(k->decoded.length / sizeof(SvpDecodedInst));
  k->writtenComponents = svpCountWrittenComponents(k->decodedCount, svpKindForms(*k));
  k->decodedHash = svpHashTokens(k->decoded.data, k->decoded.length);
}

// In interpret-only mode the decoded buffer holds raw tokens, which must not be read as
// SvpDecodedInst, so the usage count gets a null pointer and a count of 0.
void Lists(const SvpPrepareSetup& setup, SvpProgramKinds* p, uint32_t k) {
  SvpKindProgram& kind = p->kinds[k];
  const bool raw = setup.interpretOnly;
  svpCountIoUsage(kind, raw ? nullptr : svpKindForms(kind), raw ? 0 : kind.decodedCount,
                  setup.limits[kSvpLimitInputs], &p->io[k]);
  svpBuildIoLists(kind, setup.limits[kSvpLimitInputs], setup.limits[kSvpLimitOutputs], &p->io[k]);
  svpBuildOutputElements(kind, setup.requestFlags, &p->io[k]);
}

// Builds a derived kind's instructions from kind 0: kind 1 follows the position list, kinds 2 and
// 3 the attribute list. Kinds 1 and 2 are narrowed to what their class needs, while kind 3 keeps
// the write masks as the liveness pass left them in kind 0. The lists index the compacted program,
// so this is valid only after that pass.
int CopyListed(const SvpProgramKinds& p, SvpKindProgram* kind, uint32_t k) {
  const SvpKindProgram& whole = p.kinds[0];
  const SvpLivenessResult& live = p.liveness;
  const std::vector<uint32_t>& list = k == 1 ? live.positionList : live.attributeList;
  kind->decoded.length = 0;
  // The extra byte keeps the requested size above zero when the list is empty.
  if (SvpBufferReserve(&kind->decoded, list.size() * sizeof(SvpDecodedInst) + 1) != 0) return 3;
  auto* out = reinterpret_cast<SvpDecodedInst*>(kind->decoded.data);
  for (size_t i = 0; i < list.size(); ++i) {
    SvpDecodedInst f = svpKindForms(whole)[list[i]];
    if (k == 1) svpMaskWrites(f, live.positionMasks[list[i]]);
    if (k == 2) svpMaskWrites(f, live.attributeMasks[list[i]]);
    out[i] = f;
  }
  kind->decoded.length = list.size() * sizeof(SvpDecodedInst);
  kind->languageToken = whole.languageToken;
  kind->versionToken = whole.versionToken;
  kind->shaderType = whole.shaderType;
  kind->positionRegister = whole.positionRegister;
  kind->positionMask = whole.positionMask;
  kind->flags |= kSvpKindParsed;
  Finish(kind);
  return 0;
}

}  // namespace

void svpInitProgramKinds(SvpProgramKinds* p, const SvpAllocCallbacks* alloc) {
  for (SvpKindProgram& k : p->kinds) svpInitKindProgram(&k, alloc);
  p->liveness = SvpLivenessResult{};
  p->feedback = 0;
}

void svpReleaseProgramKinds(SvpProgramKinds* p) {
  for (SvpKindProgram& k : p->kinds) svpReleaseKindProgram(&k);
}

// Scans the derived kind's own instructions, so its decodedCount must be set already. Entries are
// only added to its tables, which makes what they hold beforehand part of the result.
void svpInheritDeclarations(const SvpPrepareSetup& setup, const SvpKindProgram& whole, SvpKindProgram* kind,
                            uint32_t kindIndex) {
  const uint32_t inputRows = Rows(setup.limits[kSvpLimitInputs]);
  const uint32_t outputRows = Rows(setup.limits[kSvpLimitOutputs]);
  auto takeInput = [&](uint32_t row, uint32_t c) {
    if (row >= kSvpTableRows) return;
    // The count rises only when the slot was empty, because several instructions may read the same
    // component.
    if (whole.inputs[row][c].component) {
      if (!kind->inputs[row][c].component) ++kind->inputCount;
      kind->inputs[row][c] = whole.inputs[row][c];
      return;
    }
    // A component with no input declaration may belong to a system value, matched by the
    // register's low 16 bits and its component mask.
    for (uint32_t v = 0; v < kSvpSystemValues; ++v) {
      const SvpSystemValue& sv = whole.systemValues[v];
      if (sv.inUse && (sv.reg & 0xFFFF) == row && (sv.mask & (1u << c))) kind->systemValues[v] = sv;
    }
  };
  auto takeOutput = [&](uint32_t row, uint32_t c) {
    if (row >= kSvpTableRows || kind->outputs[row][c].component || !whole.outputs[row][c].component) return;
    kind->outputs[row][c] = whole.outputs[row][c];
    ++kind->outputCount;
  };
  const SvpDecodedInst* forms = svpKindForms(*kind);
  for (uint32_t i = 0; i < kind->decodedCount; ++i) {
    const SvpDecodedInst& f = forms[i];
    const uint32_t sources = std::min<uint32_t>(svpReadSourceCount(f), 5);
    for (uint32_t j = 0; j < sources; ++j) {
      const SvpSourceRecord& s = svpSourceSlot(f, j);
      if (((s.reg >> 16) & 0x3F) != kTypeInput) continue;
      // The row of a relatively addressed input is not known here, so each row within the limit is
      // taken.
      if ((s.relative & 3) == 1) {
        for (uint32_t r = 0; r < inputRows; ++r)
          for (uint32_t c = 0; c < 4; ++c) takeInput(r, c);
        continue;
      }
      const uint32_t covered = CoveredBySelectors(s);
      for (uint32_t c = 0; c < 4; ++c)
        if (covered & (1u << c)) takeInput(svpSourceRegister(f, j), c);
    }
    if (((f.destination >> 16) & 0x3F) != kTypeOutput) continue;
    // In kind 1 an output write brings in the position register's whole declared row, whatever
    // components the instruction writes.
    if (kindIndex == 1) {
      if (whole.positionRegister >= 0)
        for (uint32_t c = 0; c < 4; ++c) takeOutput(uint32_t(whole.positionRegister), c);
    } else if (f.destRelative & 3) {
      for (uint32_t r = 0; r < outputRows; ++r)
        for (uint32_t c = 0; c < 4; ++c) takeOutput(r, c);
    } else {
      const uint32_t covered = CoveredByWrites(f);
      for (uint32_t c = 0; c < 4; ++c)
        if (covered & (1u << c)) takeOutput(f.destination & 0xFFFF, c);
    }
  }
  // The attribute list can still hold writes to the position register, so the row is taken out
  // again, with the count lowered per removed entry to stay in step. Kind 3 keeps it.
  if (kindIndex == 2 && whole.positionRegister >= 0) {
    const uint32_t row = uint32_t(whole.positionRegister);
    for (uint32_t c = 0; c < 4; ++c)
      if (row < kSvpTableRows && kind->outputs[row][c].component) {
        kind->outputs[row][c] = SvpOutputEntry{};
        --kind->outputCount;
      }
  }
  if (whole.addressModeCount) {
    kind->addressModeCount = whole.addressModeCount;
    for (uint32_t r = 0; r < 4; ++r) kind->addressModes[r] = whole.addressModes[r];
  }
}

int svpPrepareKinds(const SvpPrepareSetup& setup, SvpProgramKinds* p, uint32_t kindMask) {
  SvpKindProgram& whole = p->kinds[0];
  whole.requestKind = setup.requestKind;
  if (setup.interpretOnly) {
    Lists(setup, p, 0);
    return 0;
  }
  const int live = svpLivenessPass(svpKindForms(whole), whole.decodedCount, whole.positionRegister,
                                   whole.positionMask, setup.fusionFlags, &p->liveness);
  if (live != 0) return live;
  // The pass has already moved the kept instructions to the front; shortening the buffer drops the
  // tail, and Finish must follow so that count and hash match. This happens even when the mask
  // leaves out kind 0, since the other kinds copy from it.
  whole.decoded.length = size_t(p->liveness.keptCount) * sizeof(SvpDecodedInst);
  Finish(&whole);
  if (p->liveness.flags & kSvpLivenessPositionReadsCompare) p->feedback |= kSvpFeedbackPositionReadsCompare;
  for (uint32_t k = 0; k < 4; ++k) {
    if (!(kindMask & (1u << k))) continue;
    SvpKindProgram& kind = p->kinds[k];
    kind.requestKind = setup.requestKind;
    if (k != 0) {
      // The instructions must be copied before the declarations are inherited, because the latter
      // are found by scanning the former.
      if (CopyListed(*p, &kind, k) != 0 || CopyBuffer(&kind.indexedRecords, whole.indexedRecords) != 0) return 3;
      svpInheritDeclarations(setup, whole, &kind, k);
    }
    Lists(setup, p, k);
    svpBuildHotSourceList(&kind, setup.flatComponents);
  }
  return 0;
}

}  // namespace orv::svp
