/*
 * Turns a compiled program's two descriptions into tables that the comparison can look up. The IL
 * is disassembled to text and read line by line: declarations become input, output and resource
 * lists, while the remaining lines yield the constant buffers, system values, operation classes
 * and the way each constant component is read. Moves only link components together, so the
 * constant uses are settled after the last line has been seen. The other half decodes entry tables
 * from the compiled header, at byte offsets that depend on the chip's record form.
 */
#include "tests/differential/stage_interface.h"

#include "analysis/chips/chip_table.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "analysis/il/il_disassembler.h"
#include "analysis/il/il_disasm_names.h"

namespace orv::differential {

namespace {

using eval::OpClass;

// The operation class of each IL opcode family (the name before its first
// control, shortened at '_' until a row matches). Flow and declarations carry
// no class. An opcode without a row is recorded as unclassified and read as
// the loosest class by the comparison.
struct ClassRow {
  const char* name;
  // False for flow and declaration opcodes. They still need a row, since an opcode without one
  // counts as unclassified and loosens the whole program's bound; `cls` is then only a placeholder
  // and must not be read.
  bool hasClass;
  OpClass cls;
};
// Names are compared whole, so the order of rows does not matter. An opcode that begins with 'i'
// or 'u' but is not an integer operation (if, itof, utof, unpack0) must have a row here, because a
// name without one falls through to IsIntegerFamily.
constexpr ClassRow kClassRows[] = {
    // No result of their own.
    {"if", false, {}}, {"ifc", false, {}}, {"else", false, {}}, {"endif", false, {}}, {"whileloop", false, {}},
    {"endloop", false, {}}, {"break", false, {}}, {"continue", false, {}}, {"switch", false, {}},
    {"case", false, {}}, {"default", false, {}}, {"endswitch", false, {}}, {"call", false, {}},
    {"fcall", false, {}}, {"func", false, {}}, {"ret", false, {}}, {"endfunc", false, {}},
    {"endmain", false, {}}, {"end", false, {}}, {"discard", false, {}}, {"nop", false, {}}, {"dcl", false, {}},
    {"dclpi", false, {}}, {"dclpin", false, {}}, {"dclv", false, {}}, {"emit", false, {}}, {"cut", false, {}},
    {"emit_then_cut", false, {}},
    // Exact results.
    {"mov", true, OpClass::FloatExact}, {"mova", true, OpClass::Integer}, {"min", true, OpClass::FloatExact},
    {"max", true, OpClass::FloatExact}, {"min3", true, OpClass::FloatExact}, {"max3", true, OpClass::FloatExact},
    {"med3", true, OpClass::FloatExact}, {"abs", true, OpClass::FloatExact}, {"flr", true, OpClass::FloatExact},
    {"frc", true, OpClass::FloatExact}, {"round", true, OpClass::FloatExact}, {"trc", true, OpClass::FloatExact},
    {"clamp", true, OpClass::FloatExact}, {"sgn", true, OpClass::FloatExact}, {"cmp", true, OpClass::FloatExact},
    {"cmov", true, OpClass::Integer}, {"cmov_logical", true, OpClass::Integer}, {"itof", true, OpClass::FloatExact},
    {"utof", true, OpClass::FloatExact}, {"f2f16", true, OpClass::FloatExact}, {"f162f", true, OpClass::FloatExact},
    {"unpack0", true, OpClass::FloatExact}, {"unpack1", true, OpClass::FloatExact},
    {"unpack2", true, OpClass::FloatExact}, {"unpack3", true, OpClass::FloatExact},
    // IEEE arithmetic.
    {"add", true, OpClass::IeeeArith}, {"sub", true, OpClass::IeeeArith}, {"mul", true, OpClass::IeeeArith},
    {"mad", true, OpClass::IeeeArith},
    // Several products and sums: the translation and the IL evaluator
    // each round them in their own order.
    {"lrp", true, OpClass::CompoundArith}, {"dp2", true, OpClass::CompoundArith},
    {"dp3", true, OpClass::CompoundArith}, {"dp4", true, OpClass::CompoundArith},
    {"dp2add", true, OpClass::CompoundArith}, {"crs", true, OpClass::CompoundArith},
    {"reflect", true, OpClass::CompoundArith}, {"faceforward", true, OpClass::CompoundArith},
    {"div", true, OpClass::Division}, {"mod", true, OpClass::Division},
    {"rcp", true, OpClass::Reciprocal}, {"rsq", true, OpClass::Reciprocal}, {"nrm", true, OpClass::Reciprocal},
    {"sqrt", true, OpClass::SquareRoot}, {"len", true, OpClass::SquareRoot}, {"dist", true, OpClass::SquareRoot},
    {"exp", true, OpClass::Exponential}, {"log", true, OpClass::Exponential}, {"exn", true, OpClass::Exponential},
    {"ln", true, OpClass::Exponential}, {"pow", true, OpClass::Exponential}, {"log_vec", true, OpClass::Exponential},
    {"exp_vec", true, OpClass::Exponential},
    {"sin", true, OpClass::Trigonometric}, {"cos", true, OpClass::Trigonometric},
    {"sincos", true, OpClass::Trigonometric}, {"tan", true, OpClass::InverseTrigonometric},
    {"asin", true, OpClass::InverseTrigonometric}, {"acos", true, OpClass::InverseTrigonometric},
    {"atan", true, OpClass::InverseTrigonometric},
    {"sample", true, OpClass::Texture}, {"sample_l", true, OpClass::Texture}, {"sample_b", true, OpClass::Texture},
    {"sample_g", true, OpClass::Texture}, {"sample_c", true, OpClass::Texture},
    {"sample_c_l", true, OpClass::Texture}, {"sample_c_b", true, OpClass::Texture},
    {"sample_c_g", true, OpClass::Texture}, {"sample_c_lz", true, OpClass::Texture},
    {"load", true, OpClass::Texture}, {"resinfo", true, OpClass::Integer},
    {"dsx", true, OpClass::IeeeArith}, {"dsy", true, OpClass::IeeeArith}, {"fwidth", true, OpClass::IeeeArith},
    // Integer and logic.
    {"ftoi", true, OpClass::Integer}, {"ftou", true, OpClass::Integer}, {"eq", true, OpClass::Integer},
    {"ne", true, OpClass::Integer}, {"lt", true, OpClass::Integer}, {"ge", true, OpClass::Integer},
};

// Takes the name by value because it is cut down in place. The longest form is tried first, so
// "sample_c_lz" finds its own row, while "sample_resource" has none and is shortened to "sample".
// Returns null when no prefix matches.
const ClassRow* FindClassRow(std::string name) {
  for (;;) {
    for (const ClassRow& row : kClassRows)
      if (name == row.name) return &row;
    const size_t cut = name.rfind('_');
    // Stopping at position 0 keeps a name with a leading '_' from being cut to an empty string.
    if (cut == std::string::npos || cut == 0) return nullptr;
    name.resize(cut);
  }
}

// Integer and logic opcodes share their first letters: i*, u* and the bit
// operations all give integer results.
bool IsIntegerFamily(const std::string& name) {
  // Only the spelling is tested, so "itof" passes as well. Code that wants the class of a result
  // must ask FindClassRow first; ConstantUseFinder calls this directly because it wants the kind
  // of the sources, and itof does read an integer.
  return name[0] == 'i' || name[0] == 'u' || name.rfind("bit", 0) == 0 || name.rfind("ffb", 0) == 0 ||
         name.rfind("f2u4", 0) == 0 || name.rfind("countbits", 0) == 0;
}

// The text between "name(" and ")" in a line, or "".
std::string Control(const std::string& line, const std::string& name) {
  // Takes the first occurrence of the name and ends at the next ')', so nested parentheses are not
  // followed. With "_type(2d,unnorm)" and the name "_type" the result is "2d,unnorm". An absent
  // control and an empty one both give "".
  const size_t at = line.find(name + "(");
  if (at == std::string::npos) return "";
  const size_t from = at + name.size() + 1;
  const size_t to = line.find(')', from);
  return to == std::string::npos ? "" : line.substr(from, to - from);
}

struct DimName {
  const char* name;
  eval::TexDim dim;
};
constexpr DimName kDims[] = {
    {"1d", eval::TexDim::D1},           {"2d", eval::TexDim::D2},
    {"3d", eval::TexDim::D3},           {"cubemap", eval::TexDim::Cube},
    {"2dmsaa", eval::TexDim::D2Ms},     {"buffer", eval::TexDim::Buffer},
    {"1darray", eval::TexDim::D1Array}, {"2darray", eval::TexDim::D2Array},
    {"2darraymsaa", eval::TexDim::D2MsArray}, {"cubemaparray", eval::TexDim::CubeArray},
};

// Only the id and the type are required; a missing or unfamiliar format is read as Float. False
// means that one of the two is absent or that the type name has no known dimension, which the
// caller turns into an error.
bool ParseResource(const std::string& line, IlResourceDecl& r) {
  const std::string id = Control(line, "_id"), fmt = Control(line, "_fmtx");
  std::string type = Control(line, "_type");
  if (id.empty() || type.empty()) return false;
  r.id = static_cast<uint32_t>(std::stoul(id));
  // "2d,unnorm": texel coordinates (a rectangle); "unknown" is how the
  // translation declares a buffer texture.
  const size_t comma = type.find(',');
  const bool unnormalised = comma != std::string::npos && type.substr(comma + 1) == "unnorm";
  // Without a comma the position is npos, and substr then keeps the whole type.
  type = type.substr(0, comma);
  bool known = type == "unknown";
  if (known) r.dim = eval::TexDim::Buffer;
  for (const DimName& d : kDims)
    if (type == d.name) {
      // The unnormalised flag matters only for "2d", which becomes Rect; for other dimensions it
      // is dropped.
      r.dim = unnormalised && d.dim == eval::TexDim::D2 ? eval::TexDim::Rect : d.dim;
      known = true;
    }
  r.format = fmt == "sint" ? eval::TexFormat::Int : fmt == "uint" ? eval::TexFormat::UInt : eval::TexFormat::Float;
  return known;
}

// "dcl_input_generic_interp(linear) v0": usage by its name in the table the
// disassembler prints from; register after the last blank.
bool ParseRegisterDecl(const std::string& line, const std::string& prefix, IlRegisterDecl& d, bool& perVertex) {
  // After the prefix "dcl_input", the example above leaves "_generic_interp(linear) v0": the
  // operand is "v0" and `rest` becomes "_generic_interp(linear)", which starts with the usage
  // name.
  std::string rest = line.substr(prefix.size());
  const size_t blank = rest.rfind(' ');
  if (blank == std::string::npos) return false;
  std::string operand = rest.substr(blank + 1);
  rest.resize(blank);
  d.usage = 0xffffffffu;
  size_t bestLength = 0;
  // The longest usage name wins, and it must be followed by '_' or the end of the text, so a name
  // that is merely the beginning of another word is not taken. As bestLength starts at 0, an empty
  // table name cannot match, which also keeps substr(1) in range.
  for (uint32_t u = 0; u < std::size(il::kIlUsageNames); ++u) {
    const std::string name = il::kIlUsageNames[u];
    if (rest.rfind(name, 0) == 0 && name.size() > bestLength &&
        (rest.size() == name.size() || rest[name.size()] == '_')) {
      d.usage = u;
      bestLength = name.size();
      d.usageName = name.substr(1);
    }
  }
  if (d.usage == 0xffffffffu) return false;
  // v[3][26]: a per-vertex input, register 26.
  perVertex = operand.find("][") != std::string::npos;
  // For a per-vertex operand the search starts at "][", so v[3][26] gives 26 and not the vertex
  // number 3. stoul stops at the first character that is not a digit, so a component mask after
  // the number does no harm.
  const size_t digits = operand.find_first_of("0123456789", perVertex ? operand.find("][") : 0);
  if (digits == std::string::npos) return false;
  d.reg = static_cast<uint32_t>(std::stoul(operand.substr(digits)));
  return true;
}

void NoteOperands(const std::string& line, IlInterface& out) {
  // Records the buffer number of each "cb#[": cb0[3] adds 0. A preceding letter, digit or '_'
  // means the match lies inside a longer name, and without digits followed by '[' it is not a
  // buffer operand. The row is not needed here, so relative rows count too.
  for (size_t at = line.find("cb"); at != std::string::npos; at = line.find("cb", at + 2)) {
    if (at > 0 && (std::isalnum(static_cast<unsigned char>(line[at - 1])) || line[at - 1] == '_')) continue;
    size_t end = at + 2;
    while (end < line.size() && std::isdigit(static_cast<unsigned char>(line[end]))) ++end;
    if (end > at + 2 && end < line.size() && line[end] == '[')
      out.constantBuffers.insert(static_cast<uint32_t>(std::stoul(line.substr(at + 2, end - at - 2))));
  }
  // c7, c12.xyzz, c[a0].x: a constant-file row, named or addressed (a name
  // such as "cb" or "ifc" is not).
  for (size_t at = line.find('c'); at != std::string::npos; at = line.find('c', at + 1)) {
    if (at > 0 && (std::isalnum(static_cast<unsigned char>(line[at - 1])) || line[at - 1] == '_')) continue;
    if (at + 1 < line.size() && (std::isdigit(static_cast<unsigned char>(line[at + 1])) || line[at + 1] == '['))
      out.constantBuffers.insert(kConstantFile);
  }
  // A plain substring search, so a line holding "vFace0" adds both "vFace" and "vFace0".
  for (const char* sv : {"vWinCoord", "vFace", "vPrimid", "vPrimitiveId", "vVertexId", "vInstanceId", "vObjIndex",
                         "vTid", "vAbsTid", "vCoverage", "vSampleIndex", "vFace0"})
    if (line.find(sv) != std::string::npos) out.systemValues.insert(sv);
}

// ---- how the code reads its constants ----
//
// A flow-insensitive pass over the instructions: moves join the components
// they copy into one set, and each operation that reads a component marks its
// set as read as an integer or as a float. Flow-insensitive, so a register
// the code reuses for values of both kinds joins them; float wins then.
class ConstantUseFinder {
 public:
  // Takes one instruction line with its indentation already removed. Lines may come in any order,
  // since marks and joins accumulate and are resolved only in Into. For example, "mov r1.xy__,
  // cb0[3].zwzw" joins r1.x with cb0[3].z, and an add that reads r1.x anywhere in the program
  // marks that constant as float.
  void Instruction(const std::string& line) {
    const size_t space = line.find(' ');
    if (space == std::string::npos) return;
    const std::string name = line.substr(0, space);
    std::vector<std::string> operands;
    std::string operand;
    int depth = 0;
    for (char ch : line.substr(space + 1)) {
      // Only commas outside brackets and parentheses separate operands, so an index or a control
      // that contains a comma stays in one piece.
      depth += ch == '[' || ch == '(' ? 1 : ch == ']' || ch == ')' ? -1 : 0;
      if (ch == ',' && depth == 0) {
        operands.push_back(operand);
        operand.clear();
      } else if (ch != ' ') {
        operand += ch;
      }
    }
    operands.push_back(operand);
    // Controls in parentheses are dropped, but suffixes joined by '_' stay, which is why the tests
    // below compare prefixes.
    const std::string base = name.substr(0, name.find('('));
    // Flow tests have no destination; those on a float compare end in "c".
    for (const char* flow : {"if", "break", "continue", "switch", "case"}) {
      // This has to come before the general case, which treats the first operand as a destination
      // and would not count the tested value as read.
      if (base.rfind(flow, 0) != 0) continue;
      const bool floatTest = base.rfind("ifc", 0) == 0 || base.rfind("breakc", 0) == 0 || base.rfind("continuec", 0) == 0;
      for (const std::string& o : operands) Read(o, floatTest ? kFloat : kInteger);
      return;
    }
    if (operands.size() < 2) return;
    const Operand dst = Parse(operands[0], true);
    if (base == "mov" || base == "cmov_logical") {
      const size_t first = base == "mov" ? 1 : 2;
      // The condition is tested as a word and is not copied, so it is marked as a read; only the
      // two values to choose from are joined with the destination.
      if (base != "mov") Read(operands[1], kInteger);
      for (size_t k = first; k < operands.size(); ++k) {
        const Operand src = Parse(operands[k], false);
        if (dst.reg.empty() || src.reg.empty()) continue;
        for (int c = 0; c < 4; ++c)
          if (dst.components[c] >= 0 && src.components[c] >= 0)
            Join(Node(dst.reg, dst.components[c]), Node(src.reg, src.components[c]));
      }
      return;
    }
    // The kind describes what the opcode reads, not what it gives: ftoi gives an integer but reads
    // a float, so it counts as float here. load and resinfo are named separately because they take
    // integer operands although their names are not in the integer family.
    const bool integer = IsIntegerFamily(base) || base.rfind("load", 0) == 0 || base.rfind("resinfo", 0) == 0;
    for (size_t k = 1; k < operands.size(); ++k) Read(operands[k], integer ? kInteger : kFloat);
  }

