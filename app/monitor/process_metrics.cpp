/*
 * Reads the process's own CPU time, memory, descriptors and start time from getrusage, getrlimit,
 * sysconf and /proc, then wraps them as the usual process_ metrics. Reading and wrapping are
 * separate steps: one function fills a plain struct of facts, and the collector turns that struct
 * into families. Every scrape reads afresh.
 */
#include "monitor/process_metrics.hpp"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "monitor/families.hpp"

namespace monitor {
namespace {

// Each entry of /proc/self/fd is one open descriptor. The count is 0 when the directory cannot be
// opened.
uint64_t CountOpenFds() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return 0;
  uint64_t count = 0;
  while (const dirent* entry = readdir(dir)) {
    // Skips "." and "..", which are not descriptors.
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count > 0 ? count - 1 : 0;  // less the descriptor that reads the directory
}

// The boot time in seconds since the epoch, from the btime line of /proc/stat.
double BootTime() {
  std::ifstream in("/proc/stat");
  std::string key;
  double value = 0;
  while (in >> key) {
    if (key == "btime") {
      in >> value;
      return value;
    }
    // Drops the rest of the line so that the next word read is again the first of a line, and a
    // value is not taken for a key.
    in.ignore(1 << 20, '\n');
  }
  return 0;
}

// Field 22 of /proc/self/stat: the start after boot, in clock ticks. The command field may hold
// spaces and parentheses, so the fields are counted from its closing parenthesis.
double StartTicks() {
  std::ifstream in("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The last parenthesis is searched for because the command may hold some itself: in "42 (a) b) S
  // 1" the command is "a) b".
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  // Steps over the parenthesis and the space after it, so the first word read is field 3, where
  // the loop's numbering starts.
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  for (int number = 3; fields >> field; ++number) {
    if (number == 22) return std::stod(field);
  }
  return 0;
}

}  // namespace

ProcessFacts ReadProcessFacts() {
  ProcessFacts facts;
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) == 0) {
    // Whole seconds and microseconds are added apart, then joined: 2 s with 700000 and 600000 µs
    // gives 3.3.
    facts.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }
  std::ifstream statm("/proc/self/statm");
  uint64_t size_pages = 0, resident_pages = 0;
  if (statm >> size_pages >> resident_pages) {
    // statm counts in pages, so both sizes are multiplied by the page size: 300 pages of 4096
    // bytes are 1228800 bytes.
    const auto page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    facts.virtual_bytes = size_pages * page;
    facts.resident_bytes = resident_pages * page;
  }
  facts.open_fds = CountOpenFds();
  rlimit limit{};
  // An unlimited or unreadable limit leaves max_fds unset, and the collector then omits that gauge
  // instead of showing a made-up number.
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    facts.max_fds = limit.rlim_cur;
  }
  // Ticks since boot become seconds before they are added to the boot time: 12345 ticks at 100 a
  // second are 123.45 s.
  facts.start_time_seconds = BootTime() + StartTicks() / static_cast<double>(sysconf(_SC_CLK_TCK));
  return facts;
}

std::vector<prometheus::MetricFamily> ProcessMetrics::Collect() const {
  const ProcessFacts facts = ReadProcessFacts();
  std::vector<prometheus::MetricFamily> families;
  families.push_back(Counter("process_cpu_seconds_total",
                             "Total user and system CPU time spent in seconds.",
                             facts.cpu_seconds));
  families.push_back(Gauge("process_resident_memory_bytes", "Resident memory size in bytes.",
                           static_cast<double>(facts.resident_bytes)));
  families.push_back(Gauge("process_virtual_memory_bytes", "Virtual memory size in bytes.",
                           static_cast<double>(facts.virtual_bytes)));
  families.push_back(Gauge("process_open_fds", "Number of open file descriptors.",
                           static_cast<double>(facts.open_fds)));
  if (facts.max_fds) {
    families.push_back(Gauge("process_max_fds", "Maximum number of open file descriptors.",
                             static_cast<double>(*facts.max_fds)));
  }
  families.push_back(Gauge("process_start_time_seconds",
                           "Start time of the process since unix epoch in seconds.",
                           facts.start_time_seconds));
  return families;
}

}  // namespace monitor
