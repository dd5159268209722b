/*
 * Gives producer outputs and consumer inputs common locations by writing the same location under
 * each side's own register numbers, in the producer's output map and the consumer's input map.
 * Both link functions hand blocks to MatchBlockMembers and read the register counts it leaves on
 * the block symbols to move their running location on. LinkPerVertexInputs makes three passes,
 * over non-array outputs, over inputs to find one without an output, and over array outputs, with
 * one location counter running through the first and last. The Note helpers are called before the
 * fields are written, because they have to see the old values.
 */
#include "gl/compiler/linkinfo/vertex_matching.h"

#include <algorithm>
#include <climits>
#include <set>
#include <vector>

#include "gl/compiler/gl_compiler.h"
#include "gl/compiler/link/link_services.h"
#include "gl/compiler/linkinfo/link_undo.h"
#include "gl/compiler/linkinfo/match_helpers.h"
#include "gl/compiler/symbols/gl_symbol.h"
#include "gl/compiler/variables/interface_registers.h"

namespace orv::SCL {
namespace {

using namespace linkmatch;

// The kept-output list is the one of the compiler the operation runs on;
// the mark is undone with the producer's Reset.
void SkipUnlessKept(const GLCompiler& self, GLCompiler& producer, GLSymbol& output, std::string_view name) {
  if (!IsOutputNotKept(self.translatorFlags.keptOutputs, name)) return;
  // Has to come before the mark is set, or the undo would keep the new value.
  NoteSymbolLinkFields(producer, output);
  output.declareSkip = 1;
}

}  // namespace

bool IsOutputNotKept(std::span<const std::string> kept, std::string_view name) {
  for (const std::string& entry : kept) {
    const std::string_view e(entry);
    if (e == name) return false;
    // The name and its bracket may stand anywhere in the entry, so "blk.color[2]" keeps the output
    // "color".
    if (e.find('[') != std::string_view::npos) {
      std::string element(name);
      element += '[';
      if (e.find(element) != std::string_view::npos) return false;
    }
    // Here the whole text before the first dot must equal the name: "blk.color" keeps "blk" but
    // not "bl".
    const size_t dot = e.find('.');
    if (dot != std::string_view::npos && e.substr(0, dot) == name) return false;
  }
  return true;
}

GLSymbol* FindMatchingInput(LinkServices& linker, const NamedSymbols& inputs, const GLSymbol& output) {
  // A location of -1 means that none was written, which leaves only the name to go by.
  if (output.inputLocation == -1) return Find(inputs, output.name);
  // With a location the names need not agree; the first input in name order at that location wins.
  // An output "a" at location 2, with inputs "a" at 1 and "b" at 2, is paired with "b" and the
  // warning is given.
  for (const auto& [name, s] : inputs) {
    if (s == nullptr || s->inputLocation != output.inputLocation) continue;
    if (name != output.name && inputs.count(output.name) != 0)
      linker.Report(kDiagLocationAmbiguity, output.name.c_str(), name.c_str(), output.name.c_str());
    return s;
  }
  // There is no fallback to the name: an output whose location no input shares has no partner,
  // even if an input carries its name.
  return nullptr;
}

GLSymbol* FindMatchingBlock(const NamedSymbols& inputs, const GLSymbol& output) {
  if (output.typeDesc.basicKind != kShapeBlock) return nullptr;
  // The map keys are not compared, so paired blocks may go by different names in the two stages as
  // long as the block type name agrees.
  for (const auto& [name, s] : inputs)
    if (s != nullptr && s->typeDesc.basicKind == kShapeBlock && s->typeName == output.typeName) return s;
  return nullptr;
}

void PlaceInputBlockMembers(GLCompiler& consumer, GLSymbol& inputBlock, RegisterMap& map, int32_t& next) {
  const MemberList members = MembersOf(inputBlock);
  // A block without member records leaves both the map and the caller's counter untouched.
  if (!members) return;
  NoteSymbolLinkFields(consumer, inputBlock);
  int64_t total = 0;
  bool first = true;
  for (const auto& owned : *members) {
    if (owned == nullptr) continue;
    const _ShInterfaceMemberInfo& m = *owned;
    if (first) inputBlock.registerNumber = m.registerNumber;
    first = false;
    const int64_t width = MemberWidth(m);
    // Each member's own register number is the key and the running location the value. With next
    // at 5 and widths 1 and 2, the first member goes to 5, the second to 6 and 7, and next ends at
    // 8.
    MapRun(map, m.registerNumber, int64_t{next} + total, width);
    AppendClasses(inputBlock, m.interpolationMode, width);
    total += width;
  }
  inputBlock.blockRegisterCount = static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
  next = static_cast<int32_t>(std::min<int64_t>(int64_t{next} + total, INT32_MAX));
}

void MatchBlockMembers(GLCompiler& consumer, LinkServices& linker, GLCompiler& producer, GLSymbol& outputBlock,
                       GLSymbol& inputBlock, RegisterMap& producerMap, RegisterMap& consumerMap, int32_t first) {
  const MemberList outputs = MembersOf(outputBlock);
  const MemberList inputs = MembersOf(inputBlock);
  NoteSymbolLinkFields(producer, outputBlock);
  NoteSymbolLinkFields(consumer, inputBlock);
  std::vector<_ShInterfaceMemberInfo*> unmatched;
  std::set<const _ShInterfaceMemberInfo*> matchedInputs;
  int64_t loc = 0;
  bool matched = false;
  if (outputs) {
    for (const auto& owned : *outputs) {
      _ShInterfaceMemberInfo& d = *owned;
      _ShInterfaceMemberInfo* f = RefCountedVecInterfaceElementInfo::FindByName(inputs.get(), d.name);
      // A shared name is not enough: a pair whose records differ counts as no pair. Its input
      // stays out of matchedInputs and is placed with the leftover inputs below.
      if (f == nullptr || Differ(d, *f)) {
        Warn(linker, d.name);
        unmatched.push_back(&d);
        continue;
      }
      // Structures must also agree in their element lists; a pair that fails here is set aside
      // like the ones above, without the Warn call.
      if (d.structElementInfo &&
          !linker.CompareUniformLists(d.structElementInfo, f->structElementInfo, false, false, false)) {
        unmatched.push_back(&d);
        continue;
      }
      // Only the first matched pair moves the blocks' own registers, and each side takes the
      // number its own record has for that member.
      if (!matched) {
        if (outputBlock.typeDesc.basicKind == kShapeBlock) outputBlock.registerNumber = d.registerNumber;
        if (inputBlock.typeDesc.basicKind == kShapeBlock) inputBlock.registerNumber = f->registerNumber;
      }
      matched = true;
      int64_t width = Run(d.registerCount);
      int64_t producerWidth = width;
      // The input takes over the elements the producer uses, so its record covers both stages.
      // Each side then maps its own width, while the location moves on by the larger one so that
      // the next pair starts clear of both.
      if (d.name == kClipDistance) {
        NoteMemberLinkFields(consumer, inputs, *f);
        for (int32_t u : d.usedElements.Values()) f->usedElements.Add(u);
        f->usedElements.Sort();
        producerWidth = ClipWidth(d.usedElements);
        width = std::max(producerWidth, ClipWidth(f->usedElements));
      }
      // Both maps get the same start. With first at 4 and matched widths 1 and 2, the pairs lie at
      // 4 and at 5 to 6.
      MapRun(producerMap, d.registerNumber, int64_t{first} + loc, producerWidth);
      MapRun(consumerMap, f->registerNumber, int64_t{first} + loc, width);
      AppendClasses(outputBlock, d.interpolationMode, width);
      AppendClasses(inputBlock, f->interpolationMode, width);
      loc += width;
      matchedInputs.insert(f);
    }
  }
  // Leftovers on each side start right behind the matched pairs, so an unmatched output and an
  // unmatched input can have the same location, each in its own map. With 3 matched registers, 2
  // leftover on the output side and 1 on the input side, the totals are 5 and 4.
  int64_t producerTotal = loc;
  for (_ShInterfaceMemberInfo* d : unmatched) {
    const int64_t width = MemberWidth(*d);
    MapRun(producerMap, d->registerNumber, int64_t{first} + producerTotal, width);
    AppendClasses(outputBlock, d->interpolationMode, width);
    producerTotal += width;
  }
  int64_t consumerTotal = loc;
  if (inputs) {
    for (const auto& f : *inputs) {
      if (matchedInputs.count(f.get()) != 0) continue;
      const int64_t width = MemberWidth(*f);
      MapRun(consumerMap, f->registerNumber, int64_t{first} + consumerTotal, width);
      AppendClasses(inputBlock, f->interpolationMode, width);
      consumerTotal += width;
    }
  }
  // Reported only after the leftovers are placed, so both blocks have their map entries and counts
  // even when no pair matched.
  if (!matched) linker.Report(kDiagUsageMismatchError, outputBlock.name.c_str());
  outputBlock.blockRegisterCount = static_cast<int32_t>(std::min<int64_t>(producerTotal, INT32_MAX));
  inputBlock.blockRegisterCount = static_cast<int32_t>(std::min<int64_t>(consumerTotal, INT32_MAX));
  GrowLinkCounter(producer, producer.nextOutputRegister, producerTotal);
  GrowLinkCounter(consumer, consumer.nextInputRegister, consumerTotal);
}

void LinkGeometryInputs(GLCompiler& geometry, LinkServices& linker, GLCompiler& producer, RegisterMap& producerMap,
                        GLSymbol& producerBlock, int32_t& running) {
  const NamedSymbols& inputs = geometry.symbolTables.inputSymbols;
  RegisterMap& inputMap = geometry.symbolMaps.inputRegisterMap;
  GLSymbol* gin = Find(inputs, "gl_in");
  int64_t at = running;
  // The second test keeps a block from being paired with itself.
  if (gin != nullptr && gin != &producerBlock) {
    MatchBlockMembers(geometry, linker, producer, producerBlock, *gin, producerMap, inputMap, running);
    // Leftover members may reach further on one side than on the other, so the larger count is the
    // first location free for both.
    at += std::max(producerBlock.blockRegisterCount, gin->blockRegisterCount);
  }
  const MemberList ginMembers = gin != nullptr ? MembersOf(*gin) : nullptr;
  const MemberList members = MembersOf(producerBlock);
  int64_t mapped = 0;
  if (members) {
    for (const auto& owned : *members) {
      _ShInterfaceMemberInfo& b = *owned;
      // The old inputs are named after the member: for "gl_Position" the input looked up is
      // "gl_PositionIn".
      GLSymbol* input = Find(inputs, b.name + "In");
      const int64_t n = MemberWidth(b);
      const _ShInterfaceMemberInfo* ginMember =
          RefCountedVecInterfaceElementInfo::FindByName(ginMembers.get(), b.name);
      if (input == nullptr) {
        // Without gl_in the pairing above did not run, so the member gets its place here. With
        // gl_in, only a member that gl_in lacks needs attention, and it loses its used mark unless
        // the kept-output list names it.
        if (gin == nullptr) {
          MapRun(producerMap, b.registerNumber, at, n);
          at += n;
          mapped += n;
          Warn(linker, b.name);
        } else if (ginMember == nullptr) {
          if (IsOutputNotKept(geometry.translatorFlags.keptOutputs, b.name)) {
            NoteMemberLinkFields(producer, members, b);
            b.used = 0;
          }
          Warn(linker, b.name);
        }
        continue;
      }
      linker.CheckQualifierMatch(b, *input);
      // The location for the old-style input: that of gl_in's member if there is one, else the one
      // the producer's member was given in the pairing, else, without gl_in, a fresh one entered
      // for both sides.
      int64_t d;
      if (ginMember != nullptr) {
        d = RegisterMapLookup(inputMap, ginMember->registerNumber);
      } else if (gin != nullptr) {
        d = RegisterMapLookup(producerMap, b.registerNumber);
      } else {
        MapRun(producerMap, b.registerNumber, at, n);
        d = at;
        at += n;
        mapped += n;
      }
      MapRun(inputMap, input->registerNumber, d, n);
    }
  }
  NoteSymbolLinkFields(producer, producerBlock);
  // The mapped total is above 0 only without gl_in, so registers already counted by
  // MatchBlockMembers are not added a second time.
  producerBlock.blockRegisterCount =
      static_cast<int32_t>(std::clamp<int64_t>(producerBlock.blockRegisterCount + mapped, 0, INT32_MAX));
  running = static_cast<int32_t>(std::min<int64_t>(at, INT32_MAX));
}

bool LinkPerVertexInputs(GLCompiler& consumer, LinkServices& linker, GLCompiler& producer) {
  const NamedSymbols& outputs = producer.symbolTables.outputSymbols;
  const NamedSymbols& inputs = consumer.symbolTables.inputSymbols;
  RegisterMap& producerMap = producer.symbolMaps.outputRegisterMap;
  RegisterMap& consumerMap = consumer.symbolMaps.inputRegisterMap;
  int64_t loc = 0;
  // Outputs that are not per-vertex arrays in the consumer.
  for (const auto& [name, p] : outputs) {
    if (p == nullptr || p->IsArray()) continue;
    if (p->semanticCode == kVertexOutBlock) {
      // Without gl_in nothing reads the block; no entry is made for it.
      GLSymbol* gin = Find(inputs, "gl_in");
      if (gin == nullptr) continue;
      MatchBlockMembers(consumer, linker, producer, *p, *gin, producerMap, consumerMap, static_cast<int32_t>(loc));
      loc += std::max(p->blockRegisterCount, gin->blockRegisterCount);
      continue;
    }
    // Outputs with any other semantic code take no location in this pass.
    if (p->semanticCode != 0) continue;
    const int64_t n = RegistersOfSymbol(*p);
    GLSymbol* q = p->typeDesc.basicKind == kShapeBlock ? FindMatchingBlock(inputs, *p)
                                                       : FindMatchingInput(linker, inputs, *p);
    // An output without a partner still uses up its locations. The skip mark is decided afterwards
    // and does not give them back.
    if (q == nullptr) {
      MapRun(producerMap, p->registerNumber, loc, n);
      loc += n;
      SkipUnlessKept(consumer, producer, *p, p->name);
      continue;
    }
    if (q->typeDesc.basicKind == kShapeBlock) {
      linker.CheckPrecisionMatch(*p, *q);
      MatchBlockMembers(consumer, linker, producer, *p, *q, producerMap, consumerMap, static_cast<int32_t>(loc));
      loc += p->blockRegisterCount;
      continue;
    }
    // For structures the element lists are compared in place of the precision, interpolation and
    // linking calls that plain variables get.
    if (q->typeDesc.basicKind == kShapeStruct) {
      linker.CompareUniformLists(p->GetStructElementInfo(), q->GetStructElementInfo(), p->inputLocation != -1, false,
                                 false);
    } else {
      linker.CheckPrecisionMatch(*p, *q);
      linker.CheckInterpolationMatch(*p, *q);
      linker.LinkStageVariables(*p, *q);
    }
    MapRun(producerMap, p->registerNumber, loc, n);
    MapRun(consumerMap, q->registerNumber, loc, n);
    loc += n;
  }
  // Every user input must have an output of its name.
  for (const auto& [name, s] : inputs) {
    // The first such input ends the link, and the map entries made by the pass above stay in
    // place.
    if (s == nullptr || s->semanticCode != 0 || outputs.count(name) != 0) continue;
    linker.ReportUsageMismatch(*s, -1);
    return false;
  }
  // Arrays, per-vertex in the consumer: each used element of f registers
  // takes f locations. Producer element u starts at register + u x f (as
  // the output declarations read it), consumer element u at register + u
  // (the two-dimensional input declarations add the register within the
  // element after the lookup).
  for (const auto& [name, p] : outputs) {
    if (p == nullptr || !p->IsArray()) continue;
    if (p->semanticCode == kTexCoordOut || p->semanticCode == kClipDistanceOut) continue;
    // Arrays without a semantic code may pair by location; the others pair by name alone.
    GLSymbol* q = p->semanticCode == 0 ? FindMatchingInput(linker, inputs, *p) : Find(inputs, p->name);
    const int64_t f = Run(p->typeDesc.RegisterCount());
    const std::vector<int32_t> used = p->GetUsedElements();
    if (q == nullptr) {
      // Passed over without map entries, just as the first pass does for the vertex block when
      // there is no gl_in.
      if (p->typeName == "gl_PerVertex") continue;
      for (int32_t u : used) {
        MapRun(producerMap, int64_t{p->registerNumber} + int64_t{u} * f, loc, f);
        loc += f;
      }
      // The kept-output list is searched by block type name for a block array and by variable name
      // for other arrays.
      SkipUnlessKept(consumer, producer, *p, p->typeDesc.basicKind == kShapeBlock ? std::string_view(p->typeName) : p->name);
      continue;
    }
    linker.CheckPrecisionMatch(*p, *q);
    linker.CheckInterpolationMatch(*p, *q);
    linker.LinkStageVariables(*p, *q);
    if (q->typeDesc.basicKind == kShapeStruct)
      linker.CompareUniformLists(p->GetStructElementInfo(), q->GetStructElementInfo(), p->inputLocation != -1, false,
                                 false);
    // Take f = 2, elements 0 and 2 used, output register 10, input register 20 and loc 6. Element
    // 0 maps outputs 10 and 11 to 6 and 7 and input 20 to 6; element 2 maps outputs 14 and 15 to 8
    // and 9 and input 22 to 8. Unused elements take no locations.
    for (int32_t u : used) {
      MapRun(producerMap, int64_t{p->registerNumber} + int64_t{u} * f, loc, f);
      MapRun(consumerMap, int64_t{q->registerNumber} + u, loc, 1);
      loc += f;
    }
  }
  return true;
}

}  // namespace orv::SCL