  // Call this after the last Instruction. Components that were only moved, with no operation
  // reading them as a number, get no entry in `uses`.
  void Into(std::map<ConstantComponent, ConstantUse>& uses) {
    for (const auto& [key, id] : ids_) {
      unsigned cb = 0, row = 0;
      char tail = 0;
      // Keys have the form register, '.', component digit: "c7.0" is row 7 of the constant file,
      // and "cb0[3].2" is component z of row 3 in buffer 0. Checking that the next character is
      // '.' makes sure the whole register name was read; temporaries and literals match neither
      // pattern and are skipped.
      if (std::sscanf(key.c_str(), "c%u%c", &row, &tail) == 2 && tail == '.') cb = kConstantFile;
      else if (std::sscanf(key.c_str(), "cb%u[%u]%c", &cb, &row, &tail) != 3 || tail != '.') continue;
      const uint8_t how = reads_[Find(id)];
      if (how == 0) continue;
      const uint32_t c = static_cast<uint32_t>(key.back() - '0');
      // A set may carry both marks, since the bits are combined with OR; testing the float bit
      // first is what lets float win.
      uses[{cb, row, c}] = how & kFloat ? ConstantUse::kFloat : ConstantUse::kInteger;
    }
  }

 private:
  static constexpr uint8_t kInteger = 1, kFloat = 2;
  struct Operand {
    std::string reg;  // empty: a relative read, or nothing to follow
    // -1 marks a position that reads or writes no register component, such as '_' in a mask or a
    // constant 0 or 1 in a swizzle.
    int components[4] = {-1, -1, -1, -1};
  };

