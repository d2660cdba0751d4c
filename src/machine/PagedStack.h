// A stack of fixed-size elements in pages of eight, for explicit depth-first walks.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct StackPage;

struct PagedStack {
  std::uint32_t elementSize;
  std::uint32_t countInTopPage;  // 0 to 8; the stack is empty exactly when this is 0
  StackPage* topPage;
  // The last page popped empty, kept for the next push across the page boundary: a walk
  // that goes up and down around a multiple of eight reuses it instead of churning pages.
  StackPage* sparePage;
};

inline constexpr std::uint32_t STACK_PAGE_ELEMENTS = 8;

PagedStack* createStack(BackendState* state, std::uint32_t elementSize);
void destroyStack(BackendState* state, PagedStack* stack);
// The new top slot; filled from `element` when given. Slots stay put until popped.
void* pushStack(BackendState* state, PagedStack* stack, const void* element);
void* peekStack(PagedStack* stack);
// 1 when an element was removed, 0 for an empty stack.
std::uint32_t popStack(BackendState* state, PagedStack* stack);
inline std::uint32_t isStackEmpty(const PagedStack* stack) { return stack->countInTopPage == 0 ? 1 : 0; }
// Pages the stack holds (tests).
std::uint32_t countStackPages(const PagedStack* stack);

}  // namespace vorna
