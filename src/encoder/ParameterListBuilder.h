// Building the parameter records of a program from its analysed syntax tree: one tree per
// uniform, varying and entry-function parameter, and the entry function's result.
#pragma once

#include <cstdint>

#include "encoder/ParameterRecord.h"
#include "preprocessor/PragmaProcessor.h"

namespace vorna {

class AstType;
class Declaration;
class SemanticAnnotation;

// The parameter type code of a front-end type (typedefs removed). A type no code
// describes is an internal error.
std::uint32_t getParameterTypeCode(const AstType* type);

// A record for the type under the parent (or at the front of the list), with the
// records of its members, elements or matrix rows and columns below it.
ParameterRecord* buildParameterFromType(ParameterList& list, const AstType* type,
                                        ParameterRecord* parent);

// Stores the semantic's text with its index ("TEXCOORD3").
void setSemanticWithIndex(ParameterRecord& record, const SemanticAnnotation& semantic);

// The record tree of one declaration, with its name, semantic, category and
// register-format flag; static declarations and buffers the pragmas leave out get none.
void addDeclarationParameter(ParameterList& list, const Declaration* declaration,
                             const BufferPragmaMap& bufferSettings);

// Adds the records of the program: the variables of the translation unit and the
// parameters and result of the entry function. Each is put in front of the list, so the
// list reads the entry's result first, then its parameters from the last, then the
// variables from the last declared. A null entry name matches no function.
void buildParameterList(ParameterList& list, const Declaration* translationUnit,
                        const char* entryName, const BufferPragmaMap& bufferSettings);

}  // namespace vorna
