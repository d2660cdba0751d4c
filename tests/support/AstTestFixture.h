// The fixture of the tests that build front-end trees by hand: counted module memory, a
// plain Cg dialect, its identifier table and an AstContext over it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "diagnostics/CgDialect.h"
#include "frontend/AstContext.h"
#include "frontend/AstTypeContext.h"
#include "frontend/QualifierRecord.h"
#include "preprocessor/IdentifierTable.h"
#include "support/CountingAllocator.h"

namespace vorna::testing {

class AstTest : public RuntimeTest {
protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    dialect_ = createCgDialect(DIALECT_MODE_CG);
    identifiers_ = makeUnique<IdentifierTable>(*dialect_);
    context_ = AstContext::create(dialect_.get(), 1);
  }
  void TearDown() override {
    destroyAstContext(context_);
    identifiers_.reset();
    dialect_.reset();
    RuntimeTest::TearDown();
  }

  AstTypeContext& types() { return context_->getTypeContext(); }
  IdentifierInfo* name(const char* text) { return &identifiers_->get(StringRef(text)); }
  // A qualifier record holding just `code`, as declarations take them.
  static QualifierRecord record(std::uint32_t code) {
    QualifierRecord result;
    result.init({}, code);
    return result;
  }

  UniquePtr<CgDialect> dialect_;
  UniquePtr<IdentifierTable> identifiers_;
  AstContext* context_ = nullptr;
};

}  // namespace vorna::testing
