/*
 * Defines and undefines macros and replaces their names in the token stream. MacroExpand collects
 * and pre-expands the arguments, then pushes a MacroSource on the input stack; later scans read
 * the body from there, with parameters replaced and ## operands joined. The kExpanding flag links
 * the two: set at the push and cleared when the body runs out, it keeps a macro from expanding
 * inside itself. Counters for tokens, expansions and nesting depth stop the run through Abort.
 */
#include "glsl/parse/pp_macros.h"

#include <cstdlib>
#include <string>

#include "glsl/parse/pp_context.h"

namespace orv::glsl::pp {

namespace {

// A joined paste text keeps what fits a token's 388-byte text field.
constexpr size_t kMaxPasteLength = 387;

class MacroSource : public PpInputSource {
 public:
  MacroSource(PpMacro* macro, std::vector<std::unique_ptr<PpTokenStream>> args)
      : macro_(macro), body_(macro->body), params_(macro->params), args_(std::move(args)) {}

  int Scan(PpContext& ctx, PpToken& token) override {
    for (;;) {
      if (!ctx.ChargeMacroToken()) return -1;
      int code = body_->ReadTokenAt(position_, token);
      if (code <= 0) {
        // The name may expand again once its body is used up. `self` keeps this source alive until
        // the return, because PopInput takes it off the stack.
        macro_->flags &= ~PpMacro::kExpanding;
        auto self = ctx.PopInput();
        return kSourceEnded;
      }
      bool paste = body_->TakePaste(position_);
      if (code == kPpIdent) {
        if (PpTokenStream* arg = Argument(token.atom)) {
          size_t argPosition = 0;
          code = arg->ReadTokenAt(argPosition, token);
          if (!paste) {
            if (code <= 0) continue;  // an empty argument yields nothing
            // The first argument token is returned directly and the rest goes on the stack above
            // this source, so it is read before the body continues. The stream belongs to args_,
            // and this source stays below it until it is done.
            if (argPosition < arg->Bytes().size()) PushStreamAsInput(ctx, arg, argPosition);
            return code;
          }
          if (code <= 0) code = 0;  // pasting onto nothing
        }
      }
      while (paste) code = Paste(ctx, code, token, paste);
      // What is left of the last right-hand argument must follow the joined token, so it is pushed
      // only after the whole chain is done.
      if (pending_ && pendingPosition_ < pending_->Bytes().size()) PushStreamAsInput(ctx, pending_, pendingPosition_);
      pending_ = nullptr;
      if (code <= 0) continue;
      return code;
    }
  }

 private:
  PpTokenStream* Argument(int32_t atom) const {
    // The search runs from the end, so a parameter name listed twice takes the later argument.
    for (size_t i = params_.size(); i-- > 0;)
      if (params_[i] == atom) return i < args_.size() ? args_[i].get() : nullptr;
    return nullptr;
  }

  static std::string TextOf(PpContext& ctx, int code, const PpToken& token) {
    switch (code) {
      case kPpInt:
      case kPpFloat:
        return token.text;
      case kPpIdent:
      case kPpString:
      case kPpMultiByte:
        return ctx.Atoms().GetAtomText(token.atom);
      default:
        if (code > 0 && code < 256) return std::string(1, static_cast<char>(code));
        return ctx.Atoms().GetAtomText(code);
    }
  }

  // Joins `code` with the next body token (or its argument's first token);
  // sets `paste` when another ## follows.
  int Paste(PpContext& ctx, int code, PpToken& token, bool& paste) {
    std::string text = code > 0 ? TextOf(ctx, code, token) : std::string();
    PpToken right;
    int rightCode = body_->ReadTokenAt(position_, right);
    paste = rightCode > 0 && body_->TakePaste(position_);
    pending_ = nullptr;
    if (rightCode == kPpIdent) {
      if (PpTokenStream* arg = Argument(right.atom)) {
        size_t argPosition = 0;
        rightCode = arg->ReadTokenAt(argPosition, right);
        if (!paste) {
          pending_ = arg;
          pendingPosition_ = argPosition;
        }
      }
    }
    if (rightCode > 0) text += TextOf(ctx, rightCode, right);
    if (text.size() > kMaxPasteLength) text.resize(kMaxPasteLength);
    // One side empty: the other keeps its kind.
    if (code <= 0) code = rightCode;
    if (rightCode <= 0) rightCode = code;
    if (code <= 0) return 0;
    // The kinds of both sides decide the result: a float on either side gives a float, two
    // integers such as 1 and 2 give the integer 12, two strings give a string, and the rest
    // becomes an identifier, as x and 1 give x1.
    const bool leftFloat = code == kPpFloat, rightFloat = rightCode == kPpFloat;
    if (leftFloat || rightFloat) {
      token.text = text;
      token.floatValue = std::strtod(text.c_str(), nullptr);
      return kPpFloat;
    }
    if (code == kPpInt && rightCode == kPpInt) {
      token.text = text;
      token.value = IntegerTextValue(text);
      return kPpInt;
    }
    token.atom = ctx.Atoms().LookUpAddString(text);
    return code == kPpString && rightCode == kPpString ? kPpString : kPpIdent;
  }

