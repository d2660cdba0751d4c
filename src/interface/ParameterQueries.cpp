// The exported reflection functions: finding a compile's parameter records and reading
// them in the numbering of the exported interface.
#include "driver/CompileRecord.h"
#include "driver/CompilerDriver.h"
#include "encoder/ParameterRecord.h"
#include "encoder/ParameterTypeTable.h"
#include "interface/GlobalState.h"
#include "interface/OutputRegistry.h"
#include "support/Mutex.h"
#include "vorna/vorna.h"

namespace vorna {

namespace {

// Answers client queries about a compile's parameters. Two functions go from an output to a handle
// through the registry; the others take a handle, which is the address of the record itself under
// an opaque type, and read the record without the lock. A handle is therefore good only until its
// output is released. A null handle yields null, zero, -1 or an unknown code, so calls can be
// chained without checks between them. Class, category, type and ordering codes are translated to
// the exported numbering on the way out.
const ParameterRecord* toRecord(const VornaParameter* parameter) {
  return reinterpret_cast<const ParameterRecord*>(parameter);
}

// Null stays null through the cast, so a lookup or sibling step that finds nothing can be passed
// straight in.
const VornaParameter* toHandle(const ParameterRecord* record) {
  return reinterpret_cast<const VornaParameter*>(record);
}

// The parameter list of a registered output, or null. Only the registry lookup needs the
// lock: the records stay as they are until the output is released.
const ParameterList* findParameterList(const CompileOutput* output) {
  if (output == nullptr) return nullptr;
  GlobalAllocatorContext* global = getGlobalAllocatorContext();
  const LibraryCompiler* compiler = nullptr;
  {
    MutexLock hold(&global->lock);
    if (global->registry == nullptr) return nullptr;
    // The output serves only as a search key and is not read, so an address that is not
    // registered, such as that of the static failure output, ends in null.
    CompileRecord* record = findRegisteredCompile(global, output);
    if (record == nullptr) return nullptr;
    compiler = record->compiler;
  }
  return compiler != nullptr ? &compiler->getParameterList() : nullptr;
}

// Includes the null test, so a caller may read the record once this has returned true.
bool hasClass(const ParameterRecord* record, std::uint32_t parameterClass) {
  return record != nullptr && record->getClass() == parameterClass;
}

// Takes one sibling step per index, so index 2 takes two steps, and the walk ends in null when the
// list is shorter. The record must not be null. Fetching every child by index costs quadratic
// time; following siblings does not.
const ParameterRecord* childAt(const ParameterRecord* record, std::uint32_t index) {
  const ParameterRecord* child = record->getFirstChild();
  for (; child != nullptr && index > 0; --index) child = child->getNextSibling();
  return child;
}

// The two numberings are independent, so each base type needs a case of its own. One that is added
// without a case here reaches the client as unknown.
std::uint32_t toInterfaceType(std::uint32_t baseType) {
  switch (baseType) {
    case PARAMETER_FLOAT: return VORNA_TYPE_FLOAT;
    case PARAMETER_HALF: return VORNA_TYPE_HALF;
    case PARAMETER_FIXED: return VORNA_TYPE_FIXED;
    case PARAMETER_BOOL: return VORNA_TYPE_BOOL;
    case PARAMETER_CHAR: return VORNA_TYPE_CHAR;
    case PARAMETER_UNSIGNED_CHAR: return VORNA_TYPE_UNSIGNED_CHAR;
    case PARAMETER_SHORT: return VORNA_TYPE_SHORT;
    case PARAMETER_UNSIGNED_SHORT: return VORNA_TYPE_UNSIGNED_SHORT;
    case PARAMETER_INT: return VORNA_TYPE_INT;
    case PARAMETER_UNSIGNED_INT: return VORNA_TYPE_UNSIGNED_INT;
    case 203: return VORNA_TYPE_SAMPLER1D;
    case 212: return VORNA_TYPE_ISAMPLER1D;
    case 221: return VORNA_TYPE_USAMPLER1D;
    case 205: return VORNA_TYPE_SAMPLER2D;
    case 214: return VORNA_TYPE_ISAMPLER2D;
    case 223: return VORNA_TYPE_USAMPLER2D;
    case 208: return VORNA_TYPE_SAMPLERCUBE;
    case 217: return VORNA_TYPE_ISAMPLERCUBE;
    case 226: return VORNA_TYPE_USAMPLERCUBE;
    case PARAMETER_TYPE_ARRAY: return VORNA_TYPE_ARRAY;
    case PARAMETER_TYPE_STRUCT: return VORNA_TYPE_STRUCT;
    case PARAMETER_TYPE_UNIFORM_BLOCK: return VORNA_TYPE_UNIFORM_BLOCK;
    default: return VORNA_TYPE_UNKNOWN;
  }
}

// The type code of a record as the table knows it: a code past the table reads as unknown.
std::uint32_t tableCode(const ParameterRecord* record) {
  // Every ParameterTypeTable lookup in these functions gets its code from here, which keeps the
  // bound check in one place.
  const std::uint32_t code = record->getTypeCode();
  return code < PARAMETER_TYPE_COUNT ? code : PARAMETER_TYPE_UNKNOWN;
}

// Gives absent and empty text the same answer, so a client has only null to test for.
const char* nonEmpty(const char* text) { return text != nullptr && *text != '\0' ? text : nullptr; }

}  // namespace

}  // namespace vorna

