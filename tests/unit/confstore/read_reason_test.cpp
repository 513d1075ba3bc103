/*
 * Places one kind of file system object at dns.yml in a fresh directory, reads it through
 * Store::ReadWithReason and checks which reason comes back, or that none does. Each ReasonCase
 * brings the function that makes the object and the reason expected. The read runs on a second
 * thread, so one that blocks is reported and then released.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>

#include "confstore/store.hpp"

namespace confstore {
namespace {

namespace fs = std::filesystem;

struct ReasonCase {
  const char* name;
  // Makes dns.yml (or nothing) in the directory.
  std::function<void(const fs::path&)> make;
  // Empty where the read has to succeed.
  std::optional<ReadFailure::Reason> reason;
};
void PrintTo(const ReasonCase& c, std::ostream* os) { *os << c.name; }

// A socket the Socket case binds, closed after each test.
int bound_socket = -1;

class ReadReasonTest : public testing::TestWithParam<ReasonCase> {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this has to be a writable array.
    char name[] = "/tmp/confstore-reason-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override {
    if (bound_socket >= 0) close(bound_socket);
    // Reset so that the next test does not close the same number again; 0 would be a valid
    // descriptor.
    bound_socket = -1;
    // Removes symbolic links themselves and not their targets, so /dev/zero is left alone.
    fs::remove_all(dir_);
  }
  fs::path dir_;
};

void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

void BindSocket(const fs::path& path, int& fd) {
  // Stored before bind is checked, so TearDown closes the socket even if bind fails.
  fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // copy writes no terminator; the zeroed address and the byte held back provide it.
  path.string().copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
}

TEST_P(ReadReasonTest, GivesTheCauseWithoutWaiting) {
  GetParam().make(dir_);
  // Declared before the future, whose destructor waits for the thread, so the store outlives the
  // read that refers to it.
  Store store;
  store.AddSearchDir(dir_.string());
  store.SetBaseName("dns");
  store.SetType("yml");
  // A read that waits for a FIFO's writer would wait forever: the guard gives it one, so the
  // test reports the hang instead of hanging.
  auto read = std::async(std::launch::async, [&store] { return store.ReadWithReason(); });
  if (read.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "the read waits";
    const fs::path path = dir_ / "dns.yml";
    // Opening the write end releases a reader blocked in open, and closing it gives end of file,
    // so get() below can return. O_NONBLOCK keeps this open from waiting in turn.
    if (fs::is_fifo(path)) close(open(path.c_str(), O_WRONLY | O_NONBLOCK));
  }
  const auto failure = read.get();
  if (!GetParam().reason) {
    // The text is streamed only when the check fails, which is when failure holds a value.
    EXPECT_EQ(failure, std::nullopt) << failure->text;
    return;
  }
  ASSERT_NE(failure, std::nullopt);
  EXPECT_EQ(failure->reason, *GetParam().reason) << failure->text;
  EXPECT_FALSE(failure->text.empty());
  EXPECT_EQ(store.GetInt("port"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ReadReasonTest,
    testing::Values(
        ReasonCase{"Regular", [](const fs::path& d) { WriteFile(d / "dns.yml", "port: 53\n"); },
                   std::nullopt},
        ReasonCase{"LinkToRegular",
                   [](const fs::path& d) {
                     // The name "real" is none the search looks for, so the content can be reached
                     // only through the link.
                     WriteFile(d / "real", "port: 53\n");
                     fs::create_symlink(d / "real", d / "dns.yml");
                   },
                   std::nullopt},
        ReasonCase{"Missing", [](const fs::path&) {}, ReadFailure::kNotFound},
        ReasonCase{"Fifo", [](const fs::path& d) { mkfifo((d / "dns.yml").c_str(), 0600); },
                   ReadFailure::kNotRegularFile},
        ReasonCase{"LinkToDevice",
                   [](const fs::path& d) { fs::create_symlink("/dev/zero", d / "dns.yml"); },
                   ReadFailure::kNotRegularFile},
        ReasonCase{"Socket", [](const fs::path& d) { BindSocket(d / "dns.yml", bound_socket); },
                   ReadFailure::kNotRegularFile},
        ReasonCase{"LinkLoop",
                   [](const fs::path& d) { fs::create_symlink(d / "dns.yml", d / "dns.yml"); },
                   ReadFailure::kNotFound},  // no status: passed over as no candidate
        ReasonCase{"Malformed", [](const fs::path& d) { WriteFile(d / "dns.yml", "port: [\n"); },
                   ReadFailure::kMalformed},
        ReasonCase{"OverBudget",
                   [](const fs::path& d) {
                     // About 2 MB of YAML, for which DecodeBudget allows 24 times as much, some 48
                     // MB; the million decoded items exceed that.
                     std::string list = "x: [";
                     for (int i = 0; i < 1'000'000; ++i) list += "1,";
                     WriteFile(d / "dns.yml", list + "1]\n");
                   },
                   ReadFailure::kOverBudget}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace confstore
