/*
 * Works out which instructions feed the position output, which feed other outputs and which feed
 * nothing, then compacts the program to match. A forward step checks nesting and labels blocks; a
 * backward walk then classifies each writer from the readers already recorded on it, narrows its
 * writes and searches for the writers of its own sources. The per-instruction records carry the
 * state between the steps. All rewriting happens on a copy, and when the program cannot be
 * followed the original is kept whole in both classes.
 */
#include "svp/program/svp_liveness.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_map>

#include "svp/program/svp_decode.h"
#include "svp/program/svp_il_info.h"
#include "svp/program/svp_queries.h"

namespace orv::svp {

namespace {

enum Shape : uint32_t { kFlow = 0x1, kReads = 0x2, kWrites = 0x4 };
// A level word holds position components in bits 0-3, attribute components in bits 4-7 and the
// break mark in bit 8. The word 0x43 means position mask 3 and attribute mask 4.
enum LevelBit : uint32_t { kLevelMasks = 0xFF, kLevelBreaks = 0x100 };

enum FlowRole : uint8_t {
  kRoleOther,     // any other flow: both classes, everything
  kRoleBreak,     // break and continue forms: mark the block
  kRoleElse,
  kRoleClose,     // endif, endloop
  kRoleOpen,      // ifc, ifnz, loop, whileloop, if_logical
  kRoleEndmain,
  kRoleReturn,    // returns in the main program
  kRoleCall,      // calls and subroutines: not followed
};

struct FlowInfo {
  FlowRole role = kRoleOther;
  bool loop = false;  // opens or closes a loop
};

constexpr FlowInfo FlowOf(uint32_t op) {
  switch (op) {
    case 6: case 7: case 16: case 17: case 101: case 102: case 106: case 107: return {kRoleBreak};
    case 39: return {kRoleElse};
    case 41: return {kRoleClose};
    case 42: return {kRoleClose, true};
    case 52: case 53: case 111: case 112: return {kRoleOpen};
    case 62: case 113: return {kRoleOpen, true};
    case 43: return {kRoleEndmain};
    case 83: case 115: case 116: case 117: return {kRoleReturn};
    case 8: case 9: case 50: case 103: case 104: return {kRoleCall};
    default: return {kRoleOther};
  }
}

// Results whose use by the position program the kind preparation is told of.
constexpr bool IsCompareLike(const SvpDecodedInst& f) {
  const uint32_t op = SvpOpcode(f);
  if (op == 86) return !svpSourcesIdentical(f);
  return op == 7 || op == 52 || op == 87 || op == 94;
}

struct Use {
  uint32_t index;
  uint32_t mask;
};

// For a writer, members are the readers of its result with the components they take. For a block
// opener, they are the else, break and close instructions of that block, with mask 0, so that they
// can share the opener's masks.
struct Record {
  uint32_t kind = 0;
  uint32_t shape = 0;
  uint32_t block = 0;
  uint32_t positionMask = 0;
  uint32_t attributeMask = 0;
  std::vector<Use> members;
};

// A reader adds itself to a writer's list in one run, so only the last
// entry can be its own; an older repeat only costs a node.
void AddUse(std::vector<Use>& list, uint32_t index, uint32_t mask) {
  // A reader that takes components 0 and 2 of one writer arrives twice, with masks 1 and 4, and
  // ends as a single entry with mask 5.
  if (!list.empty() && list.back().index == index) {
    list.back().mask |= mask;
    return;
  }
  list.push_back({index, mask});
}

constexpr uint32_t kTypeAddress = 3, kTypeTemp = 4, kTypeOutput = 11;
// The register type sits in bits 16-21 above the number: 0x40007 is type 4, a temporary, with
// number 7.
constexpr uint32_t TypeOf(uint32_t w) { return (w >> 16) & 0x3F; }

struct Pass {
  SvpDecodedInst* forms;
  uint32_t count;
  int32_t positionRegister;
  uint32_t positionMask;
  uint32_t fusionFlags;
  SvpLivenessResult& out;
  std::vector<Record> records;
  uint32_t last = 0;
  // Once set, the narrowed copy is dropped and Unsplit supplies the result.
  bool unsplit = false;
  // A return may leave before a later output write, so earlier writes to the same output can no
  // longer be treated as overwritten.
  bool conditionalReturn = false;
  uint64_t steps = 0;
  uint64_t stepBudget = 0;

