// Colour locations of a fragment shader's outputs: from the application's
// bindings, explicit layout locations, or the next free location. An
// explicit location is checked and avoided exactly like a binding, so two
// outputs never land on one colour.
#include <algorithm>
#include <climits>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "gl/compiler/link/program_link.h"
#include "gl/compiler/symbols/gl_symbol.h"

namespace orv::SCL {
namespace {

enum : int {
  kDiagBothColourBuiltIns = 266,
  kDiagMixedColourStyles = 267,
  kDiagNoSuchColour = 268,
  kDiagColourTwice = 269,
  kDiagDualSourceIndex = 352,
  kDiagDualSourceMixed = 353,
  kDiagIndexWithoutLocation = 356,
};

GLSymbol* FindOutput(GLCompiler& c, const std::string& name) {
  const auto found = c.symbolTables.outputSymbols.find(name);
  return found == c.symbolTables.outputSymbols.end() ? nullptr : found->second;
}

bool IsColourOutput(const GLSymbol* s) { return s != nullptr && s->kind == kSymOutput; }

}  // namespace

// Every fixed location is checked before anything is placed, so a false return leaves colours and
// outputRegisterMap untouched. On success count and mask start afresh, while list is appended to.
bool CheckFragmentOutputs(GLCompiler& c, const FragmentOutputSettings& settings, ColourOutputs& colours) {
  const bool fragColor = FindOutput(c, "gl_FragColor") != nullptr;
  const bool fragData = FindOutput(c, "gl_FragData") != nullptr;
  if (fragColor && fragData) {
    c.Report(kDiagBothColourBuiltIns);
    return false;
  }
  bool userOutput = false;
  for (const auto& [name, s] : c.symbolTables.outputSymbols)
    userOutput |= s != nullptr && s->semanticCode == 0 && s->declareSkip == 0;
  if (userOutput && (fragColor || fragData)) {
    c.Report(kDiagMixedColourStyles);
    return false;
  }

  // Phase 1: the bindings of outputs that exist, and every explicit location.
  std::map<std::string, FragmentOutputBinding> bound;
  for (const auto& [name, s] : c.symbolTables.outputSymbols) {
    if (!IsColourOutput(s)) continue;
    const auto binding = settings.bindings.find(name);
    if (binding != settings.bindings.end()) {
      // The binding is entered even if the layout names a location too; `effective` settles the
      // two field by field.
      bound[name] = binding->second;
    } else if (s->layoutWords[0] >= 0) {
      bound[name] = {s->layoutWords[0], std::max(s->layoutWords[1], 0)};
    }
  }
  auto effective = [&](const GLSymbol& s, const FragmentOutputBinding& b) {
    // A layout word wins wherever it is not negative. Layout location 2 without an index, bound to
    // {5, 1}, gives {2, 1}.
    const int32_t location = s.layoutWords[0] >= 0 ? s.layoutWords[0] : b.location;
    const int32_t index = s.layoutWords[1] >= 0 ? s.layoutWords[1] : b.index;
    return std::pair<int32_t, int32_t>{location, index};
  };
  std::set<std::pair<int32_t, int32_t>> pairs;
  bool secondSource = false;
  for (const auto& [name, binding] : bound) {
    const auto [l, i] = effective(*FindOutput(c, name), binding);
    if (l >= settings.maxDrawBuffers || l < 0) {
      c.Report(kDiagNoSuchColour);
      return false;
    }
    if (l < settings.maxDualSourceDrawBuffers && i >= 1) secondSource = true;
    if (l >= settings.maxDualSourceDrawBuffers) {
      if (i >= 1) {
        c.Report(kDiagDualSourceIndex);
        return false;
      }
      if (secondSource) {
        c.Report(kDiagDualSourceMixed);
        return false;
      }
    }
    // The pair must be unique, not the location alone: {0, 0} and {0, 1} can stand together, while
    // a second {0, 0} is refused.
    if (!pairs.insert({l, i}).second) {
      c.Report(kDiagColourTwice);
      return false;
    }
  }

  // Phase 2: locations.
  colours.count = 0;
  colours.mask = 0;
  int64_t next = 0;
  auto placed = [&](const GLSymbol& s, const FragmentOutputBinding& b) {
    auto [l, i] = effective(s, b);
    // The second source gets a colour of its own. With maxDrawBuffers at 8, location 0 index 1
    // lands on 4 under dualSourcePlacement and on 1 otherwise.
    if (l < settings.maxDualSourceDrawBuffers && i == 1)
      l = settings.dualSourcePlacement ? l + settings.maxDrawBuffers / 2 : 1;
    return l;
  };
  for (const auto& [name, s] : c.symbolTables.outputSymbols) {
    if (!IsColourOutput(s)) continue;
    const auto binding = bound.find(name);
    if (binding != bound.end()) {
      const int32_t l = placed(*s, binding->second);
      colours.list.push_back({name, s->registerNumber, l});
      c.symbolMaps.outputRegisterMap[s->registerNumber] = l;
      // next moves on when the bound output sits exactly on it. One placed higher leaves next
      // where it is, so unbound outputs can still fill the locations below.
      if (l == next) ++next;
      colours.count = static_cast<int32_t>(std::max<int64_t>(colours.count, next));
      // Masking with 31 keeps the shift count within the width of a 32-bit word.
      colours.mask |= 1u << (l & 31);
      continue;
    }
    // Step over every location a bound or explicitly placed output takes.
    for (bool moved = true; moved;) {
      moved = false;
      // bound is in name order, not location order, so the search restarts after each step. With a
      // at 1 and b at 0, next passes b to reach 1, and only the new round finds a and moves to 2.
      for (const auto& [other, b] : bound) {
        if (placed(*FindOutput(c, other), b) == next) {
          ++next;
          moved = true;
          break;
        }
      }
    }
    if (s->layoutWords[1] >= 0 && s->layoutWords[0] < 0) c.Report(kDiagIndexWithoutLocation);
    const int32_t l = static_cast<int32_t>(std::min<int64_t>(next, INT32_MAX));
    // An unbound built-in is listed on request only, but its register is mapped either way.
    if (s->semanticCode == 0 || settings.listBuiltIns) colours.list.push_back({name, s->registerNumber, l});
    c.symbolMaps.outputRegisterMap[s->registerNumber] = l;
    // An array takes locations up to its highest used element: starting at 1 with element 2 the
    // highest, next becomes 4.
    next += s->IsArray() ? int64_t{s->GetMaxUsedElement()} + 1 : 1;
    colours.count = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(colours.count, next), INT32_MAX));
    colours.mask |= 1u << ((next - 1) & 31);
  }
  // The count alone is cleared here; the list, the mask and the register map keep what was placed.
  if (settings.interfaceReport) colours.count = 0;
  return true;
}

}  // namespace orv::SCL