using namespace vorna;

extern "C" {

const VornaParameter* vornaGetFirstParameter(const CompileOutput* output) {
  const ParameterList* list = findParameterList(output);
  // This is the start of the walk over top-level parameters; vornaGetNextParameter continues it.
  return list != nullptr ? toHandle(getParameterListHead(*list)) : nullptr;
}

const VornaParameter* vornaFindParameter(const CompileOutput* output, const char* path) {
  // Checked first, so that a null path returns without taking the global lock.
  if (path == nullptr) return nullptr;
  const ParameterList* list = findParameterList(output);
  return list != nullptr ? toHandle(findParameterByPath(*list, path)) : nullptr;
}

const VornaParameter* vornaGetNextParameter(const VornaParameter* parameter) {
  const ParameterRecord* record = toRecord(parameter);
  // Struct members, block members, array elements and matrix children hang on the same sibling
  // link, so this also steps through the children of a parameter.
  return record != nullptr ? toHandle(record->getNextSibling()) : nullptr;
}

const char* vornaGetParameterName(const VornaParameter* parameter) {
  const ParameterRecord* record = toRecord(parameter);
  return record != nullptr ? nonEmpty(record->getName()) : nullptr;
}

const char* vornaGetParameterSemantic(const VornaParameter* parameter) {
  const ParameterRecord* record = toRecord(parameter);
  return record != nullptr ? nonEmpty(record->getSemantic()) : nullptr;
}

const char* vornaGetParameterUserType(const VornaParameter* parameter) {
  const ParameterRecord* record = toRecord(parameter);
  return record != nullptr ? nonEmpty(record->getUserType()) : nullptr;
}

uint32_t vornaGetParameterClass(const VornaParameter* parameter) {
  const ParameterRecord* record = toRecord(parameter);
  if (record == nullptr) return VORNA_PARAMETER_CLASS_UNKNOWN;
  // A class without a case reads as unknown, the same answer a null handle gets.
  switch (record->getClass()) {
    case PARAMETER_CLASS_SCALAR: return VORNA_PARAMETER_CLASS_SCALAR;
    case PARAMETER_CLASS_VECTOR: return VORNA_PARAMETER_CLASS_VECTOR;
    case PARAMETER_CLASS_MATRIX: return VORNA_PARAMETER_CLASS_MATRIX;
    case PARAMETER_CLASS_STRUCT: return VORNA_PARAMETER_CLASS_STRUCT;
    case PARAMETER_CLASS_UNIFORM_BLOCK: return VORNA_PARAMETER_CLASS_UNIFORM_BLOCK;
    case PARAMETER_CLASS_ARRAY: return VORNA_PARAMETER_CLASS_ARRAY;
    case PARAMETER_CLASS_SAMPLER: return VORNA_PARAMETER_CLASS_SAMPLER;
    default: return VORNA_PARAMETER_CLASS_UNKNOWN;
  }
}

uint32_t vornaGetParameterVariability(const VornaParameter* parameter) {
  const ParameterRecord* record = toRecord(parameter);
  if (record == nullptr) return VORNA_VARIABILITY_UNKNOWN;
  // The record holds one category where the interface has two properties. An output varying is
  // VARYING here and OUTPUT in vornaGetParameterDirection.
  switch (record->getCategory()) {
    case PARAMETER_UNIFORM: return VORNA_VARIABILITY_UNIFORM;
    case PARAMETER_INPUT_VARYING:
    case PARAMETER_OUTPUT_VARYING: return VORNA_VARIABILITY_VARYING;
    default: return VORNA_VARIABILITY_UNKNOWN;
  }
}

uint32_t vornaGetParameterDirection(const VornaParameter* parameter) {
  const ParameterRecord* record = toRecord(parameter);
  if (record == nullptr) return VORNA_DIRECTION_UNKNOWN;
  // A uniform counts as an input, so direction alone does not tell it from an input varying;
  // variability does.
  switch (record->getCategory()) {
    case PARAMETER_UNIFORM:
    case PARAMETER_INPUT_VARYING: return VORNA_DIRECTION_INPUT;
    case PARAMETER_OUTPUT_VARYING: return VORNA_DIRECTION_OUTPUT;
    default: return VORNA_DIRECTION_UNKNOWN;
  }
}

uint32_t vornaGetParameterType(const VornaParameter* parameter) {
  const ParameterRecord* record = toRecord(parameter);
  if (record == nullptr) return VORNA_TYPE_UNKNOWN;
  // Translates in two steps: the record's type code to its base type through the table, then the
  // base type to the exported code. The size of a vector or matrix has to be asked for separately.
  return toInterfaceType(static_cast<std::uint32_t>(ParameterTypeTable::getBaseType(tableCode(record))));
}

uint32_t vornaIsParameterReferenced(const VornaParameter* parameter) {
  const ParameterRecord* record = toRecord(parameter);
  // A zero for a null handle looks the same as a parameter that is not referenced.
  return record != nullptr ? record->isReferenced() : 0;
}

uint32_t vornaIsParameterRegisterFormat(const VornaParameter* parameter) {
  const ParameterRecord* record = toRecord(parameter);
  return record != nullptr ? record->getRegisterFormat() : 0;
}

int32_t vornaGetParameterResourceIndex(const VornaParameter* parameter) {
  const ParameterRecord* record = toRecord(parameter);
  // A null handle gives -1 rather than 0, which could be taken for a real index.
  return record != nullptr ? record->getResourceIndex() : -1;
}

int32_t vornaGetParameterBufferIndex(const VornaParameter* parameter) {
  const ParameterRecord* record = toRecord(parameter);
  return record != nullptr ? record->getBufferIndex() : -1;
}

const VornaParameter* vornaGetFirstStructMember(const VornaParameter* parameter) {
  const ParameterRecord* record = toRecord(parameter);
  // Blocks, arrays and matrices have children too; without the class test their first child would
  // be returned as a struct member.
  return hasClass(record, PARAMETER_CLASS_STRUCT) ? toHandle(record->getFirstChild()) : nullptr;
}

const VornaParameter* vornaGetFirstUniformBlockMember(const VornaParameter* parameter) {
  const ParameterRecord* record = toRecord(parameter);
  // A uniform block is a class apart from a struct, so vornaGetFirstStructMember returns null for
  // it and this function returns null for a struct.
  return hasClass(record, PARAMETER_CLASS_UNIFORM_BLOCK) ? toHandle(record->getFirstChild())
                                                         : nullptr;
}

uint32_t vornaGetArraySize(const VornaParameter* parameter) {
  const ParameterRecord* record = toRecord(parameter);
  if (!hasClass(record, PARAMETER_CLASS_ARRAY)) return 0;
  // The size is counted from the child records, direct children only: for an array of arrays it is
  // the outer dimension. Each call walks the whole list, so a loop should keep the result.
  std::uint32_t count = 0;
  for (const ParameterRecord* child = record->getFirstChild(); child != nullptr;
       child = child->getNextSibling())
    ++count;
  return count;
}

const VornaParameter* vornaGetArrayElement(const VornaParameter* parameter, uint32_t index) {
  const ParameterRecord* record = toRecord(parameter);
  // Valid indices run from 0 to vornaGetArraySize - 1; a larger one runs off the sibling list and
  // gives null.
  return hasClass(record, PARAMETER_CLASS_ARRAY) ? toHandle(childAt(record, index)) : nullptr;
}

uint32_t vornaGetVectorWidth(const VornaParameter* parameter) {
  const ParameterRecord* record = toRecord(parameter);
  // A scalar is answered as width 1 without consulting the table. Any class other than scalar and
  // vector gives 0, matrices included.
  if (hasClass(record, PARAMETER_CLASS_SCALAR)) return 1;
  if (!hasClass(record, PARAMETER_CLASS_VECTOR)) return 0;
  return static_cast<std::uint32_t>(ParameterTypeTable::getColumns(tableCode(record)));
}

uint32_t vornaGetMatrixColumnCount(const VornaParameter* parameter) {
  const ParameterRecord* record = toRecord(parameter);
  if (!hasClass(record, PARAMETER_CLASS_MATRIX)) return 0;
  return static_cast<std::uint32_t>(ParameterTypeTable::getColumns(tableCode(record)));
}

uint32_t vornaGetMatrixRowCount(const VornaParameter* parameter) {
  const ParameterRecord* record = toRecord(parameter);
  if (!hasClass(record, PARAMETER_CLASS_MATRIX)) return 0;
  return static_cast<std::uint32_t>(ParameterTypeTable::getRows(tableCode(record)));
}

uint32_t vornaGetMatrixOrdering(const VornaParameter* parameter) {
  const ParameterRecord* record = toRecord(parameter);
  // Ordering is reported for matrices alone; an array of matrices gives unknown, and the client
  // has to ask one of its elements.
  if (!hasClass(record, PARAMETER_CLASS_MATRIX)) return VORNA_MATRIX_ORDERING_UNKNOWN;
  switch (record->getOrdering()) {
    case PARAMETER_COLUMN_MAJOR: return VORNA_MATRIX_COLUMN_MAJOR;
    case PARAMETER_ROW_MAJOR: return VORNA_MATRIX_ROW_MAJOR;
    default: return VORNA_MATRIX_ORDERING_UNKNOWN;
  }
}

const VornaParameter* vornaGetMatrixChild(const VornaParameter* parameter, uint32_t index) {
  const ParameterRecord* record = toRecord(parameter);
  // The index counts child records in sibling order and is not compared with the row or column
  // count; past the last child the result is null.
  return hasClass(record, PARAMETER_CLASS_MATRIX) ? toHandle(childAt(record, index)) : nullptr;
}

uint32_t vornaGetSamplerQueryFormatWidth(const VornaParameter* parameter) {
  const ParameterRecord* record = toRecord(parameter);
  return hasClass(record, PARAMETER_CLASS_SAMPLER) ? record->getQueryFormatWidth() : 0;
}

uint32_t vornaGetSamplerQueryFormatCount(const VornaParameter* parameter) {
  const ParameterRecord* record = toRecord(parameter);
  // The count is the number of set bits in the mask. With two bits set it is 2, and
  // vornaGetSamplerQueryFormatPrecision then takes indices 0 and 1.
  return hasClass(record, PARAMETER_CLASS_SAMPLER)
             ? countComponentMaskBits(record->getQueryFormatMask())
             : 0;
}

uint32_t vornaGetSamplerQueryFormatPrecision(const VornaParameter* parameter, uint32_t index) {
  const ParameterRecord* record = toRecord(parameter);
  if (!hasClass(record, PARAMETER_CLASS_SAMPLER)) return VORNA_TYPE_UNKNOWN;
  // An index past the set bits finds the unknown code, which has no interface type.
  return toInterfaceType(getComponentBaseType(record->getQueryFormatMask(), index));
}

}  // extern "C"
