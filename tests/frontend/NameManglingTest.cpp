// Mangled type and function names, the signature text of functions, and the names of
// every declaration of the standard-library text.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "driver/StandardLibraryDeclarations.h"
#include "frontend/AstContext.h"
#include "frontend/AstTypeContext.h"
#include "frontend/Declaration.h"
#include "frontend/NameMangling.h"
#include "support/AstTestFixture.h"

namespace vorna {
namespace {

// One parameter as function() below takes it, in declaration order. The name is a borrowed
// pointer, so its characters must stay alive until function() has been called.
struct Param {
  AstType* type;
  std::uint32_t direction;
  const char* name;  // null for an unnamed parameter
};

// Builds types and declarations directly in the AST context, so that a wrong name points at the
// mangling and not at the parsing of some source text. The helpers are public because
// StandardLibraryReader, which is no subclass, calls them through a reference.
class NameManglingTest : public testing::AstTest {
public:
  AstType* scalar(ScalarCode code) { return types().getScalarType(code); }
  AstType* vector(ScalarCode code, std::uint32_t size) {
    // A width of one falls back to the scalar type, so its mangled name is "f" without a digit.
    return size == 1 ? scalar(code) : types().getVectorType(code, size);
  }
  // The order is part of the mangled name, as in "f44rowmajor", so tests that leave out the
  // argument expect the rowmajor ending.
  AstType* matrix(ScalarCode code, std::uint32_t rows, std::uint32_t columns,
                  MatrixOrder order = MatrixOrder::ROW_MAJOR) {
    return types().getMatrixType(code, rows, columns, order);
  }
  // Passing null as text makes an unnamed struct. To nest a struct, pass the member context of the
  // outer one as owner; without an owner it lands in the global context.
  RecordDecl* structNamed(const char* text, DeclContext* owner = nullptr) {
    return Declaration::createStruct(*context_, {}, text ? name(text) : nullptr, {},
                                     owner ? owner : context_->getGlobalContext());
  }

  // Makes a function declaration without a body. The declaration has to exist before its
  // parameters, because they are created in its body context; they are then linked into a chain
  // whose head is handed to setParameters.
  FunctionDecl* function(const char* text, AstType* result, std::initializer_list<Param> params,
                         DeclContext* owner = nullptr, bool placeholderAfterFirst = false) {
    QualifierRecord storage;
    storage.init({}, STORAGE_NONE);
    QualifierRecord multisample;
    multisample.init({}, MSAA_NONE);
    FunctionDecl* decl = Declaration::createFunction(
        *context_, name(text), SourceLocation{1, 0}, result, storage, nullptr, false, {}, false, {},
        multisample, owner ? owner : context_->getGlobalContext(), nullptr);
    Declaration* first = nullptr;
    Declaration* last = nullptr;
    for (const Param& p : params) {
      QualifierRecord direction;
      direction.init({}, p.direction);
      Declaration* parameter = Declaration::createParameter(
          *context_, p.name ? name(p.name) : nullptr, {}, p.type, storage, direction, {}, nullptr,
          &decl->getBodyContext());
      // Parameters form a singly linked list, so the head is kept apart from the tail. With no
      // parameters both stay null and setParameters receives a null chain.
      if (last != nullptr)
        last->setNext(parameter);
      else
        first = parameter;
      last = parameter;
    }
    decl->setParameters({}, first, {});
    // Skipped text between two parameters leaves a placeholder in the chain.
    if (placeholderAfterFirst && first != nullptr) {
      Declaration* placeholder = Declaration::createPlaceholder(*context_, {}, &decl->getBodyContext());
      // The placeholder must take over the rest of the chain before the first parameter is
      // redirected to it. In the opposite order getNext() would return the placeholder itself, and
      // the link to the second parameter would be lost.
      placeholder->setNext(first->getNext());
      first->setNext(placeholder);
    }
    return decl;
  }

