// Lists a container through mkgmap's own container reader and writes every
// subfile it holds into a directory, so that a test can compare them with
// what went into the container.
import java.io.FileOutputStream;
import java.nio.ByteBuffer;
import java.nio.file.Paths;

import uk.me.parabola.imgfmt.fs.DirectoryEntry;
import uk.me.parabola.imgfmt.fs.FileSystem;
import uk.me.parabola.imgfmt.fs.ImgChannel;
import uk.me.parabola.imgfmt.sys.ImgFS;

public class ImgDump {
  public static void main(String[] args) throws Exception {
    FileSystem fs = ImgFS.openFs(args[0]);
    for (DirectoryEntry entry : fs.list()) {
      if (entry.isSpecial()) continue;
      String name = entry.getFullName();
      int size = entry.getSize();
      ByteBuffer data = ByteBuffer.allocate(size);
      ImgChannel channel = fs.open(name, "r");
      while (data.hasRemaining()) {
        if (channel.read(data) <= 0) break;
      }
      channel.close();
      try (FileOutputStream out = new FileOutputStream(Paths.get(args[1], name).toString())) {
        out.write(data.array(), 0, data.position());
      }
      System.out.println(name + " " + size);
    }
    fs.close();
  }
}
