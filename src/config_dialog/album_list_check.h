#pragma once
// The albums of an Immich server for the settings dialog to choose from, fetched
// inside the please-wait window as a check run: one GET of the album list with
// the key of the settings, on a worker of its own.

#include <vector>

#include "config_dialog/check_collection.h"
#include "sources/immich/immich_client.h"

// Checks that fetch the album list of settings' server with settings' key. When a
// check ends with albums (Result true), they are in *albums, which must outlive
// the checks; Problem names a refusal as the photo checks do.
[[nodiscard]] CollectionCheckFactory AlbumListCheckFactory(std::vector<immich::Album>* albums);