  // "cb0[3].xyyy_neg", "r62.xy__", "l7": the register, then the component
  // each position reads (a source) or writes (a destination mask).
  static Operand Parse(const std::string& text, bool destination) {
    // As a source, "cb0[3].xyyy_neg" gives register cb0[3] and components 0, 1, 1, 1. As a
    // destination, "r62.xy__" gives 0, 1, -1, -1.
    Operand o;
    const size_t close = text.rfind(']');
    // The search starts after the last ']', so the dot in an index such as [a0.x] is not taken for
    // the start of the swizzle.
    const size_t dot = text.find('.', close == std::string::npos ? 0 : close);
    o.reg = text.substr(0, dot);
    const size_t open = o.reg.find('[');
    // The first character after '[' that is not a digit must be the final ']'. An operand with two
    // indexes, such as v[3][26], fails this as well and is not followed.
    if (open != std::string::npos &&
        o.reg.find_first_not_of("0123456789", open + 1) != o.reg.size() - 1)
      o.reg.clear();  // relative: no fixed row
    const std::string swizzle = dot == std::string::npos ? "xyzw" : text.substr(dot + 1);
    std::string picks;
    for (char ch : swizzle) {
      // In a source, '_' starts a modifier such as "_neg" and ends the swizzle; in a destination
      // it holds the place of an unwritten component and has to be kept.
      if (std::strchr("xyzw01", ch) == nullptr && !(destination && ch == '_')) break;
      picks += ch;
    }
    // A single source component is read in all four positions, so "c7.x" becomes "xxxx". A mask
    // must not be widened this way, or unwritten components would be joined.
    if (picks.size() == 1 && !destination) picks = std::string(4, picks[0]);
    for (size_t c = 0; c < 4 && c < picks.size(); ++c) {
      const char* at = std::strchr("xyzw", picks[c]);
      if (destination) o.components[c] = at != nullptr ? static_cast<int>(c) : -1;
      else o.components[c] = at != nullptr ? static_cast<int>(at - "xyzw") : -1;
    }
    return o;
  }

