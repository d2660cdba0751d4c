// The built-in numeric types, the prepared parameter lists, and the math and texture
// function sets: declared as one set per name, instantiated into overload chains.
#include "frontend/BuiltinActions.h"

#include <cstring>

#include "frontend/AstContext.h"
#include "frontend/Declaration.h"
#include "frontend/Scope.h"
#include "preprocessor/IdentifierTable.h"

namespace vorna {

namespace {

using BuiltinType = BuiltinActions::BuiltinType;

// Expanded from the same entries as enum BuiltinType, so position k here is the kind index k in 4k
// + size - 1. Reordering the entries moves both together.
constexpr ScalarCode KIND_SCALARS[] = {
#define BUILTIN_TYPE_KIND(NAME, SCALAR) ScalarCode::SCALAR,
#include "frontend/BuiltinFunctionSets.def"
};
constexpr std::uint32_t KIND_COUNT = sizeof(KIND_SCALARS) / sizeof(KIND_SCALARS[0]);
static_assert(KIND_COUNT * 4 == BuiltinActions::BUILTIN_TYPE_COUNT);

// The form fixes an overload's signature for a type T: UNARY is T(T), BINARY is T(T, T), OUT_PAIR
// is T(T, out T) and DOT is scalar(T, T). TO_BITS takes floatN and returns intN; FROM_BITS goes
// the other way.
enum class MathForm : std::uint8_t { UNARY, BINARY, OUT_PAIR, DOT, TO_BITS, FROM_BITS };

struct MathFunction {
  KnownName name;
  MathForm form;
};

// findBuiltinMathFunction returns positions in this table, so the lookup and the table must number
// the names alike.
constexpr MathFunction MATH_FUNCTIONS[] = {
#define MATH_FUNCTION(NAME, FORM) {makeKnownName(NAME), MathForm::FORM},
#include "frontend/BuiltinFunctionSets.def"
};
// Catches a differing number of entries only; a differing order would still compile.
static_assert(sizeof(MATH_FUNCTIONS) / sizeof(MATH_FUNCTIONS[0]) == BUILTIN_MATH_FUNCTION_COUNT);

// The groups of parameter lists that TEXTURE_FORM entries belong to.
enum class TextureGroup : std::uint8_t {
  TEX1D,
  TEX1DARRAY,
  TEX2D,
  TEX2DARRAY,
  TEX3D,
  TEXCUBE,
  TEXCUBEARRAY,
  TEXBUF,
  TEX1DPROJ,
  TEX2DPROJ,
  TEX2DARRAYPROJ,
  TEX3DPROJ,
  TEXCUBEPROJ,
  BIASLOD,
  CUBEBIASLOD,
  RECTBIAS,
  SIZE,
  FETCH,
  RECTFETCH,
  COMPARE,
};

struct TextureFunction {
  KnownName name;
  TextureGroup group;
  // Converted to a SamplerCode by getTextureSamplers: the float-family sampler, from which the
  // signed and unsigned ones are derived.
  std::uint8_t dimension;
};

constexpr TextureFunction TEXTURE_FUNCTIONS[] = {
#define TEXTURE_FUNCTION(NAME, FORMS, DIMENSION) {makeKnownName(NAME), TextureGroup::FORMS, DIMENSION},
#include "frontend/BuiltinFunctionSets.def"
};
static_assert(sizeof(TEXTURE_FUNCTIONS) / sizeof(TEXTURE_FUNCTIONS[0]) ==
              BUILTIN_TEXTURE_FUNCTION_COUNT);

struct TextureForm {
  TextureGroup group;
  std::uint8_t variant;
  // The types after the sampler, which is added per family. Reading stops at the first NONE, so
  // used slots must come first: {FLOAT2, INT1, NONE, NONE} counts as two parameters.
  std::uint8_t parameters[4];
};

constexpr TextureForm TEXTURE_FORMS[] = {
#define TEXTURE_FORM(FORMS, VARIANT, P1, P2, P3, P4) \
  {TextureGroup::FORMS,                              \
   VARIANT,                                          \
   {BuiltinActions::P1, BuiltinActions::P2, BuiltinActions::P3, BuiltinActions::P4}},
#include "frontend/BuiltinFunctionSets.def"
};

// Tested as a bit of the variant, while SIZE_QUERY_FORM is compared with the whole value.
constexpr std::uint8_t COMPARE_FORM = 0x10;
constexpr std::uint8_t SIZE_QUERY_FORM = 8;
// The compare forms of these names are made for all three sampler families.
constexpr std::uint32_t TEX1DBIAS_INDEX = 16;
// Both indexes are positions in TEXTURE_FUNCTIONS. A texture entry added ahead of either one in
// the .def shifts it, and the number here must follow.
constexpr std::uint32_t TEX1DCMPLOD_INDEX = 48;

// One overload waiting to be made: the chain is built from the last one so that it reads
// in table order from its head.
struct PendingOverload {
  AstType* result;
  Declaration* parameters;
  std::uint8_t variant;
};

// Makes the pending overloads with `create` and links them into a chain whose head is the
// first; with appendToGlobal they join the global context from the head on.
template <typename Create>
FunctionLikeDecl* chainOverloads(const PendingOverload* overloads, std::size_t count,
                                 DeclContext* global, bool appendToGlobal, Create create) {
  FunctionLikeDecl* head = nullptr;
  // Each function links to the one made just before it, so three overloads are created as 3, 2, 1
  // and read 1, 2, 3 from the head. An empty list yields null.
  for (std::size_t i = count; i > 0; --i) {
    FunctionLikeDecl* function = create(overloads[i - 1]);
    if (head != nullptr) function->setPreviousOverload(head);
    head = function;
  }
  // A separate pass, because creation runs backwards and the global context is to receive the
  // functions in table order.
  if (appendToGlobal)
    for (FunctionLikeDecl* function = head; function != nullptr;
         function = function->getPreviousOverload())
      global->append(function);
  return head;
}

}  // namespace

BuiltinActions::BuiltinActions(DiagnosticEngine& engine, AstContext& context,
                               const CgDialect& dialect, const SemanticSettings& settings,
                               bool nostdlib)
    : DeclarationActions(engine, context, dialect, settings, nostdlib) {
  // Runs in the constructor body because it reads context_, which the base class has set up by
  // then.
  buildBuiltinTables();
}

BuiltinActions::~BuiltinActions() = default;

void BuiltinActions::buildBuiltinTables() {
  // The tables are built once; prepared lists are shared as tails by later overloads and must not
  // be replaced.
  checkInternal(!ready_);
  AstContext& context = *context_;
  DeclContext* global = context.getGlobalContext();
  for (std::uint32_t kind = 0; kind < KIND_COUNT; ++kind) {
    const ScalarCode code = KIND_SCALARS[kind];
    AstType* scalar = context.getTypeContext().getScalarType(code, TypeQualifier::NONE);
    for (std::uint32_t size = 1; size <= 4; ++size) {
      const std::uint32_t index = kind * 4 + size - 1;
      // Size 1 is the scalar type itself, not a vector of one. For kind 2 and size 4 the index is
      // 2 * 4 + 4 - 1 = 11, which is HALF4.
      types_[index] = size == 1 ? scalar : context.getTypeContext().getVectorType(code, size, TypeQualifier::NONE);
      // Repeated for all four sizes so that a vector's own index finds its scalar, as the DOT form
      // needs.
      scalarPerKind_[index] = scalar;
    }
  }
  for (std::uint32_t index = 0; index < BUILTIN_TYPE_COUNT; ++index) {
    AstType* type = types_[index];
    unaryLists_[index] = Declaration::createBuiltinParameter(context, type, global, false);
    Declaration* second = Declaration::createBuiltinParameter(context, type, global, false);
    binaryLists_[index] = Declaration::createBuiltinParameterBefore(context, type, second, global);
    // The flag is true only for this parameter, which makes it the output of the (T, out T) list.
    Declaration* output = Declaration::createBuiltinParameter(context, type, global, true);
    outPairLists_[index] = Declaration::createBuiltinParameterBefore(context, type, output, global);
  }
  intList_ = Declaration::createBuiltinParameter(context, types_[INT1], global, false);
  for (std::uint32_t size = 1; size <= 4; ++size) {
    Declaration* last = Declaration::createBuiltinParameter(context, types_[INT1], global, false);
    // Slot size - 1 holds (floatN, int), which makeParameterList finds as a - FLOAT1.
    floatIntLists_[size - 1] =
        Declaration::createBuiltinParameterBefore(context, types_[FLOAT1 + size - 1], last, global);
  }
  ready_ = true;
}

// Takes the longest prepared tail that fits, then puts new parameters in front of it. For {FLOAT2,
// FLOAT2, INT1} the tail is floatIntLists_[1] and a single FLOAT2 is created. The first count
// entries must be real types, not NONE, since they index the tables.
Declaration* BuiltinActions::makeParameterList(const std::uint8_t* types, std::uint32_t count) {
  if (count == 0) return nullptr;
  Declaration* list = nullptr;
  std::uint32_t remaining = count;
  if (count >= 2) {
    const std::uint8_t a = types[count - 2];
    const std::uint8_t b = types[count - 1];
    // Tested first, so (INT1, INT1) comes from binaryLists_.
    if (a == b) {
      list = binaryLists_[a];
    } else if (b == INT1 && a >= FLOAT1 && a <= FLOAT4) {
      list = floatIntLists_[a - FLOAT1];
    }
    if (list != nullptr) remaining = count - 2;
  }
  // Reached with a single type or with a last pair that has no prepared list, such as {FLOAT1,
  // FLOAT3}; only the last type is shared then.
  if (list == nullptr) {
    const std::uint8_t last = types[count - 1];
    list = last == INT1 ? intList_ : unaryLists_[last];
    remaining = count - 1;
  }
  // Runs from right to left because each new parameter is placed before the list so far. Prepared
  // nodes are only pointed to, so many lists can share one tail.
  for (std::uint32_t i = remaining; i > 0; --i)
    list = Declaration::createBuiltinParameterBefore(*context_, types_[types[i - 1]], list,
                                                     context_->getGlobalContext());
  return list;
}

const BuiltinActions::TextureSamplerTypes& BuiltinActions::getTextureSamplers(
    std::uint32_t dimension) {
  const std::uint32_t a = dimension;
  const std::uint32_t b = intSamplerCodeOf(static_cast<SamplerCode>(dimension));
  const std::uint32_t c = uintSamplerCodeOf(static_cast<SamplerCode>(dimension));
  // Shifts bind tighter than |, so each code gets its own ten bits and must stay below 1024.
  const std::uint32_t key = a | b << 10 | c << 20;
  auto found = textureSamplers_.find(key);
  if (found != textureSamplers_.end()) return found->second;
  TextureSamplerTypes samplers;
  samplers.samplers[0] = context_->getTypeContext().getSamplerType(static_cast<SamplerCode>(a), nullptr);
  samplers.samplers[1] = context_->getTypeContext().getSamplerType(static_cast<SamplerCode>(b), nullptr);
  samplers.samplers[2] = context_->getTypeContext().getSamplerType(static_cast<SamplerCode>(c), nullptr);
  // The reference points into the cache; the caller finishes with it before another lookup can
  // insert an entry.
  return textureSamplers_.emplace(key, samplers).first->second;
}

void BuiltinActions::declareBuiltinFunctions(Scope* globalScope, IdentifierTable& identifiers) {
  if (nostdlib_ != 0) return;
  // When built-ins are deferred, the scope binds the bare set and no overload exists yet.
  // Otherwise each set is expanded here and the scope binds the head of its chain.
  const bool immediate = !context_->defersBuiltins();
  DeclContext* global = context_->getGlobalContext();
  auto declareSet = [&](const KnownName& text, BuiltinSetKind kind) {
    IdentifierInfo* name = &identifiers.get(text);
    BuiltinSetDecl* set = Declaration::createBuiltinSet(*context_, kind, global);
    Declaration* binding = set;
    if (immediate) binding = instantiateBuiltinSet(set, name, true);
    globalScope->insert(name, binding, INSERT_FUNCTION);
  };
  // In the immediate case this is also the order in which the global context receives the
  // functions: texture sets, then math sets.
  for (const TextureFunction& function : TEXTURE_FUNCTIONS)
    declareSet(function.name, BuiltinSetKind::TEXTURE);
  for (const MathFunction& function : MATH_FUNCTIONS)
    declareSet(function.name, BuiltinSetKind::MATH);
}

// The set records only its kind. Which function it stands for is looked up again from the text of
// the name, so that must be the name the set was declared under.
FunctionLikeDecl* BuiltinActions::instantiateBuiltinSet(BuiltinSetDecl* set, IdentifierInfo* name,
                                                        bool appendToGlobal) {
  return set->getSetKind() == BuiltinSetKind::MATH
             ? instantiateMathFunctions(name, appendToGlobal)
             : instantiateTextureFunctions(name, appendToGlobal);
}

FunctionLikeDecl* BuiltinActions::instantiateMathFunctions(IdentifierInfo* name,
                                                           bool appendToGlobal) {
  const std::uint32_t index = findBuiltinMathFunction(name->getName());
  InlineVector<PendingOverload, 12> overloads;
  const MathForm form = MATH_FUNCTIONS[index].form;
  // The bit forms exist only between float and int of equal size, giving four overloads; size 3
  // pairs FLOAT3 with INT3.
  if (form == MathForm::TO_BITS || form == MathForm::FROM_BITS) {
    for (std::uint32_t size = 1; size <= 4; ++size) {
      const std::uint32_t floatType = FLOAT1 + size - 1;
      const std::uint32_t intType = INT1 + size - 1;
      if (form == MathForm::TO_BITS)
        overloads.push_back({types_[intType], unaryLists_[floatType], 0});
      else
        overloads.push_back({types_[floatType], unaryLists_[intType], 0});
    }
  } else {
    // Relies on float, fixed and half being the first three kinds, so that indexes 0 to 11 are
    // exactly the floating types.
    for (std::uint32_t type = 0; type < FLOATING_TYPE_COUNT; ++type) {
      switch (form) {
        case MathForm::UNARY:
          overloads.push_back({types_[type], unaryLists_[type], 0});
          break;
        case MathForm::BINARY:
          overloads.push_back({types_[type], binaryLists_[type], 0});
          break;
        case MathForm::OUT_PAIR:
          overloads.push_back({types_[type], outPairLists_[type], 0});
          break;
        case MathForm::DOT:
          overloads.push_back({scalarPerKind_[type], binaryLists_[type], 0});
          break;
        default:
          // The bit forms took the other branch, so only a form added without a case gets here.
          raiseFatalError(FATAL_INTERNAL_ERROR);
      }
    }
  }

  DeclContext* global = context_->getGlobalContext();
  return chainOverloads(overloads.data(), overloads.size(), global, appendToGlobal,
                        [&](const PendingOverload& overload) {
                          return Declaration::createBuiltinMathFunction(
                              *context_, name, overload.result, index, overload.parameters, global);
                        });
}

FunctionLikeDecl* BuiltinActions::instantiateTextureFunctions(IdentifierInfo* name,
                                                              bool appendToGlobal) {
  const char* text = name->getName();
  const std::uint32_t index = findBuiltinTextureFunction(text);
  const TextureFunction& entry = TEXTURE_FUNCTIONS[index];

  // A prefix such as h4 or f1 chooses the float family's result and leaves the others out.
  AstType* prefixed = nullptr;
  // The second character is read only after the first has matched, so an empty name stops at its
  // terminator.
  if ((text[0] == 'f' || text[0] == 'h' || text[0] == 'x') && text[1] >= '1' && text[1] <= '4') {
    // Kind numbers follow the type table, where fixed comes before half: h4 gives 2 * 4 + 3 = 11,
    // HALF4, and f1 gives 0, FLOAT1.
    const std::uint32_t kind = text[0] == 'f' ? 0 : text[0] == 'x' ? 1 : 2;
    prefixed = types_[kind * 4 + static_cast<std::uint32_t>(text[1] - '1')];
  }
  // A prefix outranks the halfTextureResults setting. Neither affects the int and unsigned
  // results.
  AstType* floatResult = prefixed != nullptr            ? prefixed
                         : settings_.halfTextureResults ? types_[HALF4]
                                                        : types_[FLOAT4];
  AstType* const familyResults[3] = {floatResult, types_[INT4], types_[UINT4]};
  const TextureSamplerTypes& samplers = getTextureSamplers(entry.dimension);

  InlineVector<PendingOverload, 24> overloads;
  DeclContext* global = context_->getGlobalContext();
  for (const TextureForm& form : TEXTURE_FORMS) {
    if (form.group != entry.group) continue;
    std::uint32_t count = 0;
    while (count < 4 && form.parameters[count] != NONE) ++count;
    // Built once per form and shared by its families; only the sampler parameter in front differs.
    Declaration* list = makeParameterList(form.parameters, count);
    std::uint32_t families = 3;
    if (prefixed != nullptr) families = 1;
    // This test can only lower the count, so a prefixed name keeps its single family even at the
    // two excepted indexes.
    if ((form.variant & COMPARE_FORM) != 0 && index != TEX1DBIAS_INDEX &&
        index != TEX1DCMPLOD_INDEX)
      families = 1;
    for (std::uint32_t family = 0; family < families; ++family) {
      // Size queries return int3 for each family, even under a prefix.
      AstType* result = form.variant == SIZE_QUERY_FORM ? types_[INT3] : familyResults[family];
      Declaration* parameters = Declaration::createBuiltinParameterBefore(
          *context_, samplers.samplers[family], list, global);
      // The families of one form carry the same variant, which lets candidate notes recognise them
      // as one signature.
      overloads.push_back({result, parameters, form.variant});
    }
  }

  return chainOverloads(overloads.data(), overloads.size(), global, appendToGlobal,
                        [&](const PendingOverload& overload) {
                          return Declaration::createBuiltinTextureFunction(
                              *context_, name, overload.result, nullptr, index, overload.variant,
                              overload.parameters, global);
                        });
}

}  // namespace vorna
