/*
 * Checks open_regular: names of FIFOs, character devices, sockets and directories, and paths that
 * do not exist, give a null stream and an error code (kNotRegular, EISDIR or ENOENT), while a
 * regular file opens emptied for writing and whole for reading. A plain blocking open of a FIFO
 * with nothing at its other end waits, so the first test finishing at all shows that the call does
 * not wait.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include "common/regular_file.h"
#include "temp_dir.h"

namespace vandorak {
namespace {

TEST(OpenRegular, NamesOfAnythingButARegularFileAreRefusedWithoutBlocking) {
  testing::TempDir dir;
  const std::string fifo = (dir.path() / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  const std::string socket_path = (dir.path() / "socket").string();
  // A bound Unix socket leaves a socket entry at socket_path, a name that is neither a FIFO nor a
  // regular file.
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // At most sizeof sun_path - 1 bytes go into the zero-filled address, so its last byte stays a
  // terminator.
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  const std::string directory = (dir.path() / "directory").string();
  ASSERT_EQ(::mkdir(directory.c_str(), 0700), 0);
  struct Case {
    std::string path;
    const char* mode;
    int error;
  };
  // "/dev/null" and "/dev/zero" are character devices; a directory gives EISDIR rather than
  // kNotRegular; a missing parent directory and a missing file both give ENOENT.
  const Case cases[] = {
      {fifo, "w", kNotRegular},        {fifo, "rb", kNotRegular},     {"/dev/null", "w", kNotRegular},
      {"/dev/zero", "rb", kNotRegular}, {socket_path, "w", kNotRegular}, {directory, "w", EISDIR},
      {(dir.path() / "missing" / "file").string(), "w", ENOENT},      {(dir.path() / "absent").string(), "rb", ENOENT},
  };
  for (const Case& c : cases) {
    int error = 0;
    std::FILE* file = open_regular(c.path, c.mode, error);
    EXPECT_EQ(file, nullptr) << c.path << " " << c.mode;
    // Should a case open after all, its stream is closed so the loop leaks nothing.
    if (file != nullptr) std::fclose(file);
    EXPECT_EQ(error, c.error) << c.path << " " << c.mode;
  }
  // open_failure turns the code into the words an error message uses.
  EXPECT_EQ(open_failure(kNotRegular), "it is not a regular file (a FIFO, a device or a socket)");
  ::close(listener);
}

TEST(OpenRegular, RegularFilesAreCreatedEmptiedAndRead) {
  testing::TempDir dir;
  const std::string path = (dir.path() / "file.txt").string();
  std::ofstream(path) << "old text";
  int error = 0;
  // Mode "w" must empty the existing file, so the later read sees only the three new bytes and
  // none of "old text".
  std::FILE* file = open_regular(path, "w", error);
  ASSERT_NE(file, nullptr) << error;
  std::fputs("new", file);
  std::fclose(file);
  file = open_regular(path, "rb", error);
  ASSERT_NE(file, nullptr) << error;
  // The buffer is zero-filled and at most 15 bytes are read into it, so it stays terminated for
  // EXPECT_STREQ.
  char text[16] = {};
  EXPECT_EQ(std::fread(text, 1, sizeof text - 1, file), 3u);
  EXPECT_STREQ(text, "new");
  std::fclose(file);
}

}  // namespace
}  // namespace vandorak
