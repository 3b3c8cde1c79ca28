// Failure injection: the next allocation of a node's size fails, so the parser's
// out-of-memory path runs.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>

#include "xml/xml_node.h"

namespace {
std::atomic<bool> fail_next_node{false};
}  // namespace

void* operator new(std::size_t size) {
  if (size == sizeof(XmlNode) && fail_next_node.exchange(false)) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Out of line: inlined into a caller, GCC would see free() called on a pointer
// from operator new and warn (-Wmismatched-new-delete), not knowing that this
// operator new allocates with malloc().
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

TEST(XmlParser, NodeThatCannotBeCreated) {
  XmlNode document;
  std::string message;
  const std::string input = "<a x=\"1\">  <b/></a>";
  fail_next_node = true;
  try {
    document.parse_string(input);
  } catch (const std::invalid_argument& e) {
    message = e.what();
  }
  fail_next_node = false;
  EXPECT_EQ(message, "XML parser error: out of memory while parsing node \"a\" (at position 11)");
}

}  // namespace