  // Turns a finished buffer into a string and checks its form on the way: the last byte is the
  // terminating zero, and the length found by strlen shows that no other zero comes earlier. For
  // "f3" the buffer holds 3 bytes and strlen gives 2.
  static std::string text(const InlineByteVector& buffer) {
    EXPECT_FALSE(buffer.empty());
    // A failed EXPECT does not leave the function, so the empty buffer needs its own return before
    // back() is called.
    if (buffer.empty()) return {};
    EXPECT_EQ(buffer.back(), '\0');
    EXPECT_EQ(std::strlen(buffer.data()), buffer.size() - 1);
    return std::string(buffer.data(), buffer.size() - 1);
  }
  static std::string mangled(const AstType* type) {
    InlineByteVector buffer;
    type->appendMangledName(buffer);
    return text(buffer);
  }
  static std::string mangled(const Declaration& decl, std::vector<AstType*> arguments = {}) {
    InlineByteVector buffer;
    // The leading 'x' is a probe. It must be gone from the result, which shows that getMangledName
    // replaces the buffer's content, whereas appendMangledName on types adds to it.
    buffer.push_back('x');
    decl.getMangledName(buffer, arguments.empty() ? nullptr : arguments.data(),
                        static_cast<std::uint32_t>(arguments.size()));
    return text(buffer);
  }
  // The default order is the one a matrix type may leave unsaid in the text; a matrix of the other
  // order prints its order as a prefix.
  static std::string signature(const Declaration& decl, bool withResult, bool withNames,
                               MatrixOrder defaultOrder = MatrixOrder::ROW_MAJOR) {
    InlineByteVector buffer;
    // As in mangled(), the stale 'x' must not survive into the expected text.
    buffer.push_back('x');
    decl.appendSignatureText(buffer, defaultOrder, withResult, withNames);
    return text(buffer);
  }
};

TEST_F(NameManglingTest, TypeMangling) {
  AstType* f = scalar(ScalarCode::FLOAT);
  // Indexed by ScalarCode, so the entries must keep the order of that enumeration. Code 0 has no
  // letters, which is why the loop below starts at 1.
  const char* const letters[SCALAR_CODE_COUNT] = {nullptr, "v",  "b",  "c", "s", "i", "ci",
                                                  "l",     "uc", "us", "ui", "uci", "ul", "dw",
                                                  "x",     "h",  "f",  "cf", "d"};
  for (std::uint32_t code = 1; code < SCALAR_CODE_COUNT; ++code)
    EXPECT_EQ(mangled(scalar(static_cast<ScalarCode>(code))), letters[code]) << code;

  // Both the alias name and its const qualifier must vanish: the expected name is the "f3" of the
  // type behind it.
  Declaration* alias = Declaration::createTypeName(*context_, vector(ScalarCode::FLOAT, 3), name("vec"), {},
                                                   TypeQualifier::CONST, context_->getGlobalContext());
  RecordDecl* block = Declaration::createUniformBlock(*context_, {}, name("Block"), {}, context_->getGlobalContext());
  struct Case {
    const AstType* type;
    const char* text;
  };
  // Matrix digits are rows and then columns, so 2 by 3 gives "23". Array sizes are written from
  // the outermost inwards, with "?" for an open one: two elements of type float[] become
  // "[2][?]f". Qualifiers leave no trace, so a const half is plain "h".
  const Case cases[] = {
      {vector(ScalarCode::FLOAT, 3), "f3"},
      {vector(ScalarCode::UNSIGNED_INT, 2), "ui2"},
      {types().getScalarType(ScalarCode::HALF, TypeQualifier::CONST), "h"},
      {matrix(ScalarCode::FLOAT, 4, 4), "f44rowmajor"},
      {matrix(ScalarCode::HALF, 1, 1), "h11rowmajor"},
      {matrix(ScalarCode::FIXED, 2, 3, MatrixOrder::COLUMN_MAJOR), "x23colmajor"},
      {types().getSizedArrayType(vector(ScalarCode::FLOAT, 3), false, nullptr, 4), "[4]f3"},
      {types().getSizedArrayType(types().getOpenArrayType(f, false), false, nullptr, 2), "[2][?]f"},
      {types().getOpenArrayTypeWithSize(f, true, 7), "[7]f"},
      {alias->getType(), "f3"},
      {structNamed("Light")->getType(), "$Light"},
      {structNamed(nullptr)->getType(), "$$anon"},  // the struct mark, then the mark of no name
      {block->getType(), "$$Block"},
      {types().getSamplerType(4, nullptr), "sampler2D"},
      {types().getSamplerType(30, nullptr), "usamplerBUF"},
      {types().getTextureType(3), "unknown"},
      {types().getStringType(), "unknown"},
      {types().getSamplerStateType(), "unknown"},
      {types().getFunctionReferenceType(), "unknown"},
  };
  for (const Case& c : cases) EXPECT_EQ(mangled(c.type), c.text);

  // The mangled text appends; a record of another declaration kind is an internal error.
  InlineByteVector buffer;
  buffer.push_back('<');
  f->appendMangledName(buffer);
  // The explicit length of 3 keeps the terminating zero in the expected string; built from the
  // literal alone, it would stop after "<f".
  EXPECT_EQ(std::string(buffer.data(), buffer.size()), std::string("<f\0", 3));
  // A record type is wrapped around a type name declaration here, which is neither a struct nor a
  // uniform block, so mangling has to throw.
  AstType* bogus = types().getRecordType(alias);
  EXPECT_THROW(bogus->appendMangledName(buffer), FatalErrorSignal);
}

TEST_F(NameManglingTest, SignatureFormNames) {
  // Fills a FunctionSignature by hand, without any declaration, to test the name's form alone. The
  // records are listed from the innermost outwards.
  auto form = [](AstType* result, const char* functionName, std::initializer_list<AstType*> parameters,
                 std::initializer_list<const char*> records = {}) {
    FunctionSignature signature;
    signature.resultType = result;
    signature.name = StringRef(functionName);
    for (const char* record : records) signature.enclosingRecords.push_back(StringRef(record));
    for (AstType* type : parameters) signature.parameters.push_back({type, DIRECTION_NONE, StringRef()});
    InlineByteVector buffer;
    appendMangledFunctionName(signature, buffer);
    return text(buffer);
  };
  AstType* v = scalar(ScalarCode::VOID);
  AstType* f = scalar(ScalarCode::FLOAT);
  AstType* f44 = matrix(ScalarCode::FLOAT, 4, 4);
  // The form is "_F_", the result, "_", the name, one "@" part for each enclosing record, then "_"
  // and the parameters joined by "_". The underscore before the parameters stays even when there
  // are none, hence the trailing one here.
  EXPECT_EQ(form(v, "main", {}), "_F_v_main_");
  EXPECT_EQ(form(f, "get", {f}, {"S"}), "_F_f_get@S_f");
  // An empty record name stands for an unnamed struct and is written "?struct", unlike the
  // "$$anon" that the type of such a struct gets.
  EXPECT_EQ(form(f, "get", {}, {"Inner", "", "Outer"}), "_F_f_get@Inner@?struct@Outer_");
  EXPECT_EQ(form(f, "sqrt", {f}), "_F_f_sqrt_f");
  EXPECT_EQ(form(v, "sincos", {f, f, f}), "_F_v_sincos_f_f_f");
  EXPECT_EQ(form(scalar(ScalarCode::BOOL), "all", {vector(ScalarCode::BOOL, 4)}), "_F_b_all_b4");
  EXPECT_EQ(form(f44, "transpose", {f44}), "_F_f44rowmajor_transpose_f44rowmajor");
  EXPECT_EQ(form(scalar(ScalarCode::HALF), "mul", {matrix(ScalarCode::HALF, 1, 4), vector(ScalarCode::HALF, 4)}),
            "_F_h_mul_h14rowmajor_h4");
}

TEST_F(NameManglingTest, DeclarationNames) {
  AstType* v = scalar(ScalarCode::VOID);
  AstType* f = scalar(ScalarCode::FLOAT);
  AstType* f2 = vector(ScalarCode::FLOAT, 2);
  EXPECT_EQ(mangled(*function("main", v, {})), "_F_v_main_");
  // Directions are not part of the name: the two out parameters read the same as the first one.
  // Functions that differ just in direction would therefore share a name.
  EXPECT_EQ(mangled(*function("sincos", v, {{f, DIRECTION_NONE, "a"}, {f, DIRECTION_OUT, "s"}, {f, DIRECTION_OUT, "c"}})),
            "_F_v_sincos_f_f_f");

  // Methods carry their records, innermost first; placeholders are not parameters.
  RecordDecl* outer = structNamed("Outer");
  // Making S in the member context of Outer is what yields "@S@Outer" below, since the records are
  // found by walking the owners. The later S in the global context gives just "@S".
  RecordDecl* s = structNamed("S", &outer->getMembers());
  EXPECT_EQ(mangled(*function("get", f, {{f, DIRECTION_IN, "x"}}, &s->getMembers())), "_F_f_get@S@Outer_f");
  RecordDecl* anonymous = structNamed(nullptr);
  EXPECT_EQ(mangled(*function("get", f, {{f, DIRECTION_NONE, "x"}, {f2, DIRECTION_NONE, "y"}},
                              &anonymous->getMembers(), true)),
            "_F_f_get@?struct_f_f2");
  EXPECT_EQ(mangled(*function("get", f, {{f, DIRECTION_NONE, "x"}}, &structNamed("S")->getMembers())),
            "_F_f_get@S_f");

  // An unsized array parameter mangles as the argument it is called with, when given.
  AstType* open = types().getOpenArrayType(f2, false);
  AstType* sized = types().getSizedArrayType(f2, false, nullptr, 3);
  // The open array is the second parameter on purpose, so that a list of one argument type can end
  // before reaching it.
  FunctionDecl* sum = function("sum", f, {{f, DIRECTION_NONE, "scale"}, {open, DIRECTION_NONE, "values"}});
  EXPECT_EQ(mangled(*sum), "_F_f_sum_f_[?]f2");
  // Argument types are matched to parameters by position, so the float2[3] at index 1 replaces
  // "[?]f2" with "[3]f2".
  EXPECT_EQ(mangled(*sum, {f, sized}), "_F_f_sum_f_[3]f2");
  // A sized parameter keeps its type; a list too short leaves the parameter's own type.
  EXPECT_EQ(mangled(*function("at", f, {{sized, DIRECTION_NONE, "a"}}), {types().getSizedArrayType(f2, false, nullptr, 9)}),
            "_F_f_at_[3]f2");
  EXPECT_EQ(mangled(*sum, {f}), "_F_f_sum_f_[?]f2");
}

TEST_F(NameManglingTest, SignatureText) {
  AstType* f = scalar(ScalarCode::FLOAT);
  AstType* f2 = vector(ScalarCode::FLOAT, 2);
  // The two flags are independent, so the four combinations are checked: one drops the result
  // type, the other the parameter names. Directions print in all of them.
  FunctionDecl* decl = function("f", vector(ScalarCode::FLOAT, 4), {{f, DIRECTION_IN, "a"}, {f2, DIRECTION_OUT, "b"}});
  EXPECT_EQ(signature(*decl, true, true), "float4 f(in float a, out float2 b)");
  EXPECT_EQ(signature(*decl, false, false), "f(in float, out float2)");
  EXPECT_EQ(signature(*decl, true, false), "float4 f(in float, out float2)");
  EXPECT_EQ(signature(*decl, false, true), "f(in float a, out float2 b)");

  // Qualifiers and matrix orders print with the types; unnamed parameters print no name;
  // a placeholder among the parameters is passed over.
  AstType* column = matrix(ScalarCode::HALF, 2, 2, MatrixOrder::COLUMN_MAJOR);
  // The parameters cover a const type, a matrix with its own order and no name, and an array,
  // whose size prints before the name. DIRECTION_NONE prints no word at all, unlike DIRECTION_IN.
  FunctionDecl* other = function(
      "g", types().getScalarType(ScalarCode::INT, TypeQualifier::CONST),
      {{types().getScalarType(ScalarCode::FLOAT, TypeQualifier::CONST), DIRECTION_NONE, "k"},
       {column, DIRECTION_INOUT, nullptr},
       {types().getSizedArrayType(f, false, nullptr, 2), DIRECTION_NONE, "arr"}},
      nullptr, true);
  EXPECT_EQ(signature(*other, true, true), "const int g(const float k, inout column_major half2x2, float[2] arr)");
  // With column-major as the default the prefix disappears from the same half2x2, and "const int"
  // goes with the result type.
  EXPECT_EQ(signature(*other, false, true, MatrixOrder::COLUMN_MAJOR), "g(const float k, inout half2x2, float[2] arr)");
  EXPECT_EQ(signature(*function("main", scalar(ScalarCode::VOID), {}), true, true), "void main()");
}

// A reader of the rigid form of the declaration text: "RESULT NAME(\t\n\tPARAMS);\n\n" with
// parameters "[out ]TYPE[ NAME]" joined by ", ".
class StandardLibraryReader {
public:
  StandardLibraryReader(NameManglingTest& test, const char* text) : test_(test), text_(text) {}

