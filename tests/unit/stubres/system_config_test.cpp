// When the system files are read again, with the clock given to each call: the five-second
// recheck from both sides, "no-reload" against the other files, the hosts file while it lists no
// name, and the rotation of the first server entry.
#include "system_config.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "address_texts.hpp"
#include "system_files_dir.hpp"

namespace stubres {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::Texts;

class SystemConfigTest : public ::testing::Test {
 protected:
  SystemConfigTest() { Write(files_.nsswitch, "hosts: files dns\n"); }

  // Writes `content` and gives the file a time of its own, `stamp` seconds past a fixed one, so
  // that a change is seen whatever the file system's time resolution.
  void Write(const std::string& path, std::string_view content, int stamp = 0) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    std::filesystem::last_write_time(
        path, std::filesystem::file_time_type(std::chrono::hours(400'000) + seconds(stamp)));
  }

  static std::vector<std::string> Servers(const ConfigSnapshot& snapshot) {
    return snapshot.conf->servers;
  }

  SystemFilesDir dir_;
  const SystemFiles& files_ = dir_.files();
  const Clock::time_point start_ = Clock::time_point{} + std::chrono::hours(1);
};

TEST_F(SystemConfigTest, FilesAreLookedAtAgainOnlyOnceFiveSecondsHavePassed) {
  Write(files_.resolv_conf, "nameserver 10.0.0.1\n");
  Write(files_.hosts, "10.0.1.1 a.test\n");
  SystemConfig config(files_);
  EXPECT_EQ(Servers(config.Current(start_)), std::vector<std::string>{"10.0.0.1:53"});
  Write(files_.resolv_conf, "nameserver 10.0.0.2\n", 1);
  Write(files_.hosts, "10.0.1.2 a.test\n", 1);
  const ConfigSnapshot early = config.Current(start_ + seconds(5) - milliseconds(1));
  EXPECT_EQ(Servers(early), std::vector<std::string>{"10.0.0.1:53"});
  EXPECT_EQ(Texts(early.hosts->Lookup("a.test")), std::vector<std::string>{"10.0.1.1"});
  const ConfigSnapshot due = config.Current(start_ + seconds(5));
  EXPECT_EQ(Servers(due), std::vector<std::string>{"10.0.0.2:53"});
  EXPECT_EQ(Texts(due.hosts->Lookup("a.test")), std::vector<std::string>{"10.0.1.2"});
  // The next look is five seconds after that one, not after the first.
  Write(files_.resolv_conf, "nameserver 10.0.0.3\n", 2);
  EXPECT_EQ(Servers(config.Current(start_ + seconds(10) - milliseconds(1))),
            std::vector<std::string>{"10.0.0.2:53"});
  EXPECT_EQ(Servers(config.Current(start_ + seconds(10))), std::vector<std::string>{"10.0.0.3:53"});
}

// "no-reload" keeps resolv.conf as first read; the hosts file is still read again.
TEST_F(SystemConfigTest, NoReloadHoldsOnlyResolvConf) {
  Write(files_.resolv_conf, "nameserver 10.0.0.1\noptions no-reload\n");
  Write(files_.hosts, "10.0.1.1 a.test\n");
  SystemConfig config(files_);
  config.Current(start_);
  Write(files_.resolv_conf, "nameserver 10.0.0.2\n", 1);
  Write(files_.hosts, "10.0.1.2 a.test\n", 1);
  const ConfigSnapshot later = config.Current(start_ + seconds(5));
  EXPECT_EQ(Servers(later), std::vector<std::string>{"10.0.0.1:53"});
  EXPECT_EQ(Texts(later.hosts->Lookup("a.test")), std::vector<std::string>{"10.0.1.2"});
}

// A hosts file that lists no name is read again on every call; one whose size changed under the
// same time is read again at the next look.
TEST_F(SystemConfigTest, HostsFileWithoutANameIsReadOnEveryCall) {
  Write(files_.resolv_conf, "nameserver 10.0.0.1\n");
  Write(files_.hosts, "# nothing yet\n");
  SystemConfig config(files_);
  EXPECT_TRUE(config.Current(start_).hosts->Empty());
  Write(files_.hosts, "10.0.1.1 a.test\n");
  EXPECT_EQ(Texts(config.Current(start_ + milliseconds(1)).hosts->Lookup("a.test")),
            std::vector<std::string>{"10.0.1.1"});
  Write(files_.hosts, "10.0.1.22 a.test\n");  // the same time, one byte more
  EXPECT_EQ(Texts(config.Current(start_ + milliseconds(2)).hosts->Lookup("a.test")),
            std::vector<std::string>{"10.0.1.1"});
  EXPECT_EQ(Texts(config.Current(start_ + seconds(5)).hosts->Lookup("a.test")),
            std::vector<std::string>{"10.0.1.22"});
}

// With "rotate" each query starts one entry further on, round the list, and a new resolv.conf
// starts again at its first entry; without it every query starts at the first.
TEST_F(SystemConfigTest, RotationStartsEachQueryAtTheNextEntry) {
  Write(files_.resolv_conf,
        "nameserver 10.0.0.1\nnameserver 10.0.0.2\nnameserver 10.0.0.3\noptions rotate\n");
  Write(files_.hosts, "10.0.1.1 a.test\n");
  SystemConfig config(files_);
  const ConfigSnapshot rotating = config.Current(start_);
  std::vector<size_t> starts;
  for (int i = 0; i < 4; ++i) starts.push_back(config.NextStart(*rotating.conf));
  EXPECT_EQ(starts, (std::vector<size_t>{0, 1, 2, 0}));
  Write(files_.resolv_conf, "nameserver 10.0.0.1\nnameserver 10.0.0.2\noptions rotate\n", 1);
  const ConfigSnapshot reread = config.Current(start_ + seconds(5));
  EXPECT_EQ(config.NextStart(*reread.conf), 0u);
  EXPECT_EQ(config.NextStart(*reread.conf), 1u);
  Write(files_.resolv_conf, "nameserver 10.0.0.1\nnameserver 10.0.0.2\n", 2);
  const ConfigSnapshot fixed = config.Current(start_ + seconds(10));
  EXPECT_EQ(config.NextStart(*fixed.conf), 0u);
  EXPECT_EQ(config.NextStart(*fixed.conf), 0u);
}

}  // namespace
}  // namespace stubres
