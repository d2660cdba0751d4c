// Argument lists of lowered functions and the function table.
#include "irgen/IrGenFixture.h"
#include "ir/IrFunction.h"

namespace vorna {
namespace {

using testing::IrGenTest;

// Gives each argument as its name, a colon and its flags in decimal, followed by a space, in list
// order. The trailing space is part of the expected strings.
std::string printedArguments(const IrFunction* function) {
  std::string text;
  for (IrArgument* argument = function->getFirstArgument(); argument != nullptr;
       argument = argument->getNext())
    text += std::string(argument->getName()) + ":" + std::to_string(argument->getFlags()) + " ";
  return text;
}

TEST_F(IrGenTest, ArgumentsAreParametersThenResultThenThis) {
  const char* source =
      "float4 g(in float a, out float2 b, inout float3 c);\n"
      "float4 h(float4, float2 q);\n"
      "void v();\n"
      "struct S { float4 x; void m() { } float n(float t) { return t; } };\n"
      "float4 main() : COLOR { return 1; }\n";
  // In g the flags read 1 for in, 2 for out and 3 for inout. The result follows the parameters as
  // an output named after the function, hence "g:2". The void function v gets no such entry, and a
  // parameter without a name prints as "<unnamed>".
  struct Case {
    const char* name;
    const char* arguments;
  } cases[] = {
      {"g", "a:1 b:2 c:3 g:2 "},
      {"h", "<unnamed>:1 q:1 h:2 "},
      {"v", ""},
  };
  withGenerator(source, [&](IrGenerator& generator) {
    IrModule* module = generator.generateModule();
    ASSERT_NE(module, nullptr);
    module->release();
    // Module generation freed its global slots; the functions below need them again.
    DeclarationSlotArray* globals =
        buildGlobalSlots(generator.getAstContext().getTranslationUnit());
    for (const Case& c : cases) {
      auto* declaration = cast<FunctionDecl>(find(generator, c.name));
      IrFunction* function = IrFunction::create(module, c.name, 1, nullptr, SourceLocation());
      // Enters the function in the table under its declaration; the findFunction check below reads
      // this entry back.
      generator.registerFunction(declaration, function);
      EXPECT_TRUE(generator.createFunctionArguments(declaration, function, nullptr));
      EXPECT_EQ(printedArguments(function), c.arguments) << c.name;
      EXPECT_EQ(generator.findFunction(declaration), function);
    }
    // The methods of a struct end with "this".
    Declaration* record = nullptr;
    for (Declaration* d : generator.getAstContext().getTranslationUnit()->getDeclContext()->getDecls())
      if (d->isRecord()) record = d;
    ASSERT_NE(record, nullptr);
    std::string methods;
    for (Declaration* member : cast<RecordDecl>(record)->getMembers().getDecls()) {
      auto* method = dyn_cast<FunctionDecl>(member);
      // Passes over the field x, which is no function, and over methods that are only declared.
      if (method == nullptr || method->isPrototype()) continue;
      IrFunction* function = IrFunction::create(module, "method", 1, nullptr, SourceLocation());
      generator.registerFunction(method, function);
      EXPECT_TRUE(generator.createFunctionArguments(method, function, nullptr));
      // The bar closes each method's list, so that the lists of two methods cannot run together.
      methods += printedArguments(function) + "| ";
    }
    // m is void and has no parameters, which leaves "this" alone. For n the order is the parameter
    // t, the result n, then "this" with flags 7.
    EXPECT_EQ(methods, "this:7 | t:1 n:2 this:7 | ");
    // Released last, once no more arguments are to be created.
    DeclarationSlotArray::release(globals);
  });
}

}  // namespace
}  // namespace vorna