  // Forward: shapes, block words, block members; 1 for bad nesting.
  int Structure() {
    // The word identifies a block: nesting depth in the low 16 bits, a running number above. The
    // first block opened gets 0x10001; code outside any block has 0.
    struct Open {
      uint32_t opener;
      uint32_t word;
    };
    std::vector<Open> stack;
    uint32_t number = 0;
    uint32_t base = 0;
    // Needs a non-zero count, which svpLivenessPass checks. An endmain moves this back, and
    // instructions behind it are then not walked.
    last = count - 1;
    for (uint32_t i = 0; i < count; ++i) {
      const SvpDecodedInst& f = forms[i];
      const uint32_t op = SvpOpcode(f);
      Record& r = records[i];
      const bool flow = op < kSvpIlOpcodeRows && svpIlCategory(op) == kSvpCatFlow;
      if (!flow) {
        r.shape = kReads | kWrites;
        if (op < kSvpIlOpcodeRows && (svpIlOpcodeInfo(op).flags & kSvpInfoNoDestination)) r.shape = kReads;
        r.block = stack.empty() ? base : stack.back().word;
        if (HasRelativeTemporary(f)) unsplit = true;
        continue;
      }
      const FlowInfo info = FlowOf(op);
      // Conditions are read like sources, so their writers stay.
      r.shape = kFlow | (svpSourceCount(f) ? uint32_t{kReads} : 0u);
      switch (info.role) {
        case kRoleBreak:
        case kRoleElse:
          if (!stack.empty()) {
            // The else branch gets a new number at the same depth, for example 0x10001 becomes
            // 0x20001. Writes in one branch therefore neither end a search from the other branch
            // nor count as overwriting its outputs.
            if (info.role == kRoleElse) stack.back().word = (stack.back().word & 0xFFFF) | (++number & 0x7FFF) << 16;
            AddUse(records[stack.back().opener].members, i, 0);
          }
          break;
        case kRoleClose:
          if (stack.empty()) return 1;
          AddUse(records[stack.back().opener].members, i, 0);
          stack.pop_back();
          break;
        case kRoleOpen:
          if (stack.size() >= kSvpMaxBlockDepth) return 1;
          stack.push_back({i, uint32_t(stack.size() + 1) | (++number & 0x7FFF) << 16});
          break;
        case kRoleEndmain:
          last = i;
          break;
        case kRoleReturn:
          if (!stack.empty() || op == 116 || op == 117) conditionalReturn = true;
          break;
        case kRoleCall:
          unsplit = true;
          break;
        case kRoleOther:
          break;
      }
      // An opener carries the word of the block it opens, a closing instruction the word of the
      // block around it, since the stack has already changed by now.
      r.block = stack.empty() ? base : stack.back().word;
    }
    if (!stack.empty()) return 1;  // a block never closed
    return 0;
  }

  // The writer search compares exact register numbers, so a temporary whose number depends on an
  // address register cannot be matched to its writers.
  static bool HasRelativeTemporary(const SvpDecodedInst& f) {
    if (TypeOf(f.destination) == kTypeTemp && (f.destRelative & 3)) return true;
    for (uint32_t j = 0; j < 3; ++j)
      if (TypeOf(f.src[j].reg) == kTypeTemp && (f.src[j].relative & 3)) return true;
    return false;
  }

  // Readers of instruction `at` that lie in the classes; the components they need per class.
  void ReaderNeeds(uint32_t at, uint32_t& position, uint32_t& attribute, uint32_t& classes, bool& compareRead) {
    position = attribute = classes = 0;
    for (const Use& u : records[at].members) {
      const Record& reader = records[u.index];
      classes |= reader.kind & 3;
      if (reader.kind & kSvpClassPosition) {
        position |= u.mask;
        compareRead = true;
      }
      if (reader.kind & kSvpClassAttribute) attribute |= u.mask;
    }
  }

