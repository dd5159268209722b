/*
 * Packs exports of one class into fewer registers by giving equal values a single channel and
 * filling the free channels of partly used registers. Exports are recorded first, with a value
 * number per written channel; Finish then renumbers and packs, so recording has to be over by
 * then. Two shared stores must stay in step: the export records, which mirror each instruction's
 * write mask and selectors, and the channel records, which pair a channel's initial place with its
 * current one. Code that moves a channel therefore also retargets its channel records. Value
 * number 0 stands for an unwritten channel.
 */
#include "sc/opt/ssa/export_packing.h"

#include <algorithm>
#include <array>
#include <set>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/regs/channels.h"
#include "sc/core/target/hw_limits.h"

namespace orv::sc {

namespace {

// Exports of these first two kinds are not recorded at all, so packing neither moves nor counts
// them.
constexpr uint32_t kKindEp = 6;
constexpr uint32_t kKindEs = 7;
constexpr uint32_t kKindInc0 = 25;
constexpr uint32_t kKindInc1 = 26;
constexpr uint32_t kKindFog = 27;
constexpr uint32_t kCanonicalTex = 24;
constexpr uint32_t kCanonicalInc = 25;
// Export registers a packed class may use: one bucket each.
constexpr int32_t kBuckets = 12;

// A channel counts as written only when its mask byte is exactly kMaskWrite; any other mask byte
// is treated as not written.
bool Writes(const IRInst* e, uint32_t ch) { return e->GetWriteMaskByte(ch) == kMaskWrite; }

// The list decides which exports are renumbered together. It is separate from the class, so one
// list can hold several classes and PackExports has to filter by class.
ExportList ListOfKind(uint32_t kind) {
  if (kind == kKindInc0 || kind == kKindInc1) return ExportList::Inc;
  if (kind == kKindFog) return ExportList::Fog;
  return ExportList::Plain;
}

}  // namespace

// State of one export register while packing: `used` is the union of the channels its exports
// write, and `exports` holds copies of their records. The copies share the instruction but not
// values or count, so a change to one copy is not seen in another.
struct ExportPacking::Bucket {
  bool used[4] = {};
  int32_t Free() const { return static_cast<int32_t>(std::count(used, used + 4, false)); }
  std::vector<ExportRecord> exports;
};

ExportPacking::ExportPacking(CFG* cfg) : cfg_(cfg) {}

// Fog is tested before the canonical kind, so it gets class 3 whatever its canonical kind is.
// Class 0 collects every kind not matched here, and Finish does not pack it.
int32_t ExportPacking::ClassOfKind(uint32_t kind) {
  if (kind == kKindFog) return 3;
  const uint32_t canonical = RegKindCanonicalInput(kind);
  if (canonical == kCanonicalInc) return 2;
  if (canonical == kCanonicalTex) return 1;
  return 0;
}

// `values` needs a nonzero number for each written channel, because DropSubsets reads 0 as
// unwritten. An export that writes nothing is taken out of the program instead of being recorded.
void ExportPacking::RecordExportChannels(IRInst* e, const uint32_t values[4]) {
  const uint32_t kind = e->ops[0].kind;
  if (kind == kKindEp || kind == kKindEs) return;
  if (e->GetWriteMask() == kWriteNone) {
    cfg_->UntrackInstruction(e);
    e->RemoveWithUses(cfg_->compiler);
    return;
  }
  ExportRecord r;
  r.inst = e;
  r.exportClass = ClassOfKind(kind);
  const int32_t reg = e->ops[0].number;
  // Moving an export to the exit block from elsewhere changes when it
  // writes; a predicated export would make another's channels conditional.
  // Registers are checked when packing: renumbering comes first.
  if (e->block != cfg_->exit || (e->flags[0] & kInstPredicateLast))
    unpackable_[r.exportClass] = true;
  for (uint32_t ch = 0; ch < 4; ++ch) {
    if (!Writes(e, ch)) continue;
    r.values[ch] = values[ch];
    ++r.count;
    // Initial and current place start out equal. Renumbering rewrites both, while packing changes
    // only the current one, so the pair then tells where a channel went.
    channels_.push_back(ExportChannelRecord{values[ch], GetComponentKind(e, ch), GetComponentValue16(e, ch), reg,
                                            static_cast<int32_t>(ch), reg, static_cast<int32_t>(ch), r.exportClass});
  }
  lists_[static_cast<int>(ListOfKind(kind))].push_back(r);
}

// Numbers each written channel by producer, selector and applied modifiers, so two channels share
// a number only when all three agree. The result tells whether the export still sits in a block,
// since RecordExportChannels removes one that writes nothing.
bool ExportPacking::RecordExport(IRInst* e) {
  uint32_t values[4] = {};
  const IROperand* src = e->GetOperand(1);
  for (uint32_t ch = 0; ch < 4; ++ch) {
    if (!Writes(e, ch)) continue;
    const IRInst* producer = src ? src->source : nullptr;
    if (!producer) {
      // Without a known producer nothing can be proved equal, so the channel gets a number of its
      // own and is not merged with another.
      values[ch] = ++nextValue_;
      continue;
    }
    // The export's own clamp and shift are part of what it writes.
    const uint32_t applied = (src->modifiers & 3u) | (uint32_t{e->clamp} << 2) |
                             (static_cast<uint32_t>(e->outputShift) << 8);
    // The three parts sit in separate bits: source modifiers 1, clamp 1 and shift 1 give 1 + 4 +
    // 256 = 261. An export of the same component without the clamp gives 257 and stays a different
    // value.
    const auto key = std::make_tuple(producer, static_cast<uint32_t>(e->GetOperandSwizzleByte(1, ch)), applied);
    auto [it, fresh] = valueNumbers_.try_emplace(key, nextValue_ + 1);
    if (fresh) ++nextValue_;
    values[ch] = it->second;
  }
  RecordExportChannels(e, values);
  return (e->flags[0] & kInstInBlock) != 0;
}

// Gives each export its index in the list as register, across all classes in that list. With old
// registers 3 and 0 the exports become 0 and 1.
void ExportPacking::RenumberExports(ExportList list) {
  // Records follow the export they came from, found by its register before
  // any export moved (a register given to one may be another's old one).
  auto& exports = lists_[static_cast<int>(list)];
  std::vector<std::pair<int32_t, int32_t>> moves;  // (class, old register) -> index
  for (size_t i = 0; i < exports.size(); ++i) {
    IRInst* e = exports[i].inst;
    moves.emplace_back(exports[i].exportClass, e->ops[0].number);
    e->ops[0].number = static_cast<int32_t>(i);
  }
  for (ExportChannelRecord& rec : channels_) {
    for (size_t i = 0; i < moves.size(); ++i) {
      if (moves[i].first != rec.exportClass || moves[i].second != rec.currentRegister) continue;
      rec.currentRegister = static_cast<int32_t>(i);
      rec.initialRegister = static_cast<int32_t>(i);
      // Stopping at the first match keeps a new number from being looked up as an old one: a
      // record moved from 3 to 0 must not go on to 1 because another export used to be 0.
      break;
    }
  }
}

// Retargets every record at the place, not just one, since several recorded channels may already
// share it after equal values were merged. The initial place is left alone.
void ExportPacking::MoveRecords(int32_t exportClass, int32_t fromReg, int32_t fromChannel, int32_t toReg,
                                int32_t toChannel) {
  for (ExportChannelRecord& rec : channels_)
    if (rec.exportClass == exportClass && rec.currentRegister == fromReg && rec.currentChannel == fromChannel) {
      rec.currentRegister = toReg;
      rec.currentChannel = toChannel;
    }
}

// Changes value, mask and selector together but not the count. Compact pairs one clear with one
// set, so its count stands; code that only clears a channel has to lower the count itself.
void ExportPacking::SetChannel(ExportRecord& e, uint32_t ch, uint32_t value, uint32_t selector) {
  e.values[ch] = value;
  e.inst->SetWriteMaskByte(ch, kMaskWrite);
  e.inst->SetOperandSwizzleByte(1, ch, static_cast<uint8_t>(selector));
}

void ExportPacking::ClearChannel(ExportRecord& e, uint32_t ch) {
  e.values[ch] = 0;
  e.inst->SetWriteMaskByte(ch, kMaskKeep);
  e.inst->SetOperandSwizzleByte(1, ch, kSelectorUnused);
}

// Keeps the lowest channel of each value within one export. Values {5, 7, 5, 0} become {5, 7, 0,
// 0}, the count falls from 3 to 2, and records of channel 2 now point to channel 0.
void ExportPacking::DropRepeatedChannels(ExportRecord& e, int32_t exportClass) {
  const int32_t reg = e.inst->ops[0].number;
  for (uint32_t i = 1; i < 4; ++i) {
    if (!Writes(e.inst, i)) continue;
    for (uint32_t j = 0; j < i; ++j) {
      if (!Writes(e.inst, j) || e.values[j] != e.values[i]) continue;
      ClearChannel(e, i);
      --e.count;
      MoveRecords(exportClass, reg, static_cast<int32_t>(i), reg, static_cast<int32_t>(j));
      break;
    }
  }
}

// Slides the written channels down in order: values {0, 5, 0, 7} become {5, 7, 0, 0}. Value and
// selector are read before ClearChannel, which wipes both.
void ExportPacking::Compact(ExportRecord& e, int32_t exportClass) {
  const int32_t reg = e.inst->ops[0].number;
  uint32_t next = 0;
  for (uint32_t ch = 0; ch < 4; ++ch) {
    if (!Writes(e.inst, ch)) continue;
    if (ch != next) {
      const uint32_t value = e.values[ch];
      const uint32_t selector = e.inst->GetOperandSwizzleByte(1, ch);
      ClearChannel(e, ch);
      SetChannel(e, next, value, selector);
      // `next` was unwritten: no record is there to be confused with.
      MoveRecords(exportClass, reg, static_cast<int32_t>(ch), reg, static_cast<int32_t>(next));
    }
    ++next;
  }
}

// Removes an export when another one holds all its values, in whatever channel order. With {5, 7,
// 9, 0} kept, {9, 5, 0, 0} goes: its channel 0 maps to channel 2 and its channel 1 to channel 0.
// Equal counts qualify too, so of two exports with the same values one stays. Larger exports
// absorb first.
void ExportPacking::DropSubsets(std::vector<ExportRecord>& list, int32_t exportClass) {
  for (int32_t s = 4; s >= 1; --s) {
    for (size_t v = 0; v < list.size(); ++v) {
      if (list[v].count != s) continue;
      for (size_t a = 0; a < list.size();) {
        int32_t map[4] = {-1, -1, -1, -1};
        bool subset = a != v && list[v].count >= list[a].count;
        for (uint32_t ch = 0; subset && ch < 4; ++ch) {
          if (!list[a].values[ch]) continue;
          const uint32_t* begin = list[v].values;
          const uint32_t* end = begin + 4;
          const uint32_t* at = std::find(begin, end, list[a].values[ch]);
          if (at == end) subset = false;
          else map[ch] = static_cast<int32_t>(at - begin);
        }
        if (!subset) {
          ++a;
          continue;
        }
        const int32_t from = list[a].inst->ops[0].number;
        const int32_t to = list[v].inst->ops[0].number;
        for (uint32_t ch = 0; ch < 4; ++ch)
          if (map[ch] >= 0) MoveRecords(exportClass, from, static_cast<int32_t>(ch), to, map[ch]);
        DropExport(list[a]);
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(a));
        // Erasing an earlier element shifts the absorbing export down by one. `a` stays put
        // because the next record has moved into its place.
        if (a < v) --v;
      }
    }
  }
}

