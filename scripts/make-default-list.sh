#!/usr/bin/env bash
# Makes the default photo list: DEST/default.xml naming nine photographs of
# Debian's mate-backgrounds package, and the photographs themselves in DEST under
# their cache names. With SERVICE, also copies them there as the local photo
# service's photos 1..9 (the demo serves them as a feed).
#
#   scripts/make-default-list.sh DEST [SERVICE]
#   PHOTOSCR_DEFAULT_PHOTOS  folder of the photographs (default /usr/share/backgrounds/mate/nature)
#   PHOTOSCR_PHOTO_EXTENSION  ".jpg" keeps the file extension in the photos' names (and so
#                             in their URLs, from which the program takes a cache name)
set -euo pipefail
dest=$1
service=${2:-}
source_dir=${PHOTOSCR_DEFAULT_PHOTOS:-/usr/share/backgrounds/mate/nature}
extension=${PHOTOSCR_PHOTO_EXTENSION:-}
# Photographs of at least 1920 x 1080.
photos=(Aqua Blinds Garden LadyBird RainDrops Storm TwoWings Wood YellowFlower)
mkdir -p "$dest"
{
  echo '<?xml version="1.0" encoding="utf-8"?>'
  echo ' <collection name="default">'
  n=0
  for photo in "${photos[@]}"; do
    n=$((n + 1))
    cp "$source_dir/$photo.jpg" "$dest/$photo$extension"
    if [ -n "$service" ]; then
      cp "$source_dir/$photo.jpg" "$service/${n}_XL.jpg"
      cp "$source_dir/$photo.jpg" "$service/${n}_M.jpg"
    fi
    if [ -n "$extension" ]; then
      url="http://127.0.0.1/default/$photo$extension"  # no "_": the whole last part names the file
    else
      url="http://127.0.0.1/default/${photo}_XL.jpg"
    fi
    echo "   <image id=\"$n\" login=\"mate\" url=\"$url\"/>"
  done
  echo '</collection>'
} >"$dest/default.xml.part"
mv "$dest/default.xml.part" "$dest/default.xml"
