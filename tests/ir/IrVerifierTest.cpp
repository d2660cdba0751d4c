// The structural rules of each instruction class, as a table of valid and invalid IR.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/IrBuilders.h"

namespace vorna {
namespace {

using testing::IrTest;

// Checks which instructions verify() accepts and which it rejects with FatalErrorSignal. The
// helpers create an instruction, fill its operands and hand it back, so that a table row can
// describe one piece of IR in a single expression. Most instructions go into the shared entry
// block, while terminators and the PHIs with predecessors get blocks of their own from blockTo,
// since their rules depend on the edges. Everything is added to one function and stays there, so a
// row must not count on an empty entry block.
class IrVerifierTest : public IrTest {
protected:
  // The base set-up goes first, because makeFunction works on what the base fixture prepares.
  void SetUp() override {
    IrTest::SetUp();
    function_ = makeFunction("f");
    entry_ = function_->getEntryBlock();
    exit_ = function_->getExitBlock();
  }

  // A block of its own with the given successors (predecessor entries added too).
  IrBasicBlock* blockTo(std::initializer_list<IrBasicBlock*> successors) {
    IrBasicBlock* block = IrBasicBlock::create(function_, "", SourceLocation());
    // The order of the list is the order of the successors, which KILLC depends on. Both
    // directions are entered by hand because the rules look at both: terminators at successors,
    // PHI at predecessors.
    for (IrBasicBlock* successor : successors) {
      block->addSuccessor(successor);
      successor->addPredecessor(block);
    }
    return block;
  }
  // Gives an operand for cases in which only the operand's type matters.
  IrValue* of(IrType* type) { return value(type, 0); }
  // Fills slots from 0 upwards and leaves the slots that are not listed as create left them; the
  // cases with a missing operand depend on that. Returning T* keeps creation and filling in one
  // expression.
  template <typename T>
  T* filled(T* instruction, std::initializer_list<IrValue*> operands) {
    std::uint32_t i = 0;
    for (IrValue* operand : operands) instruction->setOperand(i++, operand);
    return instruction;
  }
  // The operand may be null, which gives an instruction with an empty slot for the case that
  // expects this to be refused.
  IrInstruction* unary(IrOpcode opcode, IrType* type, IrValue* operand) {
    return filled(IrUnaryInstruction::create(entry_, opcode, type, none_), {operand});
  }
  IrInstruction* binary(IrType* type, IrValue* a, IrValue* b) {
    return filled(IrBinaryInstruction::create(entry_, IrOpcode::ADD, type, none_), {a, b});
  }
  // Without reinterpret a vector may not widen, so 2 to 4 components is refused; with it the same
  // pair is accepted. Among the pointer cases, uint32 and uint64 are accepted as the integer side,
  // int32 is not.
  IrInstruction* conv(IrType* to, IrValue* from, bool reinterpret = false) {
    IrConvInstruction* instruction = IrConvInstruction::create(entry_, to, none_);
    instruction->setReinterpret(reinterpret);
    return filled(instruction, {from});
  }
  // Operand 0 is the sampler and the rest follow from slot 1, coordinates first. The width the
  // coordinates need depends on opcode and dimension: TEXLD on a cube takes three components, and
  // TEXLDP on a 2D sampler takes three as well, one more than its two coordinates. A nonzero pcf
  // is refused on a cube.
  IrInstruction* texture(IrOpcode opcode, SamplerDimension dimension, std::uint8_t pcf,
                         std::initializer_list<IrValue*> rest) {
    IrInstruction* instruction = IrTexLdInstruction::create(entry_, opcode, f32(4), pcf, 0, none_);
    instruction->setOperand(0, of(IrSamplerType::get(dimension)));
    std::uint32_t i = 1;
    for (IrValue* operand : rest) instruction->setOperand(i++, operand);
    return instruction;
  }
  // Selectors are given in lane order, each as operand number and then component: {1, 2} takes
  // component 2 of operand 1. The operand count is fixed at creation, so it is taken from the list
  // before the slots are filled.
  IrInstruction* shuf(IrType* type, std::initializer_list<IrValue*> operands,
                      std::initializer_list<ShufSelector> selectors) {
    IrShufInstruction* instruction =
        IrShufInstruction::create(entry_, type, static_cast<std::uint32_t>(operands.size()), none_);
    std::uint32_t lane = 0;
    for (ShufSelector selector : selectors) instruction->setSelector(lane++, selector);
    return filled(instruction, operands);
  }

