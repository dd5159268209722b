/*
 * Turns a tree into text during a pre-order walk. Each handler starts a line with Indent, which
 * supplies the location and the depth, and completes it through Text, whose messages carry no
 * location and so continue the same line. Handlers that label their children walk them on their
 * own and return false to keep the base traversal from visiting them again. With a writer, the
 * sink serves as a buffer that Text empties when it has grown large enough, and a last Flush
 * delivers the rest.
 */
#include "glsl/tree/tree_dump.h"

#include <cstdio>
#include <string>

#include "glsl/tree/diagnostics.h"

namespace orv::glsl {

namespace {

// printf into a string of whatever length the value needs (1e300 under
// "%f" is 301 digits).
template <class... Args>
std::string Printf(const char* format, Args... args) {
  // The first call only measures. The second needs one byte more for the terminator, which the
  // resize then drops. An encoding error gives a negative count and an empty string.
  const int n = std::snprintf(nullptr, 0, format, args...);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), format, args...);
  out.resize(static_cast<size_t>(n));
  return out;
}

// Text a streaming dump holds before handing it on.
constexpr size_t kStreamChunk = 64 * 1024;

struct BranchWord {
  int32_t op;
  const char* text;
};

// Flow operators not listed here are printed as an unknown branch.
constexpr BranchWord kBranchWords[] = {
    {EOpKill, "Branch: Kill"},
    {EOpReturn, "Branch: Return"},
    {EOpBreak, "Branch: Break"},
    {EOpContinue, "Branch: Continue"},
};

}  // namespace

void TOutputTraverser::Indent(const TIntermNode* node) {
  // A negative depth is treated as 0, since the cast to size_t below would turn it into a huge
  // length.
  const int32_t level = depth > 0 ? depth : 0;
  if (level > kDumpIndentDepthLimit) {
    // Large enough for any level: two brackets, a blank, at most 10 digits and the terminator take
    // 14 bytes.
    char text[16];
    std::snprintf(text, sizeof text, "[%d] ", static_cast<int>(level));
    sink_.Message(kMsgInfo, text, node->GetLine());
  } else {
    // Sent even at level 0, where the string is empty, because this message is what puts the
    // location in front of the line.
    sink_.Message(kMsgInfo, std::string(static_cast<size_t>(level) * 2, ' '), node->GetLine());
  }
}

void TOutputTraverser::Text(std::string_view text) {
  sink_.Message(kMsgInfo, text, kNoLocation);
  // The size is tested after the append, so a piece can be somewhat larger than the chunk, and one
  // line may be split between two pieces.
  if (writer_ != nullptr && sink_.DebugLog().size() >= kStreamChunk) Flush();
}

void TOutputTraverser::Flush() {
  if (writer_ == nullptr) return;
  if (!sink_.DebugLog().empty()) (*writer_)(sink_.DebugLog());
  if (!sink_.InfoLog().empty()) (*writer_)(sink_.InfoLog());
  // Clearing keeps text from being delivered twice. It also ends the life of the views just
  // passed, so a writer has to copy what it wants to keep.
  sink_.Clear();
}

void TOutputTraverser::InternalError(int diagnosticId, int32_t location) {
  // Unlike Text, this does not test the chunk size; the next Text call takes care of it.
  sink_.Message(kMsgInternalError, FormatDiagnostic(diagnosticId), location);
}

bool TOutputTraverser::OnSymbol(TIntermSymbol* node) {
  Indent(node);
  std::string line(1, '\'');
  line += node->GetName();
  line += "' (";
  line += node->Describe();
  line += ")\n";
  Text(line);
  return true;
}

bool TOutputTraverser::OnConstantUnion(TIntermConstantUnion* node) {
  // The length comes from the type, not from the array, so the array must have at least that many
  // values. A null array prints nothing.
  const int64_t count = node->GetTypePointer()->ComponentCount();
  const TConstValue* values = node->GetConstArray();
  if (values == nullptr) return true;
  for (int64_t i = 0; i < count; ++i) {
    const TConstValue& v = values[i];
    Indent(node);
    switch (v.Tag()) {
      case TConstValue::kDouble:
        Text(Printf("%f (%s)\n", v.GetDouble(), "const double"));
        break;
      case TConstValue::kFloat:
        Text(Printf("%f (%s)\n", static_cast<double>(v.GetFloat()), "const float"));
        break;
      case TConstValue::kUInt:
        // The cast makes values above 2147483647 print as negative numbers.
        Text(Printf("%d (%s)\n", static_cast<int>(v.GetUInt()), "const unsigned int"));
        break;
      case TConstValue::kInt:
        Text(Printf("%d (%s)\n", v.GetInt(), "const int"));
        break;
      case TConstValue::kBool:
        Text(v.GetBool() ? "true" : "false");
        Text(" (");
        Text("const bool");
        Text(")\n");
        break;
      default:
        InternalError(302, node->GetLine());
        break;
    }
  }
  return true;
}

bool TOutputTraverser::OnBinary(bool, TIntermBinary* node) {
  Indent(node);
  const char* phrase = BinaryOperatorPhrase(node->GetOp());
  // Binary nodes have a placeholder for an operator without phrase, where unary nodes report
  // internal error 299.
  Text(phrase != nullptr ? phrase : "<unknown op>");
  Text(" (" + node->Describe() + ")\n");
  return true;
}