  // Returns the id of a register component, creating it on first use as a set of its own. The id
  // indexes both parent_ and reads_, so the two vectors must grow together.
  int Node(const std::string& reg, int component) {
    const auto [it, added] = ids_.try_emplace(reg + "." + std::to_string(component), static_cast<int>(parent_.size()));
    if (added) {
      parent_.push_back(it->second);
      reads_.push_back(0);
    }
    return it->second;
  }
  // Walks to the root of the set. Only the root's entry in reads_ is current, so reads_ has to be
  // indexed through this function.
  int Find(int n) {
    while (parent_[static_cast<size_t>(n)] != n) n = parent_[static_cast<size_t>(n)];
    return n;
  }
  void Join(int a, int b) {
    a = Find(a);
    b = Find(b);
    if (a == b) return;
    parent_[static_cast<size_t>(b)] = a;
    // The marks of the absorbed root must move to the new one, because nothing consults the old
    // root again.
    reads_[static_cast<size_t>(a)] |= reads_[static_cast<size_t>(b)];
  }
  void Read(const std::string& text, uint8_t how) {
    const Operand o = Parse(text, false);
    if (o.reg.empty()) return;
    // Marks the root, so components already joined by moves share the mark at once, and those
    // joined later receive it in Join.
    for (int c : o.components)
      if (c >= 0) reads_[static_cast<size_t>(Find(Node(o.reg, c)))] |= how;
  }

