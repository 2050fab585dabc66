// A file's mount told from the mount table by name: the longest mount point above the path, whole
// words only, escapes undone; the layer's names and relative ones; nothing where it cannot be told.
#include <gtest/gtest.h>

#include <layer/mounts.h>
#include <platform_testing.h>

#include <unistd.h>

#include <string>

namespace {

const char kTable[] =
    "22 1 0:21 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "30 22 0:26 / /mnt rw,relatime shared:2 - tmpfs tmpfs rw\n"
    "41 30 0:51 / /mnt/share rw,nosuid shared:9 - fuse.held held rw,user_id=1000\n"
    "42 30 0:52 / /mnt/my\\040music rw - fuse.held held rw\n"
    "43 41 0:53 /sub /mnt/share/inner rw - nfs server:/x rw\n"
    "garbage line\n";

TEST(MountTable, TellsAPathsMountByNameFromTheTable) {
  const struct {
    const char* path;
    const char* mount;
  } cases[] = {
      {"/mnt/share/a.ogg", "/mnt/share"},
      {"/mnt/share", "/mnt/share"},
      {"/mnt/share/inner/deeper/b.wav", "/mnt/share/inner"},
      {"/mnt/shared/c.ogg", "/mnt"},  // a longer word is another folder
      {"/mnt/my music/d.mp3", "/mnt/my music"},
      {"/mnt//share/./x/../e.ogg", "/mnt/share"},
      {"/mnt/share/../f.ogg", "/mnt"},
      {"/home/g.ogg", "/"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(layer::MountPointIn(kTable, c.path), c.mount) << c.path;
  EXPECT_EQ(layer::MountPointIn("", "/mnt/share/a.ogg"), "") << "no table";
  EXPECT_EQ(layer::MountPointIn("garbage\n", "/mnt/share/a.ogg"), "") << "a table without mounts";
}

TEST(MountTable, TakesTheLayersNamesAndTheProcesssOwnTable) {
  const std::string root = platform_testing::UseFreshRoot();
  const std::string table = std::string("1 0 0:1 / / rw - ext4 x rw\n2 1 0:2 / ") + root + "/drive_d/share rw - fuse x rw\n";
  platform_testing::UseMountTable(table);
  EXPECT_EQ(layer::MountPointOf("D:\\share\\music\\a.ogg"), root + "/drive_d/share");
  char* cwd = getcwd(nullptr, 0);
  ASSERT_EQ(chdir((root).c_str()), 0);
  EXPECT_EQ(layer::MountPointOf("drive_d/share/b.ogg"), root + "/drive_d/share") << "a relative name";
  ASSERT_EQ(chdir(cwd), 0);
  free(cwd);
  EXPECT_EQ(layer::MountPointOf(""), "");
  platform_testing::ResetAll();
  // The process's own table always has the root.
  EXPECT_EQ(layer::MountPointOf(root + "/drive_d/share/a.ogg").empty(), false);
  EXPECT_NE(layer::MountPointOf("/proc/self/status"), "/") << "/proc is a mount of its own";
}

}  // namespace
