// Paged stacks.
#include "machine/PagedStack.h"

#include <cstring>

#include "machine/BackendError.h"
#include "machine/BackendMemory.h"

namespace vorna {

// Keeps a stack as a linked list of pages, each a header followed by its slots, with the list
// running from the top page down. Pushing fills the top page and links a new or spare one when it
// is full; popping the last element of an upper page steps back to the full page below. An empty
// top page therefore means an empty stack.
struct StackPage {
  StackPage* below;
  // followed by STACK_PAGE_ELEMENTS elements
};

namespace {

// Slots are kept pointer-aligned so that records holding pointers can be stacked.
std::size_t strideOf(const PagedStack* stack) {
  // Rounds up to a multiple of the pointer size: with 8-byte pointers, 12-byte elements take 16
  // bytes each.
  return (std::size_t{stack->elementSize} + alignof(void*) - 1) & ~(alignof(void*) - 1);
}

unsigned char* elementAt(const PagedStack* stack, std::uint32_t n) {
  return reinterpret_cast<unsigned char*>(stack->topPage + 1) + strideOf(stack) * n;
}

StackPage* newPage(BackendState* state, const PagedStack* stack, StackPage* below) {
  auto* page = static_cast<StackPage*>(
      allocateBackendMemory(state, sizeof(StackPage) + strideOf(stack) * STACK_PAGE_ELEMENTS));
  page->below = below;
  return page;
}

}  // namespace

PagedStack* createStack(BackendState* state, std::uint32_t elementSize) {
  auto* stack = static_cast<PagedStack*>(allocateBackendMemory(state, sizeof(PagedStack)));
  *stack = PagedStack{elementSize, 0, nullptr, nullptr};
  // A stack has a page from the start, so pushing and popping need no null check on it.
  stack->topPage = newPage(state, stack, nullptr);
  return stack;
}

void destroyStack(BackendState* state, PagedStack* stack) {
  // The spare page is not linked from the top page, so the walk below would miss it.
  if (stack->sparePage) {
    void* spare = stack->sparePage;
    freeBackendMemory(state, &spare);
  }
  StackPage* page = stack->topPage;
  while (page) {
    StackPage* below = page->below;
    void* block = page;
    freeBackendMemory(state, &block);
    page = below;
  }
  void* record = stack;
  freeBackendMemory(state, &record);
}

void* pushStack(BackendState* state, PagedStack* stack, const void* element) {
  if (stack->countInTopPage == STACK_PAGE_ELEMENTS) {
    if (StackPage* spare = stack->sparePage) {
      stack->sparePage = nullptr;
      spare->below = stack->topPage;
      stack->topPage = spare;
    } else {
      stack->topPage = newPage(state, stack, stack->topPage);
    }
    stack->countInTopPage = 0;
  }
  unsigned char* slot = elementAt(stack, stack->countInTopPage++);
  // Without `element` the slot is not written, and the caller must fill it.
  if (element) std::memcpy(slot, element, stack->elementSize);
  return slot;
}

void* peekStack(PagedStack* stack) {
  if (stack->countInTopPage == 0) return nullptr;
  return elementAt(stack, stack->countInTopPage - 1);
}

std::uint32_t popStack(BackendState* state, PagedStack* stack) {
  if (stack == nullptr) raiseBackendErrorInCore(state);
  if (stack->countInTopPage == 0) return 0;
  // Popping the ninth element empties the second page, which becomes the spare, and the count
  // returns to 8. The bottom page stays in place even when empty.
  if (--stack->countInTopPage == 0 && stack->topPage->below) {
    StackPage* below = stack->topPage->below;
    // At most one spare is kept, so an older one is freed first.
    if (stack->sparePage) {
      void* block = stack->sparePage;
      freeBackendMemory(state, &block);
    }
    stack->sparePage = stack->topPage;
    stack->topPage = below;
    stack->countInTopPage = STACK_PAGE_ELEMENTS;
  }
  return 1;
}

std::uint32_t countStackPages(const PagedStack* stack) {
  std::uint32_t count = 0;
  // The spare page is not counted.
  for (const StackPage* page = stack->topPage; page; page = page->below) ++count;
  return count;
}

}  // namespace vorna