  std::map<std::string, int> ids_;
  std::vector<int> parent_;
  std::vector<uint8_t> reads_;
};

// Used both to recognise the line and, by its length, to cut off the primitive's name.
constexpr const char* kInputPrimitive = "dcl_input_primitive_";
struct PrimitiveVertices {
  const char* name;
  uint32_t vertices;
};
constexpr PrimitiveVertices kPrimitiveVertices[] = {
    {"point", 1}, {"line", 2}, {"triangle", 3}, {"line_adj", 4}, {"triangle_adj", 6}};

struct RegisterDeclKind {
  const char* prefix;
  const char* other;  // a declaration sharing the prefix that is not one
  bool output;
};
constexpr RegisterDeclKind kRegisterDecls[] = {
    {"dcl_input", "dcl_input_primitive", false},
    {"dcl_output", "dcl_output_topology", true},
};

}  // namespace

// Appends to `out` without clearing it, so pass a fresh object. On failure it returns false with
// `error` set, and `out` may be partly filled; its text is set even when the disassembly has
// errors.
bool ReadIlInterface(const std::vector<uint32_t>& il, IlInterface& out, std::string& error) {
  il::IlDisasmOutcome outcome{};
  out.text = il::DisassembleIlText(std::span<const uint32_t>(il.data(), il.size()), &outcome);
  if (outcome.errorCount != 0 || outcome.truncated) {
    error = "the IL does not disassemble cleanly:\n" + out.text;
    return false;
  }
  std::istringstream lines(out.text);
  std::string line;
  ConstantUseFinder constantUses;
  std::getline(lines, line);  // the language and version
  while (std::getline(lines, line)) {
    const size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos) continue;
    line.erase(0, first);
    if (line.rfind(";", 0) == 0) continue;
    // Input and output declarations (not the primitive and topology ones);
    // an output declared once per component counts once.
    bool declaration = false;
    for (const RegisterDeclKind& kind : kRegisterDecls) {
      if (line.rfind(kind.prefix, 0) != 0 || line.rfind(kind.other, 0) == 0) continue;
      IlRegisterDecl d;
      bool perVertex = false;
      // A declaration that cannot be read ends the whole call, since skipping it would leave a
      // register without a usage and shift the inputs that follow.
      if (!ParseRegisterDecl(line, kind.prefix, d, perVertex)) {
        error = std::string("IL declaration not understood: ") + line;
        return false;
      }
      out.perVertexInputs = out.perVertexInputs || perVertex;
      std::vector<IlRegisterDecl>& list = kind.output ? out.outputs : out.inputs;
      bool seen = false;
      // Registers are told apart by number alone, and the first declaration's usage is the one
      // kept.
      for (const IlRegisterDecl& o : list) seen = seen || o.reg == d.reg;
      if (!seen) list.push_back(d);
      declaration = true;
    }
    if (declaration) continue;
    // Stores how many inputs were declared before the window position: 2 if it follows two of
    // them. The line is not consumed here, so NoteOperands still adds vWinCoord to the system
    // values.
    if (line.rfind("dclpi", 0) == 0 && line.find("vWinCoord") != std::string::npos)
      out.windowPositionAt = static_cast<int>(out.inputs.size());
    if (line.rfind(kInputPrimitive, 0) == 0) {
      out.inputPrimitive = line.substr(std::strlen(kInputPrimitive));
      // A primitive name outside the table leaves inputVertices as it was; the name itself is kept
      // either way.
      for (const PrimitiveVertices& p : kPrimitiveVertices)
        if (out.inputPrimitive == p.name) out.inputVertices = p.vertices;
      continue;
    }
    if (line.rfind("dcl_resource", 0) == 0) {
      IlResourceDecl r;
      if (!ParseResource(line, r)) {
        error = "IL resource declaration not understood: " + line;
        return false;
      }
      out.resources.push_back(r);
      continue;
    }
    // Runs before declarations are skipped, so a buffer or system value that appears only in one
    // of the remaining declarations is recorded too.
    NoteOperands(line, out);
    // Cut at the first blank or '(', so "sample_resource(0)_sampler(0) r1" gives
    // "sample_resource", which FindClassRow then shortens to "sample".
    std::string name = line.substr(0, line.find_first_of(" ("));
    if (name.rfind("dcl", 0) == 0) continue;
    constantUses.Instruction(line);
    // The table is asked before the name's spelling, otherwise "if" and "itof" would count as
    // integer operations. A matching row without a class adds nothing, not even to `unclassified`.
    if (const ClassRow* row = FindClassRow(name)) {
      if (row->hasClass) out.classes.insert(row->cls);
    } else if (IsIntegerFamily(name)) {
      out.classes.insert(OpClass::Integer);
    } else {
      out.unclassified.insert(name);
    }
  }
  // Only now are all joins known; an earlier call could miss a read that reaches a constant
  // through a later move.
  constantUses.Into(out.constantUses);
  return true;
}

