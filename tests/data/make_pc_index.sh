#!/bin/bash
# Rebuilds pc_index_mdr.img: a search index made for MapSource (one index per
# map, as `mkgmap --index` writes it beside a PC mapset), of Family ID 1234,
# for the sample tiles 12340001.img and 12340003.img in this folder. The
# device index inside mapset.img is the other format. Needs mkgmap.
set -eu
data_dir=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
command -v mkgmap >/dev/null || { echo "mkgmap not found (apt-get install mkgmap)" >&2; exit 1; }
export TZ=UTC LC_ALL=C.UTF-8
cd "$work"
mkgmap --index --family-id=1234 --product-id=1 --code-page=1252 --overview-mapname=00001234 \
  "$data_dir/12340001.img" "$data_dir/12340003.img" >log 2>&1 || { cat log >&2; exit 1; }
cp 00001234_mdr.img "$data_dir/pc_index_mdr.img"
