#pragma once
// The hosts of the maker's update feed and statistics service: build settings
// (PHOTOSCR_UPDATE_HOST, PHOTOSCR_STAT_HOST) that an environment variable of
// the same name overrides at run time, so tests and the demo can point the
// program at a local service.

#include <string>

// The update host: $PHOTOSCR_UPDATE_HOST when set and not empty, else the build's value.
[[nodiscard]] std::string UpdateHost();

// The statistics host: $PHOTOSCR_STAT_HOST when set and not empty, else the build's value.
[[nodiscard]] std::string StatHost();

// "http://" + UpdateHost() + "/photo/win/scr/version.rss", the feed run mode registers.
[[nodiscard]] std::string UpdateFeedUrl();

// "http://" + StatHost() + "/status.xml", the address the statistics ping hands on.
[[nodiscard]] std::string StatAddress();
