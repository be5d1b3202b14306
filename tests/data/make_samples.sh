#!/bin/bash
# Rebuilds the mkgmap-made sample containers in this folder from small synthetic
# inputs that this script writes itself:
#   typset.img  gmapsupp-style container: tiles 55500001 and 55500002, TYP
#               (family 777, product 2), code page 1250, routing, address index
#   typset.typ  the TYP file compiled for typset.img, as mkgmap writes it
#   dem.img     tile 55500004 with elevation data from a synthetic .hgt
#   latin1.img  tile 55500003, code page 1252
#   labels.img  tile 55500005, family 779, code page 1252, labels in capitals ("RUE DE LA
#               PAIX", "A4-WEST", "4TH AVE") for the label case change
#   cp1250.img  tile 55500006, family 780, code page 1250, labels "łąka" and "ŻÓŁW"
#   sixbit.img  tile 55500007, labels in the 6-bit coding
# Needs mkgmap (Debian package) and python3. Runs from any directory; the only
# files it changes are the ones above. mkgmap stamps the run date into headers,
# so reruns differ in those bytes only. With the argument "labels" only the
# last three are made.
set -eu

only=${1:-all}

data_dir=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

command -v mkgmap >/dev/null || { echo "mkgmap not found (apt-get install mkgmap)" >&2; exit 1; }
command -v python3 >/dev/null || { echo "python3 not found" >&2; exit 1; }

# Fixed time zone and locale so Java does not vary the dates or decode anything
# by the caller's settings.
export TZ=UTC LC_ALL=C.UTF-8

cd "$work"
mkdir in out_typset out_dem out_latin hgt

# --- OSM inputs --------------------------------------------------------------
# Each tile: a town, a POI, two named crossing roads (so NET/NOD get real
# routing data) and a named wood polygon. Names carry the letters that must
# survive the single-byte code page.

write_tile() { # file minlat minlon maxlat maxlon town cafe road1 road2 wood
    python3 - "$@" <<'EOF'
import sys
from xml.sax.saxutils import quoteattr as q
f, s, w, n, e = sys.argv[1], *map(float, sys.argv[2:6])
town, cafe, road1, road2, wood = sys.argv[6:11]
def at(fy, fx):
    return s + (n - s) * fy, w + (e - w) * fx
nodes = {
    1: at(0.50, 0.50), 2: at(0.50, 0.10), 3: at(0.50, 0.90),
    4: at(0.10, 0.50), 5: at(0.90, 0.50), 6: at(0.55, 0.55),
    7: at(0.65, 0.65), 8: at(0.65, 0.85), 9: at(0.85, 0.85), 10: at(0.85, 0.65),
}
out = ['<?xml version="1.0" encoding="UTF-8"?>',
       '<osm version="0.6" generator="make_samples.sh">',
       '  <bounds minlat="%.5f" minlon="%.5f" maxlat="%.5f" maxlon="%.5f"/>' % (s, w, n, e)]
tags = {1: [("place", "town"), ("name", town)],
        6: [("amenity", "restaurant"), ("name", cafe)]}
for i, (lat, lon) in nodes.items():
    t = tags.get(i)
    head = '  <node id="%d" version="1" lat="%.6f" lon="%.6f"' % (i, lat, lon)
    if not t:
        out.append(head + '/>')
        continue
    out.append(head + '>')
    out += ['    <tag k=%s v=%s/>' % (q(k), q(v)) for k, v in t]
    out.append('  </node>')
def way(i, refs, t):
    out.append('  <way id="%d" version="1">' % i)
    out.extend('    <nd ref="%d"/>' % r for r in refs)
    out.extend('    <tag k=%s v=%s/>' % (q(k), q(v)) for k, v in t)
    out.append('  </way>')
way(100, [2, 1, 3], [("highway", "primary"), ("name", road1)])
way(101, [4, 1, 5], [("highway", "residential"), ("name", road2)])
way(102, [7, 8, 9, 10, 7], [("landuse", "forest"), ("name", wood)])
out.append('</osm>')
open(f, "w", encoding="utf-8").write("\n".join(out) + "\n")
EOF
}

