// RecordingActions: logging every semantic action and spelling out the nodes.
#include "support/RecordingActions.h"

#include "frontend/Scope.h"
#include "preprocessor/IdentifierTable.h"
#include "source/SourceManager.h"
#include "support/InlineVector.h"

namespace vorna::testing {

namespace {

// Gives a std::string, so that the callers can join the name to other text with +.
std::string kindName(TokenKind kind) { return getTokenKindName(kind, 1); }

}  // namespace

// Each line gets its own newline, the last one too; an empty log gives an empty string.
std::string RecordingActions::log() const {
  std::string text;
  for (const std::string& line : lines_) text += line + "\n";
  return text;
}

// Keeps the order of the log. The prefix is plain text with no word boundary: "actOnInitializer"
// also picks the lines of actOnInitializerList, while a trailing space in the prefix leaves them
// out. An empty prefix gives the whole log.
std::string RecordingActions::linesStartingWith(const std::string& prefix) const {
  std::string text;
  for (const std::string& line : lines_)
    if (line.compare(0, prefix.size(), prefix) == 0) text += line + "\n";
  return text;
}

// The address of the stored node is its identity: known_ is keyed by it, and labelOf finds the
// label through it. So nodes_ has to keep its elements in place while it grows, or the earlier
// keys and pointers would dangle.
RecordingActions::Node* RecordingActions::makeNode(NodeKind kind, const std::string& label) {
  nodes_.push_back(Node{kind, label});
  Node* node = &nodes_.back();
  known_[node] = node;
  return node;
}

// Looks the pointer up by address and does not read through it unless it is known, so a pointer
// that makeNode did not register can be logged too, as "<foreign>".
std::string RecordingActions::labelOf(const void* node) const {
  if (node == nullptr) return "<null>";
  auto found = known_.find(node);
  return found == known_.end() ? "<foreign>" : found->second->label;
}

std::string RecordingActions::nameOf(const IdentifierInfo* name) const {
  return name == nullptr ? std::string("<none>") : std::string(name->getName());
}

// Falls back in steps: the identifier's name, then the name of the token kind when there is no
// source manager or the token has no length, and otherwise the characters of the source.
std::string RecordingActions::spell(const Token& token) const {
  if (token.getIdentifierInfo() != nullptr) return token.getIdentifierInfo()->getName();
  if (sourceManager_ == nullptr || token.length == 0) return kindName(token.kind);
  InlineByteVector out;
  const std::uint32_t size = token.getSpellingInto(out, *sourceManager_);
  // The size is passed on, so the text does not depend on a terminating zero in the buffer.
  return std::string(out.data(), size);
}

// Gives "line:column", such as "3:7", or "-" when there is no source manager or the location is
// not valid.
std::string RecordingActions::where(SourceLocation location) const {
  if (sourceManager_ == nullptr || !location.isValid()) return "-";
  return std::to_string(sourceManager_->getLineNumber(location)) + ":" +
         std::to_string(sourceManager_->getColumnNumber(location));
}

// Writes the specifiers in one fixed order, whatever order the source had, with the type near the
// end. UNKNOWN means that a specifier was not given, and such a part leaves no trace, so an empty
// DeclSpec gives an empty string.
std::string RecordingActions::describe(const DeclSpec& declSpec) const {
  std::string text;
  // The space goes in front of each part but the first, so the text has no space at either end.
  auto add = [&text](const std::string& part) { text += (text.empty() ? "" : " ") + part; };
  if (declSpec.getDirection() != TokenKind::UNKNOWN) add(kindName(declSpec.getDirection()));
  if (declSpec.getStorageClass() != TokenKind::UNKNOWN) add(kindName(declSpec.getStorageClass()));
  if (declSpec.isInline()) add("inline");
  if (declSpec.getTypeQualifier() != TokenKind::UNKNOWN) add(kindName(declSpec.getTypeQualifier()));
  if (declSpec.getSignedness() != TokenKind::UNKNOWN) add(kindName(declSpec.getSignedness()));
  if (declSpec.getMatrixOrder() != TokenKind::UNKNOWN) add(kindName(declSpec.getMatrixOrder()));
  if (declSpec.getMultisampleMode() != TokenKind::UNKNOWN) add(kindName(declSpec.getMultisampleMode()));
  if (declSpec.isPacked()) add("packed");
  if (declSpec.isRegFormat()) add("__regformat");
  if (declSpec.isNativeColor()) add("__nativecolor");
  if (declSpec.isNoStrip()) add("__nostrip");
  // A declared type goes before a keyword type and is spelled by its label, so a struct reads
  // "struct Light", as beginStructDeclaration labelled it, and a typedef reads as its bare name.
  if (declSpec.getTypeDeclaration() != nullptr) {
    add(labelOf(declSpec.getTypeDeclaration()));
  } else if (declSpec.hasType()) {
    InlineByteVector type;
    formatTypeKeyword(declSpec.getTypeKind(), declSpec.getFirstDimension(), declSpec.getSecondDimension(), type);
    // The buffer is read as a C string here, so formatTypeKeyword has to end it with a zero,
    // unlike the buffer in spell().
    add(type.data());
  }
  if (declSpec.isInvalid()) add("<invalid>");
  return text;
}

// Builds the text from the name outwards: qualifier, array dimensions, parameters and attributes,
// semantic. The DeclSpec is not part of it; callers that want the type join the two descriptions
// themselves.
std::string RecordingActions::describe(const Declarator& declarator) const {
  std::string text = declarator.hasName() ? nameOf(declarator.getName()) : std::string("<abstract>");
  if (declarator.getQualifier() != nullptr) text = labelOf(declarator.getQualifier()) + "::" + text;
  // A dimension without a size reads "[]", one with a size shows the label of its expression, so
  // a[2][] comes out as written.
  for (const ArrayDimension& dimension : declarator.getArrayDimensions())
    text += "[" + (dimension.size != nullptr ? labelOf(dimension.size) : std::string()) + "]";
  if (declarator.isFunction()) {
    text += "(";
    bool first = true;
    for (const ParameterEntry& parameter : declarator.getParameters()) {
      // The label of a parameter is the whole text that actOnParameterDeclaration gave it, type
      // included, so the signature shows the types as well as the names.
      text += (first ? "" : ", ") + labelOf(parameter.declaration);
      first = false;
    }
    text += ")";
    // Attributes are spelled for function declarators alone; on another declarator they leave no
    // trace in the log.
    for (const DeclAttribute& attribute : declarator.getAttributes()) {
      text += " __attribute__(" + nameOf(attribute.getName());
      for (Expression* argument : attribute.getArguments()) text += " " + labelOf(argument);
      text += ")";
    }
  }
  if (declarator.getSemantic() != nullptr) {
    // A valid register location decides first, so an index beside it is not shown. Otherwise an
    // index expression labelled 0 on the semantic COLOR gives " : COLOR[0]", and without an index
    // it is " : COLOR".
    if (declarator.getRegisterLocation().isValid())
      text += " : register(" + nameOf(declarator.getSemantic()) + ")";
    else if (declarator.getSemanticIndex() != nullptr)
      text += " : " + nameOf(declarator.getSemantic()) + "[" + labelOf(declarator.getSemanticIndex()) + "]";
    else
      text += " : " + nameOf(declarator.getSemantic());
  }
  if (declarator.isInvalid()) text += " <invalid>";
  return text;
}

// Shared by calls, constructors and initializer lists, which add their own brackets; an empty list
// gives an empty string.
std::string RecordingActions::describe(const ExpressionList& list) const {
  std::string text;
  for (std::uint32_t i = 0; i < list.size(); ++i) text += (i == 0 ? "" : ", ") + labelOf(list[i]);
  return text;
}

// Enters the name as a type name, the kind that lookupName asks for. An anonymous declaration has
// no name and is left out of the scope, though its node still exists.
void RecordingActions::declareTypeName(Scope* scope, IdentifierInfo* name, Declaration* declaration) {
  if (scope != nullptr && name != nullptr) scope->insert(name, declaration, INSERT_TYPE_NAME);
}

// ---- Names and lookups -------------------------------------------------------------------

Declaration* RecordingActions::getRecordDeclOfTypeName(Declaration* declaration) {
  record("getRecordDeclOfTypeName " + labelOf(declaration));
  // records_ holds structs, uniform blocks and typedefs of either. A typedef is answered with its
  // own declaration, not with the struct behind it.
  return records_.count(declaration) != 0 ? declaration : nullptr;
}

const char* RecordingActions::getDeclarationName(Declaration* declaration) {
  record("getDeclarationName " + labelOf(declaration));
  auto found = known_.find(declaration);
  // The pointer goes into the label of the stored node, so it is good as long as that node and its
  // label stay unchanged. An unknown declaration gives null here, where labelOf would give
  // "<foreign>".
  return found == known_.end() ? nullptr : found->second->label.c_str();
}

Declaration* RecordingActions::lookupName(Scope* scope, IdentifierInfo* name) {
  record("lookupName " + nameOf(name));
  LookupOptions options;
  // Restricts the search to type names, so a name that is in scope as something else is not
  // returned as a type.
  options.typeNamesOnly = 1;
  ScopeLookup lookup(scope, name, options);
  return lookup.getDeclaration();
}

Declaration* RecordingActions::getReferencedFunction(Expression* expression) {
  record("getReferencedFunction " + labelOf(expression));
  // The result is the address of the expression itself under another type: a non-null mark that
  // labelOf can still name, since known_ is keyed by address. It must not be read as a real
  // Declaration.
  return functionReferences_.count(expression) != 0 ? reinterpret_cast<Declaration*>(expression) : nullptr;
}

void RecordingActions::setRawIdentifierMode(std::uint8_t on) {
  record("setRawIdentifierMode " + std::to_string(on));
  // The mode is handed on to the base class as well; logging it alone would leave the base class
  // without the change.
  SemanticActions::setRawIdentifierMode(on);
}

Declaration* RecordingActions::lookupQualifiedMember(Declaration* qualifier, SourceLocation, const Token& name,
                                                     std::uint8_t quiet) {
  record("lookupQualifiedMember " + labelOf(qualifier) + "::" + spell(name) + (quiet ? " quiet" : ""));
  // Qualified lookups are logged but find nothing, so what follows in the log is the caller's path
  // for a name that was not found.
  return nullptr;
}

Declaration* RecordingActions::lookupQualifiedTypeName(Declaration* qualifier, SourceLocation, const Token& name,
                                                       std::uint8_t quiet) {
  record("lookupQualifiedTypeName " + labelOf(qualifier) + "::" + spell(name) + (quiet ? " quiet" : ""));
  return nullptr;
}

Declaration* RecordingActions::lookupQualifiedFunction(Declaration* qualifier, SourceLocation, const Token& name) {
  record("lookupQualifiedFunction " + labelOf(qualifier) + "::" + spell(name));
  return nullptr;
}

// ---- Declarations ---------------------------------------------------------------------------

void RecordingActions::declareBuiltinFunctions(Scope*, IdentifierTable&) { record("declareBuiltinFunctions"); }

Declaration* RecordingActions::actOnSkippedDeclaration(SourceLocation location) {
  // The one action here that logs its location; the others drop theirs, so their lines do not
  // change when the source text moves.
  record("actOnSkippedDeclaration " + where(location));
  return makeDeclaration("<placeholder>");
}

Declaration* RecordingActions::beginTranslationUnit(Scope*) {
  record("beginTranslationUnit");
  return makeDeclaration("<translation unit>");
}

void RecordingActions::endTranslationUnit() { record("endTranslationUnit"); }

Declaration* RecordingActions::actOnDeclarator(Scope* scope, Declarator& declarator) {
  const DeclSpec& declSpec = declarator.getDeclSpec();
  record("actOnDeclarator " + describe(declSpec) + " " + describe(declarator) +
         (declarator.hasBody() ? " {body}" : ""));
  // The node is labelled with the bare name, while the full declarator stands in the log line
  // above; later lines that refer to it stay short.
  const std::string name = declarator.hasName() ? nameOf(declarator.getName()) : std::string("<abstract>");
  Declaration* declaration = makeDeclaration(name);
  if (declSpec.getStorageClass() == TokenKind::KW_TYPEDEF) {
    // The name has to be in the scope before the next declaration is parsed, or lookupName would
    // not find it as a type.
    declareTypeName(scope, declarator.getName(), declaration);
    // Passes the record property along a chain: after a typedef B of struct A, a typedef C of B is
    // in records_ too.
    if (records_.count(declSpec.getTypeDeclaration()) != 0) records_.insert(declaration);
  }
  // actOnIdentifierExpression compares against these names, so a function counts as referenced
  // only where its declarator was seen before the use.
  if (declarator.isFunction()) functionNames_.insert(name);
  return declaration;
}

Declaration* RecordingActions::actOnDeclarationWithoutDeclarator(Scope*, DeclSpec& declSpec) {
  record("actOnDeclarationWithoutDeclarator " + describe(declSpec));
  // Without a declarator there is no name to use, so the label is the text of the specifiers.
  return makeDeclaration(describe(declSpec));
}

void RecordingActions::onDeclarationEnd(Declaration* declaration) {
  record("onDeclarationEnd " + labelOf(declaration));
}

std::uint32_t RecordingActions::actOnInitializer(Declaration* declaration, SourceLocation,
                                                 Expression* initializer) {
  record("actOnInitializer " + labelOf(declaration) + " = " + labelOf(initializer));
  // The answer comes from a member, where the setters of statement bodies below give a fixed 1, so
  // the log can be taken for either outcome of an initializer.
  return initializerResult_;
}

Declaration* RecordingActions::finishUniformBlockDeclarators(Declaration* first, Declaration* last,
                                                             std::uint8_t markDeclared) {
  record("finishUniformBlockDeclarators " + labelOf(first) + " " + labelOf(last) + " " +
         std::to_string(markDeclared));
  // The chain is not changed: the first declarator goes back as it came.
  return first;
}

Declaration* RecordingActions::beginStructDeclaration(Scope* scope, DeclSpec&, SourceLocation, IdentifierInfo* name,
                                                      SourceLocation) {
  record("beginStructDeclaration " + nameOf(name));
  Declaration* declaration = makeDeclaration("struct " + (name != nullptr ? nameOf(name) : std::string("<anonymous>")));
  records_.insert(declaration);
  // Declared before the body is entered, so a member can already name the struct as a type.
  declareTypeName(scope, name, declaration);
  return declaration;
}

Declaration* RecordingActions::beginUniformBlockDeclaration(Scope* scope, DeclSpec&, SourceLocation,
                                                            IdentifierInfo* name, SourceLocation) {
  record("beginUniformBlockDeclaration " + nameOf(name));
  Declaration* declaration = makeDeclaration("uniform block " + nameOf(name));
  // A block counts as a record just as a struct does, so getRecordDeclOfTypeName answers for its
  // name.
  records_.insert(declaration);
  declareTypeName(scope, name, declaration);
  return declaration;
}

void RecordingActions::enterRecordBody(Scope*, Declaration* record, SourceLocation) {
  // The parameter `record` hides the method of that name, hence this->.
  this->record("enterRecordBody " + labelOf(record));
}

Declaration* RecordingActions::actOnMemberDeclaration(Scope*, Declarator& declarator, Declaration*) {
  record("actOnMemberDeclaration " + describe(declarator.getDeclSpec()) + " " + describe(declarator));
  // Members get a node but no entry in the scope or in the typedef and function sets, unlike the
  // declarations that go through actOnDeclarator.
  return makeDeclaration(declarator.hasName() ? nameOf(declarator.getName()) : std::string("<abstract>"));
}

Declaration* RecordingActions::actOnMemberFunctionDeclaration(Scope*, Declarator& declarator, Declaration*) {
  record("actOnMemberFunctionDeclaration " + describe(declarator.getDeclSpec()) + " " + describe(declarator));
  return makeDeclaration(declarator.hasName() ? nameOf(declarator.getName()) : std::string("<abstract>"));
}

void RecordingActions::leaveRecordBody(Scope*, Declaration* record, SourceLocation) {
  this->record("leaveRecordBody " + labelOf(record));
}

Declaration* RecordingActions::actOnParameterDeclaration(Scope*, Declarator& declarator, Declaration*) {
  const std::string text = describe(declarator.getDeclSpec()) + " " + describe(declarator);
  record("actOnParameterDeclaration " + text);
  // Labelled with the full text rather than the bare name, because describe(Declarator) builds a
  // function's signature from these labels.
  return makeDeclaration(text);
}

Declaration* RecordingActions::enterFunctionBody(Scope*, Declaration* function) {
  record("enterFunctionBody " + labelOf(function));
  // Gives back the node it was given, so the line of finishFunctionBody can show the same label.
  return function;
}

Declaration* RecordingActions::finishFunctionBody(Declaration* function, Statement* body) {
  record("finishFunctionBody " + labelOf(function) + " " + labelOf(body));
  return function;
}

void RecordingActions::leaveDeclContext() { record("leaveDeclContext"); }

// ---- Statements -----------------------------------------------------------------------------

Statement* RecordingActions::makeNullStatement(SourceLocation) {
  record("makeNullStatement");
  return makeStatement(";");
}

Statement* RecordingActions::makeCompoundStatement(SourceLocation, std::uint32_t count, Statement* const* statements,
                                                   SourceLocation, std::uint8_t hadErrors) {
  std::string label = "{";
  // The label holds the labels of the statements in order, so a nested block shows its whole
  // content: {a; {b;}}. An empty block is "{}".
  for (std::uint32_t i = 0; i < count; ++i) label += (i == 0 ? "" : " ") + labelOf(statements[i]);
  label += "}";
  // The error flag is in the log line but not in the label, so enclosing blocks do not repeat it.
  record("makeCompoundStatement " + label + (hadErrors ? " hadErrors" : ""));
  return makeStatement(label);
}

Statement* RecordingActions::makeDeclarationStatement(Declaration* declaration) {
  record("makeDeclarationStatement " + labelOf(declaration));
  // The word decl keeps a declaration apart from an expression statement, which would read "x;"
  // for the same name.
  return makeStatement("decl " + labelOf(declaration) + ";");
}

Statement* RecordingActions::makeExpressionStatement(Expression* expression, SourceLocation) {
  record("makeExpressionStatement " + labelOf(expression));
  return makeStatement(labelOf(expression) + ";");
}

Statement* RecordingActions::makeIfStatement(SourceLocation, Expression* condition) {
  record("makeIfStatement " + labelOf(condition));
  // The label is fixed before the branches exist and does not change later. A block that holds
  // this statement shows just "if(c)"; the branches are to be read in the line of setIfBranches.
  return makeStatement("if(" + labelOf(condition) + ")");
}

std::uint32_t RecordingActions::setIfBranches(Statement* ifStatement, Statement* thenStatement, SourceLocation,
                                              Statement* elseStatement) {
  // An if without an else reads "else <null>".
  record("setIfBranches " + labelOf(ifStatement) + " then " + labelOf(thenStatement) + " else " +
         labelOf(elseStatement));
  return 1;
}

Statement* RecordingActions::makeWhileStatement(SourceLocation, Expression* condition) {
  record("makeWhileStatement " + labelOf(condition));
  // As with if, the label has the condition but not the body, which setWhileBody logs.
  return makeStatement("while(" + labelOf(condition) + ")");
}

std::uint32_t RecordingActions::setWhileBody(Statement* whileStatement, Statement* body) {
  record("setWhileBody " + labelOf(whileStatement) + " " + labelOf(body));
  return 1;
}

Statement* RecordingActions::makeDoStatement(SourceLocation) {
  record("makeDoStatement");
  // At this point neither the body nor the condition is known, so the label is the bare word; both
  // appear in the line of finishDoStatement.
  return makeStatement("do");
}

std::uint32_t RecordingActions::finishDoStatement(Statement* doStatement, Statement* body, SourceLocation,
                                                  Expression* condition, SourceLocation) {
  record("finishDoStatement " + labelOf(doStatement) + " " + labelOf(body) + " while " + labelOf(condition));
  return 1;
}

Statement* RecordingActions::makeForStatement(SourceLocation, SourceLocation, Statement* init, Statement* condition,
                                              Expression* increment, SourceLocation) {
  // The parts are joined by spaces, because init and condition are statements whose labels carry
  // their own semicolons. A part passed as null reads "<null>".
  const std::string label =
      "for(" + labelOf(init) + " " + labelOf(condition) + " " + labelOf(increment) + ")";
  record("makeForStatement " + label);
  return makeStatement(label);
}

std::uint32_t RecordingActions::setForBody(Statement* forStatement, Statement* body) {
  record("setForBody " + labelOf(forStatement) + " " + labelOf(body));
  return 1;
}

void RecordingActions::noteReturnStatement(Scope*) { record("noteReturnStatement"); }

Statement* RecordingActions::makeReturnStatement(SourceLocation, Expression* value, SourceLocation) {
  record("makeReturnStatement " + labelOf(value));
  // A return without a value reads "return <null>;", which keeps it apart from one whose
  // expression has an empty label.
  return makeStatement("return " + labelOf(value) + ";");
}

Statement* RecordingActions::makeDiscardStatement(SourceLocation, Expression* condition, SourceLocation) {
  record("makeDiscardStatement " + labelOf(condition));
  // An unconditional discard is passed a null condition and reads "discard <null>;".
  return makeStatement("discard " + labelOf(condition) + ";");
}

Statement* RecordingActions::makeBreakStatement(SourceLocation) {
  record("makeBreakStatement");
  return makeStatement("break;");
}

Statement* RecordingActions::makeContinueStatement(SourceLocation) {
  record("makeContinueStatement");
  return makeStatement("continue;");
}

// ---- Expressions ----------------------------------------------------------------------------

Expression* RecordingActions::actOnBinaryOperator(Scope*, TokenKind op, SourceLocation, Expression* left,
                                                  Expression* right) {
  // The added parentheses show how the operands were grouped: a + b * c reads "(a + (b * c))" and
  // (a + b) * c reads "(paren((a + b)) * c)", so precedence can be checked from the label.
  const std::string label = "(" + labelOf(left) + " " + kindName(op) + " " + labelOf(right) + ")";
  record("actOnBinaryOperator " + label);
  return makeExpression(label);
}

Expression* RecordingActions::actOnUnaryOperator(Scope*, TokenKind op, SourceLocation, Expression* operand,
                                                 std::uint8_t postfix) {
  const std::string label =
      postfix ? "(" + labelOf(operand) + kindName(op) + ")" : "(" + kindName(op) + labelOf(operand) + ")";
  record("actOnUnaryOperator " + label);
  return makeExpression(label);
}

Expression* RecordingActions::actOnIdentifierExpression(Scope*, IdentifierInfo* name, SourceLocation) {
  record("actOnIdentifierExpression " + nameOf(name));
  Expression* expression = makeExpression(nameOf(name));
  // Marks the expression, not the name, so getReferencedFunction can answer for this very node. No
  // scope is searched: an undeclared name still gets an expression.
  if (functionNames_.count(nameOf(name)) != 0) functionReferences_.insert(expression);
  return expression;
}

Expression* RecordingActions::actOnStringLiteral(Scope*, const Token& token) {
  record("actOnStringLiteral " + spell(token));
  return makeExpression(spell(token));
}

Expression* RecordingActions::actOnNumericLiteral(Scope*, const Token& token) {
  record("actOnNumericLiteral " + spell(token));
  // The label keeps the literal as written, with its suffix and number of digits; no value is
  // computed from it.
  return makeExpression(spell(token));
}

Expression* RecordingActions::actOnBoolLiteral(Scope*, const Token& token) {
  record("actOnBoolLiteral " + spell(token));
  return makeExpression(spell(token));
}

Expression* RecordingActions::actOnCharLiteral(Scope*, const Token& token) {
  record("actOnCharLiteral " + spell(token));
  return makeExpression(spell(token));
}

Expression* RecordingActions::actOnConditionalOperator(Scope*, Expression* condition, SourceLocation,
                                                       Expression* thenValue, SourceLocation, Expression* elseValue) {
  const std::string label =
      "(" + labelOf(condition) + " ? " + labelOf(thenValue) + " : " + labelOf(elseValue) + ")";
  record("actOnConditionalOperator " + label);
  return makeExpression(label);
}

Expression* RecordingActions::actOnParenExpression(Scope*, SourceLocation, Expression* expression, SourceLocation) {
  // Parentheses from the source get the word paren, to tell them from those that the operators add
  // around themselves.
  const std::string label = "paren(" + labelOf(expression) + ")";
  record("actOnParenExpression " + label);
  return makeExpression(label);
}

Expression* RecordingActions::actOnCastExpression(Scope*, SourceLocation, DeclSpec& type, SourceLocation,
                                                  Expression* operand) {
  // The target type is spelled by describe(DeclSpec), the same way as in declarations; the angle
  // brackets separate it from the operand.
  const std::string label = "cast<" + describe(type) + ">(" + labelOf(operand) + ")";
  record("actOnCastExpression " + label);
  return makeExpression(label);
}

Expression* RecordingActions::actOnNamedCast(Scope*, TokenKind keyword, SourceLocation, SourceLocation,
                                             DeclSpec& type, SourceLocation, SourceLocation, Expression* operand,
                                             SourceLocation) {
  // The keyword takes the place of the word cast, so a named cast and a C-style cast to the same
  // type have different labels.
  const std::string label = kindName(keyword) + "<" + describe(type) + ">(" + labelOf(operand) + ")";
  record("actOnNamedCast " + label);
  return makeExpression(label);
}

Expression* RecordingActions::actOnMemberAccess(Scope*, Expression* base, SourceLocation, const Token& member) {
  // The member is not looked up in the base, so a swizzle and a field are spelled alike and an
  // unknown member is accepted.
  const std::string label = labelOf(base) + "." + spell(member);
  record("actOnMemberAccess " + label);
  return makeExpression(label);
}

Expression* RecordingActions::actOnConstructorCall(Declarator& type, SourceLocation, ExpressionList& arguments,
                                                   SourceLocation) {
  std::string label = describe(type.getDeclSpec());
  // The dimensions are spelled here because describe(Declarator) would put "<abstract>" before
  // them for a type without a name. An array of two reads "float[2](a, b)" when the type keyword
  // is float.
  for (const ArrayDimension& dimension : type.getArrayDimensions())
    label += "[" + (dimension.size != nullptr ? labelOf(dimension.size) : std::string()) + "]";
  label += "(" + describe(arguments) + ")";
  record("actOnConstructorCall " + label);
  return makeExpression(label);
}

Expression* RecordingActions::actOnSubscript(Scope*, Expression* base, SourceLocation, Expression* index,
                                             SourceLocation) {
  const std::string label = labelOf(base) + "[" + labelOf(index) + "]";
  record("actOnSubscript " + label);
  return makeExpression(label);
}

Expression* RecordingActions::actOnInitializerList(Scope*, SourceLocation, ExpressionList& elements, SourceLocation) {
  // Inner lists are already labels with braces, so nesting is kept: {{1, 2}, {3, 4}}.
  const std::string label = "{" + describe(elements) + "}";
  record("actOnInitializerList " + label);
  return makeExpression(label);
}

Expression* RecordingActions::actOnFunctionCall(Scope*, Expression* callee, SourceLocation, ExpressionList& arguments,
                                                SourceLocation, DeclSpec* format) {
  std::string label = labelOf(callee);
  // The format in angle brackets is present only when the call has one; a plain call reads "f(a,
  // b)".
  if (format != nullptr) label += "<" + describe(*format) + ">";
  label += "(" + describe(arguments) + ")";
  record("actOnFunctionCall " + label);
  return makeExpression(label);
}

Expression* RecordingActions::actOnSamplerStateBlock(SourceLocation, SourceLocation, SourceLocation) {
  // The action receives locations and no contents, so each such block has the same line and the
  // same label.
  record("actOnSamplerStateBlock");
  return makeExpression("sampler_state{}");
}

// ---- Operations the parser never calls ----------------------------------------------------------

Declaration* RecordingActions::actOnVariableDeclaration(Declarator& declarator, AstType*, std::uint8_t*) {
  record("actOnVariableDeclaration " + describe(declarator));
  // No node is made, so the declaration would be missing from known_; the same holds for the
  // typedef, function and intrinsic versions below.
  return nullptr;
}

Declaration* RecordingActions::actOnTypedefDeclaration(Declarator& declarator, AstType*) {
  record("actOnTypedefDeclaration " + describe(declarator));
  return nullptr;
}

Declaration* RecordingActions::actOnFunctionDeclaration(Scope*, Declarator& declarator, AstType*, std::uint8_t*,
                                                        std::uint8_t*) {
  record("actOnFunctionDeclaration " + describe(declarator));
  return nullptr;
}

Declaration* RecordingActions::actOnIntrinsicDeclaration(Scope*, Declarator& declarator, AstType*, std::uint8_t*,
                                                         std::uint8_t*) {
  record("actOnIntrinsicDeclaration " + describe(declarator));
  return nullptr;
}

std::uint32_t RecordingActions::attachVariableInitializer(Declaration* declaration, SourceLocation,
                                                          Expression* initializerList) {
  record("attachVariableInitializer " + labelOf(declaration) + " " + labelOf(initializerList));
  return 1;
}

std::uint32_t RecordingActions::checkImplicitConversion(AstType*, AstType*, Expression* expression, SourceLocation,
                                                        std::uint8_t*, std::uint8_t*, std::uint8_t) {
  record("checkImplicitConversion " + labelOf(expression));
  // Accepts the conversion without looking at the types and leaves the output pointers unwritten,
  // so a caller must set those values itself beforehand. checkConversion does the same.
  return 1;
}

std::uint32_t RecordingActions::checkConversion(AstType*, AstType*, Expression* expression, SourceLocation,
                                                std::uint8_t*, std::uint8_t*, std::uint8_t*, std::uint8_t*,
                                                std::uint8_t) {
  record("checkConversion " + labelOf(expression));
  return 1;
}

}  // namespace vorna::testing
