/*
 * Turns a kind's input and output tables into the compact lists and output elements held in one
 * SvpKindIo. svpCountIoUsage must run before svpBuildIoLists, because an input component with no
 * counted read is left out of the list. svpBuildOutputElements needs neither of them: it works
 * from the output table alone and refills its own two vectors.
 */
#include "svp/program/svp_io_lists.h"

#include <algorithm>
#include <cstring>

#include "svp/program/svp_queries.h"

namespace orv::svp {

namespace {
constexpr uint32_t kTypeInput = 5;
constexpr uint32_t kRequestPlainColours = 0x08;

uint32_t Rows(int32_t limit) { return limit <= 0 ? 0 : std::min<uint32_t>(uint32_t(limit), kSvpTableRows); }

// The count stops at 0xFFFF instead of wrapping, so a heavily read component can't fall back to
// zero and vanish from the input list. Registers outside the table are ignored.
void CountRead(SvpKindIo* io, uint32_t reg, uint32_t component) {
  if (reg >= kSvpTableRows) return;
  SvpInputUsage& u = io->usage[reg][component];
  if (u.reads < 0xFFFF) ++u.reads;
  u.usage |= kSvpUsageRead;
  if (u.reads > 1) u.usage |= kSvpUsageReadTwice;
}

constexpr uint32_t MapType(uint32_t type) { return type == 33 ? 5 : type == 34 ? 11 : type; }
}  // namespace

void svpCountIoUsage(const SvpKindProgram& kind, const SvpDecodedInst* forms, uint32_t count, int32_t inputLimit,
                     SvpKindIo* io) {
  std::memset(io->usage, 0, sizeof io->usage);
  for (uint32_t r = 0; r < kSvpTableRows; ++r)
    for (uint32_t c = 0; c < 4; ++c)
      if (kind.inputs[r][c].component) io->usage[r][c].usage = kSvpUsageDeclared;
  const uint32_t inputRows = Rows(inputLimit);
  for (uint32_t i = 0; forms && i < count; ++i) {
    const SvpDecodedInst& f = forms[i];
    const uint32_t sources = std::min<uint32_t>(svpReadSourceCount(f), 5);
    for (uint32_t j = 0; j < sources; ++j) {
      const SvpSourceRecord& s = svpSourceSlot(f, j);
      if (((s.reg >> 16) & 0x3F) != kTypeInput) continue;
      const uint32_t reg = svpSourceRegister(f, j);
      // With relative addressing the register is only known at run time, so each row from the base
      // up to the input limit counts as read. Base 3 with a limit of 8 marks rows 3 to 7.
      const uint32_t last = (s.relative & 3) ? inputRows : reg + 1;  // relative: every register from here on
      // Reads are counted per selector, not per instruction: a source whose four selectors all
      // name x adds 4 to x and sets the read-twice bit.
      for (uint32_t c = 0; c < 4; ++c) {
        const uint32_t sel = SvpSelectOf(s, c);
        if (sel > 3) continue;
        for (uint32_t r = reg; r < last; ++r) CountRead(io, r, sel);
      }
    }
  }
  // Only an exact match means declared and never read; an undeclared component stays without this
  // bit.
  for (auto& row : io->usage)
    for (SvpInputUsage& u : row)
      if (u.usage == kSvpUsageDeclared) u.usage |= kSvpUsageNeverRead;
}

void svpBuildIoLists(const SvpKindProgram& kind, int32_t inputLimit, int32_t outputLimit, SvpKindIo* io) {
  io->inputs.clear();
  io->outputs.clear();
  for (uint32_t r = 0; r < Rows(inputLimit); ++r)
    for (uint32_t c = 0; c < 4; ++c) {
      const SvpInputEntry& e = kind.inputs[r][c];
      if (!e.component || io->usage[r][c].reads == 0) continue;
      // Component 1 with usage bits 3 (declared and read) and table usage 2 packs to 0x20301.
      const uint32_t first = uint32_t(e.component) | uint32_t(io->usage[r][c].usage) << 8 | uint32_t(e.usage) << 16;
      io->inputs.push_back({first, (e.reg & ~(3u << 23)) | c << 23});
    }
  for (uint32_t r = 0; r < Rows(outputLimit); ++r)
    for (uint32_t c = 0; c < 4; ++c) {
      const SvpOutputEntry& e = kind.outputs[r][c];
      if (!e.component) continue;
      const uint32_t first = uint32_t(e.component) | uint32_t(e.usage) << 8 | uint32_t(e.aux) << 16 | uint32_t(e.row) << 24;
      io->outputs.push_back({first, e.reg});
    }
}

void svpBuildOutputElements(const SvpKindProgram& kind, uint32_t requestFlags, SvpKindIo* io) {
  io->elements.clear();
  io->usedSlots.clear();
  uint32_t groupUsage = 0;
  bool open = false;
  for (uint32_t r = 0; r < kSvpTableRows; ++r)
    for (uint32_t c = 0; c < 4; ++c) {
      const SvpOutputEntry& e = kind.outputs[r][c];
      if (!e.component) continue;
      // The component bits 23-24 are left out here, so components of one register compare equal
      // below and can merge.
      const uint32_t reg = (e.reg & 0xFFFF) | MapType((e.reg >> 16) & 0x7F) << 16;
      const uint32_t component = (e.reg >> 23) & 3;
      if (open) {
        SvpOutputElement& last = io->elements.back();
        // Merging looks only at the latest element, so a register that comes back after another
        // one starts a new element. Components x, y and z of one register and row become a single
        // element with mask 7, whose kind follows the usage of the first of them.
        if (last.source == reg && last.buffer == e.row) {
          last.mask |= uint8_t(1u << component);
          continue;
        }
      }
      groupUsage = e.usage;
      SvpOutputElement el;
      el.buffer = e.row;
      el.mask = uint8_t(1u << component);
      el.source = reg;
      el.kind = groupUsage == 0 ? kSvpOutputPosition
                : (groupUsage == 2 || groupUsage == 3) && !(requestFlags & kRequestPlainColours) ? kSvpOutputColor
                                                                                                  : kSvpOutputFloat;
      io->elements.push_back(el);
      open = true;
    }
  for (SvpOutputElement& el : io->elements)
    if (el.kind == kSvpOutputColor) el.mask = 15;
  // Position elements move to the end; the order within both groups is kept.
  std::stable_partition(io->elements.begin(), io->elements.end(),
                        [](const SvpOutputElement& el) { return el.kind != kSvpOutputPosition; });
  bool used[kSvpTableRows] = {};
  for (const SvpOutputElement& el : io->elements)
    if (el.buffer < kSvpTableRows) used[el.buffer] = true;
  for (uint32_t s = 0; s < kSvpTableRows; ++s)
    if (used[s]) io->usedSlots.push_back(s);
}

}  // namespace orv::svp