write_tile in/55500001.osm 50.000 19.900 50.020 19.930 \
    "Łąka Śląska" "Karczma Żółw" "ulica Gęślarska" "ulica Źródlana" "Las Świerkowy"
write_tile in/55500002.osm 50.030 19.950 50.050 19.980 \
    "Dąbrowa Łużycka" "Bar Ślimak" "ulica Ręczna" "aleja Żeńców" "Bór Łąkowy"
write_tile in/55500003.osm 50.060 19.900 50.080 19.930 \
    "Münsterdorf" "Café Über" "Rue de l'Été" "Grüne Straße" "Forêt Élysée"
write_tile in/55500004.osm 50.100 19.900 50.120 19.930 \
    "Górka" "Schronisko" "Droga na Szczyt" "Zbocze" "Las na Stoku"

write_tile in/55500005.osm 50.130 19.900 50.150 19.930 \
    "LABELVILLE" "4TH AVE" "RUE DE LA PAIX" "A4-WEST" "BOIS DE LA PAIX"
write_tile in/55500006.osm 50.160 19.900 50.180 19.930 \
    "Wieś" "ŻÓŁW" "ulica Polna" "droga Leśna" "łąka"
write_tile in/55500007.osm 50.190 19.900 50.210 19.930 \
    "SIXBIT TOWN" "CORNER CAFE" "MAIN STREET" "HIGH ROAD" "GREEN WOOD"

# --- Label samples -----------------------------------------------------------
make_label_samples() {
    mkdir -p out_labels
    mkgmap --output-dir=out_labels "${common[@]}" \
        --code-page=1252 --family-id=779 --product-id=1 --mapname=55500005 --description="Labels" in/55500005.osm \
        >mkgmap_labels.log 2>&1 || { cat mkgmap_labels.log >&2; exit 1; }
    mkgmap --output-dir=out_labels "${common[@]}" \
        --code-page=1250 --family-id=780 --product-id=1 --mapname=55500006 --description="Etykiety" in/55500006.osm \
        >mkgmap_cp1250.log 2>&1 || { cat mkgmap_cp1250.log >&2; exit 1; }
    # Without a code page mkgmap stores labels in its 6-bit coding.
    mkgmap --output-dir=out_labels --max-jobs=1 \
        --mapname=55500007 --description="Six bit" in/55500007.osm \
        >mkgmap_sixbit.log 2>&1 || { cat mkgmap_sixbit.log >&2; exit 1; }
    cp out_labels/55500005.img "$data_dir/labels.img"
    cp out_labels/55500006.img "$data_dir/cp1250.img"
    cp out_labels/55500007.img "$data_dir/sixbit.img"
}

# --- TYP source --------------------------------------------------------------
# mkgmap reads TYP text in the map's code page unless it starts with a UTF-8
# byte-order mark, so the mark lets this source stay in UTF-8.
{
printf '\xef\xbb\xbf'
cat <<'EOF'
[_id]
FID=777
ProductCode=2
CodePage=1250
[end]

[_drawOrder]
Type=0x50,1
[end]

[_polygon]
Type=0x50
String1=0x15,Las
Xpm="0 0 1 0"
"1 c #1E7A1E"
[end]

[_line]
Type=0x02
UseOrientation=N
LineWidth=4
BorderWidth=1
Xpm="0 0 2 0"
"1 c #D03020"
"2 c #601010"
String1=0x15,Droga główna
[end]

[_point]
Type=0x2a00
SubType=0x00
String1=0x15,Restauracja zażółć
Xpm="4 4 1 1"
"! c #FF0000"
"!!!!"
"!!!!"
"!!!!"
"!!!!"
[end]
EOF
} > in/typset.txt