  // Backwards from `from` for the writers of `component` of the register
  // word; stops at the first writer in the reader's block. False when the
  // step budget runs out.
  bool FindWriters(uint32_t from, uint32_t regWord, uint32_t component, uint32_t readerBlock, uint32_t reader) {
    // Writers in other blocks are recorded but do not end the search, because they may not have
    // run. If a temporary is written in the outer block, again inside an if, and read after the
    // endif, both writers are kept: the inner one is passed and the outer one, in the reader's
    // block, stops the search.
    for (uint32_t i = from; i-- > 0;) {
      if (++steps > stepBudget) return false;
      const Record& r = records[i];
      if ((r.kind & kSvpClassRemoved) || !(r.shape & kWrites)) continue;
      const SvpDecodedInst& w = forms[i];
      if ((w.destination & 0x3FFFFF) != regWord || !(svpWrittenMask(w) & component)) continue;
      AddUse(records[i].members, reader, component);
      if (r.block == readerBlock) return true;
    }
    return true;
  }

  // Runs after the instruction's own writes were narrowed, so sources that only served dropped
  // components start no search.
  bool Reader(uint32_t i) {
    const SvpDecodedInst& f = forms[i];
    const bool flow = records[i].shape & kFlow;
    const uint32_t sources = std::min<uint32_t>(svpReadSourceCount(f), 5);
    for (uint32_t j = 0; j < sources; ++j) {
      const SvpSourceRecord& s = svpSourceSlot(f, j);
      uint32_t needed = 0;
      if (flow) {
        needed = svpSourceReadMask(f, j);
      } else {
        // Lanes the needed writes read, through the selectors to register components.
        for (uint32_t c = 0; c < 4; ++c) {
          const uint32_t sel = svpSourceSelector(f, j, c);
          // The lane is mapped to the register component it selects: if lane 0 is needed and its
          // selector is 2, the search is for mask 4.
          if (sel < 4 && svpSourceComponentsForWrites(f, j, c)) needed |= 1u << sel;
        }
      }
      if (!needed) continue;
      if (TypeOf(s.reg) == kTypeTemp) {
        const uint32_t word = (s.reg & 0x3F0000) | svpSourceRegister(f, j);
        for (uint32_t c = 0; c < 4; ++c)
          if ((needed & (1u << c)) && !FindWriters(i, word, 1u << c, records[i].block, i)) return false;
      }
      // The address register used for indexing is a source as well. Its number is in bits 0-6 and
      // its component in bits 7-8, so 0x102 means register 2, component 2, mask 4. Indexing by the
      // loop counter has no such writer to find.
      if ((s.relative & 3) == 1 && !(s.relativeRegister & kSvpRelLoopBit)) {
        const uint32_t word = kTypeAddress << 16 | (s.relativeRegister & 0x7F);
        if (!FindWriters(i, word, 1u << ((s.relativeRegister >> 7) & 3), records[i].block, i)) return false;
      }
    }
    return true;
  }

