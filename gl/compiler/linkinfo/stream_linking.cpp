/*
 * Gives a geometry stage's outputs and a fragment stage's inputs matching registers, one vertex
 * stream after another, by filling both stages' register maps. StreamLink sorts the symbols by
 * stream and runs four passes per stream: producer built-ins, fragment built-ins, user variables
 * that are not arrays, then arrays. The counters and the gl_out member list carry over from pass
 * to pass, so their order matters, and the position register is placed last. The free functions at
 * the end map a whole gl_out block or a single output for the passes. Symbol and member fields
 * changed here are first noted in linkUndo.
 */
#include "gl/compiler/linkinfo/stream_linking.h"

#include <algorithm>
#include <array>
#include <climits>
#include <string>
#include <vector>

#include "gl/compiler/linkinfo/link_undo.h"
#include "gl/compiler/linkinfo/match_helpers.h"
#include "gl/compiler/variables/interface_registers.h"

namespace orv::SCL {
namespace {

using namespace linkmatch;

constexpr int kStreams = kVertexStreams;

// Built-in codes of the stages around the stream linking.
enum Code : int32_t {
  kLayerV = 26, kViewportV = 27, kLayerG = 51, kViewportG = 52, kPrimitiveIdOut = 50,
  kOutBlockV = 100, kOutBlockE = 101, kOutBlockG = 102,
  kFrontFacing = 75, kPointCoord = 76, kPrimitiveIdIn = 77, kSampleMask = 78, kSampleId = 79,
  kSamplePosition = 80, kStreamId = 81, kColor = 82, kSecondaryColor = 83, kFogIn = 84,
};

bool HasCode(int32_t code, std::initializer_list<int32_t> codes) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// Next free register of each stream. Counting starts at 1 because PassB maps the stream number to
// register 0.
struct Counters {
  std::array<int64_t, kStreams> c{1, 1, 1, 1};
  // Each counter grows by one; answers c0 before.
  int64_t TakeShared() {
    // The value comes from stream 0 alone and all counters move together: {3,3,3,3} answers 3 and
    // leaves {4,4,4,4}.
    const int64_t v = c[0];
    for (int64_t& x : c) ++x;
    return v;
  }
  // The stream's counter and then streams 1-3 grow by one.
  int64_t TakeOwn(int s) {
    // For s = 0, {1,1,1,1} answers 1 and leaves {2,2,2,2}; for s = 2 it also answers 1 but leaves
    // {1,2,3,2}.
    const int64_t v = c[static_cast<size_t>(s)]++;
    for (int k = 1; k < kStreams; ++k) ++c[static_cast<size_t>(k)];
    return v;
  }
};

int32_t Clamp(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// Goes through MapRun, so a key outside the int32 range, or a value above it, is dropped without a
// report.
void Put(RegisterMap& map, int64_t key, int64_t value) { MapRun(map, key, value, 1); }

// Inserts only when the key is free; answers whether it was.
bool PutIfFree(RegisterMap& map, int64_t key, int64_t value) {
  // The range test comes before the cast, since a wrapped key could hit another variable's entry.
  // False therefore means either taken or out of range, and PassD has to tell the two apart.
  if (key < INT32_MIN || key > INT32_MAX || map.count(static_cast<int32_t>(key)) != 0) return false;
  Put(map, key, value);
  return true;
}

// Name of the kept-output test: a block by its type name.
std::string_view KeptName(const GLSymbol& s) {
  return s.typeDesc.basicKind == kShapeBlock ? std::string_view(s.typeName) : std::string_view(s.name);
}

// Must run before the used indices change. The undo record holds a bare pointer, so the symbol has
// to outlive linkUndo.
void NoteUsedElements(GLCompiler& owner, GLSymbol& s) {
  auto* array = dynamic_cast<GLArraySymbol*>(&s);
  if (array == nullptr) return;
  owner.linkUndo.push_back([array, used = array->usedElements] { array->usedElements = used; });
}

// State of a single linking run. Run expects fresh counters and empty per-stream maps, so an
// object is used once.
class StreamLink {
 public:
  StreamLink(GLCompiler& f, LinkServices& linker, GLCompiler& g)
      : f_(f), g_(g), linker_(linker), gmap_(g.symbolMaps.outputRegisterMap), fmap_(f.symbolMaps.inputRegisterMap) {}

  void Run() {
    // Null symbols and stream numbers outside 0 to kStreams - 1 are dropped here; the passes rely
    // on this and dereference without a check.
    for (const auto& [name, s] : g_.symbolTables.outputSymbols)
      if (s != nullptr && s->outputStream >= 0 && s->outputStream < kStreams)
        outputs_[static_cast<size_t>(s->outputStream)][name] = s;
    for (const auto& [name, s] : f_.symbolTables.inputSymbols)
      if (s != nullptr && s->outputStream >= 0 && s->outputStream < kStreams)
        inputs_[static_cast<size_t>(s->outputStream)][name] = s;
    // PassA goes first because PassB asks what the gl_out block writes. PassC and PassD then
    // continue from the counters the built-ins left behind.
    for (int s = 0; s < kStreams; ++s) {
      PassA(s);
      PassB(s);
      PassC(s);
      PassD(s);
    }
    // Waits until all streams are done, because the position needs a register past the highest
    // counter: {6,9,4,4} puts it at 9. A position_ of -1 means no block member supplied one.
    if (position_ != -1)
      Put(gmap_, position_, *std::max_element(counters_.c.begin(), counters_.c.end()));
  }

 private:
  NamedSymbols& Outputs(int s) { return outputs_[static_cast<size_t>(s)]; }
  NamedSymbols& Inputs(int s) { return inputs_[static_cast<size_t>(s)]; }
  int64_t& Own(int s) { return counters_.c[static_cast<size_t>(s)]; }

  void Skip(GLSymbol& p) {
    NoteSymbolLinkFields(g_, p);
    p.declareSkip = 1;
  }

  void PassA(int s) {
    for (const auto& [name, p] : Outputs(s)) {
      const int32_t code = p->semanticCode;
      if (HasCode(code, {kLayerV, kViewportV, kLayerG, kViewportG})) {
        Put(gmap_, p->registerNumber, counters_.TakeShared());
      } else if (code == kPrimitiveIdOut) {
        // Taken before the fragment side is looked up, so the register is spent even when the
        // output ends up skipped.
        const int64_t v = counters_.TakeShared();
        Put(gmap_, p->registerNumber, v);
        if (GLSymbol* q = Find(Inputs(s), p->name)) {
          Put(fmap_, q->registerNumber, v);
          linker_.CheckInterpolationMatch(*p, *q);
        } else if (IsOutputNotKept(f_.translatorFlags.keptOutputs, KeptName(*p))) {
          Skip(*p);
        }
      } else if (HasCode(code, {kOutBlockV, kOutBlockE, kOutBlockG})) {
        // Kept in a field because ProducerWrites searches this list later, also for following
        // streams that have no block of their own.
        members_ = MembersOf(*p);
        int32_t next = Clamp(counters_.c[0]);
        LinkFragmentPerVertexInputs(f_, linker_, g_, gmap_, members_, next, position_);
        // Copying the advanced value to all counters makes every stream resume after the block's
        // last register.
        for (int64_t& x : counters_.c) x = next;
      }
    }
  }

  bool ProducerWrites(const std::string& name) const {
    // A built-in may be written as an output symbol of its own or as a member of the gl_out block,
    // so both places are searched.
    return g_.symbolTables.outputSymbols.count(name) != 0 ||
           RefCountedVecInterfaceElementInfo::FindByName(members_.get(), name) != nullptr;
  }

  void PassB(int s) {
    for (const auto& [name, in] : Inputs(s)) {
      const int32_t code = in->semanticCode;
      const int64_t reg = in->registerNumber;
      switch (code) {
        case kPrimitiveIdIn:
          // PassA has already given this input the producer's register; mapping it again would
          // break the pair.
          if (g_.symbolTables.outputSymbols.count(in->name) != 0) break;
          [[fallthrough]];
        case kFrontFacing:
        case kPointCoord:
          Put(fmap_, reg, counters_.TakeShared());
          break;
        case kSampleMask:
          if (!in->IsArray()) Put(fmap_, reg, counters_.TakeShared());
          break;
        case kSampleId:
        case kSamplePosition:
          Put(fmap_, reg, counters_.TakeOwn(s));
          break;
        case kStreamId:
          Put(fmap_, reg, 0);
          break;
        case kColor:
        case kSecondaryColor: {
          const std::string front = code == kColor ? "gl_FrontColor" : "gl_FrontSecondaryColor";
          // LinkFragmentPerVertexInputs pairs front colour members with these inputs, so a written
          // colour needs nothing more here.
          if (ProducerWrites(front)) break;
          Warn(linker_, in->name);
          // An unwritten colour still gets a register to read from, but an existing entry is left
          // alone and then no counter moves.
          if (reg >= INT32_MIN && reg <= INT32_MAX && fmap_.count(static_cast<int32_t>(reg)) == 0)
            Put(fmap_, reg, counters_.TakeShared());
          break;
        }
        case kFogIn:
          if (ProducerWrites(in->name)) break;
          Warn(linker_, in->name);
          Put(fmap_, reg, counters_.TakeOwn(s));
          break;
        default:
          break;
      }
    }
  }

  GLSymbol* Lookup(int s, const GLSymbol& p) {
    return p.typeDesc.basicKind == kShapeBlock ? FindMatchingBlock(Inputs(s), p)
                                               : FindMatchingInput(linker_, Inputs(s), p);
  }

  void PassC(int s) {
    for (const auto& [name, p] : Outputs(s)) {
      // Built-ins belong to the earlier passes. Arrays wait for PassD, which maps them by used
      // element instead of as one run.
      if (p->semanticCode != 0 || p->IsArray()) continue;
      const int64_t b = Own(s);
      const int64_t n = RegistersOfSymbol(*p);
      GLSymbol* q = Lookup(s, *p);
      if (q == nullptr) {
        if (IsOutputNotKept(f_.translatorFlags.keptOutputs, KeptName(*p))) {
          Warn(linker_, p->name);
          Skip(*p);
        } else {
          MapSymbolRegisters(g_, gmap_, *p, Clamp(b));
          // MapSymbolRegisters has just stored the number of registers it mapped in
          // blockRegisterCount, so the counter can only move after that call.
          Own(s) += p->blockRegisterCount;
        }
        continue;
      }
      if (q->typeDesc.basicKind == kShapeBlock) {
        linker_.CheckPrecisionMatch(*p, *q);
        MatchBlockMembers(f_, linker_, g_, *p, *q, gmap_, fmap_, Clamp(b));
        // The two sides may count different numbers of registers; taking the larger keeps the next
        // output clear of both.
        Own(s) += std::max(p->blockRegisterCount, q->blockRegisterCount);
        continue;
      }
      if (q->typeDesc.basicKind == kShapeStruct) {
        linker_.CompareUniformLists(p->GetStructElementInfo(), q->GetStructElementInfo(), p->inputLocation != -1,
                                    false, false);
      } else {
        linker_.CheckPrecisionMatch(*p, *q);
        linker_.LinkStageVariables(*p, *q);
        linker_.CheckInterpolationMatch(*p, *q);
      }
      // The answers of the checks above are not used: registers are assigned either way. Both
      // sides get the same run, so b = 5 and n = 2 give registers 5 and 6 in each map.
      MapRun(gmap_, p->registerNumber, b, n);
      MapRun(fmap_, q->registerNumber, b, n);
      Own(s) += n;
    }
  }

  void PassD(int s) {
    for (const auto& [name, p] : Outputs(s)) {
      if (!p->IsArray()) continue;
      const int32_t code = p->semanticCode;
      // LinkFragmentPerVertexInputs has its own cases for these codes.
      if (HasCode(code, {23, 25, 44, 48, 68, 73})) continue;
      // Every array is matched with the input of its own name (or, for a
      // user array, its location), never with the previous array's.
      GLSymbol* q = code == 0 ? Lookup(s, *p) : Find(Inputs(s), p->name);
      const int64_t r = p->registerNumber;
      int64_t b = Own(s);
      if (q == nullptr) {
        Warn(linker_, p->name);
        // Only used elements get registers, packed without gaps: with indices 1 and 3 used and b =
        // 6, r + 1 goes to 6 and r + 3 to 7.
        for (int32_t u : p->GetUsedElements()) Put(gmap_, r + u, b++);
      } else if (p->typeDesc.basicKind == kShapeBlock) {
        MatchBlockMembers(f_, linker_, g_, *p, *q, gmap_, fmap_, Clamp(b));
        b += std::max(p->blockRegisterCount, q->blockRegisterCount);
      } else {
        // LinkStageVariables is not called once the interpolation check fails. A mismatch only
        // warns, and the registers are still assigned below.
        if (!linker_.CheckInterpolationMatch(*p, *q) || linker_.LinkStageVariables(*p, *q) == 0)
          Warn(linker_, p->name);
        if (IsOutputNotKept(f_.translatorFlags.keptOutputs, p->name)) {
          NoteUsedElements(g_, *p);
          linker_.CompareMemberLists(*p, *q);
        }
        const int64_t qr = q->registerNumber;
        // Read after CompareMemberLists, so that any change it makes to the used indices counts in
        // the mapping.
        const std::vector<int32_t> used = p->GetUsedElements();
        const std::vector<int32_t> read = q->GetUsedElements();
        // activeFlag decides which side is numbered first. With writes {0,2}, reads {0,1} and b =
        // 5, a set flag gives the reads 5 and 6, then write 0 reuses 5 and write 2 gets 7. With a
        // clear flag the writes get 5 and 6, then read 1 gets 7. Both ways b ends at 8.
        if (q->activeFlag != 0)
          for (int32_t v : read) Put(fmap_, qr + v, b++);
        for (int32_t u : used) {
          if (PutIfFree(fmap_, qr + u, b)) {
            Put(gmap_, r + u, b++);
          } else if (qr + u >= INT32_MIN && qr + u <= INT32_MAX) {
            // The element already has an input register, so the output joins it and b stays. The
            // range test keeps an out-of-range key, which PutIfFree also refuses, from being cast
            // and inserted.
            Put(gmap_, r + u, fmap_[static_cast<int32_t>(qr + u)]);
          }
        }
        if (q->activeFlag == 0)
          for (int32_t v : read)
            if (PutIfFree(fmap_, qr + v, b)) ++b;
      }
      Own(s) = b;
    }
  }

  GLCompiler& f_;
  GLCompiler& g_;
  LinkServices& linker_;
  RegisterMap& gmap_;
  RegisterMap& fmap_;
  std::array<NamedSymbols, kStreams> outputs_;
  std::array<NamedSymbols, kStreams> inputs_;
  Counters counters_;
  SharedRef<RefCountedVecInterfaceElementInfo> members_;
  int32_t position_ = -1;
};

}  // namespace

bool LinkFragmentInputsByStream(GLCompiler& fragment, LinkServices& linker, GLCompiler& geometry) {
  StreamLink(fragment, linker, geometry).Run();
  return true;
}

// Walks the members in list order and counts in 64 bits, clamping only when next is written back.
// The list is held by value so that undo records can share it and keep the noted members alive.
void LinkFragmentPerVertexInputs(GLCompiler& f, LinkServices& linker, GLCompiler& producer, RegisterMap& map,
                                 SharedRef<RefCountedVecInterfaceElementInfo> members, int32_t& next,
                                 int32_t& position) {
  if (!members) return;
  const NamedSymbols& inputs = f.symbolTables.inputSymbols;
  RegisterMap& fmap = f.symbolMaps.inputRegisterMap;
  const auto& kept = f.translatorFlags.keptOutputs;
  int64_t r = next;
  // Not read: dropped unless kept, else given the next register.
  const auto unread = [&](_ShInterfaceMemberInfo& m) {
    if (IsOutputNotKept(kept, m.name)) {
      NoteMemberLinkFields(producer, members, m);
      m.used = 0;
    } else {
      Put(map, m.registerNumber, r++);
    }
    Warn(linker, m.name);
  };
  for (const auto& owned : *members) {
    _ShInterfaceMemberInfo& m = *owned;
    switch (m.semanticCode) {
      case 16: case 46: case 72:
        // Only remembered, not mapped: the caller places the position once the other registers are
        // known.
        position = m.registerNumber;
        break;
      case 17: case 18: case 47: case 49: case 70: case 71:
      case 20: case 22: case 41: case 43: case 65: case 67:
        // These members take a register on the producer side alone; no fragment input is looked up
        // for them.
        Put(map, m.registerNumber, r++);
        break;
      case 19: case 40: case 64:
      case 21: case 42: case 66: {
        const bool primary = m.semanticCode == 19 || m.semanticCode == 40 || m.semanticCode == 64;
        GLSymbol* s = Find(inputs, primary ? "gl_Color" : "gl_SecondaryColor");
        if (s == nullptr) {
          unread(m);
          break;
        }
        Put(map, m.registerNumber, r);
        Put(fmap, s->registerNumber, r);
        ++r;
        // The answer is ignored, since both sides already share the register.
        if (f.translatorFlags.colourCheckSkip == 0) linker.CheckQualifierMatch(m, *s);
        break;
      }
      case 23: case 44: case 68: {
        GLSymbol* s = Find(inputs, m.name);
        if (s == nullptr) {
          if (IsOutputNotKept(kept, m.name)) {
            NoteMemberLinkFields(producer, members, m);
            m.used = 0;
          } else {
            // Packs the used elements as PassD does for an unmatched array.
            int64_t j = 0;
            for (int32_t u : m.usedElements.Values()) Put(map, int64_t{m.registerNumber} + u, r + j++);
            r += j;
          }
          Warn(linker, m.name);
          break;
        }
        // Holds the elements read but not yet paired. With r = 4, writes {0,2} and reads {2,3},
        // the writes take 4 and 5, read 2 shares 5, and read 3, left over, takes 6; r ends at 7.
        std::vector<int32_t> left = s->GetUsedElements();
        int64_t j = 0;
        for (int32_t u : m.usedElements.Values()) {
          Put(map, int64_t{m.registerNumber} + u, r + j);
          const auto it = std::find(left.begin(), left.end(), u);
          if (it != left.end()) {
            Put(fmap, int64_t{s->registerNumber} + u, r + j);
            left.erase(it);
          }
          ++j;
        }
        for (int32_t v : left) Put(fmap, int64_t{s->registerNumber} + v, r + j++);
        r += j;
        break;
      }
      case 24: case 45: case 69: {
        GLSymbol* s = Find(inputs, m.name);
        // Unlike the colours, a failed qualifier check here counts as not read, so the input gets
        // no register from this case.
        if (s != nullptr && linker.CheckQualifierMatch(m, *s)) {
          Put(map, m.registerNumber, r);
          Put(fmap, s->registerNumber, r);
          ++r;
        } else {
          unread(m);
        }
        break;
      }
      case 25: case 48: case 73: {
        const int64_t w1 = ClipWidth(m.usedElements);
        MapRun(map, m.registerNumber, r, w1);
        if (GLSymbol* s = Find(inputs, m.name)) {
          const int64_t w2 = s->GetMaxUsedElement() > 3 ? 2 : 1;
          MapRun(fmap, s->registerNumber, r, w2);
          // Both runs start at r, so the longer one decides: indices up to 5 written and up to 2
          // read give widths 2 and 1, and r grows by 2.
          r += std::max(w1, w2);
        } else {
          r += w1;
          Warn(linker, m.name);
        }
        break;
      }
      default:
        break;
    }
  }
  next = Clamp(r);
}

void MapSymbolRegisters(GLCompiler& owner, RegisterMap& map, GLSymbol& p, int32_t base) {
  // Noted first, because the code below overwrites or extends the fields it saves.
  NoteSymbolLinkFields(owner, p);
  if (p.typeDesc.basicKind != kShapeBlock) {
    const int64_t n = Run(p.typeDesc.RegisterCount());
    MapRun(map, p.registerNumber, base, n);
    p.blockRegisterCount = static_cast<int32_t>(n);
    return;
  }
  int64_t t = 0;
  if (const auto members = MembersOf(p)) {
    for (const auto& m : *members) {
      // Repeats while t is 0, so members of zero width are passed over and the block ends up with
      // the register of the first member that takes any.
      if (t == 0) p.registerNumber = m->registerNumber;
      const int64_t w = m->name == kClipDistance ? (m->usedElements.Max() >= 4 ? 2 : 1) : Run(m->registerCount);
      MapRun(map, m->registerNumber, int64_t{base} + t, w);
      // Adds one interpolation entry per register, not per member: widths 2 and 1 at base 5 map to
      // 5, 6 and 7, add three entries and give a count of 3.
      AppendClasses(p, m->interpolationMode, w);
      t += w;
    }
  }
  p.blockRegisterCount = Clamp(t);
}

}  // namespace orv::SCL