// Counts the removal, so it is meant for exports whose values live on in another. The caller still
// has to erase the record from its list.
void ExportPacking::DropExport(ExportRecord& e) {
  cfg_->UntrackInstruction(e.inst);
  e.inst->RemoveWithUses(cfg_->compiler);
  ++removedExports_;
}

// Removes repeated values channel by channel, which DropSubsets cannot do. From {1, 2, 3}, {3, 4}
// and {1, 2}, the first is kept whole, the second shrinks to {4} and is kept in the pass for count
// 1, and the third is left empty and dropped.
void ExportPacking::KeepLargestFirst(std::vector<ExportRecord>& list, int32_t exportClass) {
  std::vector<ExportRecord> kept;
  auto dropEmpty = [&] {
    for (size_t a = 0; a < list.size();) {
      if (list[a].count > 0) {
        ++a;
        continue;
      }
      DropExport(list[a]);
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(a));
    }
  };
  // Counts only fall, and an export leaves the list when its count comes
  // up: each is kept once, at its count then.
  for (int32_t s = 4; s >= 1; --s) {
    dropEmpty();
    for (size_t x = 0; x < list.size();) {
      if (list[x].count != s) {
        ++x;
        continue;
      }
      // A copy is needed because the erase below shifts the list. `x` does not advance afterwards,
      // as the next export slides into its index.
      ExportRecord mine = list[x];
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(x));
      // Its channels leave every export not yet kept.
      for (ExportRecord& other : list)
        for (uint32_t j = 0; j < 4; ++j)
          if (Writes(other.inst, j) && std::find(mine.values, mine.values + 4, other.values[j]) != mine.values + 4) {
            ClearChannel(other, j);
            --other.count;
          }
      const int32_t reg = mine.inst->ops[0].number;
      // Matching by value instead of by place catches the channels just cleared from other exports
      // as well. Kept exports share no value, so each value has one final place.
      for (ExportChannelRecord& rec : channels_) {
        if (rec.exportClass != exportClass) continue;
        for (uint32_t ch = 0; ch < 4; ++ch)
          if (Writes(mine.inst, ch) && mine.values[ch] == rec.value) {
            rec.currentRegister = reg;
            rec.currentChannel = static_cast<int32_t>(ch);
          }
      }
      kept.push_back(mine);
    }
  }
  dropEmpty();
  list = std::move(kept);
}