// Classifies by the same order as ReadIlInterface, but nullopt stands both for an opcode without a
// class and for an unknown one, so a caller cannot tell the two apart.
std::optional<OpClass> IlOpcodeClass(const std::string& name) {
  if (const ClassRow* row = FindClassRow(name)) return row->hasClass ? std::optional<OpClass>(row->cls) : std::nullopt;
  if (IsIntegerFamily(name)) return OpClass::Integer;
  return std::nullopt;
}

namespace {

// A header table of 20-byte entries (kind, index and register bytes, a
// fourth byte, then four component-map words) bounded by its count word.
std::vector<RecordEntry> EntryTable(const CompiledProgram& program, uint32_t table, uint32_t countWord) {
  constexpr uint32_t kEntryBytes = 20, kEntries = 48;
  std::vector<RecordEntry> entries;
  // The count is capped at 48 entries, so a larger count word cannot make the loop run past the
  // table. In the Kivo form the vertex exports start at 2880 and 48 x 20 bytes end at 3840, where
  // their count word sits.
  const uint32_t count = std::min(ReadHeaderWord(program.header, countWord), kEntries);
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t at = table + kEntryBytes * k;
    const uint32_t w = ReadHeaderWord(program.header, at);
    RecordEntry e;
    // The lowest byte comes first: 0x0f020105 gives usage 5, index 1, register 2 and modeBits
    // 0x0f.
    e.usage = w & 0xffu;
    e.index = (w >> 8) & 0xffu;
    e.reg = (w >> 16) & 0xffu;
    e.modeBits = w >> 24;
    for (uint32_t c = 0; c < 4; ++c) e.componentMap[c] = ReadHeaderWord(program.header, at + 4 + 4 * c);
    entries.push_back(e);
  }
  return entries;
}

}  // namespace

