/*
 * Interns strings as small integers for the preprocessor and turns those integers back into text.
 * A distinct string is stored once in texts_; slotAtom_ leads from its slot to its atom, and
 * atomText_ from the atom back to the slot. The constructor enters the fixed atoms first, so texts
 * added afterwards are numbered from the end of that range. Both ways of adding a text go through
 * AddText, and nothing is ever removed, so atoms and the returned pointers stay valid as long as
 * the table lives.
 */
#include "glsl/parse/pp_atoms.h"

#include <bit>

#include "glsl/parse/pp_token.h"

namespace orv::glsl::pp {

namespace {

struct FixedAtom {
  const char* text;
  int32_t atom;
};

constexpr FixedAtom kOperatorAtoms[] = {
    {"&&", kPpAndAnd}, {"&=", kPpAndAssign}, {"-=", kPpSubAssign}, {"%=", kPpModAssign},
    {"+=", kPpAddAssign}, {"/=", kPpDivAssign}, {"*=", kPpMulAssign}, {":>", kPpColonGt},
    {"==", kPpEq}, {"^^", kPpXorXor}, {"^=", kPpXorAssign}, {"<float-const>", kPpFloat},
    {">=", kPpGe}, {">>", kPpShr}, {">>=", kPpShrAssign}, {"<ident>", kPpIdent},
    {"<int-const>", kPpInt}, {"<=", kPpLe}, {"<<", kPpShl}, {"<<=", kPpShlAssign},
    {"<:", kPpLtColon}, {"<%", kPpLtPercent}, {"--", kPpDec}, {"%>", kPpPercentGt},
    {"!=", kPpNe}, {"||", kPpOrOr}, {"|=", kPpOrAssign}, {"++", kPpInc},
    {"<string-const>", kPpString}, {"<type-ident>", kPpTypeIdent},
};

constexpr const char kCharacterAtoms[] = "~!%^&*()-+=|,.<>/?;:[]{}#";

}  // namespace

PpAtomTable::PpAtomTable(bool errorAtom) {
  texts_.emplace_back();  // offset 0 is never a string
  slotAtom_.push_back(0);
  atomText_.assign(kPpPercentGt + 1, 0);
  AddFixedAtom("<undefined>", 0);
  // Gives the whole fixed range the slot of "<undefined>", so that a code without a text of its
  // own still prints something; the loops below overwrite the codes in use.
  for (int32_t a = 1; a <= kPpPercentGt; ++a) atomText_[static_cast<size_t>(a)] = atomText_[0];
  for (const char* c = kCharacterAtoms; *c; ++c)
    AddFixedAtom(std::string_view(c, 1), static_cast<unsigned char>(*c));
  for (const FixedAtom& f : kOperatorAtoms) AddFixedAtom(f.text, f.atom);
  if (errorAtom) AddFixedAtom("error", kPpBadString);
  LookUpAddString("<*** end fixed atoms ***>");
}

int32_t PpAtomTable::AddText(std::string_view text) {
  auto it = slots_.find(text);
  if (it != slots_.end()) return it->second;
  texts_.emplace_back(text);
  const int32_t slot = static_cast<int32_t>(texts_.size() - 1);
  slotAtom_.push_back(0);
  // The key must view the stored copy, since the caller's text may not outlive the call. A deque
  // does not move its elements when it grows at the end, so the view stays valid.
  slots_.emplace(std::string_view(texts_.back()), slot);
  return slot;
}

void PpAtomTable::AddFixedAtom(std::string_view text, int32_t atom) {
  const int32_t slot = AddText(text);
  if (static_cast<size_t>(atom) >= atomText_.size()) atomText_.resize(static_cast<size_t>(atom) + 1, 0);
  atomText_[static_cast<size_t>(atom)] = slot;
  slotAtom_[static_cast<size_t>(slot)] = atom;
}

int32_t PpAtomTable::LookUpAddString(std::string_view text) {
  const int32_t slot = AddText(text);
  int32_t& atom = slotAtom_[static_cast<size_t>(slot)];
  // Atom 0 is "<undefined>" itself; any other text with atom 0 is new.
  if (atom != 0 || slot == atomText_[0]) return atom;
  // NextAtom is the size of atomText_, so it has to be read before the push_back that fills this
  // index.
  atom = NextAtom();
  atomText_.push_back(slot);
  return atom;
}

const char* PpAtomTable::GetAtomString(int32_t atom) const {
  if (atom > 0 && atom < NextAtom()) return texts_[static_cast<size_t>(atomText_[static_cast<size_t>(atom)])].c_str();
  if (atom == 0) return "<null atom>";
  if (atom == -1) return "<EOF>";
  return "<invalid atom>";
}

const char* PpAtomTable::GetAtomText(int32_t atom) const {
  if (atom < 0 || atom >= NextAtom()) return "";
  return texts_[static_cast<size_t>(atomText_[static_cast<size_t>(atom)])].c_str();
}

uint32_t PpAtomTable::GetAtomKey(int32_t atom) const {
  if (atom <= 0 || atom >= NextAtom()) return 0;
  const uint32_t a = static_cast<uint32_t>(atom);
  // Atom 6 is binary 110; reversed it is 011, and with highBit 2 the shift by 29 gives 0x60000000.
  uint32_t reversed = 0;
  for (uint32_t v = a; v; v >>= 1) reversed = (reversed << 1) | (v & 1u);
  const int highBit = 31 - std::countl_zero(a);
  return reversed << (31 - highBit);
}

}  // namespace orv::glsl::pp
