// Export packing by value numbers: exports of one class are rearranged so
// that the class writes as few export registers as its distinct values need.
//
// Contract:
// - `RecordExportChannels` takes every export the renaming walk meets, with
//   one value number per written channel (non-zero; equal numbers are equal
//   values). "EP" and "ES" exports are not taken; an export writing no
//   channel is removed.
// - Every exported channel gets a channel record: where it was (initial
//   register and channel) and where it is now (current register and
//   channel). Whatever the packing moves or drops, the value a record's
//   initial place exported is exported at its current place.
// - `RenumberExports` gives the "INC0"/"INC1" exports the registers 0, 1, ...
//   in list order.
// - `PackExports` works on one class and packs only when the class's
//   distinct values need fewer registers than it uses: channels repeating
//   a value of their export are dropped, the rest move down, exports whose
//   values another export holds are dropped, and partly filled registers
//   are merged. The packed exports end, in their new order, at the end of
//   the exit block.
// - When the chip drops duplicates channel by channel, exports are not
//   compacted: the larger ones (four channels first) keep their channels in
//   place and clear them from the smaller ones, which go when emptied. If
//   the class still uses more registers than it needs after merging, an
//   export alone in its register (fewest channels first) is split into
//   one-channel copies in the other registers' free channels, fullest
//   registers first; each split frees a register, so the splitting ends.
//   `RemovedExports` counts exports dropped, not split.
// - A class is left as it is when one of its exports lies outside the exit
//   block (a conditional export moved there would write unconditionally),
//   is predicated, writes a register outside 0-11 when packing (after
//   renumbering), or writes a place another export of the class writes too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

namespace orv::sc {

class CFG;
class IRInst;

struct ExportChannelRecord {
  uint32_t value = 0;
  uint32_t componentKind = 0;
  uint32_t componentValue = 0;
  int32_t initialRegister = 0;
  int32_t initialChannel = 0;
  int32_t currentRegister = 0;
  int32_t currentChannel = 0;
  int32_t exportClass = 0;
};

struct ExportRecord {
  IRInst* inst = nullptr;
  uint32_t values[4] = {};
  int32_t count = 0;
  int32_t exportClass = 0;
  uint32_t channelFlags[4] = {};
};

// The export lists of `RecordExportChannels`.
enum class ExportList : uint8_t { Plain, Inc, Fog };

class ExportPacking {
 public:
  explicit ExportPacking(CFG* cfg);

  void RecordExportChannels(IRInst* e, const uint32_t values[4]);
  // The same with the values of e's linked source: after value numbering,
  // equal values read the same instruction at the same selector with the
  // same modifiers; a source without an instruction holds values of its
  // own. Answers whether e is still in its block.
  bool RecordExport(IRInst* e);
  void RenumberExports(ExportList list);
  // Answers whether the class was packed.
  bool PackExports(int32_t exportClass, ExportList list);
  // What the driver runs at the end of the walk, as the chip asks.
  void Finish();

  const std::vector<ExportChannelRecord>& Channels() const { return channels_; }
  const std::vector<ExportRecord>& List(ExportList list) const { return lists_[static_cast<int>(list)]; }
  int32_t DistinctValues() const { return distinctValues_; }
  int32_t RemovedExports() const { return removedExports_; }

  // The class of an export kind: 1 for kinds read as "INTEX", 2 for "INC0",
  // 3 for "INFOG", 0 otherwise.
  static int32_t ClassOfKind(uint32_t kind);

 private:
  struct Bucket;
  void DropRepeatedChannels(ExportRecord& e, int32_t exportClass);
  void Compact(ExportRecord& e, int32_t exportClass);
  void DropSubsets(std::vector<ExportRecord>& list, int32_t exportClass);
  void DropExport(ExportRecord& e);
  void KeepLargestFirst(std::vector<ExportRecord>& list, int32_t exportClass);
  void SpreadIntoFreeChannels(std::vector<ExportRecord>& result, Bucket* buckets, std::size_t needed, int32_t exportClass);
  void MoveRecords(int32_t exportClass, int32_t fromReg, int32_t fromChannel, int32_t toReg, int32_t toChannel);
  void SetChannel(ExportRecord& e, uint32_t ch, uint32_t value, uint32_t selector);
  void ClearChannel(ExportRecord& e, uint32_t ch);

  CFG* cfg_;
  std::map<std::tuple<const IRInst*, uint32_t, uint32_t>, uint32_t> valueNumbers_;
  uint32_t nextValue_ = 0;
  std::vector<ExportChannelRecord> channels_;
  std::vector<ExportRecord> lists_[3];
  bool unpackable_[4] = {};
  int32_t distinctValues_ = 0;
  int32_t removedExports_ = 0;
};

}  // namespace orv::sc