  // Levels mirror the nesting in reverse: a close pushes a word, the opener pops it and passes its
  // class masks outward. An enclosing block therefore stays as long as anything inside it is
  // needed.
  int Walk() {
    std::vector<uint32_t> levels = {0};
    std::unordered_map<uint64_t, uint32_t> overwrittenByLater;
    int32_t loops = 0;
    std::vector<uint32_t> flags(count, 0);
    SvpFusionState fusion;
    fusion.flags = fusionFlags;
    fusion.instructionFlags = flags.data();
    fusion.count = count;
    fusion.user = this;
    // Fusion may ask about an instruction the walk has not reached, whose own class is still
    // empty; the classes of its recorded readers stand in for it.
    fusion.membership = [](const void* user, uint32_t index) {
      const Pass& p = *static_cast<const Pass*>(user);
      uint32_t classes = p.records[index].kind & 3;
      for (const Use& u : p.records[index].members) classes |= p.records[u.index].kind & 3;
      return classes;
    };

    for (uint32_t i = last + 1; i-- > 0;) {
      Record& r = records[i];
      // Instructions merged into a later one by fusion were marked on an earlier turn and must not
      // record any readers.
      if (r.kind & kSvpClassRemoved) continue;
      SvpDecodedInst& f = forms[i];
      const uint32_t op = SvpOpcode(f);
      if (r.shape & kFlow) {
        const FlowInfo info = FlowOf(op);
        switch (info.role) {
          case kRoleBreak:
            levels.back() |= kLevelBreaks;
            break;
          case kRoleClose:
            if (levels.size() > kSvpMaxBlockDepth) return 1;
            levels.push_back(0);
            if (info.loop) ++loops;
            break;
          case kRoleOpen: {
            uint32_t word = levels.back();
            // A block that writes nothing needed but holds a break still steers the program, so it
            // is kept for both classes.
            if ((word & kLevelMasks) == 0 && (word & kLevelBreaks)) word |= kLevelMasks;
            SetMasks(r, word & 0xF, (word >> 4) & 0xF);
            // Else, break and close take the opener's masks, so a block is kept or dropped as a
            // unit in each class.
            for (const Use& u : r.members) SetMasks(records[u.index], word & 0xF, (word >> 4) & 0xF);
            if (levels.size() < 2) return 1;
            levels.pop_back();
            levels.back() |= word & kLevelMasks;
            if (info.loop && --loops < 0) return 1;
            break;
          }
          case kRoleElse:
            break;
          default:
            // Kept, so the blocks around it are kept too.
            SetMasks(r, 0xF, 0xF);
            levels.back() |= kLevelMasks;
            break;
        }
      }
      if (r.shape & kWrites) {
        uint32_t w = svpWrittenMask(f);
        const uint32_t type = TypeOf(f.destination);
        if (type == kTypeOutput) {
          // What later writers of the same destination in this block overwrite.
          const uint64_t key = uint64_t{f.destination & 0x3FFFFF} << 32 | r.block;
          uint32_t& overwritten = overwrittenByLater[key];
          // If an instruction writes o1 with mask 3 and a later one in the same block writes it
          // with mask 1, the earlier one keeps only 3 & ~1 = 2. A conditional move adds nothing to
          // the overwritten mask, since it may leave the old value in place.
          if (!conditionalReturn) w &= ~overwritten;
          if (op != kSvpIlCmov) overwritten |= svpWrittenMask(f);
          svpMaskWrites(f, w);
          // One position component among the remaining writes puts the whole write in the position
          // class. A write left with no components gets no class, and Compact drops it.
          const bool position = int32_t(f.destination & 0xFFFF) == positionRegister && (w & positionMask) &&
                                (f.destRelative & 3) != 1;
          if (position) {
            r.positionMask = w;
            if (w) r.kind |= kSvpClassPosition;
          } else {
            r.attributeMask = w;
            if (w) r.kind |= kSvpClassAttribute;
          }
          levels.back() |= r.positionMask | r.attributeMask << 4;
          ++out.outputWriteCount;
        } else if (type == kTypeTemp || type == kTypeAddress) {
          uint32_t position = 0, attribute = 0, classes = 0;
          bool positionReads = false;
          ReaderNeeds(i, position, attribute, classes, positionReads);
          if (positionReads && IsCompareLike(f)) out.flags |= kSvpLivenessPositionReadsCompare;
          // Inside a loop a value may be read earlier in the body on the next pass, which a
          // backward search from that reader does not see. All its writes are therefore kept for
          // both classes.
          if (loops > 0) {
            SetMasks(r, w, w);
          } else {
            r.positionMask = w & position;
            r.attributeMask = w & attribute;
            if (r.positionMask) r.kind |= kSvpClassPosition;
            if (r.attributeMask) r.kind |= kSvpClassAttribute;
            w &= position | attribute;
            svpMaskWrites(f, w);
          }
          levels.back() |= r.positionMask | r.attributeMask << 4;
        } else {
          SetMasks(r, w, w);  // registers the pass does not follow
        }
        if (w) {
          const uint32_t fused = svpFuseDotProducts(fusion, forms, i);
          if (fused) {
            // Components gained by fusion go into the masks of the classes the instruction is in,
            // otherwise narrowing a derived kind by those masks would cut them off again.
            if (r.kind & kSvpClassPosition) r.positionMask |= fused;
            if (r.kind & kSvpClassAttribute) r.attributeMask |= fused;
          }
          // Partners lie at most nine back.
          for (uint32_t k = i > 9 ? i - 9 : 0; k < i; ++k)
            if (flags[k] & kSvpFusionMerged) records[k].kind |= kSvpClassRemoved;
        }
      }
      // An output read back (add o1, o1, c) keeps the writes before it,
      // whatever later writers overwrite: they come after the read.
      if ((r.shape & kReads) && !(r.kind & kSvpClassRemoved)) {
        for (const SvpSourceRecord& src : f.src) {
          if (TypeOf(src.reg) != kTypeOutput) continue;
          const uint32_t reg = src.reg & 0x3FFFFF;
          const bool indexed = (src.relative & 3) != 0;
          // This has to come after the write above: add o1, o1, c has just marked its own
          // components as overwritten, although it reads the old value first. The block half of
          // the key is ignored, so the reset reaches writers in all blocks.
          for (auto& [key, overwritten] : overwrittenByLater)
            if (indexed || uint32_t(key >> 32) == reg) overwritten = 0;
        }
      }
      // When the step budget runs out, some writers may be missing their readers and would look
      // dead, so the walk is abandoned in favour of the unsplit result.
      if ((r.shape & kReads) && !(r.kind & kSvpClassRemoved) && !Reader(i)) {
        unsplit = true;
        return 0;
      }
    }
    // Only the outermost level may remain; anything more is a close whose opener was not met.
    if (levels.size() != 1) return 1;
    return 0;
  }

