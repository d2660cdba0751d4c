// Test helpers for the IR.
#include "support/IrBuilders.h"

#include "support/OutputStream.h"

namespace vorna::testing {

// Sets up and tears down the IR state of a test and builds its small pieces. The module is made on
// the first call of module(), and labelled values are recorded in labelled_, so that TearDown can
// dispose of both. A labelled value prints its number alone, ignoring indent and short form: label
// 7 gives %7.
void LabelledValue::print(OutputStream& stream, std::uint32_t, bool) const {
  stream << '%' << label_;
}

void IrTest::SetUp() {
  RuntimeTest::SetUp();
  context_ = makeObject<IrContext>();
  IrContext::setCurrent(context_);
}

void IrTest::TearDown() {
  // The module goes first, as its instructions may still hold labelled values as operands; the
  // context outlasts both.
  if (module_ != nullptr) module_->release();
  module_ = nullptr;
  for (LabelledValue* value : labelled_) destroyObject(value);
  labelled_.clear();
  IrContext::setCurrent(nullptr);
  destroyObject(context_);
  RuntimeTest::TearDown();
}

IrModule* IrTest::module() {
  if (module_ == nullptr) module_ = IrModule::create(&target_, 0, nullptr);
  return module_;
}

IrValue* IrTest::value(IrType* type, std::uint32_t label) {
  labelled_.push_back(makeObject<LabelledValue>(type, label));
  return labelled_.back();
}

IrFunction* IrTest::makeFunction(const char* name) {
  IrFunction* function = IrFunction::create(module(), name, 1, nullptr, SourceLocation());
  function->createEntryAndExitBlocks();
  return function;
}

IrVectorConstant* IrTest::f32Splat(double value, std::uint32_t count) {
  return IrVectorConstant::getSplatOfType(f32(count), 0, 0, value);
}

IrVectorConstant* IrTest::i32Splat(std::int32_t value, std::uint32_t count) {
  return IrVectorConstant::getOfTypeFromInt(i32(count), value);
}

IrValue* IrTest::pred(IrBasicBlock* block) {
  IrCmpInstruction* cmp = IrCmpInstruction::create(block, IrCompareCondition::LT, SourceLocation());
  // Compares 1.0 < 2.0 on single components, so the condition needs no instruction but this one.
  cmp->setOperand(0, f32Splat(1.0, 1));
  cmp->setOperand(1, f32Splat(2.0, 1));
  return cmp;
}

std::string IrTest::printed(const IrValue* value, std::uint32_t indent, bool shortForm) {
  StringOutputStream stream;
  value->print(stream, indent, shortForm);
  return std::string(stream.str());
}

std::string IrTest::printed(const IrType* type) {
  StringOutputStream stream;
  type->print(stream);
  return std::string(stream.str());
}

}  // namespace vorna::testing
