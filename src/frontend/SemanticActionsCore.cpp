// The shared layer of the semantic actions: declaration contexts, diagnostic placement,
// type texts and implicit-conversion warnings.
#include "frontend/SemanticActionsCore.h"

#include "frontend/AstContext.h"
#include "frontend/Declaration.h"
#include "frontend/Expression.h"
#include "preprocessor/IdentifierTable.h"
#include "source/SourceManager.h"
#include "support/FatalError.h"

namespace vorna {

// Keeps the state that the later semantic layers share and turns their findings into placed
// diagnostics. A stack of declaration contexts, pushed and popped in matching pairs, tells where
// new declarations belong and which function is being analysed. An implicit conversion runs from
// convertImplicitly through the virtual checkImplicitConversion to warnImplicitConversion, which
// prints both types and places the warning at the expression. The diagnostic helpers that return a
// builder leave it open, so the caller can add arguments before emitting. Pending statement
// attributes are read and reset in one step, so a hint reaches only one statement.
std::uint32_t PendingStatementAttributes::takeLoopAttribute() {
  const std::uint32_t value = loopAttribute_;
  loopAttribute_ = DEFAULT_ATTRIBUTE;
  return value;
}

// Reading consumes the hint: after setBranchAttribute(1) the first call returns 1 and the next
// returns 2, the default.
std::uint32_t PendingStatementAttributes::takeBranchAttribute() {
  const std::uint32_t value = branchAttribute_;
  branchAttribute_ = DEFAULT_ATTRIBUTE;
  return value;
}

// Settings are copied, but the engine, context and dialect are kept as plain pointers and must
// outlive this object. The resolver is fetched from the engine once, here. The context stack
// starts empty, so a context must be pushed before getCurrentDeclContext is called.
SemanticActionsCore::SemanticActionsCore(DiagnosticEngine& engine, AstContext& context,
                                         const CgDialect& dialect, const SemanticSettings& settings,
                                         bool nostdlib)
    : engine_(&engine),
      context_(&context),
      dialect_(&dialect),
      settings_(settings),
      resolver_(engine.getTokenRangeResolver()),
      nostdlib_(nostdlib ? 1 : 0) {}

SemanticActionsCore::~SemanticActionsCore() = default;

// ---- Declaration contexts -----------------------------------------------------------------

DeclContext* SemanticActionsCore::getCurrentDeclContext() const {
  checkInternal(!contextStack_.empty());
  return contextStack_[contextStack_.size() - 1];
}

void SemanticActionsCore::pushDeclContext(DeclContext* context) {
  checkInternal(context != nullptr);
  contextStack_.push_back(context);
}

void SemanticActionsCore::popDeclContext() {
  checkInternal(!contextStack_.empty());
  contextStack_.pop_back();
}

// Looks at the top context only and answers false on an empty stack, where getCurrentDeclContext
// would raise an internal error.
bool SemanticActionsCore::isInFunctionBody() const {
  return !contextStack_.empty() &&
         contextStack_[contextStack_.size() - 1]->getTag() == DeclContextTag::FUNCTION_BODY;
}

FunctionDecl* SemanticActionsCore::getCurrentFunction() const {
  // Walks from the top of the stack outwards. With a function body below a record context, this
  // still finds the function while isInFunctionBody is false. Counting from size() down to 1 and
  // indexing with i - 1 keeps the unsigned index from wrapping on an empty stack.
  for (std::size_t i = contextStack_.size(); i > 0; --i) {
    DeclContext* context = contextStack_[i - 1];
    if (context->getTag() == DeclContextTag::FUNCTION_BODY)
      return context->getOwnerDecl()->getAs<FunctionDecl>();
  }
  return nullptr;
}

// ---- Diagnostics --------------------------------------------------------------------------

SourceManager& SemanticActionsCore::getSourceManagerForRanges() const {
  // The engine's location resolver is the compile's source manager.
  return *static_cast<SourceManager*>(engine_->getSourceManager());
}

DiagnosticBuilder SemanticActionsCore::diagnoseAt(DiagnosticId id, SourceLocation location) {
  DiagnosticBuilder builder = DiagnosticBuilder::startAt(*engine_, location, id);
  builder.addTokenRangeAt(location);
  return builder;
}

DiagnosticBuilder SemanticActionsCore::diagnoseAtExpression(DiagnosticId id,
                                                            const Expression* expression) {
  const SourceRange range = expression->getSourceRange(getSourceManagerForRanges(), *resolver_);
  // An expression without a usable range still gets a position, its own location, and then carries
  // no range.
  const SourceLocation at = range.isEmpty() ? expression->getLocation() : range.begin;
  DiagnosticBuilder builder = DiagnosticBuilder::startAt(*engine_, at, id);
  if (!range.isEmpty()) builder.addSourceRange(range);
  return builder;
}

DiagnosticBuilder SemanticActionsCore::diagnoseAt(DiagnosticId id, SourceLocation location,
                                                  const Expression* expression) {
  if (!location.isValid()) return diagnoseAtExpression(id, expression);
  DiagnosticBuilder builder = DiagnosticBuilder::startAt(*engine_, location, id);
  // Passing the location lets the resolver place the range relative to the line where the
  // diagnostic is reported.
  const SourceRange range =
      expression->getSourceRange(getSourceManagerForRanges(), *resolver_, &location);
  if (!range.isEmpty()) builder.addSourceRange(range);
  builder.addTokenRangeAt(location);
  return builder;
}

DiagnosticBuilder SemanticActionsCore::diagnoseAtOperands(DiagnosticId id, SourceLocation location,
                                                          const Expression* left,
                                                          const Expression* right) {
  DiagnosticBuilder builder = DiagnosticBuilder::startAt(*engine_, location, id);
  SourceManager& sources = getSourceManagerForRanges();
  // Left comes before right, so the ranges are attached in operand order; both operands must be
  // non-null.
  for (const Expression* operand : {left, right}) {
    const SourceRange range = operand->getSourceRange(sources, *resolver_, &location);
    if (!range.isEmpty()) builder.addSourceRange(range);
  }
  builder.addTokenRangeAt(location);
  return builder;
}

// Does nothing for a null declaration or one without a valid location, so callers need not check
// first. Unlike the diagnoseAt helpers, it emits the note itself.
void SemanticActionsCore::notePreviousDeclaration(const Declaration* declaration) {
  if (declaration == nullptr || !declaration->getLocation().isValid()) return;
  diagnoseAt(diag::core::PREVIOUS_DECLARATION_IS_HERE, declaration->getLocation()).emit();
}

// The result points into the slot's buffer, so a diagnostic naming two types needs slot 0 for one
// and slot 1 for the other; sharing a slot would disturb the first text.
const char* SemanticActionsCore::printType(std::uint32_t slot, const AstType* type) {
  checkInternal(slot < 2 && type != nullptr);
  InlineByteVector& buffer = typeTextBuffers_[slot];
  type->appendText(buffer, getDefaultMatrixOrder(), true, true);
  return buffer.data();
}

const char* SemanticActionsCore::getNameText(const Declaration* declaration) {
  if (declaration == nullptr || declaration->getName() == nullptr) return "";
  return declaration->getName()->getName();
}

// ---- Conversions --------------------------------------------------------------------------

bool SemanticActionsCore::isLiteral(const Expression* expression) {
  const ExpressionKind kind = expression->getKind();
  // Relies on the literal kinds being contiguous in ExpressionKind; a kind inserted between these
  // two bounds would count as a literal and lose its conversion warnings.
  return kind >= ExpressionKind::CHAR_LITERAL && kind <= ExpressionKind::FLOAT_LITERAL;
}

void SemanticActionsCore::warnImplicitConversion(const Expression* expression, const AstType* from,
                                                 const AstType* to, bool keepsAll) {
  if (isLiteral(expression)) return;
  const DiagnosticId id = keepsAll ? diag::frontend::IMPLICIT_CAST_KEEPING_COMPONENTS
                                   : diag::frontend::IMPLICIT_CAST_DROPPING_COMPONENTS;
  // Asked first, so that no type text is printed for a warning nobody sees.
  if (engine_->isIgnored(id)) return;
  diagnoseAtExpression(id, expression)
      .addString(printType(0, from))
      .addString(printType(1, to))
      .emit();
}

bool SemanticActionsCore::convertImplicitly(Expression* expression, AstType* to,
                                            SourceLocation location) {
  std::uint8_t needed = 0;
  std::uint8_t keepsAll = 1;
  // Taken before the check, so the warning names the type the expression had before conversion.
  AstType* from = expression->getType();
  // The final 0 turns quiet off, so a rejected conversion is reported by the check itself and the
  // caller only has to stop.
  if (checkImplicitConversion(from, to, expression, location, &needed, &keepsAll, 0) == 0)
    return false;
  // A conversion that is allowed but not needed leaves the expression unmarked and gives no
  // warning, yet still returns true.
  if (needed != 0) {
    expression->setImplicitlyConverted(true);
    warnImplicitConversion(expression, from, to, keepsAll != 0);
  }
  return true;
}

}  // namespace vorna