  PpMacro* macro_;
  std::shared_ptr<const PpTokenStream> body_;
  std::vector<int32_t> params_;
  std::vector<std::unique_ptr<PpTokenStream>> args_;
  size_t position_ = 0;
  PpTokenStream* pending_ = nullptr;
  size_t pendingPosition_ = 0;
};

// Lets MacroExpand skip the pre-expansion of arguments that name no live macro. A name taken back
// by #undef keeps its record and is therefore filtered by flag.
bool HasMacroName(PpContext& ctx, PpTokenStream& stream) {
  PpToken token;
  size_t position = 0;
  for (int code = stream.ReadTokenAt(position, token); code > 0; code = stream.ReadTokenAt(position, token)) {
    if (code != kPpIdent) continue;
    const PpMacro* m = ctx.Macros().LookUp(token.atom);
    if (m && !(m->flags & PpMacro::kUndefined)) return true;
  }
  return false;
}

bool SameDefinition(const PpMacro& m, const std::vector<int32_t>& params, const PpTokenStream& body) {
  return m.params == params && m.body && m.body->Bytes() == body.Bytes();
}

}  // namespace

PpMacro* PpMacroTable::AddMacro(int32_t atom) {
  // An atom that already has a record gets that same record back. The map holds pointers, so
  // growth does not move a PpMacro that a running MacroSource points to.
  auto& slot = macros_[atom];
  if (!slot) {
    slot = std::make_unique<PpMacro>();
    slot->name = atom;
  }
  return slot.get();
}

PpMacro* PpMacroTable::LookUp(int32_t atom) const {
  auto it = macros_.find(atom);
  return it == macros_.end() ? nullptr : it->second.get();
}

int DefineDirective(PpContext& ctx, PpToken& token) {
  int code = ctx.ScanToken(token);
  if (code != kPpIdent) {
    ctx.Report(67);
    return code;
  }
  const int32_t name = token.atom;
  code = ctx.ScanToken(token);
  bool functionLike = false;
  std::vector<int32_t> params;
  // token.value is the white-space flag here. "F(x)" starts a parameter list, while "F (x)"
  // defines a plain macro whose body begins with the parenthesis.
  if (code == '(' && token.value == 0) {
    functionLike = true;
    code = ctx.ScanToken(token);
    if (code != ')') {
      for (;;) {
        if (code != kPpIdent) {
          ctx.Report(68);
          return code;
        }
        if (params.size() < PpMacroTable::kMaxParams) params.push_back(token.atom);
        code = ctx.ScanToken(token);
        if (code == ')') break;
        if (code != ',') {
          ctx.Report(68);
          return code;
        }
        code = ctx.ScanToken(token);
      }
    }
    code = ctx.ScanToken(token);
  }
  auto body = std::make_shared<PpTokenStream>(&ctx.Atoms(), ctx.Atoms().GetAtomText(name));
  while (code != '\n' && code > 0) {
    body->RecordToken(code, token);
    code = ctx.ScanToken(token);
  }
  PpMacro* m = ctx.Macros().LookUp(name);
  if (!m) {
    m = ctx.Macros().AddMacro(name);
  } else if (!(m->flags & PpMacro::kUndefined) && !SameDefinition(*m, params, *body)) {
    // Scanning the line end has already moved the line counter on. It is stepped back so that the
    // message falls on the directive's own line, then restored. The new definition replaces the
    // old one even after the report.
    if (code == '\n') ctx.PreviousLine();
    ctx.Report1(101, ctx.Atoms().GetAtomText(name));
    if (code == '\n') ctx.NextLine();
  }
  m->functionLike = functionLike;
  m->params = std::move(params);
  m->body = std::move(body);
  // Also clears kUndefined, so a name can be defined afresh after #undef, with no comparison
  // against its old body.
  m->flags = 0;
  return code == -1 ? -1 : '\n';
}

int UndefDirective(PpContext& ctx, PpToken& token) {
  int code = ctx.ScanToken(token);
  if (code != kPpIdent) {
    ctx.Report(69);
    return code;
  }
  // The record is flagged and not erased, since running expansions may still point to it. An
  // unknown name is accepted silently.
  if (PpMacro* m = ctx.Macros().LookUp(token.atom)) m->flags |= PpMacro::kUndefined;
  code = ctx.ScanToken(token);
  if (code != '\n') ctx.Report(69);
  return code;
}

bool PpContext::ChargeMacroToken() {
  if (aborted) return false;
  // MacroSource charges one unit for each turn of its scan loop, which bounds the total output of
  // macros that multiply each other.
  if (++macroTokens_ > PpLimits::kMaxMacroTokens) {
    Abort();
    return false;
  }
  return true;
}

void PpContext::Abort() {
  // The first call reports; later ones do nothing, so the message appears once however many
  // callers unwind.
  if (aborted) return;
  Report(103);
  errorFlag = true;
  aborted = true;
}

// Returns 1 when the name has been consumed and the caller must scan on, and 0 when it stands as
// an ordinary identifier.
int PpContext::MacroExpand(int32_t atom, PpToken& token) {
  const PpNameAtoms& n = names_;
  // -1 means not a predefined name. A false condition still gives 0, so the core profile name
  // expands to 0 at version 140. These names are tested before the table, so a #define cannot
  // change their value.
  int predefined = -1;
  if (atom == n.lineMacro) predefined = GetLine();
  else if (atom == n.fileMacro) predefined = GetStringNumber();
  else if (atom == n.versionMacro) predefined = GetVersion();
  else if (atom == n.fragmentPrecisionHigh) predefined = GetVersion() >= 130;
  else if (atom == n.coreProfile) predefined = GetVersion() >= 150 && GetProfile() == 0;
  else if (atom == n.compatibilityProfile) predefined = GetVersion() >= 150 && GetProfile() == 1;
  if (predefined >= 0) {
    PpToken value = token;
    value.value = predefined;
    value.text = std::to_string(predefined);
    UngetToken(kPpInt, value);
    return 1;
  }

  PpMacro* m = macros_->LookUp(atom);
  if (!m || (m->flags & (PpMacro::kUndefined | PpMacro::kExpanding)) || aborted) return 0;
  if (++expansions_ > PpLimits::kMaxExpansions) {
    Abort();
    return 0;
  }

  std::vector<std::unique_ptr<PpTokenStream>> args;
  if (m->functionLike) {
    const char* name = atoms_.GetAtomText(atom);
    PpToken t;
    int code = ScanToken(t);
    if (code != '(') {
      // A function-like name without '(' is no call. The token read ahead goes back, and the name
      // is used as it stands.
      UngetToken(code, t);
      token.atom = atom;
      return 0;
    }
    const size_t paramCount = m->params.size();
    for (size_t i = 0; i < paramCount; ++i) args.push_back(std::make_unique<PpTokenStream>(&atoms_, "macro arg"));
    size_t argIndex = 0;
    bool any = false;
    bool ended = false;
    int depth = 0;
    for (;;) {
      code = ScanToken(t);
      if (code <= 0) {
        Report1(111, name);
        return 1;
      }
      if (depth == 0 && code == ')') {
        ended = true;
        break;
      }
      any = true;
      // A macro without parameters was given something. An opening parenthesis counts as depth 1,
      // so for F((x)) the skipping loop below passes the inner ')' and stops at the outer one.
      if (paramCount == 0) {
        depth = code == '(' ? 1 : 0;
        break;
      }
      // Commas split arguments only at depth 0, so F(a,(b,c)) has two. One comma too many leaves
      // the loop with `ended` still false, and the rest of the call is skipped and reported below.
      if (depth == 0 && code == ',') {
        if (++argIndex >= paramCount) break;
        continue;
      }
      if (code == '(') ++depth;
      if (code == ')') --depth;
      args[argIndex]->RecordToken(code, t);
    }
    // `any` tells F() with 0 arguments from F(a) with 1, as argIndex is 0 for both. After the
    // report for too few arguments the expansion goes on, with the remaining ones left empty.
    const size_t argCount = any ? argIndex + 1 : 0;
    if (argCount < paramCount) Report1(112, name);
    if (!ended) {
      for (;;) {
        code = ScanToken(t);
        if (code <= 0) {
          Report1(111, name);
          return 1;
        }
        if (code == '(') ++depth;
        if (code == ')' && depth-- == 0) break;
      }
      Report1(113, name);
    }
    for (auto& arg : args) {
      if (!HasMacroName(*this, *arg)) continue;
      // Each nested argument expansion is a recursive call of this method, so the depth is capped
      // to protect the call stack.
      if (expansionDepth_ >= PpLimits::kMaxExpansionDepth) {
        Abort();
        return 1;
      }
      ++expansionDepth_;
      auto expanded = std::make_unique<PpTokenStream>(&atoms_, "macro arg");
      // The empty source goes below the argument, so the loop ends where the argument ends and
      // cannot run on into the text after the call.
      PushEmptySource();
      PushStreamAsInput(*this, arg.get());
      for (code = ScanToken(t); code > 0; code = ScanToken(t)) {
        if (code == kPpIdent && MacroExpand(t.atom, t)) continue;
        expanded->RecordToken(code, t);
      }
      PopEmptySource();
      --expansionDepth_;
      if (aborted) return 1;
      arg = std::move(expanded);
    }
  }

  auto source = std::make_unique<MacroSource>(m, std::move(args));
  // Body tokens carry no place of their own in the shader text, so they report the position of the
  // call.
  source->stringNumber = currentInput_->stringNumber;
  source->line = currentInput_->line;
  // Set only now, after the arguments were expanded, so that nested calls work: with F(x) as x+1,
  // F(F(1)) first turns the argument into 1+1 and then gives 1+1+1.
  m->flags |= PpMacro::kExpanding;
  PushInput(std::move(source));
  return 1;
}

}  // namespace orv::glsl::pp
