/*
 * Checks which file names a directory watch cares about and, in real temporary directories, how it
 * reports changes. Those tests open the watch, touch a file, wait for its descriptor to become
 * readable, then ask Drain whether a relevant file changed.
 */
#include "reload/directory_watch.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

TEST(DirectoryWatch, ConcernsCandidatesAndConfigMapEntriesOnly) {
  for (const char* name : {"dns", "dns.yml", "dns.json", "dns.yml~", "..data", "..data_tmp",
                           "..2027_01_02_10_00_00.1"}) {
    EXPECT_TRUE(reload::DirectoryWatch::Concerns(name)) << name;
  }
  for (const char* name : {".dns.yml.swp", "4913", "dnsyml", "other.yml", ".data", "x.dns.yml"}) {
    EXPECT_FALSE(reload::DirectoryWatch::Concerns(name)) << name;
  }
}

// A timeout makes poll return 0 and an error -1, so both count as not readable.
bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 10'000) == 1;  // a hang guard only
}

TEST(DirectoryWatch, SeesARenameIntoTheDirectoryAndPassesOverOtherFiles) {
  // mkdtemp overwrites the X's in place, so this must be a writable array.
  char pattern[] = "/tmp/watch_test.XXXXXX";
  const std::filesystem::path dir = mkdtemp(pattern);
  reload::DirectoryWatch watch;
  ASSERT_EQ(watch.Open(dir), std::nullopt);
  std::ofstream(dir / "notes.txt") << "x";
  // An event must have arrived first, so the false from Drain means it was passed over, not
  // missing.
  ASSERT_TRUE(Readable(watch.fd()));
  EXPECT_FALSE(watch.Drain());
  std::ofstream(dir / ".dns.yml.swp") << "port: 53\n";
  std::filesystem::rename(dir / ".dns.yml.swp", dir / "dns.yml");
  ASSERT_TRUE(Readable(watch.fd()));
  EXPECT_TRUE(watch.Drain());
  EXPECT_FALSE(watch.Drain());  // drained
  std::filesystem::remove_all(dir);
}

TEST(DirectoryWatch, SeesAWriteStillInProgress) {
  char pattern[] = "/tmp/watch_test.XXXXXX";
  const std::filesystem::path dir = mkdtemp(pattern);
  // Created before Open, so only the later unclosed write can make the watch readable.
  std::ofstream(dir / "dns.yml") << "port: 53\n";
  reload::DirectoryWatch watch;
  ASSERT_EQ(watch.Open(dir), std::nullopt);
  // Opened without truncating, written and flushed, not yet closed.
  std::ofstream file(dir / "dns.yml", std::ios::in | std::ios::out);
  file << "port: 54\n" << std::flush;
  ASSERT_TRUE(Readable(watch.fd()));
  EXPECT_TRUE(watch.Drain());
  file.close();
  std::filesystem::remove_all(dir);
}

TEST(DirectoryWatch, AMissingDirectoryIsTheSystemsReason) {
  reload::DirectoryWatch watch;
  EXPECT_EQ(watch.Open("/nonexistent/conf"), "watch /nonexistent/conf: No such file or directory");
}

}  // namespace
