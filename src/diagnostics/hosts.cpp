/*
 * Joins a host and a fixed path into each service address, reading the environment afresh on every
 * call.
 */
#include "diagnostics/hosts.h"

#include <cstdlib>

namespace {

constexpr char kUpdateFeedPath[] = "/photo/win/scr/version.rss";
constexpr char kStatPath[] = "/status.xml";

std::string HostSetting(const char* variable, const char* built) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0' ? value : built;
}

}  // namespace

std::string UpdateHost() { return HostSetting("PHOTOSCR_UPDATE_HOST", PHOTOSCR_BUILT_UPDATE_HOST); }

std::string StatHost() { return HostSetting("PHOTOSCR_STAT_HOST", PHOTOSCR_BUILT_STAT_HOST); }

std::string UpdateFeedUrl() { return "http://" + UpdateHost() + kUpdateFeedPath; }

std::string StatAddress() { return "http://" + StatHost() + kStatPath; }