// Splits whole exports into single-channel ones when merging alone cannot reach `needed`. With
// registers using 3, 3 and 2 channels no pair fits together, yet the 8 values need only 2
// registers: the export with 2 channels is split, one channel going to each of the others. Each
// round empties one register, and it stops early when the free places do not suffice.
void ExportPacking::SpreadIntoFreeChannels(std::vector<ExportRecord>& result, Bucket* buckets, size_t needed,
                                           int32_t exportClass) {
  Compiler* compiler = cfg_->compiler;
  auto usedCount = [&](int32_t r) { return 4 - buckets[r].Free(); };
  for (;;) {
    int32_t inUse = 0;
    for (int32_t r = 0; r < kBuckets; ++r) inUse += buckets[r].exports.empty() ? 0 : 1;
    if (static_cast<size_t>(inUse) <= needed) return;
    // Only an export alone in its register frees one by leaving: moving
    // any other (or a split-off channel) again would never end.
    size_t pick = result.size();
    for (size_t k = 0; k < result.size(); ++k) {
      const int32_t r = result[k].inst->ops[0].number;
      if (buckets[r].exports.size() == 1 && (pick == result.size() || result[k].count < result[pick].count)) pick = k;
    }
    if (pick == result.size()) return;
    // Copied because the push_back below may reallocate `result`. New records go to the end, so
    // index `pick` stays valid for the erase.
    const ExportRecord gone = result[pick];
    const int32_t from = gone.inst->ops[0].number;
    // Free places of the other registers, fullest first.
    std::vector<std::pair<int32_t, uint32_t>> places;
    for (int32_t used = 3; used >= 1; --used)
      for (int32_t r = 0; r < kBuckets; ++r)
        if (r != from && !buckets[r].exports.empty() && usedCount(r) == used)
          for (uint32_t ch = 0; ch < 4; ++ch)
            if (!buckets[r].used[ch]) places.emplace_back(r, ch);
    if (places.size() < static_cast<size_t>(gone.count)) return;
    size_t next = 0;
    for (uint32_t ch = 0; ch < 4; ++ch) {
      if (!Writes(gone.inst, ch)) continue;
      const auto [to, slot] = places[next++];
      IRInst* single = CloneDetached(*gone.inst, compiler, false);
      single->ops[0].number = to;
      single->ops[0].swizzle = WithChannelByte(kWriteNone, slot, kMaskWrite);
      const uint8_t selector = gone.inst->GetOperandSwizzleByte(1, ch);
      // The same selector in all four positions lets the clone read the right component whichever
      // slot it writes.
      for (uint32_t p = 0; p < 4; ++p) single->SetOperandSwizzleByte(1, p, selector);
      if (IRInst* producer = single->GetSourceInst(1)) {
        // The source copied from the original is cleared first, so that LinkOperandTo makes the
        // clone's link from an unlinked operand.
        single->GetOperand(1)->source = nullptr;
        single->LinkOperandTo(1, producer, cfg_);
      }
      if (cfg_->IsTracked(gone.inst)) cfg_->TrackInstruction(single);
      cfg_->exit->Append(single);
      ExportRecord r;
      r.inst = single;
      r.values[slot] = gone.values[ch];
      r.count = 1;
      r.exportClass = gone.exportClass;
      buckets[to].used[slot] = true;
      buckets[to].exports.push_back(r);
      result.push_back(r);
      MoveRecords(exportClass, from, static_cast<int32_t>(ch), to, static_cast<int32_t>(slot));
    }
    buckets[from] = Bucket{};
    result.erase(result.begin() + static_cast<std::ptrdiff_t>(pick));
    cfg_->UntrackInstruction(gone.inst);
    gone.inst->RemoveWithUses(compiler);
  }
}

