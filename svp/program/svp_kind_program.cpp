/*
 * Manages the lifetime of a kind's ten growable buffers together with its plain fields. Init,
 * release and reset all go through one buffer walk, so a buffer missing from that list would be
 * neither set up, released nor kept.
 */
#include "svp/program/svp_kind_program.h"

#include "svp/x86/x86_list.h"

namespace orv::svp {

namespace {
template <typename F>
void ForEachBuffer(SvpKindProgram* k, F f) {
  for (SvpBuffer* b : {&k->tokens, &k->decoded, &k->tokenLengths, &k->declarationRecords, &k->indexedRecords,
                       &k->literals, &k->resources, &k->constantBufferSizes, &k->tempArrays, &k->flowRecords})
    f(b);
}
}  // namespace

void svpInitKindProgram(SvpKindProgram* kind, const SvpAllocCallbacks* alloc) {
  *kind = SvpKindProgram{};
  ForEachBuffer(kind, [&](SvpBuffer* b) { SvpBuffer::Init(b, alloc, 0); });
}

void svpReleaseKindProgram(SvpKindProgram* kind) {
  ForEachBuffer(kind, [](SvpBuffer* b) { SvpBufferRelease(b); });
}

// Both walks visit the buffers in the same order, so keep[i] returns to its own member; without
// this the assignment would lose the storage.
void svpResetKindProgram(SvpKindProgram* kind) {
  SvpKindProgram fresh;
  ForEachBuffer(kind, [](SvpBuffer* b) { b->length = 0; });
  // Keep the buffers, clear everything else.
  SvpBuffer keep[10];
  int i = 0;
  ForEachBuffer(kind, [&](SvpBuffer* b) { keep[i++] = *b; });
  *kind = fresh;
  i = 0;
  ForEachBuffer(kind, [&](SvpBuffer* b) { *b = keep[i++]; });
}

}  // namespace orv::svp