// Where the two record forms keep the tables (bytes): the Kivo form (chips
// 32-40) and the Vexan form (chips 41-44).
struct TablePlaces {
  uint32_t fragmentInputs, fragmentInputCount;
  uint32_t vertexExports, vertexExportCount;
  uint32_t vertexInputs, vertexInputCount;
  uint32_t geometryExports, geometryExportCount;
};
// Values are matched to the members by position, so the order here must follow the struct. The
// second form's offsets are written as 4 times a word index.
constexpr TablePlaces kKivoTables{1564, 2716, 2880, 3840, 2620, 2876, 3044, 4004};
constexpr TablePlaces kVexanTables{4 * 394, 4 * 682, 4 * 786, 4 * 1026, 4 * 721, 4 * 785, 4 * 734, 4 * 974};
const TablePlaces& TablesOf(const CompiledProgram& program) {
  return UsesVexanRecords(program.chipId) ? kVexanTables : kKivoTables;
}

// Entries come back in the order of the record, and that order is what makes a position such as
// windowPositionAt usable as an index into them.
std::vector<RecordEntry> FragmentInputEntries(const CompiledProgram& program) {
  return EntryTable(program, TablesOf(program).fragmentInputs, TablesOf(program).fragmentInputCount);
}

std::vector<RecordEntry> VertexExportEntries(const CompiledProgram& program) {
  return EntryTable(program, TablesOf(program).vertexExports, TablesOf(program).vertexExportCount);
}

