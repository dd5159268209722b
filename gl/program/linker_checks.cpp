// The linker's checks of a pair of stage variables: qualifiers,
// interpolation, precision, types and array sizes, used elements and struct
// member lists. a is the earlier stage's symbol, b the later one's.
#include <algorithm>
#include <string>

#include "gl/compiler/symbols/gl_symbol.h"
#include "gl/program/linker.h"

namespace orv::SCL {
namespace {

constexpr int32_t kBasicDouble = 1;
constexpr int32_t kBasicStruct = 95;
constexpr int32_t kBasicBlock = 96;

bool IsStructOrBlock(int32_t basic) { return basic == kBasicStruct || basic == kBasicBlock; }

// Kind 2 arrays keep the list that matters in the referenced elements; every other symbol answers
// with its used elements.
const std::vector<int32_t>& ElementsOf(const GLSymbol& s) {
  return s.GetArrayKind() == 2 ? s.GetReferencedElements() : s.GetUsedElements();
}

// "name[i], name[j]" for every used element (index -1) or "name[index]".
void AppendElement(std::string& text, int32_t index) {
  text.append(1, '[');
  text.append(std::to_string(index));
  text.append(1, ']');
}

// With index -1 and used elements 0 and 2, a symbol "c" gives "c[0], c[2]". With an empty used
// list the loop adds nothing and the bare name comes back.
std::string ElementText(const GLSymbol& symbol, int32_t index) {
  std::string text = symbol.name;
  if (index != -1) {
    AppendElement(text, index);
    return text;
  }
  const std::vector<int32_t>& used = symbol.GetUsedElements();
  for (size_t i = 0; i < used.size(); ++i) {
    if (i > 0) {
      text.append(", ");
      text.append(symbol.name);
    }
    AppendElement(text, used[i]);
  }
  return text;
}

}  // namespace

// Checks a block member against a standalone symbol. The first difference ends the check, so at
// most one diagnostic comes from a call, and it clears success.
bool GLLinker::CheckQualifierMatch(const _ShInterfaceMemberInfo& member, const GLSymbol& symbol) {
  // Both flags are reduced to zero or nonzero first, so two different nonzero values still match.
  if ((member.isInvariant != 0) != (symbol.isInvariant != 0)) {
    Report(kDiagModesDiffer, (member.name + " invariant").c_str());
    success = 0;
    return false;
  }
  if (member.interpolationMode != symbol.interpolationMode) {
    Report(kDiagModesDiffer, (member.name + " interpolate").c_str());
    success = 0;
    return false;
  }
  return true;
}

bool GLLinker::CheckInterpolationMatch(const GLSymbol& a, const GLSymbol& b) {
  if ((a.isInvariant != 0) != (b.isInvariant != 0)) {
    Report(kDiagModesDiffer, (a.name + " invariant").c_str());
    success = 0;
    return false;
  }
  if (a.isInterpolated != b.isInterpolated || a.interpolationMode != b.interpolationMode) {
    Report(kDiagModesDiffer, (a.name + " interpolate").c_str());
    success = 0;
    return false;
  }
  return true;
}

// Decides by the type names alone; the precision codes are compared in LinkStageVariables.
bool GLLinker::CheckPrecisionMatch(const GLSymbol& a, const GLSymbol& b) {
  if (a.typeName == b.typeName) return true;
  Report(kDiagUsageError, a.name.c_str());
  success = 0;
  return false;
}

// Unlike ReportUsageMismatch, this does not clear success itself, so the caller decides whether
// the mismatch matters.
void GLLinker::WarnUsageMismatch(const GLSymbol& symbol, int32_t index) {
  const std::string text = symbol.GetArrayKind() == 1 ? ElementText(symbol, index) : symbol.name;
  Report(kDiagUsageWarning, text.c_str());
}

void GLLinker::ReportUsageMismatch(const GLSymbol& symbol, int32_t index) {
  success = 0;
  const std::string text =
      symbol.GetArrayKind() == 1 && symbol.kind != kSymArrayBuffer ? ElementText(symbol, index) : symbol.name;
  Report(kDiagUsageError, text.c_str());
}

// Narrows a to the elements b also has, then looks for elements only b has. With a = {0, 1, 3} and
// b = {1, 3, 4}, a is rewritten to {1, 3}, element 4 is warned about and the result is false.
bool GLLinker::CompareMemberLists(GLSymbol& a, GLSymbol& b) {
  // Both lists are copied, so they keep their values from entry while a's own list is rewritten
  // below.
  const std::vector<int32_t> listA = ElementsOf(a);
  const std::vector<int32_t> listB = ElementsOf(b);
  std::vector<int32_t> kept;
  for (int32_t e : listA)
    if (std::find(listB.begin(), listB.end(), e) != listB.end()) kept.push_back(e);
  if (kept.size() != listA.size() && a.IsArray()) {
    // Has to run before Clear, which empties the list being narrowed.
    a.SaveUsedElements();
    auto* array = dynamic_cast<GLArraySymbol*>(&a);
    if (array != nullptr) {
      UsedIndexList& own = a.GetArrayKind() == 2 ? array->referencedElements : array->usedElements;
      own.Clear();
      for (int32_t e : kept) own.Add(e);
    }
  }
  for (int32_t e : listB) {
    // kept holds exactly the elements found in both lists, so an element of b outside it is one
    // that a lacks.
    if (std::find(kept.begin(), kept.end(), e) != kept.end()) continue;
    // The semantic code only silences the warning; the result is false either way.
    if (b.semanticCode != kSemanticNoElementWarning) WarnUsageMismatch(b, e);
    return false;
  }
  return true;
}

// Returns 0 for a failed pairing, 1 if a has the larger array, 2 for equal sizes and 3 if b has
// the larger one.
int GLLinker::LinkStageVariables(GLSymbol& a, GLSymbol& b) {
  const SCLTypeDesc& tdA = a.typeDesc;
  const SCLTypeDesc& tdB = b.typeDesc;
  int result = 2;
  // Once a pairing failed it stays failed, whatever the array sizes say.
  bool failed = false;
  // Only records the failure, so the checks that follow still run and one pair can be reported
  // more than once.
  auto fail = [&] {
    Report(kDiagTypesDiffer, a.name.c_str());
    failed = true;
  };
  if (tdA.shape != tdB.shape || a.GetBinding() != b.GetBinding() || tdA.blockPacking != tdB.blockPacking ||
      tdA.matrixLayout != tdB.matrixLayout)
    fail();
  if (IsStructOrBlock(tdA.basicKind) && IsStructOrBlock(tdB.basicKind)) {
    if (a.typeName != b.typeName) {
      fail();
    } else if (a.GetDeclarationText() != b.GetDeclarationText()) {
      const bool blocks = tdA.basicKind == kBasicBlock && tdB.basicKind == kBasicBlock;
      // Two blocks whose declaration texts differ still match if the texts agree once
      // StripArraySuffix has been applied; for structs any difference fails.
      if (!blocks || a.StripArraySuffix() != b.StripArraySuffix()) fail();
    }
  }
  if (tdA.precision != tdB.precision) {
    // A precision difference fails the pair only when a double is involved; otherwise it is just a
    // warning.
    if (tdA.basicKind == kBasicDouble || tdB.basicKind == kBasicDouble)
      fail();
    else
      Report(kDiagUsageWarning, a.name.c_str());
  }
  if (a.kind == kSymArrayBuffer || b.kind == kSymArrayBuffer) {
    if (a.kind != b.kind || tdA.basicKind != tdB.basicKind) return 0;
    // The strict comparison checks names and ignores precision. It reports nothing itself, so this
    // path returns 0 without a diagnostic.
    if (tdA.basicKind == kBasicStruct && tdB.basicKind == kBasicStruct &&
        !CompareUniformLists(a.GetStructElementInfo(), b.GetStructElementInfo(), false, true, true))
      return 0;
  }
  if (tdA.arraySize > tdB.arraySize)
    result = 1;
  else if (tdA.arraySize < tdB.arraySize)
    result = 3;
  return failed ? 0 : result;
}

// Compares members by position. Strict mode returns false silently at the first difference;
// otherwise differences are warned about and the walk goes on, and only a longer listB makes the
// result false.
bool GLLinker::CompareUniformLists(SharedRef<RefCountedVecShStructElementInfo> listA,
                                   SharedRef<RefCountedVecShStructElementInfo> listB, bool ignoreNames,
                                   bool ignoreExtraValue, bool strict) {
  // A null list counts as an empty one.
  const size_t sizeA = listA ? listA->Size() : 0;
  const size_t sizeB = listB ? listB->Size() : 0;
  if (strict && sizeA != sizeB) return false;
  for (size_t i = 0; i < sizeA; ++i) {
    const ShStructElementInfo& ea = *listA->At(i);
    if (i >= sizeB) {
      if (strict) return false;
      Report(kDiagUsageWarning, ea.name.c_str());
      continue;
    }
    const ShStructElementInfo& eb = *listB->At(i);
    if (!ignoreNames && ea.name != eb.name) {
      if (strict) return false;
      Report(kDiagUsageWarning, ea.name.c_str());
      continue;
    }
    const bool same = ea.shape == eb.shape && ea.basicKind == eb.basicKind && ea.arraySize == eb.arraySize &&
                      (ignoreExtraValue || ea.precision == eb.precision);
    if (!same) {
      if (strict) return false;
      Report(kDiagUsageWarning, ea.name.c_str());
    }
  }
  if (sizeA < sizeB) {
    // Index sizeA is the first member that only listB has; later extra members are not named.
    Report(kDiagUsageWarning, listB->At(sizeA)->name.c_str());
    return false;
  }
  return true;
}

}  // namespace orv::SCL