common=(--max-jobs=1 --lower-case --country-name=Polska --country-abbr=PL)
if [ "$only" = labels ]; then
    make_label_samples
    exit 0
fi

# --- Elevation ---------------------------------------------------------------
# 3-arc-second SRTM tile for 50..51 N, 19..20 E: 1201 x 1201 big-endian int16,
# first row at the north edge. A plane rising to the north-east, 200..1400 m.
python3 - hgt/N50E019.hgt <<'EOF'
import sys, array
size = 1201
grid = array.array("h", (200 + (size - 1 - r) // 2 + c // 2
                         for r in range(size) for c in range(size)))
if sys.byteorder == "little":
    grid.byteswap()
open(sys.argv[1], "wb").write(grid.tobytes())
EOF

# --- mkgmap runs -------------------------------------------------------------
mkgmap --output-dir=out_typset "${common[@]}" \
    --code-page=1250 --route --index --gmapsupp \
    --family-id=777 --product-id=2 --family-name="Zestaw próbny" \
    --series-name="Zestaw próbny" --description="Zestaw próbny" \
    --mapname=55500001 --description="Kafel jeden" in/55500001.osm \
    --mapname=55500002 --description="Kafel dwa" in/55500002.osm \
    --description="Zestaw próbny" in/typset.txt >mkgmap_typset.log 2>&1 ||
    { cat mkgmap_typset.log >&2; exit 1; }

mkgmap --output-dir=out_dem "${common[@]}" \
    --code-page=1250 --route --dem=hgt --dem-dists=9942,39768 \
    --levels=0:24,1:22 \
    --mapname=55500004 --description="Kafel DEM" in/55500004.osm \
    >mkgmap_dem.log 2>&1 || { cat mkgmap_dem.log >&2; exit 1; }

mkgmap --output-dir=out_latin "${common[@]}" \
    --code-page=1252 --route \
    --family-id=778 --product-id=1 \
    --mapname=55500003 --description="Tuile latin" in/55500003.osm \
    >mkgmap_latin.log 2>&1 || { cat mkgmap_latin.log >&2; exit 1; }

cp out_typset/gmapsupp.img "$data_dir/typset.img"
cp out_typset/typset.typ "$data_dir/typset.typ"
cp out_dem/55500004.img "$data_dir/dem.img"
cp out_latin/55500003.img "$data_dir/latin1.img"
make_label_samples

# --- Summary -----------------------------------------------------------------
# Lists each container's directory so a rerun can be compared at a glance.
python3 - "$data_dir/typset.img" "$data_dir/dem.img" "$data_dir/latin1.img" \
    "$data_dir/labels.img" "$data_dir/cp1250.img" "$data_dir/sixbit.img" <<'EOF'
import sys, struct
for path in sys.argv[1:]:
    b = bytearray(open(path, "rb").read())
    if b[0]:
        b = bytearray(x ^ b[0] for x in b)
    block = 1 << (b[0x61] + b[0x62])
    fat = 0x200 * b[0x40] if b[0x40] else 0x600
    print("%s: %d bytes, block %d" % (path.rsplit("/", 1)[-1], len(b), block))
    seen = set()
    for at in range(fat, len(b), 512):
        e = b[at:at + 512]
        if e[0] != 1:
            break
        name = e[1:9].decode("latin-1").rstrip()
        ext = e[9:12].decode("latin-1")
        size, part = struct.unpack_from("<IH", e, 12)
        if not name or part != 0:
            continue
        first = struct.unpack_from("<H", e, 0x20)[0]
        extra = ""
        sub = b[first * block:first * block + size]
        if ext == "TRE" and len(sub) >= 0x78:
            extra = "  map id %d" % struct.unpack_from("<I", sub, 0x74)[0]
        if ext == "LBL" and len(sub) >= 0xAC:
            extra = "  code page %d" % struct.unpack_from("<H", sub, 0xAA)[0]
        print("  %-8s.%s %8d%s" % (name, ext, size, extra))
EOF
