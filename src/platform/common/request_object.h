#pragma once
// The object of an HTTP request line, shared by the HTTP backends.

#include <string>
#include <string_view>

namespace platform {

// The URL path and query, without the fragment, with every byte that may not appear in a request
// line (controls, blanks, bytes above 127 and " < > \ ^ ` { | }) percent-encoded.
[[nodiscard]] std::string EncodeRequestObject(std::string_view object);

}  // namespace platform