// Packs one class of one list and returns true only when the exports were rewritten. The checks up
// to the place test work on copies and edit no instruction, so a false result leaves the exports
// as they were.
bool ExportPacking::PackExports(int32_t exportClass, ExportList which) {
  if (exportClass < 0 || exportClass > 3 || unpackable_[exportClass]) return false;
  HwLimits* chip = cfg_->compiler->chip;
  if (!chip) return false;
  const bool byChannel = chip->DropsDuplicateExportChannels();
  std::set<uint32_t> values;
  std::set<int32_t> registers;
  for (const ExportChannelRecord& rec : channels_)
    if (rec.exportClass == exportClass) {
      values.insert(rec.value);
      registers.insert(rec.currentRegister);
    }
  // Set before the early returns below, so the count is also updated for a class that is then left
  // unpacked.
  distinctValues_ = static_cast<int32_t>(values.size());
  // Rounds up to whole registers of four channels: 9 distinct values need (9 + 3) / 4 = 3. If the
  // class already uses no more than that, there is nothing to gain.
  const auto needed = static_cast<size_t>((values.size() + 3) / 4);
  if (needed >= registers.size()) return false;

  auto& all = lists_[static_cast<int>(which)];
  std::vector<ExportRecord> list;
  std::vector<ExportRecord> others;
  for (ExportRecord& r : all) {
    // Renumbering may have moved a register past the buckets.
    const int32_t reg = r.inst->ops[0].number;
    if (r.exportClass == exportClass && (reg < 0 || reg >= kBuckets)) return false;
    (r.exportClass == exportClass ? list : others).push_back(r);
  }
  // Two exports writing one place: which one counts depends on their order,
  // and the merging counts each place once.
  std::set<std::pair<int32_t, uint32_t>> places;
  for (const ExportRecord& r : list)
    for (uint32_t ch = 0; ch < 4; ++ch)
      if (Writes(r.inst, ch) && !places.emplace(r.inst->ops[0].number, ch).second) return false;

  for (ExportRecord& e : list) DropRepeatedChannels(e, exportClass);
  if (byChannel) {
    KeepLargestFirst(list, exportClass);
  } else {
    for (ExportRecord& e : list)
      if (e.count < 4) Compact(e, exportClass);
    DropSubsets(list, exportClass);
  }

  std::array<Bucket, kBuckets> buckets;
  for (ExportRecord& e : list) {
    Bucket& b = buckets[static_cast<size_t>(e.inst->ops[0].number)];
    for (uint32_t ch = 0; ch < 4; ++ch)
      if (Writes(e.inst, ch)) b.used[ch] = true;
    b.exports.push_back(e);
  }
  std::vector<ExportRecord> result;
  std::vector<int32_t> candidates;  // registers, in order
  for (int32_t r = 0; r < kBuckets; ++r) {
    Bucket& b = buckets[static_cast<size_t>(r)];
    if (b.exports.empty()) continue;
    if (b.Free() == 0) result.insert(result.end(), b.exports.begin(), b.exports.end());
    else candidates.push_back(r);
  }

  // Each merge empties a candidate: at most eleven rounds.
  for (bool merged = true; merged;) {
    merged = false;
    // `f` is the room in the receiving register, tried from the tightest up, and the donor must
    // fit as a whole. With 3, 2 and 1 channels used, the register with 3 takes the one with 1 and
    // is full, leaving the 2 alone. After a merge the search restarts at the tightest fit.
    for (int32_t f = 1; f <= 3 && !merged; ++f) {
      for (size_t vi = 0; vi < candidates.size() && !merged; ++vi) {
        Bucket& v = buckets[static_cast<size_t>(candidates[vi])];
        if (v.Free() != f) continue;
        for (size_t di = 0; di < candidates.size(); ++di) {
          Bucket& d = buckets[static_cast<size_t>(candidates[di])];
          if (di == vi || 4 - d.Free() > f) continue;
          const int32_t to = candidates[vi];
          const int32_t from = candidates[di];
          for (ExportRecord& e : d.exports) {
            // All channels are saved and cleared before any is placed: the same instruction is
            // rewritten, so setting slot 0 first could overwrite a channel not yet read.
            uint32_t values4[4] = {};
            uint32_t selectors[4] = {};
            bool written[4] = {};
            for (uint32_t ch = 0; ch < 4; ++ch) {
              written[ch] = Writes(e.inst, ch);
              values4[ch] = e.values[ch];
              selectors[ch] = e.inst->GetOperandSwizzleByte(1, ch);
              if (written[ch]) ClearChannel(e, ch);
            }
            e.inst->ops[0].number = to;
            for (uint32_t ch = 0; ch < 4; ++ch) {
              if (!written[ch]) continue;
              const auto slot = static_cast<uint32_t>(std::find(v.used, v.used + 4, false) - v.used);
              v.used[slot] = true;
              SetChannel(e, slot, values4[ch], selectors[ch]);
              MoveRecords(exportClass, from, static_cast<int32_t>(ch), to, static_cast<int32_t>(slot));
            }
            v.exports.push_back(e);
          }
          // The donor's `used` flags are left set. That does no harm, because it leaves the
          // candidates here and later steps skip buckets without exports.
          d.exports.clear();
          if (v.Free() == 0) result.insert(result.end(), v.exports.begin(), v.exports.end());
          const int32_t full = v.Free() == 0 ? to : -1;
          candidates.erase(std::remove_if(candidates.begin(), candidates.end(),
                                          [&](int32_t r) { return r == from || r == full; }),
                           candidates.end());
          merged = true;
          break;
        }
      }
    }
  }
  for (int32_t r : candidates) {
    Bucket& b = buckets[static_cast<size_t>(r)];
    result.insert(result.end(), b.exports.begin(), b.exports.end());
  }
  // Must come after merging, since it relies on the buckets' final occupancy and on `result`
  // holding every export of the class.
  if (byChannel) SpreadIntoFreeChannels(result, buckets.data(), needed, exportClass);
  for (ExportRecord& e : result) {
    const Bucket& b = buckets[static_cast<size_t>(e.inst->ops[0].number)];
    for (uint32_t ch = 0; ch < 4; ++ch) {
      // The flags describe the whole register, not this export alone: exports sharing a register
      // all get the union of its written channels.
      e.channelFlags[ch] = b.used[ch] ? 1u : 0u;
      e.inst->OpWord(9 + ch) = 0;
    }
    // Unlinking and appending puts the packed exports at the end of the exit block in the order of
    // `result`, including the clones already appended there.
    e.inst->DListNode::Unlink();
    cfg_->exit->Append(e.inst);
  }
  others.insert(others.end(), result.begin(), result.end());
  all = std::move(others);
  return true;
}

// Renumbering runs even with the packing option off, and has to precede packing, which takes
// register numbers as bucket indices. Only classes 1 and 2 are packed, the latter only if the chip
// allows it.
void ExportPacking::Finish() {
  Compiler* c = cfg_->compiler;
  HwLimits* chip = c->chip;
  if (!chip || !chip->PacksExports()) return;
  RenumberExports(ExportList::Inc);
  if (!c->IsOption(Option::PackExports)) return;
  PackExports(1, ExportList::Plain);
  if (chip->PacksInterpolatorExports()) PackExports(2, ExportList::Inc);
}

}  // namespace orv::sc
