// Reads a TDB file with mkgmap's own TDB reader and prints what it found:
//   version V
//   overview NUMBER PARENT NORTH EAST SOUTH WEST|DESCRIPTION
//   tile NUMBER PARENT NORTH EAST SOUTH WEST|DESCRIPTION
//   file NAME SIZE          (per subfile of the tile before it)
// Coordinates are the stored 32-bit values shifted right by 8.
// The reader keeps what it read in private fields, so they are read here by
// reflection.

import java.lang.reflect.Field;
import java.util.List;
import uk.me.parabola.mkgmap.combiners.SubFileInfo;
import uk.me.parabola.tdbfmt.DetailMapBlock;
import uk.me.parabola.tdbfmt.OverviewMapBlock;
import uk.me.parabola.tdbfmt.TdbFile;

public class TdbDump {
  private static Object field(Class<?> type, Object of, String name) throws Exception {
    Field f = type.getDeclaredField(name);
    f.setAccessible(true);
    return f.get(of);
  }

  private static String block(OverviewMapBlock b) throws Exception {
    Class<?> t = OverviewMapBlock.class;
    return field(t, b, "mapNumber") + " " + field(t, b, "parentMapNumber") + " "
        + (((Integer) field(t, b, "maxLat")) >> 8) + " " + (((Integer) field(t, b, "maxLong")) >> 8) + " "
        + (((Integer) field(t, b, "minLat")) >> 8) + " " + (((Integer) field(t, b, "minLong")) >> 8) + "|"
        + field(t, b, "description");
  }

  public static void main(String[] args) throws Exception {
    TdbFile tdb = TdbFile.read(args[0]);
    System.out.println("version " + tdb.getTdbVersion());
    OverviewMapBlock overview = (OverviewMapBlock) field(TdbFile.class, tdb, "overviewMapBlock");
    if (overview != null) System.out.println("overview " + block(overview));
    @SuppressWarnings("unchecked")
    List<DetailMapBlock> details = (List<DetailMapBlock>) field(TdbFile.class, tdb, "detailBlocks");
    for (DetailMapBlock d : details) {
      System.out.println("tile " + block(d));
      @SuppressWarnings("unchecked")
      List<SubFileInfo> files = (List<SubFileInfo>) field(DetailMapBlock.class, d, "subFiles");
      for (SubFileInfo f : files) System.out.println("file " + f.getName() + " " + f.getSize());
    }
  }
}
