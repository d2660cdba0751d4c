// The conversion checker and the operator actions: binary, unary and conditional
// operators, casts, and the l-value check of assignments.
#include "diagnostics/DiagnosticIds.h"
#include "frontend/AstContext.h"
#include "frontend/DeclarationHead.h"
#include "frontend/Declaration.h"
#include "frontend/Expression.h"
#include "frontend/ExpressionActions.h"
#include "preprocessor/IdentifierTable.h"
#include "support/FatalError.h"

namespace vorna {

namespace {

// The types that carry a scalar code and a component count. Callers test this before they read
// getScalarCode, since records, arrays, samplers and textures are handled apart from it. Void is
// not sorted out here but by its scalar code afterwards.
bool isShape(const AstType* type) {
  return type->isScalar() || type->isVector() || type->isMatrix();
}

// Sampler codes come in three families of ten; the first code of a family is its abstract
// sampler.
std::uint32_t samplerFamily(SamplerCode code) { return (static_cast<std::uint32_t>(code) - 1) / 10; }
// Codes count from 1, hence the subtraction in both helpers. Code 11 gives 10 / 10 = family 1 and
// 10 % 10 = 0, so it is abstract; code 14 gives family 1 as well but remainder 3, so it is a sized
// one.
bool isAbstractSampler(SamplerCode code) { return (static_cast<std::uint32_t>(code) - 1) % 10 == 0; }

// The data members of a record in declaration order.
void collectDataMembers(const AstType* record, InlineVector<Declaration*, 16>& members) {
  // The type must be a record, since its declaration is cast without a test. Members of other
  // kinds, such as methods, are skipped, so two records that differ in nothing else still have
  // equal lists.
  const auto* declaration = record->getDeclaration()->castAs<RecordDecl>();
  for (Declaration* member : declaration->getMembers().getDecls())
    if (member->getKind() == DeclKind::MEMBER) members.push_back(member);
}

}  // namespace

// ---- Conversions ----------------------------------------------------------------------------

std::uint32_t ExpressionActions::checkImplicitConversion(AstType* from, AstType* to,
                                                         Expression* expression,
                                                         SourceLocation location,
                                                         std::uint8_t* conversionNeeded,
                                                         std::uint8_t* keepsAllComponents,
                                                         std::uint8_t quiet) {
  // The two extra results land in locals and are dropped; all the rest, including the return
  // value, is that of checkConversion.
  std::uint8_t promotes = 0, truncates = 0;
  return checkConversion(from, to, expression, location, conversionNeeded, keepsAllComponents,
                         &promotes, &truncates, quiet);
}

// Returns 1 when the conversion is allowed and 0 when it is not, and describes it through the
// flags. Kinds without components are settled first, one group after the other, so that the scalar
// codes further down are read only from scalars, vectors and matrices. The order also decides
// which message a mixed pair gets: a string against an array is reported as a string.
std::uint32_t ExpressionActions::checkConversion(AstType* from, AstType* to, Expression* expression,
                                                 SourceLocation location,
                                                 std::uint8_t* conversionNeeded,
                                                 std::uint8_t* keepsAllComponents,
                                                 std::uint8_t* promotes,
                                                 std::uint8_t* truncatesToScalar,
                                                 std::uint8_t quiet) {
  // Both types are required. The expression may be null, and so may each of the four output
  // pointers.
  checkInternal(from != nullptr && to != nullptr);
  ConversionFlags flags;
  // Each exit of the method goes through this lambda, failures included, so the caller's variables
  // are overwritten even when the result is 0. It captures flags by reference and therefore sees
  // what was set up to the moment of the call.
  const auto finish = [&](std::uint32_t result) {
    if (conversionNeeded != nullptr) *conversionNeeded = flags.needed;
    if (keepsAllComponents != nullptr) *keepsAllComponents = flags.keepsAll;
    if (promotes != nullptr) *promotes = flags.promotes;
    if (truncatesToScalar != nullptr) *truncatesToScalar = flags.truncatesToScalar;
    return result;
  };
  // Starts a diagnostic of the conversion unless quiet; the caller adds its arguments.
  const auto report = [&](DiagnosticId id) {
    // Without an expression there is no source range to attach, so the message stands at the
    // location alone.
    if (expression != nullptr) return diagnoseAt(id, location, expression);
    return DiagnosticBuilder::startAt(getDiagnosticEngine(), location, id);
  };

  // The source loses its typedefs in one step, while from keeps them for the messages below.
  AstType* source = from->stripTypedefs();
  if (to->isTypedef()) {
    AstType* aliased = to->getDeclaration()->castAs<TypeNameDecl>()->getAliasedType();
    // A typedef target is peeled by one level per call, so a typedef of a typedef takes two rounds
    // before a real kind is compared. The inner call gets quiet unchanged and does the reporting;
    // this level adds no message of its own.
    return finish(checkImplicitConversion(source, aliased, expression, location, &flags.needed,
                                          &flags.keepsAll, quiet));
  }
  AstType* target = to;
  const AstTypeKind sourceKind = source->getKind();
  const AstTypeKind targetKind = target->getKind();

  if (sourceKind == AstTypeKind::FUNCTION_REFERENCE || targetKind == AstTypeKind::FUNCTION_REFERENCE) {
    if (!quiet) {
      // With an expression at hand the message goes to the expression itself, not to the location
      // of the operator or cast around it.
      if (expression != nullptr)
        diagnoseAtExpression(diag::frontend::FUNCTION_REFERENCE_IN_EXPRESSION, expression).emit();
      else
        report(diag::frontend::FUNCTION_REFERENCE_IN_EXPRESSION).emit();
    }
    return finish(0);
  }
  if (sourceKind == AstTypeKind::STRING || targetKind == AstTypeKind::STRING) {
    if (!quiet) report(diag::frontend::STRING_IN_EXPRESSION).emit();
    return finish(0);
  }
  // Arrays and textures have no conversion at all: the types are either the same, which passes
  // with no flag touched, or the pair is refused. This covers an array on one side against a plain
  // value on the other.
  if (source->isArray() || target->isArray() || source->isTexture() || target->isTexture()) {
    if (sameType(source, target)) return finish(1);
    if (!quiet)
      report(diag::frontend::CANNOT_CAST).addString(printType(0, from)).addString(printType(1, to)).emit();
    return finish(0);
  }
  if (source->isSampler() || target->isSampler()) {
    if (sameType(source, target)) return finish(1);
    // Within one family an abstract sampler converts to a sized one and back, but two sized ones
    // do not mix. Codes 11 and 14 pass, because both are in family 1 and 11 is abstract; 12 and 14
    // fail for want of an abstract one, and 11 and 21 fail because their families are 1 and 2.
    if (source->isSampler() && target->isSampler() &&
        samplerFamily(source->getSamplerCode()) == samplerFamily(target->getSamplerCode()) &&
        (isAbstractSampler(source->getSamplerCode()) || isAbstractSampler(target->getSamplerCode()))) {
      flags.needed = 1;
      return finish(1);
    }
    if (!quiet)
      report(diag::frontend::SIZED_SAMPLER_CAST)
          .addString(printType(0, from))
          .addString(printType(1, to))
          .emit();
    return finish(0);
  }
  // The record check writes into flags by reference. Its call is the argument of finish, so it has
  // run completely before finish copies the flags out.
  if (source->isRecord() || target->isRecord())
    return finish(checkRecordConversion(source, target, expression, location, flags, quiet != 0));
  // The kinds that may legally turn up as a target have been dealt with above, so anything else
  // here is an error of the compiler and not of the shader. A source of another kind is an
  // ordinary user error and gets a message below.
  if (!isShape(target)) raiseFatalError(FATAL_INTERNAL_ERROR);
  if (!isShape(source)) {
    // A sampler_state block where a value is expected.
    if (!quiet)
      report(diag::frontend::CANNOT_CAST).addString(printType(0, from)).addString(printType(1, to)).emit();
    return finish(0);
  }

  const ScalarCode sourceCode = source->getScalarCode();
  const ScalarCode targetCode = target->getScalarCode();
  if (sourceCode == ScalarCode::VOID || targetCode == ScalarCode::VOID) {
    if (!quiet)
      report(diag::frontend::CAST_VOID).addString(printType(0, from)).addString(printType(1, to)).emit();
    return finish(0);
  }
  // Need is judged by rank, not by code: two different scalar codes of equal rank count as needing
  // no conversion.
  const bool ranksDiffer = getConversionRank(sourceCode) != getConversionRank(targetCode);
  flags.promotes = getConversionRank(sourceCode) < getConversionRank(targetCode);

  // Reports and finishes with 0 in one go, so that both users, matrix to vector and vector to
  // matrix, can return its result directly.
  const auto coefficientMismatch = [&]() {
    if (!quiet)
      report(diag::frontend::CAST_COEFFICIENT_COUNT_MISMATCH)
          .addString(printType(0, from))
          .addString(printType(1, to))
          .emit();
    return finish(0);
  };

  if (target->isVector()) {
    const std::uint32_t size = target->getVectorSize();
    // A scalar fits a vector of any size. The conversion is needed even when the scalar codes
    // agree, because the shape changes.
    if (source->isScalar()) {
      flags.needed = 1;
    } else if (source->isVector()) {
      // Vectors may shrink but not grow. Size 4 to size 3 passes with keepsAll cleared, size 3 to
      // size 4 is refused with a hint at a swizzle, and equal sizes depend on the ranks alone.
      if (source->getVectorSize() == size) {
        flags.needed = ranksDiffer;
      } else if (source->getVectorSize() > size) {
        flags.needed = 1;
        flags.keepsAll = 0;
      } else {
        if (!quiet)
          report(diag::frontend::CAST_REQUIRES_SWIZZLE_TO_WIDEN)
              .addString(printType(0, from))
              .addString(printType(1, to))
              .emit();
        return finish(0);
      }
    } else {
      // The source is a matrix here, and its component count has to match exactly: 2x2 fits a
      // vector of 4, 3x3 does not, although it has components to spare. The reshaping clears
      // keepsAll even though the counts agree.
      if (source->getComponentCount() != size) return coefficientMismatch();
      flags.needed = 1;
      flags.keepsAll = 0;
    }
    return finish(1);
  }

  if (target->isMatrix()) {
    const std::uint32_t rows = target->getRows();
    const std::uint32_t columns = target->getColumns();
    if (source->isScalar()) {
      flags.needed = 1;
    } else if (source->isVector()) {
      // The mirror image of matrix to vector: a vector of 4 fills a 2x2 matrix but neither a 2x3
      // nor a 1x3 one.
      if (source->getVectorSize() != rows * columns) return coefficientMismatch();
      flags.needed = 1;
      // Each dimension is compared by itself. 4x4 can be cut to 3x3, which clears keepsAll, but
      // 3x4 cannot become 4x3 although both have 12 components, since 3 rows do not cover 4.
      flags.keepsAll = 0;
    } else if (source->getRows() >= rows && source->getColumns() >= columns) {
      flags.needed = ranksDiffer;
      flags.keepsAll = source->getRows() == rows && source->getColumns() == columns;
    } else {
      if (!quiet)
        report(diag::frontend::CAST_TO_LARGER_MATRIX)
            .addString(printType(0, from))
            .addString(printType(1, to))
            .emit();
      return finish(0);
    }
    return finish(1);
  }

  // The target is a scalar. A vector or matrix source is cut down to one component, which is the
  // one case that sets truncatesToScalar.
  if (source->isScalar()) {
    flags.needed = ranksDiffer;
  } else {
    flags.needed = 1;
    flags.keepsAll = 0;
    flags.truncatesToScalar = 1;
  }
  return finish(1);
}

// Handles the pairs with a record on at least one side: record to record, record to plain value,
// and plain value to record. It expects types without typedefs. It fills flags but does not copy
// them to the caller's pointers, so its result has to be passed through finish in checkConversion.
std::uint32_t ExpressionActions::checkRecordConversion(AstType* source, AstType* target,
                                                       Expression* expression,
                                                       SourceLocation location,
                                                       ConversionFlags& flags, bool quiet) {
  const auto report = [&](DiagnosticId id) {
    if (expression != nullptr) return diagnoseAt(id, location, expression);
    return DiagnosticBuilder::startAt(getDiagnosticEngine(), location, id);
  };
  InlineVector<Declaration*, 16> sourceMembers;
  InlineVector<Declaration*, 16> targetMembers;

  if (source->isRecord() && target->isRecord()) {
    // The same declaration means the same type, so nothing needs converting and the flags stay as
    // they came in.
    if (source->getDeclaration() == target->getDeclaration()) return 1;
    collectDataMembers(source, sourceMembers);
    collectDataMembers(target, targetMembers);
    // Records match by layout: the same number of data members, with the same type at each
    // position. Names play no part, and a member type that is merely convertible does not count.
    // With unequal sizes matches starts as false, so the loop never runs and cannot index past the
    // shorter list.
    bool matches = sourceMembers.size() == targetMembers.size();
    for (std::size_t i = 0; matches && i < sourceMembers.size(); ++i)
      matches = sameType(sourceMembers[i]->getType(), targetMembers[i]->getType());
    if (!matches) {
      if (!quiet)
        report(diag::frontend::CAST_FIELD_LAYOUT_MISMATCH)
            .addString(printType(0, source))
            .addString(printType(1, target))
            .emit();
      return 0;
    }
    flags.needed = 1;
    flags.keepsAll = 0;
    return 1;
  }

  if (source->isRecord()) {
    collectDataMembers(source, sourceMembers);
    // Must come before the first member is read, as an empty list has no element 0.
    if (sourceMembers.empty()) {
      if (!quiet) report(diag::frontend::CAST_FROM_EMPTY_STRUCT).addString(printType(0, source)).emit();
      return 0;
    }
    // A record becomes a plain value through its first data member, whose type must be exactly the
    // target. A record of a 4-vector and a scalar converts to the 4-vector, but not to a 3-vector,
    // although the 4-vector on its own could shrink to it. The members after the first are
    // ignored.
    AstType* first = sourceMembers[0]->getType();
    if (!sameType(first, target)) {
      if (!quiet) {
        // The buffer is a named local so that the text handed to the message is still there when
        // emit runs.
        InlineByteVector memberText;
        first->appendText(memberText, getDefaultMatrixOrder(), true, true);
        report(diag::frontend::CAST_FIRST_MEMBER_MISMATCH)
            .addString(printType(0, source))
            .addString(printType(1, target))
            .addString(memberText.data())
            .emit();
      }
      return 0;
    }
    flags.needed = 1;
    flags.keepsAll = 0;
    return 1;
  }

  // Only the target is a record from here on: the one source value has to convert to each data
  // member.
  collectDataMembers(target, targetMembers);
  // Without this test the loop below would have nothing to refuse, and any value would convert to
  // an empty record.
  if (targetMembers.empty()) {
    if (!quiet)
      report(diag::frontend::CAST_TO_EMPTY_STRUCT)
          .addString(printType(0, source))
          .addString(printType(1, target))
          .emit();
    return 0;
  }
  // The flags gather over the members: one that needs a conversion makes the whole need it, and
  // one that loses components clears keepsAll for all. A 4-vector cast to a record of a 4-vector
  // and a 3-vector takes needed = 1 and keepsAll = 0 from the second member.
  for (Declaration* member : targetMembers) {
    std::uint8_t needed = 0, keepsAll = 1;
    // The inner check is quiet, so a misfit gives a single message that names the member. A member
    // that is itself a record comes back into this method through checkConversion.
    if (checkImplicitConversion(source, member->getType(), expression, location, &needed, &keepsAll, 1) ==
        0) {
      if (!quiet)
        report(diag::frontend::CAST_RECORD_FIELD_INCOMPATIBLE)
            .addString(printType(0, source))
            .addString(printType(1, target))
            .addString(getNameText(member))
            .emit();
      return 0;
    }
    flags.needed |= needed;
    flags.keepsAll &= keepsAll;
  }
  return 1;
}

// ---- The common type of two operands ----------------------------------------------------------

AstType* ExpressionActions::findCommonOperandType(Expression* left, SourceLocation location,
                                                  Expression* right, std::uint8_t* convertLeft,
                                                  std::uint8_t* convertRight,
                                                  std::uint8_t* leftKeepsAll,
                                                  std::uint8_t* rightKeepsAll) {
  *convertLeft = 0;
  *convertRight = 0;
  *leftKeepsAll = 1;
  *rightKeepsAll = 1;
  // Finds the type in which both operands are computed and tells through the four flags which of
  // them must be converted and whether it keeps its components. No expression is changed here;
  // marking the operands is left to the caller. A null result means that a message has already
  // been emitted.
  AstType* leftType = left->getType()->stripTypedefs();
  AstType* rightType = right->getType()->stripTypedefs();

  // These two kinds are reported on the offending operand itself, with the left one looked at
  // first. The checks after the loop concern the pair and are reported on both operands.
  for (Expression* operand : {left, right}) {
    const AstType* type = operand->getType()->stripTypedefs();
    if (type->isString()) {
      diagnoseAtExpression(diag::frontend::STRING_IN_EXPRESSION, operand).emit();
      return nullptr;
    }
    if (type->getKind() == AstTypeKind::FUNCTION_REFERENCE) {
      diagnoseAtExpression(diag::frontend::FUNCTION_REFERENCE_IN_EXPRESSION, operand).emit();
      return nullptr;
    }
  }
  // The order of these checks picks the message for a mixed pair: an array with a record is
  // reported as an array.
  if (leftType->isArray() || rightType->isArray()) {
    diagnoseAtOperands(diag::frontend::ARRAY_AS_OPERAND, location, left, right).emit();
    return nullptr;
  }
  if (leftType->isRecord() || rightType->isRecord()) {
    diagnoseAtOperands(diag::frontend::STRUCT_AS_OPERAND, location, left, right).emit();
    return nullptr;
  }
  if (leftType->isSampler() || rightType->isSampler()) {
    diagnoseAtOperands(diag::frontend::SAMPLER_AS_OPERAND, location, left, right).emit();
    return nullptr;
  }
  // Textures and sampler_state blocks have no arithmetic either.
  if (!isShape(leftType) || !isShape(rightType)) {
    diagnoseAtOperands(diag::frontend::INCOMPATIBLE_TYPES, location, left, right)
        .addString(printType(0, leftType))
        .addString(printType(1, rightType))
        .emit();
    return nullptr;
  }
  // A void operand (the call of a void function) would otherwise lose the rank contest
  // silently.
  if (leftType->isVoid() || rightType->isVoid()) {
    // The void type is printed first whichever side it stands on, so the message reads the same
    // both ways.
    AstType* voidType = leftType->isVoid() ? leftType : rightType;
    AstType* otherType = leftType->isVoid() ? rightType : leftType;
    diagnoseAtOperands(diag::frontend::CAST_VOID, location, left, right)
        .addString(printType(0, voidType))
        .addString(printType(1, otherType))
        .emit();
    return nullptr;
  }

  // An operand that may adopt the other's type does so before ranks are compared, with the right
  // one tried first. The checks are quiet because a failure is no error here: the next attempt
  // overwrites needed and keepsAll, and after both the rank rules below decide.
  AstType* result = nullptr;
  std::uint8_t needed = 0, keepsAll = 1;
  if (adoptsType(right, leftType) &&
      checkImplicitConversion(rightType, leftType, right, location, &needed, &keepsAll, 1) != 0) {
    *convertRight = needed;
    *rightKeepsAll = keepsAll;
    result = leftType;
  } else if (adoptsType(left, rightType) &&
             checkImplicitConversion(leftType, rightType, left, location, &needed, &keepsAll, 1) != 0) {
    *convertLeft = needed;
    *leftKeepsAll = keepsAll;
    result = rightType;
  }
  // Qualifiers are stripped so that a const operand does not make the computed value const.
  if (result != nullptr) return getUnqualified(result);

  // Both types are shapes and neither is void from here on, so the codes and ranks can be
  // compared.
  const ScalarCode leftCode = leftType->getScalarCode();
  const ScalarCode rightCode = rightType->getScalarCode();
  const std::int32_t leftRank = getConversionRank(leftCode);
  const std::int32_t rightRank = getConversionRank(rightCode);
  // The scalar code of the higher rank; the first one's on equal ranks.
  const auto higher = [&](ScalarCode first, std::int32_t firstRank, ScalarCode second,
                          std::int32_t secondRank) { return secondRank > firstRank ? second : first; };

  if (leftType->isScalar() && rightType->isScalar()) {
    // The operand of lower rank is converted to the type of the other. On equal ranks the left
    // type is kept and neither side is converted.
    if (leftRank < rightRank) {
      *convertLeft = 1;
      result = rightType;
    } else {
      *convertRight = rightRank < leftRank;
      result = leftType;
    }
  } else if (leftType->isVector() && rightType->isVector()) {
    const std::uint32_t leftSize = leftType->getVectorSize();
    const std::uint32_t rightSize = rightType->getVectorSize();
    if (leftSize == rightSize) {
      if (leftRank < rightRank) {
        *convertLeft = 1;
        result = rightType;
      } else {
        *convertRight = rightRank < leftRank;
        result = leftType;
      }
    } else {
      // Vectors of unequal size meet at the shorter size and the higher rank. With a 4-vector of
      // lower rank on the left and a 3-vector on the right, the result is a 3-vector with the
      // right one's code: the left is converted and loses a component, the right is left alone.
      const ScalarCode code = higher(rightCode, rightRank, leftCode, leftRank);
      result = getAstContext().getTypeContext().getVectorType(code, leftSize < rightSize ? leftSize : rightSize);
      if (leftSize > rightSize) {
        *convertLeft = 1;
        *leftKeepsAll = 0;
        *convertRight = rightRank < leftRank;
      } else {
        *convertRight = 1;
        *rightKeepsAll = 0;
        *convertLeft = leftRank < rightRank;
      }
    }
  } else if (leftType->isScalar() != rightType->isScalar() &&
             (leftType->isVector() || rightType->isVector())) {
    // One side is a scalar and the other a vector. The roles are sorted out first so that the rule
    // is written once for both orders.
    const bool vectorOnLeft = leftType->isVector();
    AstType* vector = vectorOnLeft ? leftType : rightType;
    const ScalarCode vectorCode = vectorOnLeft ? leftCode : rightCode;
    const ScalarCode scalarCode = vectorOnLeft ? rightCode : leftCode;
    const std::int32_t vectorRank = vectorOnLeft ? leftRank : rightRank;
    const std::int32_t scalarRank = vectorOnLeft ? rightRank : leftRank;
    // The shape comes from the vector and the code from the higher rank. The vector's code is
    // passed first and so wins on equal ranks.
    result = getAstContext().getTypeContext().getVectorType(higher(vectorCode, vectorRank, scalarCode, scalarRank),
                                           vector->getVectorSize());
    // These references alias the caller's flags for whichever side holds the scalar and the
    // vector; writing to them sets the outputs directly.
    std::uint8_t& convertScalar = vectorOnLeft ? *convertRight : *convertLeft;
    std::uint8_t& convertVector = vectorOnLeft ? *convertLeft : *convertRight;
    // The scalar is converted in any case, since its shape changes. The vector is converted only
    // if the scalar outranks it.
    convertScalar = 1;
    convertVector = scalarRank > vectorRank;
  } else if (leftType->isMatrix() && rightType->isMatrix()) {
    if (leftType->getComponentCount() != rightType->getComponentCount()) {
      diagnoseAtOperands(diag::frontend::INCOMPATIBLE_MATRIX_DIMENSIONS, location, left, right)
          .addString(printType(0, leftType))
          .addString(printType(1, rightType))
          .emit();
      return nullptr;
    }
    if (leftRank < rightRank) {
      *convertLeft = 1;
      result = rightType;
    } else {
      *convertRight = rightRank < leftRank;
      result = leftType;
    }
  } else if (leftType->isMatrix() != rightType->isMatrix() && (leftType->isScalar() || rightType->isScalar())) {
    // The same scheme as for a scalar with a vector: the matrix gives the shape, the higher rank
    // gives the code.
    const bool matrixOnLeft = leftType->isMatrix();
    AstType* matrix = matrixOnLeft ? leftType : rightType;
    const ScalarCode matrixCode = matrixOnLeft ? leftCode : rightCode;
    const ScalarCode scalarCode = matrixOnLeft ? rightCode : leftCode;
    const std::int32_t matrixRank = matrixOnLeft ? leftRank : rightRank;
    const std::int32_t scalarRank = matrixOnLeft ? rightRank : leftRank;
    // The row and column order of the matrix operand is carried over along with its dimensions, as
    // the type is built anew and does not inherit it.
    result = getAstContext().getTypeContext().getMatrixType(higher(matrixCode, matrixRank, scalarCode, scalarRank),
                                           matrix->getRows(), matrix->getColumns(),
                                           matrix->getMatrixOrder());
    std::uint8_t& convertScalar = matrixOnLeft ? *convertRight : *convertLeft;
    std::uint8_t& convertMatrix = matrixOnLeft ? *convertLeft : *convertRight;
    convertScalar = 1;
    convertMatrix = scalarRank > matrixRank;
  } else {
    // A matrix and a vector.
    diagnoseAtOperands(diag::frontend::INCOMPATIBLE_NEEDS_CAST_OR_SWIZZLE, location, left, right)
        .addString(printType(0, leftType))
        .addString(printType(1, rightType))
        .emit();
    return nullptr;
  }
  return getUnqualified(result);
}

// ---- L-values ---------------------------------------------------------------------------------

bool ExpressionActions::checkLValue(Expression* expression) {
  // Walks inwards from the assigned expression to the variable that holds the storage and checks
  // each layer on the way. For s.a[2].xy that is swizzle, subscript, member, then the reference to
  // s. The flag allows an array type only directly below a subscript: a[2] may be written although
  // a is an array, but a itself may not.
  bool arraysAllowed = false;
  Expression* current = expression;
  for (;;) {
    if (current->getKind() == ExpressionKind::PAREN) {
      // Parentheses are peeled before the flag is reset below, so (a)[2] is treated like a[2].
      current = current->castAs<ParenExpr>()->getInner();
      continue;
    }
    AstType* type = current->getType();
    // Tested at each layer, so a const anywhere on the path blocks the write, for example a const
    // record around a member that is not const.
    if (type->isConst()) {
      diagnoseAtExpression(diag::frontend::ASSIGNMENT_TO_CONST, current).emit();
      return false;
    }
    if (type->stripTypedefs()->isArray() && !arraysAllowed) {
      diagnoseAtExpression(diag::frontend::ASSIGNMENT_TO_ARRAY, current).emit();
      return false;
    }
    // The permission holds for one layer. In a[1][2] each subscript grants it again for its own
    // base.
    arraysAllowed = false;
    // A continue goes on with the next inner layer; a break leaves only the switch and ends in the
    // message for an invalid l-value below it.
    switch (current->getKind()) {
      case ExpressionKind::SWIZZLE: {
        auto* swizzle = current->castAs<SwizzleExpr>();
        // A mask such as xx would write one component twice, so the components must differ from
        // each other.
        if (!swizzle->hasDistinctComponents()) {
          diagnoseAtExpression(diag::frontend::INVALID_WRITE_MASK, current).emit();
          return false;
        }
        // Marks the swizzle as a target of a write. With nested swizzles each one on the path is
        // marked.
        swizzle->setWritable(true);
        current = swizzle->getBase();
        continue;
      }
      case ExpressionKind::SUBSCRIPT:
        current = current->castAs<SubscriptExpr>()->getBase();
        arraysAllowed = true;
        continue;
      case ExpressionKind::MEMBER: {
        auto* member = current->castAs<MemberExpr>();
        // A method names code, not storage.
        if (member->getMember()->isFunctionLike()) break;
        current = member->getBase();
        continue;
      }
      case ExpressionKind::DECL_REF: {
        Declaration* declaration = current->castAs<DeclRefExpr>()->getDeclaration();
        const DeclKind kind = declaration->getKind();
        // Only variables and parameters have storage to write to; a reference to any other
        // declaration is refused.
        if (kind != DeclKind::VARIABLE && kind != DeclKind::PARAMETER) break;
        if (declaration->getType()->isConst()) {
          diagnoseAtExpression(diag::frontend::ASSIGNMENT_TO_CONST, current).emit();
          return false;
        }
        return true;
      }
      default:
        break;
    }
    diagnoseAtExpression(diag::frontend::INVALID_LVALUE, current).emit();
    return false;
  }
}

// ---- Operators --------------------------------------------------------------------------------

Expression* ExpressionActions::actOnBinaryOperator(Scope*, TokenKind op, SourceLocation location,
                                                   Expression* left, Expression* right) {
  // A null operand stands for an expression that could not be built, so null is passed on without
  // a further message.
  if (left == nullptr || right == nullptr) return nullptr;
  const BinaryOperator code = binaryOperatorFromToken(op);
  // The tests below work on the numeric values of the operator enumeration, which run from 1 to 30
  // with the assignments from 20 up. Renumbering or reordering the enumerators would silently
  // change which rule an operator gets.
  const auto value = static_cast<std::uint32_t>(code);
  if (value == 0 || value > 30) raiseFatalError(FATAL_INTERNAL_ERROR);
  const bool isAssignment = value >= 20;
  // Comes before any type check, so a target that cannot be written gives that one message and no
  // further ones about types.
  if (isAssignment && !checkLValue(left)) return nullptr;

  std::uint8_t convertLeft = 0, convertRight = 0, leftKeepsAll = 1, rightKeepsAll = 1;
  std::uint8_t convertBack = 0, backKeepsAll = 1;
  AstType* resultType = nullptr;
  AstType* computationType = nullptr;

  // Here the left operand has no say: the result has the type of the right one and neither is
  // converted or checked.
  if (value == 13) {
    resultType = getUnqualified(right->getType()->stripTypedefs());
    computationType = resultType;
  } else if (value == 20) {
    // The left type dictates the result, so only the right operand is converted. The check is not
    // quiet and reports a misfit itself.
    AstType* leftType = left->getType();
    if (checkImplicitConversion(right->getType(), leftType, right, location, &convertRight,
                                &rightKeepsAll, 0) == 0)
      return nullptr;
    resultType = leftType;
    computationType = leftType;
  } else {
    // A compound assignment is typed like its underlying operator and the result is then converted
    // back to the left type. The range tests that follow therefore use base and not value.
    const std::uint32_t base = isAssignment ? static_cast<std::uint32_t>(
                                                  compoundAssignmentBase(code))
                                            : value;
    computationType = findCommonOperandType(left, location, right, &convertLeft, &convertRight,
                                            &leftKeepsAll, &rightKeepsAll);
    if (computationType == nullptr) return nullptr;
    // Tested on the common type, so a single operand that raises it to a non-integral code is
    // enough for the refusal.
    if (base >= 6 && base <= 10 && !isIntegralCode(computationType->getScalarCode())) {
      diagnoseAtOperands(diag::frontend::SHIFT_ON_NON_INTEGER, location, left, right)
          .addString(getTokenKindName(op))
          .emit();
      return nullptr;
    }
    if (base == 11 || base == 12) {
      // Both operands are computed as truth values of the common shape.
      AstType* boolType = getBoolTypeOfShape(computationType);
      std::uint8_t needed = 0, keepsAll = 1;
      // Each operand is checked again from its own type to the truth-value type. The results are
      // merged into the flags of the common-type search, so a conversion or a loss of components
      // found there is not forgotten.
      checkImplicitConversion(left->getType(), boolType, left, location, &needed, &keepsAll, 1);
      convertLeft |= needed;
      leftKeepsAll &= keepsAll;
      needed = 0;
      keepsAll = 1;
      checkImplicitConversion(right->getType(), boolType, right, location, &needed, &keepsAll, 1);
      convertRight |= needed;
      rightKeepsAll &= keepsAll;
      computationType = boolType;
      resultType = boolType;
    } else if (base >= 14 && base <= 19) {
      // Only the result becomes a truth value; the operands are still compared in the common type.
      // This is why the node stores computationType next to resultType.
      resultType = getBoolTypeOfShape(computationType);
    } else {
      resultType = computationType;
    }
    if (isAssignment) {
      AstType* leftType = left->getType();
      // The way back can fail although the operands fit each other. With a 4-vector on the left
      // and a 3-vector on the right the common type has size 3, and going back to 4 would be a
      // widening, so the assignment is refused. With a scalar on the left and a 3-vector on the
      // right it passes but drops components.
      if (checkImplicitConversion(computationType, leftType, left, location, &convertBack,
                                  &backKeepsAll, 0) == 0)
        return nullptr;
      resultType = leftType;
    }
  }

  // Operands are marked, not wrapped in a cast node; the type they convert to is the node's
  // computationType.
  if (convertLeft) left->setImplicitlyConverted(true);
  if (convertRight) right->setImplicitlyConverted(true);
  Expression* node =
      BinaryExpr::create(getAstContext(), resultType, computationType, code, location, left, right);

  if (convertLeft) warnImplicitConversion(left, left->getType(), computationType, leftKeepsAll != 0);
  if (convertRight) warnImplicitConversion(right, right->getType(), computationType, rightKeepsAll != 0);
  if (convertBack) {
    const DiagnosticId id = backKeepsAll ? diag::frontend::ASSIGNMENT_IMPLICIT_CAST_KEEPING_COMPONENTS
                                         : diag::frontend::ASSIGNMENT_IMPLICIT_CAST_DROPPING_COMPONENTS;
    // Asked first so that the two type names are not printed for a message that is switched off.
    if (!getDiagnosticEngine().isIgnored(id))
      diagnoseAt(id, location, left)
          .addString(printType(0, computationType))
          .addString(printType(1, left->getType()))
          .emit();
  }
  return node;
}

// Values 1 and 2 write to their operand, and they are the only ones allowed in postfix form. The
// others compute a new value and therefore drop the qualifiers of the operand type.
Expression* ExpressionActions::actOnUnaryOperator(Scope*, TokenKind op, SourceLocation location,
                                                  Expression* operand, std::uint8_t postfix) {
  if (operand == nullptr) return nullptr;
  const UnaryOperator code = unaryOperatorFromToken(op);
  const auto value = static_cast<std::uint32_t>(code);
  if (value == 0 || value > 6 || (postfix && value > 2)) raiseFatalError(FATAL_INTERNAL_ERROR);
  AstType* type = operand->getType()->stripTypedefs();
  // The order matters: the scalar code is read only once the type is known to be a shape.
  const bool numeric = isShape(type) && isNumericCode(type->getScalarCode());
  const auto reportType = [&]() {
    diagnoseAt(diag::frontend::UNARY_OPERATOR_ON_TYPE, location, operand)
        .addString(getTokenKindName(op))
        .addString(printType(0, type))
        .emit();
    return nullptr;
  };

  AstType* resultType = nullptr;
  switch (value) {
    case 1:
    case 2:
      if (!checkLValue(operand)) return nullptr;
      // Counting needs a number; the l-value rules alone would let a struct through.
      if (!numeric) return reportType();
      // Keeps the operand's own type, typedef included, where the other cases work on the stripped
      // one.
      resultType = operand->getType();
      break;
    case 3:
      // This operator accepts truth values besides integral ones, so it has its own test and
      // message instead of numeric.
      if (!isShape(type) ||
          !(type->getScalarCode() == ScalarCode::BOOL || isIntegralCode(type->getScalarCode()))) {
        diagnoseAt(diag::frontend::BITWISE_NOT_ON_NON_INTEGRAL, location, operand)
            .addString(getTokenKindName(op))
            .emit();
        return nullptr;
      }
      resultType = getUnqualified(type);
      break;
    case 4:
      if (!numeric) return reportType();
      // A number of any shape gives truth values of the same shape, so a 3-vector yields three of
      // them.
      resultType = getBoolTypeOfShape(type);
      break;
    // Values 5 and 6 end up here, as the range check above has excluded the rest.
    default:
      if (!numeric) return reportType();
      resultType = getUnqualified(type);
      break;
  }
  return UnaryExpr::create(getAstContext(), resultType, code, location, operand, postfix != 0);
}

// The kind of the condition selects the rule. A vector condition fixes the size of the result,
// while with a scalar one the two branches alone decide the type. Matrices are refused as
// conditions.
Expression* ExpressionActions::actOnConditionalOperator(Scope*, Expression* condition,
                                                        SourceLocation questionLocation,
                                                        Expression* thenValue,
                                                        SourceLocation colonLocation,
                                                        Expression* elseValue) {
  if (condition == nullptr || thenValue == nullptr || elseValue == nullptr) return nullptr;
  AstType* conditionType = condition->getType()->stripTypedefs();
  if (!conditionType->isScalar() && !conditionType->isVector()) {
    diagnoseAtExpression(diag::frontend::INVALID_CONDITION_TYPE, condition)
        .addString(printType(0, conditionType))
        .emit();
    return nullptr;
  }
  // The condition is converted to truth values of its own shape, so its size is still the one that
  // the branches are measured against.
  if (!convertImplicitly(condition, getBoolTypeOfShape(conditionType), questionLocation)) return nullptr;

  std::uint8_t convertThen = 0, convertElse = 0, thenKeepsAll = 1, elseKeepsAll = 1;
  AstType* resultType = nullptr;
  if (conditionType->isVector()) {
    for (Expression* branch : {thenValue, elseValue}) {
      if (!isShape(branch->getType()->stripTypedefs())) {
        diagnoseAtExpression(diag::frontend::INVALID_VECTOR_CONDITIONAL_OPERAND, branch)
            .addString(printType(0, branch->getType()))
            .emit();
        return nullptr;
      }
    }
    const ScalarCode thenCode = thenValue->getType()->stripTypedefs()->getScalarCode();
    const ScalarCode elseCode = elseValue->getType()->stripTypedefs()->getScalarCode();
    // The code of the higher rank is taken for both branches; on equal ranks that of the first
    // branch wins.
    const ScalarCode code = getConversionRank(elseCode) > getConversionRank(thenCode) ? elseCode : thenCode;
    resultType = getAstContext().getTypeContext().getVectorType(code, conditionType->getVectorSize());
    // Both branches must reach the size of the condition. With a condition of size 3, a 4-vector
    // is cut to 3, a scalar is accepted, and a 2-vector is refused as a widening. The second check
    // is skipped if the first one fails, so at most one branch is reported, at the question mark
    // or at the colon.
    if (checkImplicitConversion(thenValue->getType(), resultType, thenValue, questionLocation,
                                &convertThen, &thenKeepsAll, 0) == 0 ||
        checkImplicitConversion(elseValue->getType(), resultType, elseValue, colonLocation,
                                &convertElse, &elseKeepsAll, 0) == 0)
      return nullptr;
  } else {
    // Uses the same rules as a binary operator, so 3-vector and 4-vector branches meet at size 3.
    resultType = findCommonOperandType(thenValue, colonLocation, elseValue, &convertThen,
                                       &convertElse, &thenKeepsAll, &elseKeepsAll);
    if (resultType == nullptr) return nullptr;
  }

  if (convertThen) thenValue->setImplicitlyConverted(true);
  if (convertElse) elseValue->setImplicitlyConverted(true);
  Expression* node = ConditionalExpr::create(getAstContext(), resultType, condition, questionLocation,
                                             thenValue, colonLocation, elseValue);
  if (convertThen) warnImplicitConversion(thenValue, thenValue->getType(), resultType, thenKeepsAll != 0);
  if (convertElse) warnImplicitConversion(elseValue, elseValue->getType(), resultType, elseKeepsAll != 0);
  return node;
}

// ---- Casts ------------------------------------------------------------------------------------

bool ExpressionActions::checkCastSpecifiers(DeclSpec& declSpec) {
  // A cast takes a bare type. The checks do not stop at the first hit: each specifier that does
  // not belong is reported at its own position, and the result is false if there was at least one.
  bool valid = true;
  const auto report = [&](DiagnosticId id, DeclSpec::PositionSlot slot, TokenKind keyword) {
    DiagnosticBuilder::startAt(getDiagnosticEngine(), declSpec.getPosition(slot).location, id)
        .addSourceRange(declSpec.getPosition(slot).getRange())
        .addString(getTokenKindName(keyword))
        .emit();
    valid = false;
  };
  // UNKNOWN means that no such keyword was written. The same convention holds for the direction,
  // the multisample mode and the type qualifier below.
  if (declSpec.getStorageClass() != TokenKind::UNKNOWN)
    report(diag::frontend::STORAGE_CLASS_IN_THIS_CONTEXT, DeclSpec::STORAGE_CLASS_POSITION,
           declSpec.getStorageClass());
  if (declSpec.getDirection() != TokenKind::UNKNOWN)
    report(diag::frontend::ARGUMENT_QUALIFIER_OUTSIDE_PARAMETER_LIST, DeclSpec::DIRECTION_POSITION,
           declSpec.getDirection());
  if (declSpec.isInline())
    report(diag::frontend::FUNCTION_ONLY_SPECIFIER, DeclSpec::INLINE_POSITION, TokenKind::KW_INLINE);
  if (declSpec.isNativeColor())
    report(diag::frontend::FUNCTION_ONLY_SPECIFIER, DeclSpec::NATIVE_COLOR_POSITION,
           TokenKind::KW_NATIVECOLOR);
  if (declSpec.getMultisampleMode() != TokenKind::UNKNOWN)
    report(diag::frontend::FUNCTION_ONLY_SPECIFIER, DeclSpec::MULTISAMPLE_POSITION,
           declSpec.getMultisampleMode());
  if (declSpec.getTypeQualifier() != TokenKind::UNKNOWN)
    report(diag::frontend::NOT_ALLOWED_IN_CAST, DeclSpec::CONST_POSITION, declSpec.getTypeQualifier());
  if (declSpec.isPacked())
    report(diag::frontend::NOT_ALLOWED_IN_CAST, DeclSpec::PACKED_POSITION, TokenKind::KW_PACKED);
  if (declSpec.isRegFormat())
    report(diag::frontend::NOT_ALLOWED_IN_CAST, DeclSpec::REG_FORMAT_POSITION,
           TokenKind::KW_REGFORMAT);
  if (declSpec.isNoStrip())
    report(diag::frontend::NOT_ALLOWED_IN_CAST, DeclSpec::NO_STRIP_POSITION, TokenKind::KW_NOSTRIP);
  return valid;
}

Expression* ExpressionActions::actOnCastExpression(Scope*, SourceLocation openLocation, DeclSpec& declSpec,
                                                   SourceLocation closeLocation, Expression* operand) {
  if (operand == nullptr) return nullptr;
  // Specifiers are checked before the type is built, so a cast with a misplaced keyword ends here
  // without further messages about its type.
  if (!checkCastSpecifiers(declSpec)) return nullptr;
  AstType* type = buildSpecifiedType(declSpec);
  if (type == nullptr) return nullptr;
  std::uint8_t needed = 0, keepsAll = 1, promotes = 0, truncates = 0;
  // An explicit cast obeys the same rules as an implicit conversion and allows nothing more: a
  // 3-vector cannot be cast to a 4-vector. What it spares the user is the warning, as
  // warnImplicitConversion is not called.
  if (checkConversion(operand->getType(), type, operand, openLocation, &needed, &keepsAll, &promotes,
                      &truncates, 0) == 0)
    return nullptr;
  // Set whether or not needed came back as 1, unlike in the static cast below.
  operand->setImplicitlyConverted(true);
  return CastExpr::create(getAstContext(), type, openLocation, closeLocation, operand, SourceLocation());
}

// The keyword selects the rule: a static cast must pass the implicit conversion check, whereas a
// bit cast looks only at the kinds of the two types and leaves the operand unmarked.
Expression* ExpressionActions::actOnNamedCast(Scope*, TokenKind keyword, SourceLocation keywordLocation,
                                              SourceLocation lessLocation, DeclSpec& declSpec,
                                              SourceLocation greaterLocation,
                                              SourceLocation openLocation, Expression* operand,
                                              SourceLocation closeLocation) {
  if (operand == nullptr) return nullptr;
  if (!checkCastSpecifiers(declSpec)) return nullptr;
  AstType* type = buildSpecifiedType(declSpec);
  if (type == nullptr) return nullptr;
  NamedCastMode mode;
  if (keyword == TokenKind::KW_STATIC_CAST) {
    mode = NamedCastMode::STATIC_CAST;
    std::uint8_t needed = 0, keepsAll = 1;
    if (checkImplicitConversion(operand->getType(), type, operand, keywordLocation, &needed,
                                &keepsAll, 0) == 0)
      return nullptr;
    if (needed) operand->setImplicitlyConverted(true);
  } else if (keyword == TokenKind::KW_BIT_CAST) {
    mode = NamedCastMode::BIT_CAST;
    // Typedefs are stripped from both types for the test only; the node is created with the type
    // as it was written.
    const AstType* operandType = operand->getType()->stripTypedefs();
    if (!operandType->isScalar() && !operandType->isVector()) {
      diagnoseAtExpression(diag::frontend::BIT_CAST_INPUT_NOT_SCALAR_OR_VECTOR, operand)
          .addString(printType(0, operandType))
          .emit();
      return nullptr;
    }
    const AstType* targetType = type->stripTypedefs();
    if (!targetType->isScalar() && !targetType->isVector()) {
      // The target type has no expression to point at, so the message is placed at the type inside
      // the specifiers.
      DiagnosticBuilder::startAt(getDiagnosticEngine(), declSpec.getPosition(DeclSpec::TYPE_POSITION).location,
                                 diag::frontend::BIT_CAST_TYPE_NOT_SCALAR_OR_VECTOR)
          .addSourceRange(declSpec.getSourceRange())
          .emit();
      return nullptr;
    }
  } else {
    // mode has no value on this path, so the call must not return.
    raiseFatalError(FATAL_INTERNAL_ERROR);
  }
  // The array is positional: its order must agree with the location slots of NamedCastExpr, and
  // swapping two entries would still compile.
  const SourceLocation locations[NamedCastExpr::LOCATION_COUNT] = {
      keywordLocation, lessLocation, greaterLocation, openLocation, closeLocation, keywordLocation};
  return NamedCastExpr::create(getAstContext(), mode, locations, type, operand);
}

}  // namespace vorna