  struct Parsed {
    std::string result;
    std::string name;
    std::vector<std::string> parameters;  // each "[out ]TYPE[ NAME]"
  };

  // Splits the text into declarations and returns false at the first departure from the rigid
  // form. Declarations read before that point remain in out, so its content counts only when the
  // result is true.
  bool readAll(std::vector<Parsed>& out) {
    const std::string header = "// Type definitions\n\n// Function declarations\n\n";
    if (text_.compare(0, header.size(), header) != 0) return false;
    std::size_t position = header.size();
    while (position < text_.size()) {
      std::size_t open = text_.find("(\t\n\t", position);
      std::size_t close = text_.find(");\n\n", position);
      // A close found before the next open means that the declaration at position lacks the
      // expected opening, so the two marks belong to different declarations.
      if (open == std::string::npos || close == std::string::npos || close < open) return false;
      std::string head = text_.substr(position, open - position);
      std::size_t blank = head.find(' ');
      if (blank == std::string::npos) return false;
      Parsed parsed{head.substr(0, blank), head.substr(blank + 1), {}};
      // The opening mark "(\t\n\t" and the closing mark ");\n\n" are four characters each, which
      // explains the 4 here and in the step to the next declaration.
      std::string list = text_.substr(open + 4, close - open - 4);
      for (std::size_t start = 0;;) {
        std::size_t comma = list.find(", ", start);
        // For the last parameter comma is npos, and the count npos - start is still large enough
        // for substr to take the rest of the list.
        parsed.parameters.push_back(list.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 2;
      }
      out.push_back(parsed);
      position = close + 4;
    }
    return position == text_.size();
  }

  // float, half, fixed, bool or void with an optional width N or shape RxC.
  AstType* typeOf(const std::string& spelling) {
    static const std::map<std::string, ScalarCode> bases = {{"float", ScalarCode::FLOAT},
                                                            {"half", ScalarCode::HALF},
                                                            {"fixed", ScalarCode::FIXED},
                                                            {"bool", ScalarCode::BOOL},
                                                            {"void", ScalarCode::VOID}};
    // No base name is a prefix of another, so the order in which the map yields them does not
    // matter. "float4x3" matches "float" and leaves the shape "4x3", giving 4 rows and 3 columns.
    for (const auto& [base, code] : bases) {
      if (spelling.compare(0, base.size(), base) != 0) continue;
      std::string shape = spelling.substr(base.size());
      if (shape.empty()) return test_.scalar(code);
      if (shape.size() == 1 && shape[0] >= '2' && shape[0] <= '4') return test_.vector(code, shape[0] - '0');
      // Matrix sides may be 1, unlike vector widths, because the declarations contain shapes such
      // as half1x4.
      if (shape.size() == 3 && shape[1] == 'x' && shape[0] >= '1' && shape[0] <= '4' && shape[2] >= '1' &&
          shape[2] <= '4')
        return test_.matrix(code, shape[0] - '0', shape[2] - '0');
    }
    ADD_FAILURE() << "unexpected type " << spelling;
    // The failure is already recorded; returning void lets the caller carry on with a usable type.
    return test_.scalar(ScalarCode::VOID);
  }

  // Rebuilds a declaration from its parsed text, for example "out float s" into DIRECTION_OUT, the
  // type float and the name s. It returns null for a parameter count outside one to three.
  FunctionDecl* declare(const Parsed& parsed) {
    std::vector<std::string> names;
    std::vector<Param> params;
    names.reserve(parsed.parameters.size());
    for (std::string parameter : parsed.parameters) {
      std::uint32_t direction = DIRECTION_NONE;
      if (parameter.compare(0, 4, "out ") == 0) {
        direction = DIRECTION_OUT;
        parameter.erase(0, 4);
      }
      std::size_t blank = parameter.find(' ');
      names.push_back(blank == std::string::npos ? std::string() : parameter.substr(blank + 1));
      // The name stays null for now, because the strings in names are still being added. For an
      // unnamed parameter blank is npos and substr takes the whole text as the type.
      params.push_back({typeOf(parameter.substr(0, blank)), direction, nullptr});
    }
    // The pointers are taken after the last push_back, when no growth of the vector can move the
    // strings any more. They stay valid until this method returns, which covers the call to
    // function().
    for (std::size_t i = 0; i < params.size(); ++i)
      if (!names[i].empty()) params[i].name = names[i].c_str();
    FunctionDecl* decl = nullptr;
    // function() takes an initializer_list, which cannot be built from a vector of run-time
    // length, so each supported count is written out.
    switch (params.size()) {
    case 1:
      decl = test_.function(parsed.name.c_str(), typeOf(parsed.result), {params[0]});
      break;
    case 2:
      decl = test_.function(parsed.name.c_str(), typeOf(parsed.result), {params[0], params[1]});
      break;
    case 3:
      decl = test_.function(parsed.name.c_str(), typeOf(parsed.result), {params[0], params[1], params[2]});
      break;
    default:
      ADD_FAILURE() << parsed.name << " with " << params.size() << " parameters";
    }
    return decl;
  }

private:
  NameManglingTest& test_;
  std::string text_;
};

TEST_F(NameManglingTest, StandardLibraryDeclarationsMangleToDistinctNames) {
  StandardLibraryReader reader(*this, standardLibraryDeclarations);
  std::vector<StandardLibraryReader::Parsed> parsed;
  // These checks end the test on failure, since the positions and counts below mean nothing for a
  // partly read text.
  ASSERT_TRUE(reader.readAll(parsed));
  ASSERT_EQ(parsed.size(), 786u);

  std::vector<std::string> names;
  std::set<std::string> functionNames;
  for (const auto& declaration : parsed) {
    FunctionDecl* decl = reader.declare(declaration);
    ASSERT_NE(decl, nullptr);
    names.push_back(mangled(*decl));
    functionNames.insert(declaration.name);
  }
  EXPECT_EQ(functionNames.size(), 45u);
  // Maps each mangled name to the position where it first appears. emplace leaves an existing
  // entry alone, so on a clash the message can give both positions.
  std::map<std::string, std::size_t> firstIndex;
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto [it, inserted] = firstIndex.emplace(names[i], i);
    EXPECT_TRUE(inserted) << names[i] << " at " << i << " and " << it->second;
  }
  EXPECT_EQ(firstIndex.size(), 786u);