  IrFunction* function_ = nullptr;
  IrBasicBlock* entry_ = nullptr;
  IrBasicBlock* exit_ = nullptr;
  SourceLocation none_;
};

// One row of the table; name appears in the failure message, since the rows share the same two
// checks.
struct VerifyCase {
  const char* name;
  bool valid;
  // Builds the IR only when called and returns the instruction to verify, which need not be the
  // last one it creates.
  std::function<IrInstruction*()> build;
};

TEST_F(IrVerifierTest, Rules) {
  IrType* v4 = f32(4);
  IrType* v3 = f32(3);
  IrType* v2 = f32(2);
  IrType* s1 = f32(1);
  IrType* pred = IrPredType::get();
  IrType* cube = IrSamplerType::get(SamplerDimension::CUBE);
  IrType* sampler2D = IrSamplerType::get(SamplerDimension::DIM_2D);
  IrType* u32 = vec(IrScalarKind::UINT32, 1);
  IrType* members[2] = {v4, s1};
  const char* names[2] = {nullptr, nullptr};
  IrType* record = IrStructType::get(2, members, names);
  IrType* recordCopy = IrStructType::get(2, members, names)->withAddressSpace(2);

  // The lambdas capture the local types by reference, so they may run only while this test is
  // active, as the loop below does. The first rows set the pattern for arithmetic: source and
  // result share a kind, and a source may be wider than the result but not narrower. ABS to two
  // components from four is valid, and from two to four it is not. NEG accepts int32, ABS does
  // not.
  VerifyCase cases[] = {
      {"NEG on int32", true, [&] { return unary(IrOpcode::NEG, i32(4), of(i32(4))); }},
      {"ABS on int32", false, [&] { return unary(IrOpcode::ABS, i32(4), of(i32(4))); }},
      {"ABS of a wider source", true, [&] { return unary(IrOpcode::ABS, v2, of(v4)); }},
      {"ABS of a narrower source", false, [&] { return unary(IrOpcode::ABS, v4, of(v2)); }},
      {"NEG across kinds", false, [&] { return unary(IrOpcode::NEG, v4, of(i32(4))); }},
      {"NEG without operand", false, [&] { return unary(IrOpcode::NEG, v4, nullptr); }},
      {"ADD", true, [&] { return binary(v3, of(v4), of(v3)); }},
      {"ADD wider than a source", false, [&] { return binary(v4, of(v4), of(v3)); }},
      {"ADD across kinds", false, [&] { return binary(v4, of(v4), of(i32(4))); }},
      {"INSCOEFF", true,
       [&] {
         // The operands are the vector, the new component and its index. The vector must cover the
         // whole result.
         return filled(IrInsCoeffInstruction::create(entry_, v4, none_),
                       {of(v4), of(s1), of(i32(1))});
       }},
      {"INSCOEFF into a narrower vector", false,
       [&] {
         // Three components cannot supply the four of the result, apart from the one being
         // inserted.
         return filled(IrInsCoeffInstruction::create(entry_, v4, none_),
                       {of(v3), of(s1), of(i32(1))});
       }},
      {"EXTRCOEFF", true,
       [&] {
         // The result is a single component; the index here is uint32, where INSCOEFF above used
         // int32.
         return filled(IrExtrCoeffInstruction::create(entry_, s1, none_), {of(v4), of(u32)});
       }},
      {"EXTRCOEFF of two components", false,
       [&] {
         return filled(IrExtrCoeffInstruction::create(entry_, v2, none_), {of(v4), of(u32)});
       }},
      {"CMP", true,
       [&] {
         // Only the kind has to match: four components may be compared with two.
         return filled(IrCmpInstruction::create(entry_, IrCompareCondition::GT, none_),
                       {of(v4), of(v2)});
       }},
      {"CMP across kinds", false,
       [&] {
         return filled(IrCmpInstruction::create(entry_, IrCompareCondition::GT, none_),
                       {of(v4), of(i32(4))});
       }},
      {"CMP with an empty combine operand", false,
       [&] {
         IrCmpInstruction* cmp = IrCmpInstruction::create(entry_, IrCompareCondition::GT, none_);
         // An operation other than the default calls for a pred to combine with. Only slots 0 and
         // 1 are filled below, so that operand stays empty and the instruction is refused.
         cmp->setCombineOperation(CompareCombine::AND);
         return filled(cmp, {of(s1), of(s1)});
       }},
      {"CMP combined with a pred", true,
       [&] {
         IrCmpInstruction* cmp = IrCmpInstruction::create(entry_, IrCompareCondition::GT, none_);
         // Sets the pred operand and the operation together, which keeps the two consistent.
         cmp->setCombine(of(pred), CompareCombine::OR);
         return filled(cmp, {of(s1), of(s1)});
       }},
      {"CONV fp32 to bool", false, [&] { return conv(vec(IrScalarKind::BOOL, 4), of(v4)); }},
      {"CONV fp32 to int32", true, [&] { return conv(i32(4), of(v4)); }},
      {"CONV widening", false, [&] { return conv(v4, of(v2)); }},
      {"CONV widening reinterpret", true, [&] { return conv(v4, of(v2), true); }},
      {"CONV pointer to pointer", true, [&] { return conv(ptr(v4, 2), of(ptr(s1))); }},
      {"CONV pointer to uint32", true, [&] { return conv(u32, of(ptr(v4))); }},
      {"CONV uint64 to pointer", true,
       [&] { return conv(ptr(v4), of(vec(IrScalarKind::UINT64, 1))); }},
      {"CONV pointer to int32", false, [&] { return conv(i32(1), of(ptr(v4))); }},
      {"CONV sampler to vector", false, [&] { return conv(v4, of(sampler2D)); }},
      {"CMOV", true,
       [&] {
         // Operands 0 and 1 are compared, operands 2 and 3 are the choices. The compared pair may
         // be of another kind than the result, but the choices must share its kind and be at least
         // as wide.
         return filled(IrCmovInstruction::create(entry_, v2, IrCompareCondition::EQ, none_),
                       {of(i32(2)), of(i32(2)), of(v4), of(v2)});
       }},
      {"CMOV choosing another kind", false,
       [&] {
         return filled(IrCmovInstruction::create(entry_, v2, IrCompareCondition::EQ, none_),
                       {of(v2), of(v2), of(i32(2)), of(v2)});
       }},
      {"PHI with an unset operand", true,
       [&] {
         // The join block has to exist before the blocks that lead to it. With two predecessors
         // the PHI needs two operand slots, but a slot may be empty: only the first is filled
         // here.
         IrBasicBlock* join = blockTo({});
         blockTo({join});
         blockTo({join});
         return filled(IrPhiInstruction::create(join, v4, 2, none_), {of(v4)});
       }},
      {"PHI with an operand too few", false,
       [&] {
         IrBasicBlock* join = blockTo({});
         blockTo({join});
         blockTo({join});
         // One slot for two predecessors: the number of operands is wrong, whatever they hold.
         return filled(IrPhiInstruction::create(join, v4, 1, none_), {of(v4)});
       }},
      {"PHI of samplers", true,
       [&] { return filled(IrPhiInstruction::create(entry_, cube, 0, none_), {}); }},
      {"PHI of preds", false, [&] { return IrPhiInstruction::create(entry_, pred, 0, none_); }},
      {"PHI with a narrower operand", false,
       [&] {
         IrBasicBlock* join = blockTo({});
         blockTo({join});
         // Unlike an empty operand, one with three components for a result of four is refused.
         return filled(IrPhiInstruction::create(join, v4, 1, none_), {of(v3)});
       }},
      {"CALL", true,
       [&] {
         IrFunction* callee = makeFunction("callee");
         // The parameter is declared before the call is created, and the operand given to the call
         // has the same pointer type.
         callee->addArgument(ptr(v4), "x", ARGUMENT_IN, none_);
         return filled(IrCallInstruction::create(entry_, callee, none_), {of(ptr(v4))});
       }},
      {"CALL with a missing argument", false,
       [&] {
         IrFunction* callee = makeFunction("callee");
         callee->addArgument(ptr(v4), "x", ARGUMENT_IN, none_);
         // The callee expects one argument and the call's operand is never set.
         return IrCallInstruction::create(entry_, callee, none_);
       }},
      {"INSTA", true, [&] { return IrInstaInstruction::create(entry_, ptr(v4), none_); }},
      {"INSTA in address space 2", false,
       [&] { return IrInstaInstruction::create(entry_, ptr(v4, 2), none_); }},
      {"GETELEMPTR", true,
       [&] {
         // The result must stay in the address space of the base pointer, here 2 on both sides;
         // the next case has 0 and 2.
         return filled(IrGetElemPtrInstruction::create(entry_, ptr(v4, 2), 1, none_),
                       {of(ptr(IrArrayType::get(3, v4), 2)), of(i32(1))});
       }},
      {"GETELEMPTR changing address space", false,
       [&] {
         return filled(IrGetElemPtrInstruction::create(entry_, ptr(v4, 2), 1, none_),
                       {of(ptr(IrArrayType::get(3, v4), 0)), of(i32(1))});
       }},
      {"GETELEM with a pointer index", false,
       [&] {
         // The array and the result type would fit; the pointer used as an index is what makes
         // this invalid.
         return filled(IrGetElemInstruction::create(entry_, v4, 1, none_),
                       {of(IrArrayType::get(3, v4)), of(ptr(v4))});
       }},
      {"INSELEM", true,
       [&] {
         // The operands are the aggregate, the new element and the index, and the result has the
         // aggregate's type.
         return filled(IrInsElemInstruction::create(entry_, record, 1, none_),
                       {of(record), of(s1), of(i32(1))});
       }},
      {"LD", true,
       [&] { return filled(IrLdInstruction::create(entry_, v4, none_), {of(ptr(v4))}); }},
      {"LD of another pointee", false,
       [&] { return filled(IrLdInstruction::create(entry_, v4, none_), {of(ptr(v3))}); }},
      {"ST of a wider vector", true,
       [&] {
         // The value comes first and the address second. A store may drop surplus components, four
         // into three, whereas LD above demands the exact pointee type.
         return filled(IrStInstruction::create(entry_, none_), {of(v4), of(ptr(v3))});
       }},
      {"ST of a narrower vector", false,
       [&] {
         // Two components cannot fill a pointee of three.
         return filled(IrStInstruction::create(entry_, none_), {of(v2), of(ptr(v3))});
       }},
      {"ST of an equal struct", true,
       [&] {
         return filled(IrStInstruction::create(entry_, none_), {of(recordCopy), of(ptr(record))});
       }},
      {"ST of a pointer in another space", false,
       [&] {
         // The address space inside the stored type counts here, although IrType::equals ignores
         // it.
         return filled(IrStInstruction::create(entry_, none_),
                       {of(ptr(v4, 2)), of(ptr(ptr(v4, 3)))});
       }},
      {"ST through a pred pointer", false,
       [&] {
         // Value and pointee agree, but a pred cannot be stored at all.
         return filled(IrStInstruction::create(entry_, none_), {of(pred), of(ptr(pred))});
       }},
      {"SHUF", true,
       [&] {
         // Lane 0 takes component 2 of the three-component operand, lane 1 component 3 of the
         // four-component one: each is the last that its source has.
         return shuf(v2, {of(v4), of(v3)}, {{1, 2}, {0, 3}});
       }},
      {"SHUF naming only operand 0", false,
       [&] {
         // Each operand must be named by some selector; operand 1 is not.
         return shuf(v2, {of(v4), of(v3)}, {{0, 1}, {0, 0}});
       }},
      {"SHUF beyond a source's components", false,
       [&] {
         // A source of two components has only 0 and 1, so selecting 2 is out of range.
         return shuf(v2, {of(v2)}, {{0, 2}, {0, 0}});
       }},
      {"SHUF across kinds", false,
       [&] {
         return shuf(v2, {of(i32(4))}, {{0, 0}, {0, 1}});
       }},
      {"TEXLD cube", true,
       [&] { return texture(IrOpcode::TEXLD, SamplerDimension::CUBE, 0, {of(v3)}); }},
      {"TEXLD cube with pcf", false,
       [&] { return texture(IrOpcode::TEXLD, SamplerDimension::CUBE, 1, {of(v3)}); }},
      {"TEXLDB with three components", false,
       [&] { return texture(IrOpcode::TEXLDB, SamplerDimension::DIM_2D, 0, {of(v3)}); }},
      {"TEXLDP 2D", true,
       [&] { return texture(IrOpcode::TEXLDP, SamplerDimension::DIM_2D, 0, {of(v3)}); }},
      {"TEXLDG 3D", true,
       [&] {
         // The coordinates are followed by two gradients, and a 3D sampler needs three components
         // in each.
         return texture(IrOpcode::TEXLDG, SamplerDimension::DIM_3D, 0, {of(v3), of(v3), of(v3)});
       }},
      {"TEXLDG with short gradients", false,
       [&] {
         return texture(IrOpcode::TEXLDG, SamplerDimension::DIM_3D, 0, {of(v3), of(v2), of(v3)});
       }},
      {"TEXLD on a vector", false,
       [&] {
         // Operand 0 must be a sampler, so this case bypasses the texture helper, which would
         // supply one.
         return filled(IrTexLdInstruction::create(entry_, IrOpcode::TEXLD, v4, 0, 0, none_),
                       {of(v4), of(v4)});
       }},
      {"INTRIN", true,
       [&] { return IrIntrinInstruction::create(entry_, 1, "any", 0, 0, 2, v4, none_); }},
      {"INSTRM without its value", false,
       [&] { return IrInstrmInstruction::create(entry_, 1, 0, none_); }},
      {"INSTRM mode 3", true, [&] { return IrInstrmInstruction::create(entry_, 3, 0, none_); }},
      {"RET to the exit block", true,
       [&] { return IrRetInstruction::create(blockTo({exit_}), none_); }},
      {"RET elsewhere", false,
       [&] { return IrRetInstruction::create(blockTo({blockTo({})}), none_); }},
      {"RET not last", false,
       [&] {
         // The edge to the exit block is right, so the only broken rule is that a RET must end its
         // block. The RET is returned for the check, not the INSTA behind it.
         IrBasicBlock* block = blockTo({exit_});
         IrInstruction* ret = IrRetInstruction::create(block, none_);
         IrInstaInstruction::create(block, ptr(v4), none_);
         return ret;
       }},
      {"BR", true, [&] { return IrBrInstruction::create(blockTo({exit_}), none_); }},
      {"BR followed by an instruction", false,
       [&] {
         IrBasicBlock* block = blockTo({exit_});
         IrInstruction* br = IrBrInstruction::create(block, none_);
         IrInstaInstruction::create(block, ptr(v4), none_);
         return br;
       }},
      {"BR with two successors", false,
       [&] {
         // A BR has exactly one successor, so the extra block makes it invalid even though the
         // exit comes first.
         return IrBrInstruction::create(blockTo({exit_, blockTo({})}), none_);
       }},
      {"BRC", true,
       [&] {
         // BRC needs a pred and two successors; unlike KILLC, it is also valid with the exit in
         // second place.
         return filled(IrBrcInstruction::create(blockTo({blockTo({}), exit_}), none_), {of(pred)});
       }},
      {"BRC on a vector", false,
       [&] {
         // One component of fp32 is still a vector, not a pred.
         return filled(IrBrcInstruction::create(blockTo({blockTo({}), exit_}), none_), {of(s1)});
       }},
      {"BRC with one successor", false,
       [&] { return filled(IrBrcInstruction::create(blockTo({exit_}), none_), {of(pred)}); }},
      {"KILL", true, [&] { return IrKillInstruction::create(blockTo({exit_}), none_); }},
      {"KILL elsewhere", false,
       [&] { return IrKillInstruction::create(blockTo({blockTo({})}), none_); }},
      {"KILLC", true,
       [&] {
         // The first successor has to be the exit block. The next case has the same kinds of
         // blocks in the opposite order and is refused.
         return filled(IrKillcInstruction::create(blockTo({exit_, blockTo({})}), none_),
                       {of(pred)});
       }},
      {"KILLC whose first successor is not the exit", false,
       [&] {
         return filled(IrKillcInstruction::create(blockTo({blockTo({}), exit_}), none_),
                       {of(pred)});
       }},
  };
  for (const VerifyCase& c : cases) {
    // Built outside the expectation, so that an error raised while building is not mistaken for a
    // refusal by verify().
    IrInstruction* instruction = c.build();
    if (c.valid)
      EXPECT_NO_THROW(instruction->verify()) << c.name;
    else
      EXPECT_THROW(instruction->verify(), FatalErrorSignal) << c.name;
  }

  // A value-returning function's RET carries a vector of its kind, at least as wide.
  function_->setType(v3);
  // The table's RET cases carry no value and need the function's earlier type, so the type changes
  // only after the loop. The result type has three components: a value of four passes, one of two
  // does not. Each RET gets its own block because it must be the last instruction there.
  IrInstruction* wide = filled(IrRetInstruction::create(blockTo({exit_}), none_), {of(v4)});
  EXPECT_NO_THROW(wide->verify());
  IrInstruction* narrow = filled(IrRetInstruction::create(blockTo({exit_}), none_), {of(v2)});
  EXPECT_THROW(narrow->verify(), FatalErrorSignal);
  IrInstruction* bare = IrRetInstruction::create(blockTo({exit_}), none_);
  // Removes the operand slot altogether, so the RET of a value-returning function has nothing to
  // return.
  bare->setOperandCount(0);
  EXPECT_THROW(bare->verify(), FatalErrorSignal);
}

}  // namespace
}  // namespace vorna
