// Lists what mkgmap's own map reader finds in a map container: its levels,
// then per level the points, lines and polygons with type, label and the
// coordinates in map units, one object a line, so that two maps can be
// compared as text.
import java.util.ArrayList;
import java.util.List;

import uk.me.parabola.imgfmt.app.Coord;
import uk.me.parabola.imgfmt.app.Label;
import uk.me.parabola.imgfmt.app.map.MapReader;
import uk.me.parabola.imgfmt.app.trergn.Point;
import uk.me.parabola.imgfmt.app.trergn.Polygon;
import uk.me.parabola.imgfmt.app.trergn.Polyline;
import uk.me.parabola.imgfmt.app.trergn.Zoom;

public class MapDump {
  private static String text(Label label) {
    if (label == null || label.getText() == null) return "";
    return label.getText().replace("\u001d", "~[0x1d]");
  }

  private static String coords(List<Coord> points) {
    StringBuilder sb = new StringBuilder();
    for (Coord c : points) sb.append(" (").append(c.getLatitude()).append(",").append(c.getLongitude()).append(")");
    return sb.toString();
  }

  public static void main(String[] args) throws Exception {
    try (MapReader reader = new MapReader(args[0])) {
      for (Zoom zoom : reader.getLevels()) {
        int level = zoom.getLevel();
        System.out.println("level " + level + " bits " + zoom.getResolution());
        List<String> lines = new ArrayList<>();
        for (Point p : reader.pointsForLevel(level, MapReader.WITHOUT_EXT_TYPE_DATA))
          lines.add(String.format("  point 0x%04x \"%s\" (%d,%d)", p.getType(), text(p.getLabel()),
                                  p.getLocation().getLatitude(), p.getLocation().getLongitude()));
        for (Polyline l : reader.linesForLevel(level))
          lines.add(String.format("  line 0x%02x \"%s\"%s", l.getType(), text(l.getLabel()), coords(l.getPoints())));
        for (Polygon s : reader.shapesForLevel(level, MapReader.WITHOUT_EXT_TYPE_DATA))
          lines.add(String.format("  polygon 0x%02x \"%s\"%s", s.getType(), text(s.getLabel()), coords(s.getPoints())));
        for (String line : lines) System.out.println(line);
      }
    }
  }
}
