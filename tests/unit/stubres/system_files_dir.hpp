// A directory of the running test's own holding the three system files the resolver reads,
// removed with everything in it at the end of the test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "stubres/resolver.hpp"

namespace stubres {

class SystemFilesDir {
 public:
  SystemFilesDir()
      : dir_(std::filesystem::temp_directory_path() /
             ("stubres_test_" + std::to_string(getpid()) + "_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
    std::filesystem::create_directories(dir_);
    files_ = {(dir_ / "nsswitch.conf").string(), (dir_ / "resolv.conf").string(),
              (dir_ / "hosts").string()};
  }
  ~SystemFilesDir() { std::filesystem::remove_all(dir_); }
  SystemFilesDir(const SystemFilesDir&) = delete;
  SystemFilesDir& operator=(const SystemFilesDir&) = delete;

  const SystemFiles& files() const { return files_; }

 private:
  std::filesystem::path dir_;
  SystemFiles files_;
};

}  // namespace stubres
