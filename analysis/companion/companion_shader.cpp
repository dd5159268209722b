#include "analysis/companion/companion_shader.h"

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

// The declaration as it goes into the companion: an "in" of the fragment
// shader becomes "out", an "out" of the vertex shader becomes "in". Only the
// keyword the scanner matched is rewritten.
std::string CompanionDeclaration(const std::string& piece, const VaryingDeclaration& decl, bool makeFragment) {
  std::string copy = piece;
  if (decl.keyword == VaryingKeyword::In) copy.replace(decl.keywordOffset, 2, "out");
  if (decl.keyword == VaryingKeyword::Out) copy.replace(decl.keywordOffset, 3, "in");
  if (!makeFragment) DropUnsizedBrackets(copy, decl.keywordOffset);
  return copy;
}

std::string Indexed(const std::string& name, int element) {
  return element < 0 ? name : name + '[' + std::to_string(element) + ']';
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

void AppendFragmentFactor(CompanionText& c, const std::string& name, int element, const std::string& type) {
  if (!c.firstFactor) c.body += " * ";
  c.firstFactor = false;
  c.body += "vec4(";
  c.body += name;
  if (element >= 0) {
    c.body += '[';
    c.body += std::to_string(element);
    c.body += ']';
  }
  if (type == "vec3") c.body += ", 1.0";
  if (type == "vec2") c.body += ", vec2(1.0, 1.0)";
  c.body += ")";
}

// A name's array size, a known integer constant's value when it names one.
int DeclaredSize(const CompanionText& c, const VaryingDeclaration& decl, std::size_t i) {
  const auto constant = c.constants.find(decl.arraySizeTexts[i]);
  return constant != c.constants.end() ? constant->second : decl.arraySizes[i];
}

void AddInterfaceDeclaration(CompanionText& c, const std::string& piece, const VaryingDeclaration& decl) {
  c.declarations += CompanionDeclaration(piece, decl, c.makeFragment);
  c.declarations += ";\r\n";
  for (std::size_t i = 0; i < decl.names.size(); ++i) {
    const int size = DeclaredSize(c, decl, i);
    if (size < 0 || size > kMaxCompanionArraySize) continue;
    const int lines = size == 0 ? 1 : size;
    for (int e = 0; e < lines; ++e) {
      const int element = size == 0 ? -1 : e;
      if (c.makeFragment) {
        AppendFragmentFactor(c, decl.names[i], element, decl.type);
      } else {
        AppendVertexLine(c, Indexed(decl.names[i], element), decl.type);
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
      const int size = DeclaredSize(c, member, i);
      if (size < 0 || size > kMaxCompanionArraySize) continue;
      const int lines = size == 0 ? 1 : size;
      for (int m = 0; m < lines; ++m)
        AppendVertexLine(c, prefix + Indexed(member.names[i], size == 0 ? -1 : m), member.type);
    }
  }
}

}  // namespace

void BuildCompanionShader(const char* source, bool makeFragment, std::string& out) {
  if (source == nullptr || *source == '\0') return;
  CompanionText c;
  c.makeFragment = makeFragment;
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

void ScanFragmentOutputs(const char* source, ShaderCompileRecord& record) {
  const std::string text = StripComments(source, false);
  for (const FragmentOutputMark& mark : kFragmentOutputs) {
    if (mark.entry < record.intTable.Count() && text.find(mark.text) != std::string::npos) {
      record.intTable[mark.entry] = 1;
    }
  }
}

}  // namespace orv