bool TOutputTraverser::OnUnary(bool, TIntermUnary* node) {
  Indent(node);
  if (const char* phrase = UnaryOperatorPhrase(node->GetOp()))
    Text(phrase);
  else
    InternalError(299, kNoLocation);
  Text(" (" + node->Describe() + ")\n");
  return true;
}

bool TOutputTraverser::OnAggregate(bool, TIntermAggregate* node) {
  const int32_t op = node->GetOp();
  if (op == EOpNull) {
    // Reported before Indent, so the line has neither location nor blanks. Returning true still
    // lets the children be dumped.
    InternalError(300, kNoLocation);
    return true;
  }
  Indent(node);
  const std::string name(node->GetName());
  switch (op) {
    case EOpSequence:
      Text("Sequence\n");
      // The cases that return here print no result type; those that break share the type suffix
      // after the switch.
      return true;
    case EOpComma:
      Text("Comma\n");
      return true;
    case EOpFunction:
      Text("Function - " + node->Describe() + " " + name + "\n");
      return true;
    case EOpFunctionDecl:
      Text("FunctionDecl - " + name + "\n");
      return true;
    case EOpFunctionParameters:
      Text("Function Parameters: \n");
      return true;
    case EOpFunctionCall:
    case EOpSubroutineFunctionCall:
      // The word is joined to the name without a null test, so both call operators must keep an
      // entry in the word table.
      Text(AggregateOperatorWord(op) + name);
      break;
    default:
      if (const char* word = AggregateOperatorWord(op))
        Text(word);
      else
        InternalError(301, kNoLocation);
      break;
  }
  Text(" (" + node->Describe() + ")\n");
  return true;
}

// The caller raises depth beforehand. The label takes its location from the parent node, and the
// child is dumped at the same depth as its label.
void TOutputTraverser::Child(const TIntermNode* node, TIntermNode* child, const char* label, const char* missing) {
  if (child == nullptr && missing == nullptr) return;
  Indent(node);
  Text(child != nullptr ? label : missing);
  if (child != nullptr) child->Traverse(this);
}

bool TOutputTraverser::OnSelection(bool, TIntermSelection* node) {
  Indent(node);
  Text("Test condition and select (" + node->Describe() + ")\n");
  ++depth;
  Indent(node);
  Text("Condition\n");
  if (node->GetCondition() != nullptr) node->GetCondition()->Traverse(this);
  Child(node, node->GetTrueBlock(), "true case\n", "true case is null\n");
  // Passing null for the missing text makes an absent false block leave no trace in the dump.
  Child(node, node->GetFalseBlock(), "false case\n", nullptr);
  --depth;
  // The children were walked above; returning true would let the base traversal dump them a second
  // time.
  return false;
}

bool TOutputTraverser::OnLoop(bool, TIntermLoop* node) {
  Indent(node);
  Text(node->TestFirst() ? "Loop with condition tested first\n" : "Loop with condition not tested first\n");
  ++depth;
  Child(node, node->GetTest(), "Loop Condition\n", "No loop condition\n");
  Child(node, node->GetBody(), "Loop Body\n", "No loop body\n");
  Child(node, node->GetTerminal(), "Loop Terminal Expression\n", nullptr);
  --depth;
  return false;
}

bool TOutputTraverser::OnBranch(bool, TIntermBranch* node) {
  Indent(node);
  const char* word = "Branch: Unknown Branch";
  for (const BranchWord& b : kBranchWords)
    if (b.op == node->GetFlowOp()) word = b.text;
  Text(word);
  if (node->GetExpression() != nullptr) {
    Text(" with expression\n");
    // The expression belongs one level below the branch line, and depth has to be restored for the
    // siblings that follow.
    ++depth;
    node->GetExpression()->Traverse(this);
    --depth;
  } else {
    Text("\n");
  }
  return false;
}

bool TOutputTraverser::OnSwitch(TIntermSwitch* node) {
  Indent(node);
  Text("SWITCH condition\n");
  // Walked without raising depth, so the condition lines up with the switch line and only the body
  // is indented.
  if (node->GetCondition() != nullptr) node->GetCondition()->Traverse(this);
  if (node->GetBody() != nullptr) {
    ++depth;
    node->GetBody()->Traverse(this);
    --depth;
  }
  return true;
}

bool TOutputTraverser::OnCase(TIntermCase* node) {
  Indent(node);
  Text(Printf("CASE %d:\n", node->GetLabel()));
  return true;
}

bool TOutputTraverser::OnDefault(TIntermDefault* node) {
  Indent(node);
  Text("DEFAULT:\n");
  return true;
}

void DumpTree(TIntermNode* root, TMessageSink& sink) {
  if (root == nullptr) return;
  TOutputTraverser out(sink);
  root->Traverse(&out);
}

void DumpTree(TIntermNode* root, const TDumpWriter& write) {
  if (root == nullptr) return;
  // A private sink, so the clearing done by Flush cannot remove messages a caller has collected.
  TMessageSink sink;
  TOutputTraverser out(sink, &write);
  root->Traverse(&out);
  // The walk hands over full chunks only. Without this call the tail would be lost, and so would
  // the whole dump of a tree with less than one chunk of text.
  out.Flush();
}

}  // namespace orv::glsl
