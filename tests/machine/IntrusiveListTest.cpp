// Intrusive lists: registered iterators across edits, and the stable sorts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/IntrusiveList.h"

namespace vorna {
namespace {

// Checks that iterators registered on an intrusive list follow removals, insertions and appends
// made under them, and that the sorts keep equal keys in their original order. Nodes embed their
// link, and owner() gets from a link back to its node, so the lists never hold nodes by value.
// Each iterator begun on a list must be ended before the list is reset, since the list tracks it
// through firstIterator.
struct Node {
  int key;
  char tag;
  ListLink link;
};

Node* owner(ListLink* link) { return VORNA_LINK_OWNER(link, Node, link); }

std::string tags(const IntrusiveList& list) {
  std::string out;
  for (ListLink* l = list.head; l; l = l->next) out += owner(l)->tag;
  // Inserting at the front turns the backward walk into forward order, so the two strings match
  // just when the previous links mirror the next links.
  std::string back;
  for (ListLink* l = list.tail; l; l = l->previous) back.insert(back.begin(), owner(l)->tag);
  EXPECT_EQ(out, back) << "links out of step";
  return out;
}

class IntrusiveListTest : public ::testing::Test {
protected:
  void SetUp() override {
    initIntrusiveList(&list);
    for (int i = 0; i < 5; ++i) {
      nodes[i].key = i;
      nodes[i].tag = static_cast<char>('a' + i);
      // Node 'e' stays unlinked, ready for tests to insert.
      if (i < 4) appendToList(&list, &nodes[i].link);
    }
  }
  std::string walkFrom(ListIterator* it) {
    std::string seen;
    // The null check lets the walk pass over a valid iterator that has no current link, as may
    // happen when that node was removed.
    for (; isListIteratorValid(it); advanceListIterator(it))
      if (ListLink* current = listIteratorCurrent(it)) seen += owner(current)->tag;
    return seen;
  }
  IntrusiveList list;
  Node nodes[5];
};

TEST_F(IntrusiveListTest, IteratorsFollowEdits) {
  struct Case {
    const char* name;
    void (*edit)(IntrusiveList*, Node*);
    const char* visited;  // after standing on 'b'
    const char* after;
  } cases[] = {
      {"remove current", [](IntrusiveList* l, Node* n) { removeFromList(l, &n[1].link); }, "cd", "acd"},
      {"remove next", [](IntrusiveList* l, Node* n) { removeFromList(l, &n[2].link); }, "bd", "abd"},
      {"insert after current",
       [](IntrusiveList* l, Node* n) { insertIntoListBefore(l, &n[4].link, &n[2].link); }, "becd", "abecd"},
      {"append", [](IntrusiveList* l, Node* n) { appendToList(l, &n[4].link); }, "bcde", "abcde"},
  };
  for (const Case& c : cases) {
    // Relinks a to d, undoing the previous case's edit; both of its iterators were ended by then.
    SetUp();
    ListIterator it, other;
    beginListIteration(&list, &it);
    beginListIteration(&list, &other);
    advanceListIterator(&it);
    advanceListIterator(&other);
    // With both iterators on 'b', inserting 'e' before 'c' must change the next stop of each,
    // giving "becd" rather than "bcd".
    c.edit(&list, nodes);
    EXPECT_EQ(walkFrom(&it), c.visited) << c.name;
    EXPECT_EQ(walkFrom(&other), c.visited) << c.name << " (second iterator)";
    EXPECT_EQ(tags(list), c.after) << c.name;
    endListIteration(&it);
    endListIteration(&other);
    EXPECT_EQ(list.firstIterator, nullptr);
  }
}

TEST_F(IntrusiveListTest, AppendWhileOnTheTailAndAfterTheEnd) {
  ListIterator onTail, finished;
  beginListIterationBackward(&list, &onTail);
  EXPECT_EQ(owner(listIteratorCurrent(&onTail))->tag, 'd');
  beginListIteration(&list, &finished);
  walkFrom(&finished);
  EXPECT_FALSE(isListIteratorValid(&finished));
  appendToList(&list, &nodes[4].link);
  // The append fills in the next link even for an iterator that ran off the end, yet that alone
  // does not make it valid again.
  EXPECT_EQ(finished.cachedNext, &nodes[4].link);
  EXPECT_FALSE(isListIteratorValid(&finished));  // stays finished
  // The backward iterator standing on 'd' reaches 'e' forwards.
  advanceListIterator(&onTail);
  EXPECT_EQ(owner(listIteratorCurrent(&onTail))->tag, 'e');
  // The iterator begun last is ended first here, while the edit cases end them in the order they
  // began.
  endListIteration(&finished);
  endListIteration(&onTail);
  IntrusiveList empty;
  initIntrusiveList(&empty);
  ListIterator none;
  beginListIteration(&empty, &none);
  EXPECT_FALSE(isListIteratorValid(&none));
  endListIteration(&none);
}

int byKey(const ListLink* a, const ListLink* b, void*) {
  return VORNA_LINK_OWNER(const_cast<ListLink*>(a), Node, link)->key -
         VORNA_LINK_OWNER(const_cast<ListLink*>(b), Node, link)->key;
}

TEST_F(IntrusiveListTest, SortsAreStable) {
  IntrusiveList plain;
  initIntrusiveList(&plain);
  const int keys[] = {3, 1, 3, 2};
  const char names[] = {'x', 'a', 'y', 'b'};
  for (int i = 0; i < 4; ++i) {
    nodes[i].key = keys[i];
    nodes[i].tag = names[i];
    appendToList(&plain, &nodes[i].link);
  }
  // The keys 3, 1, 3, 2 belong to x, a, y, b; x stays ahead of y because it was appended first.
  sortList(&plain, byKey, nullptr);
  EXPECT_EQ(tags(plain), "abxy");
  nodes[4].key = 2;
  nodes[4].tag = 'c';
  // c ties with b on key 2 and must land behind it.
  insertSorted(&plain, byKey, nullptr, &nodes[4].link);
  EXPECT_EQ(tags(plain), "abcxy");

  // Static storage lets the lambda count calls without a capture, so it can still convert to a
  // plain function pointer.
  static int calls;
  calls = 0;
  auto byHighByte = [](std::uint32_t a, std::uint32_t b, void*) {
    ++calls;
    return static_cast<int>(a >> 8) - static_cast<int>(b >> 8);
  };
  std::uint32_t words[] = {0x301, 0x100, 0x302, 0x200};
  sortWordArray(nullptr, byHighByte, nullptr, 4, words);
  EXPECT_EQ(std::vector<std::uint32_t>(words, words + 4), (std::vector<std::uint32_t>{0x100, 0x200, 0x301, 0x302}));
  // Four words form 4 * 3 / 2 = 6 pairs, so the limit allows one comparison per pair.
  EXPECT_LE(calls, 6);
  calls = 0;
  sortWordArray(nullptr, byHighByte, nullptr, 1, words);
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace vorna
