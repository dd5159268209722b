/*
 * Registers the client's request region, sends begin and end notifications for it, and gives the
 * record's buffers their storage. A region slot stays silent until svpRegisterRegion has enabled
 * it, and activeRegions holds the mask between begin and end.
 */
#include "svp/pipeline/svp_client.h"

#include <cstring>

#include "svp/x86/x86_list.h"

namespace orv::svp {

void svpRegisterRegion(SvpRegionSlot& slot, SvpClientCallbacks& callbacks, const char* name, uint32_t mask) {
  if (!callbacks.registerRegion) {
    slot.enabled = 0;
    return;
  }
  slot.handle = callbacks.registerRegion(callbacks.regionUserWord, name);
  // A zero handle counts as a refusal and leaves the slot's enabled word as it was.
  if (slot.handle == 0) return;
  slot.mask = mask;
  slot.enabled = 1;
  std::memset(slot.name, 0, sizeof slot.name);
  // Copies at most 15 characters, so the last byte stays zero from the memset and ends the name.
  for (size_t k = 0; name[k] && k < sizeof slot.name - 1; ++k) slot.name[k] = name[k];
}

void svpBeginRequest(SvpRegionSlot& slot, SvpClientCallbacks& callbacks) {
  if (!slot.enabled || !callbacks.beginRegion) return;
  callbacks.beginRegion(callbacks.regionUserWord, slot.handle);
  callbacks.activeRegions |= slot.mask;
}

void svpEndRequest(SvpRegionSlot& slot, SvpClientCallbacks& callbacks) {
  if (!slot.enabled || !callbacks.endRegion) return;
  callbacks.endRegion(callbacks.regionUserWord, slot.handle);
  callbacks.activeRegions &= ~slot.mask;
}

int svpInitBuffer(SvpBuffer* buffer, const SvpClientCallbacks& callbacks, uint32_t executable) {
  SvpBuffer::Init(buffer, &callbacks.alloc, executable);
  return SvpBufferReserve(buffer, kSvpInitialCapacity);
}

void svpInitEmptyBuffer(SvpBuffer* buffer, const SvpClientCallbacks& callbacks) {
  SvpBuffer::Init(buffer, &callbacks.alloc, 0);
}

void svpReleaseBuffer(SvpBuffer* buffer) {
  if (buffer && buffer->data) SvpBufferRelease(buffer);
}

}  // namespace orv::svp
