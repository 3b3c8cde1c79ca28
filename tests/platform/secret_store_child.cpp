// One secret store call in a process of its own, for the tests that point it at
// another session bus than the test process's (the bus connection is made once
// per process). Prints the answer as "STATUS<tab>VALUE".
//
//   secret_store_child store NAME | lookup NAME | clear NAME | save-immich | load-immich
//
// The value of store and save-immich comes from PHOTOSCR_TEST_SECRET_VALUE.
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "platform/secret_store.h"
#include "settings/saver_settings.h"

namespace {

const char* Name(platform::SecretStatus status) {
  switch (status) {
    case platform::SecretStatus::ok: return "ok";
    case platform::SecretStatus::notFound: return "notFound";
    case platform::SecretStatus::unavailable: return "unavailable";
    case platform::SecretStatus::failed: return "failed";
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string_view op = argv[1];
  const std::string name = argc > 2 ? argv[2] : "";
  const char* from_environment = std::getenv("PHOTOSCR_TEST_SECRET_VALUE");
  const std::string value = from_environment != nullptr ? from_environment : "";
  platform::SecretLookup answer;
  if (op == "store") {
    answer.status = platform::StoreSecret(name, value);
  } else if (op == "lookup") {
    answer = platform::LookupSecret(name);
  } else if (op == "clear") {
    answer.status = platform::ClearSecret(name);
  } else if (op == "save-immich") {
    answer.status = SaveImmichKey(value);
  } else if (op == "load-immich") {
    answer = LoadImmichKey();
  } else {
    return 2;
  }
  std::cout << Name(answer.status) << '\t' << answer.value << std::endl;
  return 0;
}
