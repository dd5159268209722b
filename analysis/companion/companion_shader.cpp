#include "analysis/companion/companion_shader.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "analysis/companion/declarations.h"
#include "analysis/companion/external_preprocessor.h"
#include "analysis/companion/text_scan.h"
#include "analysis/frontend/shader_compile_record.h"

namespace orv {
namespace {

constexpr char kVertexDeclarations[] =
    "#ifdef GL_ES\nprecision highp float;\nuniform mat4 gl_ModelViewProjectionMatrix;\nattribute vec4 gl_Vertex;\n#endif\n";
constexpr char kVertexBody[] = "void main(){ \n  gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;\n";
constexpr char kVertexBodyEnd[] = "for( int i=0; i < gl_MaxTextureCoords; i++ ) gl_TexCoord[i] = vec4( 0.0 );";
constexpr char kFragmentDeclarations[] = "#ifdef GL_ES\nprecision highp float;\n#endif\n";
constexpr char kFragmentBody[] = "void main(){ \n  gl_FragColor = (";
constexpr char kFragmentNoFactor[] = "vec4(1.0, 1.0, 1.0, 1.0)";
constexpr char kFragmentBodyEnd[] = ");\r\n";

// Fragment outputs and the int-table entry each marks.
struct FragmentOutputMark {
  const char* text;
  unsigned entry;
};
constexpr FragmentOutputMark kFragmentOutputs[] = {
    {"gl_FragColor", 0}, {"gl_FragData[0]", 0}, {"gl_FragData[1]", 1},
    {"gl_FragData[2]", 2}, {"gl_FragData[3]", 3},
};

struct CompanionText {
  bool makeFragment;
  bool feedsGeometry = false;
  std::string declarations;
  std::string body;
  int runningIndex = 2;
  bool firstFactor = true;
  std::map<std::string, int> constants;
};

// An input declared "name[]" is a geometry shader's per-vertex input: the
// vertex stage feeding it writes one value per vertex, so its output is not
// an array (an unsized output array could never be assigned).
void DropUnsizedBrackets(std::string& text, std::size_t from) {
  for (std::size_t open = text.find('[', from); open != std::string::npos; open = text.find('[', open)) {
    std::size_t close = open + 1;
    while (close < text.size() && IsBlank(text[close])) ++close;
    if (close < text.size() && text[close] == ']') {
      text.erase(open, close + 1 - open);
    } else {
      ++open;
    }
  }
}

// A geometry shader's input is sized by its vertex count: the first "[...]"
// of each name is the vertex, which the vertex stage feeding it does not
// have, so the output drops it whatever its size.
void DropFirstDimensions(std::string& text, std::size_t from) {
  bool dropped = false;
  std::size_t at = from;
  while (at < text.size()) {
    if (text[at] == ',') dropped = false;
    if (text[at] != '[') {
      ++at;
      continue;
    }
    const std::size_t close = text.find(']', at);
    if (close == std::string::npos) return;
    if (dropped) {
      at = close + 1;
    } else {
      text.erase(at, close + 1 - at);
      dropped = true;
    }
  }
}

// The declaration as it goes into the companion: an "in" of the fragment
// shader becomes "out", an "out" of the vertex shader becomes "in". Only the
// keyword the scanner matched is rewritten.
std::string CompanionDeclaration(const std::string& piece, const VaryingDeclaration& decl, const CompanionText& c) {
  std::string copy = piece;
  if (decl.keyword == VaryingKeyword::In) copy.replace(decl.keywordOffset, 2, "out");
  if (decl.keyword == VaryingKeyword::Out) copy.replace(decl.keywordOffset, 3, "in");
  if (c.feedsGeometry) {
    DropFirstDimensions(copy, decl.keywordOffset);
  } else if (!c.makeFragment) {
    DropUnsizedBrackets(copy, decl.keywordOffset);
  }
  return copy;
}

void AppendVertexLine(CompanionText& c, const std::string& target, const std::string& type) {
  std::string& b = c.body;
  b += target;
  b += " = ";
  b += type;
  b += "(gl_Vertex * vec4(";
  b += std::to_string(c.runningIndex);
  b += ".0));\n";
  ++c.runningIndex;
}

void AppendFragmentFactor(CompanionText& c, const std::string& element, const std::string& type) {
  if (!c.firstFactor) c.body += " * ";
  c.firstFactor = false;
  c.body += "vec4(";
  c.body += element;
  if (type == "vec3") c.body += ", 1.0";
  if (type == "vec2") c.body += ", vec2(1.0, 1.0)";
  c.body += ")";
}

// A name's array size, a known integer constant's value when it names one.
int DeclaredSize(const CompanionText& c, const VaryingDeclaration& decl, std::size_t i) {
  const auto constant = c.constants.find(decl.arraySizeTexts[i]);
  return constant != c.constants.end() ? constant->second : decl.arraySizes[i];
}

int LaterSize(const CompanionText& c, const std::string& text) {
  const auto constant = c.constants.find(text);
  return constant != c.constants.end() ? constant->second : DecimalValue(text.c_str());
}

// Every element of a declared name, spelt as the companion assigns or
// reads it: the name itself for a plain variable, "name[i]" for an array,
// "name[i][j]" for an array of arrays. A geometry input loses its first
// (vertex) dimension. None when a size is negative, unknown after the first
// or larger than the companion writes.
std::vector<std::string> DeclaredElements(const CompanionText& c, const VaryingDeclaration& decl, std::size_t i,
                                          bool dropFirst) {
  std::vector<int> sizes;
  const std::vector<std::string>& later = decl.laterSizeTexts[i];
  int total = 1;
  if (!dropFirst) {
    const int first = DeclaredSize(c, decl, i);
    if (first < 0 || first > kMaxCompanionArraySize || (first == 0 && !later.empty())) return {};
    if (first > 0) sizes.push_back(first);
    total = std::max(first, 1);
  }
  for (const std::string& text : later) {
    const int size = LaterSize(c, text);
    if (size <= 0 || size > kMaxCompanionArraySize / total) return {};
    total *= size;
    sizes.push_back(size);
  }
  std::vector<std::string> elements{decl.names[i]};
  for (const int size : sizes) {
    std::vector<std::string> next;
    next.reserve(elements.size() * static_cast<std::size_t>(size));
    for (const std::string& outer : elements)
      for (int e = 0; e < size; ++e) next.push_back(outer + '[' + std::to_string(e) + ']');
    elements = std::move(next);
  }
  return elements;
}

void AddInterfaceDeclaration(CompanionText& c, const std::string& piece, const VaryingDeclaration& decl) {
  c.declarations += CompanionDeclaration(piece, decl, c);
  c.declarations += ";\r\n";
  for (std::size_t i = 0; i < decl.names.size(); ++i) {
    for (const std::string& element : DeclaredElements(c, decl, i, c.feedsGeometry)) {
      if (c.makeFragment) {
        AppendFragmentFactor(c, element, decl.type);
      } else {
        AppendVertexLine(c, element, decl.type);
      }
    }
  }
}

// An input block of the shader the vertex companion feeds, gathered piece
// by piece: its head ("in Name"), its members and, at its "}", the
// instance. Built-in blocks (gl_PerVertex) are the companion's own
// gl_Position and are left alone.
struct InputBlock {
  bool open = false;
  bool broken = false;  // a member the scan cannot read: the block is left out
  std::string head;
  std::string members;
  std::vector<VaryingDeclaration> memberDecls;
};

bool OpenInputBlock(InputBlock& block, const std::string& piece) {
  std::string name;
  std::size_t keyword = 0;
  if (!ParseInputBlockHead(piece.c_str(), name, keyword) || name.starts_with("gl_")) return false;
  block = InputBlock{};
  block.open = true;
  block.head = piece;
  block.head.replace(keyword, 2, "out");
  return true;
}

void AddBlockMember(InputBlock& block, const std::string& piece) {
  VaryingDeclaration decl;
  if (!ParseBlockMember(piece.c_str(), decl)) {
    block.broken = true;
    return;
  }
  block.members += "  ";
  block.members += piece;
  block.members += ";\n";
  block.memberDecls.push_back(std::move(decl));
}

// The piece starting with the block's "}": the instance name, if any. An
// instance array is a geometry shader's per-vertex dimension (the front end
// takes no other input block array), so the vertex stage writes one block.
void CloseInputBlock(CompanionText& c, InputBlock& block, const std::string& piece) {
  block.open = false;
  if (block.broken || block.memberDecls.empty()) return;
  VaryingDeclaration instance;
  ParseDeclaredNames(TrimString(piece.substr(1)).c_str(), instance);
  if (instance.names.size() > 1 || (instance.names.size() == 1 && instance.names[0].empty())) return;
  const std::string prefix = instance.names.empty() ? "" : instance.names[0] + '.';
  c.declarations += block.head;
  c.declarations += "{\n";
  c.declarations += block.members;
  c.declarations += "} ";
  if (!instance.names.empty()) c.declarations += instance.names[0];
  c.declarations += ";\r\n";
  for (const VaryingDeclaration& member : block.memberDecls) {
    for (std::size_t i = 0; i < member.names.size(); ++i) {
      for (const std::string& element : DeclaredElements(c, member, i, false))
        AppendVertexLine(c, prefix + element, member.type);
    }
  }
}

}  // namespace

namespace {

void BuildCompanion(const char* source, bool makeFragment, bool feedsGeometry, std::string& out) {
  if (source == nullptr || *source == '\0') return;
  CompanionText c;
  c.makeFragment = makeFragment;
  c.feedsGeometry = feedsGeometry;
  c.declarations = makeFragment ? kFragmentDeclarations : kVertexDeclarations;
  c.body = makeFragment ? kFragmentBody : kVertexBody;

  std::string text = StripComments(source, false);
  int version = 0;
  std::string profile;
  std::string versionLine;
  if (ParseVersionDirective(text.c_str(), version, profile)) {
    versionLine = "#version ";
    versionLine += std::to_string(version);
    versionLine += ' ';
    versionLine += profile;
    versionLine += '\n';
  }
  text = RunExternalPreprocessor(RemoveVersionDirectives(text).c_str());

  std::vector<std::string> pieces;
  std::vector<char> ends;
  SplitString(text, pieces, ";{", &ends);
  VaryingDeclaration decl;
  InputBlock block;
  for (std::size_t at = 0; at < pieces.size(); ++at) {
    const std::string& raw = pieces[at];
    std::size_t lead = 0;
    while (lead < raw.size() && IsBlank(raw[lead])) ++lead;
    const std::string piece = raw.substr(lead);
    if (block.open) {
      if (ends[at] == '{') {
        block.open = false;  // not a block the scan can read
      } else if (piece.starts_with('}')) {
        CloseInputBlock(c, block, piece);
        continue;
      } else {
        AddBlockMember(block, piece);
        continue;
      }
    }
    if (!makeFragment && ends[at] == '{' && OpenInputBlock(block, piece)) continue;
    if (ParseVaryingDeclaration(piece.c_str(), true, !makeFragment, decl)) {
      AddInterfaceDeclaration(c, piece, decl);
      continue;
    }
    std::string name;
    int value = 0;
    if (ParseConstIntDeclaration(piece.c_str(), name, value)) {
      c.declarations += piece;
      c.declarations += ";\r\n";
      c.constants[name] = value;
    }
  }
  if (makeFragment) {
    if (c.firstFactor) c.body += kFragmentNoFactor;
    c.body += kFragmentBodyEnd;
  } else {
    c.body += kVertexBodyEnd;
  }
  out = versionLine;
  out += c.declarations;
  out += c.body;
  out += '}';
}

}  // namespace

void BuildCompanionShader(const char* source, bool makeFragment, std::string& out) {
  BuildCompanion(source, makeFragment, false, out);
}

void BuildGeometryVertexCompanion(const char* source, std::string& out) { BuildCompanion(source, false, true, out); }

void ScanFragmentOutputs(const char* source, ShaderCompileRecord& record) {
  const std::string text = StripComments(source, false);
  for (const FragmentOutputMark& mark : kFragmentOutputs) {
    if (mark.entry < record.intTable.Count() && text.find(mark.text) != std::string::npos) {
      record.intTable[mark.entry] = 1;
    }
  }
}

}  // namespace orv