  struct Known {
    const char* name;
    bool present;
  };
  // A sample of expected names across the result and parameter forms. The last entry must be
  // absent: mul has no overload for two plain floats, although the one for two float1x1 matrices
  // exists.
  const Known known[] = {
      {"_F_f_sqrt_f", true},
      {"_F_b_all_b4", true},
      {"_F_v_sincos_f_f_f", true},
      {"_F_f44rowmajor_transpose_f44rowmajor", true},
      {"_F_f34rowmajor_transpose_f43rowmajor", true},
      {"_F_f2_lerp_f2_f2_f", true},
      {"_F_h_mul_h14rowmajor_h4", true},
      {"_F_f4_mul_f44rowmajor_f4", true},
      {"_F_f4_mul_f4_f44rowmajor", true},
      {"_F_f11rowmajor_mul_f11rowmajor_f11rowmajor", true},
      {"_F_b2_isnan_x2", true},
      {"_F_x4_lit_x_x_x", true},
      {"_F_f_determinant_f11rowmajor", true},
      {"_F_f_mul_f_f", false},
  };
  for (const Known& k : known) EXPECT_EQ(firstIndex.count(k.name) == 1, k.present) << k.name;
  EXPECT_EQ(names.front(), "_F_f_sqrt_f");
  EXPECT_EQ(names.back(), "_F_x4_trunc_x4");
  // The first mul takes a float4x4 and a float4, the 49th the float4 first.
  auto firstMul = firstIndex.at("_F_f4_mul_f44rowmajor_f4");
  // Names keep the order of the text, so an offset of 48 from the first of these overloads reaches
  // the 49th.
  EXPECT_EQ(names[firstMul + 48], "_F_f4_mul_f4_f44rowmajor");
}

}  // namespace
}  // namespace vorna