std::vector<RecordEntry> GeometryExportEntries(const CompiledProgram& program) {
  return EntryTable(program, TablesOf(program).geometryExports, TablesOf(program).geometryExportCount);
}

std::vector<RecordEntry> VertexInputEntries(const CompiledProgram& program) {
  // 32 entries of 8 bytes: kind, IL input, register, input again, a word byte.
  constexpr uint32_t kEntryBytes = 8, kEntries = 32;
  const uint32_t kTable = TablesOf(program).vertexInputs, kCountWord = TablesOf(program).vertexInputCount;
  std::vector<RecordEntry> entries;
  const uint32_t count = std::min(ReadHeaderWord(program.header, kCountWord), kEntries);
  // The count is capped at 32, and each entry must also lie wholly inside the header, because the
  // bytes are read through a raw pointer. In the Kivo form entry 31 needs a header of at least
  // 2620 + 8 x 32 = 2876 bytes.
  for (uint32_t k = 0; k < count && kTable + kEntryBytes * (k + 1) <= program.header.size(); ++k) {
    const uint8_t* e = program.header.data() + kTable + kEntryBytes * k;
    RecordEntry entry;
    entry.usage = e[0];
    entry.index = e[1];
    entry.reg = e[2];
    // These short entries hold no component map, so each component is mapped to itself.
    for (uint32_t c = 0; c < 4; ++c) entry.componentMap[c] = c;
    entries.push_back(entry);
  }
  return entries;
}

}  // namespace orv::differential