  static void SetMasks(Record& r, uint32_t position, uint32_t attribute) {
    r.positionMask = position;
    r.attributeMask = attribute;
    if (position) r.kind |= kSvpClassPosition;
    if (attribute) r.kind |= kSvpClassAttribute;
  }

  // Moves kept instructions forward in place, which works because kept never passes i. Lists and
  // masks use the new positions: if instruction 1 of four is dropped, 0, 2 and 3 become 0, 1 and
  // 2.
  void Compact() {
    uint32_t kept = 0;
    for (uint32_t i = 0; i < count; ++i) {
      const Record& r = records[i];
      if ((r.kind & kSvpClassRemoved) || !(r.positionMask | r.attributeMask)) continue;
      if ((r.kind & kSvpClassPosition) && r.positionMask) out.positionList.push_back(kept);
      if ((r.kind & kSvpClassAttribute) && r.attributeMask) out.attributeList.push_back(kept);
      out.positionMasks.push_back(uint8_t(r.positionMask & 0xF));
      out.attributeMasks.push_back(uint8_t(r.attributeMask & 0xF));
      forms[kept++] = forms[i];
    }
    out.keptCount = kept;
  }

  // Both lists name each instruction and all masks are 15, so the derived kinds copy the full
  // program.
  void Unsplit() {
    out.flags |= kSvpLivenessUnsplit;
    out.positionList.clear();
    out.attributeList.clear();
    for (uint32_t i = 0; i < count; ++i) {
      out.positionList.push_back(i);
      out.attributeList.push_back(i);
    }
    out.positionMasks.assign(count, 0xF);
    out.attributeMasks.assign(count, 0xF);
    out.keptCount = count;
  }
};

}  // namespace

int svpLivenessPass(SvpDecodedInst* forms, uint32_t count, int32_t positionRegister, uint32_t positionMask,
                    uint32_t fusionFlags, SvpLivenessResult* result) {
  *result = SvpLivenessResult{};
  if (count == 0 || !forms) return 2;
  try {
    // The walk narrows write modes as it goes: it works on a copy until it knows it can finish.
    std::vector<SvpDecodedInst> work(forms, forms + count);
    Pass p{work.data(), count, positionRegister, positionMask, fusionFlags, *result, {}};
    p.records.resize(count);
    // The budget is shared by all searches of the walk: 100 instructions allow 6400 steps in
    // total.
    p.stepBudget = uint64_t{kSvpLivenessStepsPerInstruction} * count;
    if (int s = p.Structure(); s != 0) return s;
    if (!p.unsplit) {
      if (int s = p.Walk(); s != 0) return s;
    }
    if (p.unsplit) {
      // The compare flag may have been found before the budget ran out and is still reported;
      // everything else is rebuilt.
      const uint32_t keepFlags = result->flags & kSvpLivenessPositionReadsCompare;
      *result = SvpLivenessResult{};
      result->flags = keepFlags;
      p.Unsplit();
      return 0;
    }
    p.Compact();
    // The only write to the caller's instructions. Bad nesting, lack of memory and the unsplit
    // case all return before it and leave them unchanged.
    std::copy(work.begin(), work.begin() + result->keptCount, forms);
    return 0;
  } catch (const std::bad_alloc&) {
    *result = SvpLivenessResult{};
    return 3;
  }
}

}  // namespace orv::svp
