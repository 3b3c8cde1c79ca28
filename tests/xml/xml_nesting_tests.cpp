/*
 * Checks the parser's nesting limit from both sides, with input just past it or far beyond it and
 * with input exactly at it. Nested builds the text, and RunOnSmallStack parses it on a thread
 * whose small stack would overflow if depth were not bounded. Results leave the thread through
 * captured variables, read only after the join.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "xml/xml_node.h"

namespace {

// Stack of the thread the deep inputs are parsed on: small, so unbounded recursion would crash.
constexpr std::size_t kSmallStack = 1 << 20;

// Runs `work` on a thread with a 1 MiB stack and waits for it.
void RunOnSmallStack(std::function<void()> work) {
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, kSmallStack), 0);
  pthread_t thread;
  const auto body = [](void* argument) -> void* {
    (*static_cast<std::function<void()>*>(argument))();
    return nullptr;
  };
  // The thread gets a pointer to the parameter `work`, which stays valid because this function
  // joins the thread before it returns.
  ASSERT_EQ(pthread_create(&thread, &attributes, body, &work), 0);
  pthread_attr_destroy(&attributes);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
}

// Nested(2, true) gives "<a><a>x</a></a>"; with closed false it stops after the opening tags.
std::string Nested(int depth, bool closed) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += "<a>";
  if (closed) {
    s += "x";
    for (int i = 0; i < depth; ++i) s += "</a>";
  }
  return s;
}

TEST(XmlNesting, TooDeepInputFailsCleanly) {
  // Each "<a>" takes 3 bytes, so the first tag too many starts at offset 3 * kMaxNesting, and "<a"
  // adds 2. The message is the same for all depths because parsing stops at that tag.
  const std::string expected =
      "XML parser error: nesting too deep while parsing node \"a\" (at position " +
      std::to_string(3 * XmlNode::kMaxNesting + 2) + ")";
  for (const int depth : {XmlNode::kMaxNesting + 1, 100000, 1000000}) {
    for (const bool closed : {false, true}) {
      const std::string input = Nested(depth, closed);
      std::string message;
      RunOnSmallStack([&] {
        XmlNode document;
        // Caught inside the thread, since an exception that left the thread's function would end
        // the program.
        try {
          document.parse_string(input);
        } catch (const std::invalid_argument& e) {
          message = e.what();
        }
      });
      EXPECT_EQ(message, expected) << depth;
    }
  }
}

TEST(XmlNesting, DeepestAllowedInputParses) {
  const std::string input = Nested(XmlNode::kMaxNesting, true);
  int depth = 0;
  std::string innermost;
  RunOnSmallStack([&] {
    XmlNode document;
    document.parse_string(input);
    const XmlNode* node = &document;
    // Counting starts at 1 because the outermost element is the document node itself:
    // "<a><a>x</a></a>" gives 2.
    for (depth = 1; !node->children.empty(); ++depth) node = node->children.front().get();
    innermost = node->text;
  });  // the tree is destroyed on the small stack too
  EXPECT_EQ(depth, XmlNode::kMaxNesting);
  EXPECT_EQ(innermost, "x");
}

}  // namespace
