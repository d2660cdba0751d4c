// The data and load format codes the translation gives values, by the back-end options.
#include "codegen/CodeGenerator.h"
#include "ir/IrVocabulary.h"
#include "nodes/NodeTypes.h"
#include "support/FatalError.h"

namespace vorna {

// Under the alias option the 16- and 32-bit integers take code 0, the FP32 code, while the 8-bit
// kinds keep their own. The codes must agree with getDataFormatForNodeType: without the option
// INT16 is 7 here, as a signed I16 is there.
std::uint32_t IrToUsseTranslator::getDataFormatForScalarKind(std::uint32_t scalarKind) const {
  const bool alias = isBackEndOptionEnabled(ALIAS_INTEGER_TO_FLOAT_FORMATS);
  switch (static_cast<IrScalarKind>(scalarKind)) {
    case IrScalarKind::FP32: return 0;
    case IrScalarKind::FP16: return 1;
    case IrScalarKind::FX10: return 2;
    case IrScalarKind::BOOL:
    case IrScalarKind::UINT8: return 3;
    case IrScalarKind::INT8: return 4;
    case IrScalarKind::INT32: return alias ? 0 : 5;
    case IrScalarKind::UINT32: return alias ? 0 : 6;
    case IrScalarKind::INT16: return alias ? 0 : 7;
    case IrScalarKind::UINT16: return alias ? 0 : 8;
    default: raiseFatalError(FATAL_INTERNAL_ERROR);
  }
}

// Node types carry no sign, so the caller supplies it; it has no effect on floats, nor on aliased
// 16- and 32-bit integers. A vector type is first reduced to its element type.
std::uint32_t IrToUsseTranslator::getDataFormatForNodeType(std::uint32_t nodeType,
                                                          bool isSigned) const {
  const bool alias = isBackEndOptionEnabled(ALIAS_INTEGER_TO_FLOAT_FORMATS);
  switch (getScalarNodeType(static_cast<NodeValueType>(nodeType))) {
    case NodeValueType::I8: return isSigned ? 4 : 3;
    case NodeValueType::I16: return alias ? 0 : (isSigned ? 7 : 8);
    case NodeValueType::I32: return alias ? 0 : (isSigned ? 5 : 6);
    case NodeValueType::X10: return 2;
    case NodeValueType::F16: return 1;
    case NodeValueType::F32: return 0;
    default: raiseFatalError(FATAL_INTERNAL_ERROR);
  }
}

// Load formats are a separate numbering, not interchangeable with data formats: I8 is 5 here but 3
// or 4 there, and sign plays no part.
std::uint32_t IrToUsseTranslator::getLoadFormatForNodeType(std::uint32_t nodeType,
                                                          bool& fullVector) const {
  const bool alias = isBackEndOptionEnabled(ALIAS_INTEGER_TO_FLOAT_FORMATS);
  const auto type = static_cast<NodeValueType>(nodeType);
  // This has to look at the unreduced type, because the switch below sees only the element and
  // cannot tell V4F32 from F32.
  fullVector = type == NodeValueType::V4F16 || type == NodeValueType::V4F32;
  switch (getScalarNodeType(type)) {
    case NodeValueType::I8: return 5;
    case NodeValueType::I16: return alias ? 0 : 4;
    case NodeValueType::I32: return alias ? 0 : 3;
    case NodeValueType::X10: return 2;
    case NodeValueType::F16: return 1;
    case NodeValueType::F32: return 0;
    default: raiseFatalError(FATAL_INTERNAL_ERROR);
  }
}

}  // namespace vorna
