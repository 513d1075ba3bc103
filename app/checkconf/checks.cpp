/*
 * Checks a decoded configuration and returns what it finds, ordered by place in the file.
 * CheckValues builds the two record tables unless the caller passes them, then runs a Checker
 * once. The checks take a value from the store, its place and spelling from the recorded entries,
 * and the records that answer questions from the tables. They share only the list of findings, so
 * their order matters just for findings at one place. HasUnknownKeys takes a separate path and
 * needs nothing but the store.
 */
#include "checkconf/checks.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <type_traits>

#include "checkconf/entry_index.hpp"
#include "dns/ipv4.hpp"
#include "dns/lookup.hpp"
#include "dns/self_upstream.hpp"
#include "dns/settings.hpp"
#include "netutil/dns_networks.hpp"

namespace checkconf {
namespace {

using confstore::Diagnostics;
using confstore::Entry;
using confstore::Position;
using confstore::Value;
using Kind = Finding::Kind;

constexpr int64_t kMaxPort = 65535;

// Every key path the daemon reads, with the mappings that lead to them.
constexpr std::array<std::string_view, 11> kKnownKeys = {"port",
                                                         "network",
                                                         "reload",
                                                         "records",
                                                         "records.type_a",
                                                         "records.type_ns",
                                                         "alternate_resolver",
                                                         "alternate_resolver.ip",
                                                         "alternate_resolver.port",
                                                         "monitor",
                                                         "monitor.listen"};

// Compares whole paths, so a mapping such as "records" has to be listed too, or it would itself be
// reported as never read.
bool IsKnown(std::string_view path) {
  return std::find(kKnownKeys.begin(), kKnownKeys.end(), path) != kKnownKeys.end();
}

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// A value as a message shows it: scalars as written, others by their kind.
std::string Shown(const Value& value, const Entry* entry) {
  if (value.Is<Value::List>()) return "a list";
  if (value.Is<Value::Map>()) return "a mapping";
  // A plain scalar is shown bare and another one in quotes, so a message tells 53 from "53".
  if (entry != nullptr && entry->scalar) {
    return entry->plain ? entry->text : Quoted(entry->text);
  }
  // Without an entry only text can still be shown; a number or a boolean gets the general wording
  // below.
  if (const auto* text = value.As<confstore::Text>()) return Quoted(*text);
  return "the value";
}

// Text that the integer read turns into 0 because it is zero, not because it is no number.
bool IsZeroText(std::string_view text) {
  // At least one 0 is required, so "" and "-" are no zero. "0x00" and "-0.0" pass, while "0x10"
  // fails on its 1.
  return text.find('0') != std::string_view::npos &&
         text.find_first_not_of("+-0._xXoObB") == std::string_view::npos;
}

// `read` is what the store's integer read gave for `value`. Text that read as something other than
// 0 counts as a number; a 0 is ambiguous, so "0" passes through IsZeroText and "abc" does not.
// Booleans, lists and mappings are no numbers, whatever they read as.
bool IsNumber(const Value& value, int64_t read) {
  if (value.Is<int64_t>() || value.Is<uint64_t>() || value.Is<double>()) return true;
  const auto* text = value.As<confstore::Text>();
  return text != nullptr && (read != 0 || IsZeroText(*text));
}

// Keeps the store, the diagnostics and the tables by reference, so they must outlive it; the index
// and the findings are its own.
class Checker {
 public:
  Checker(const confstore::Store& store, const Diagnostics& diag, const dns::Records& tables)
      : store_(store), diag_(diag), index_(diag), tables_(tables) {}

  // Callable only on an rvalue, because it moves the findings out at the end and leaves the
  // checker with nothing to give a second time.
  std::vector<Finding> Run() && {
    CheckNetwork();
    CheckPort("port", /*listen=*/true);
    CheckReload();
    CheckUpstream();
    CheckTypeA();
    // CheckTable deduces its value type from the table alone, which lets a plain lambda convert to
    // the std::function it takes.
    CheckTable("records.type_ns", tables_.TypeNS,
               [](const std::string& host) -> std::optional<std::string> {
                 if (host.ends_with('.')) return std::nullopt;
                 // An empty host has no final dot either, so it must be caught before the general
                 // case, which would advise writing just ".".
                 if (host.empty()) {
                   return std::string(
                       "is empty: NS questions for the name get NOERROR without an answer "
                       "record (NODATA)");
                 }
                 return "has no final dot: NS questions for the name get no reply; write " +
                        Quoted(host + ".");
               });
    CheckMonitor();
    CheckCaseTwins();
    CheckUnknownKeys();
    std::stable_sort(findings_.begin(), findings_.end(), [](const Finding& a, const Finding& b) {
      return std::pair(a.at.line, a.at.column) < std::pair(b.at.line, b.at.column);
    });
    return std::move(findings_);
  }

 private:
  // `strict`: the finding leaves part of the file without effect.
  void Add(Kind kind, Position at, std::string text, bool strict = false) {
    findings_.push_back({kind, at, std::move(text), strict});
  }

  const Entry* EntryOf(std::string_view path) const { return index_.Find(path); }

  // A path without an entry gives the default position, and the finding is then about the file as
  // a whole.
  Position ValueAt(std::string_view path) const {
    const Entry* entry = EntryOf(path);
    return entry != nullptr ? entry->value : Position{};
  }

  void CheckNetwork() {
    const std::string network = dns::NetworkName(store_);
    if (netutil::FindDnsNetwork(network)) return;
    std::string accepted;
    for (const netutil::DnsNetwork& known : netutil::DnsNetworks())
      accepted += (accepted.empty() ? "" : ", ") + std::string(known.name);
    // NetworkName gives a string even when the key is absent, so the store is asked again to tell
    // a missing network from a wrong one. Only the wrong one has a place to point at.
    if (store_.Find("network") == nullptr) {
      Add(Kind::kError, {},
          "no network set: the DNS service does not start (accepted: " + accepted + ")");
      return;
    }
    Add(Kind::kError, ValueAt("network"),
        "network " + Quoted(network) + " is not one of " + accepted +
            ": the DNS service does not start");
  }

  // Reports at most one finding for a port, by the first rule that applies: absent, not a number,
  // out of range, not whole, zero. The order decides the message: 0.5 is reported as not whole and
  // never reaches the test for 0.
  void CheckPort(std::string_view key, bool listen) {
    const Value* value = store_.Find(key);
    const std::string name(key);
    const std::string effect =
        listen ? "the system picks a free port for DNS" : "upstream lookups fail";
    if (value == nullptr) {
      Add(Kind::kWarning, {}, "no " + name + " set: read as 0, so " + effect);
      return;
    }
    const Entry* entry = EntryOf(key);
    const Position at = entry != nullptr ? entry->value : Position{};
    const int64_t read = store_.GetInt(key);
    const std::string shown = Shown(*value, entry);
    // A value such as a boolean lands here whatever it reads as, so the effect of port 0 is
    // mentioned only when the read did give 0.
    if (!IsNumber(*value, read)) {
      Add(Kind::kWarning, at,
          name + " " + shown + " is not a number: read as " + std::to_string(read) +
              (read == 0 ? ", so " + effect : ""),
          /*strict=*/true);
    } else if (read < 0 || read > kMaxPort) {
      // 65535 passes and 65536 does not. The same bad number is an error for the listening port,
      // which stops the service, but a warning for the upstream port, which only makes lookups
      // fail.
      Add(listen ? Kind::kError : Kind::kWarning, at,
          name + " " + shown + " is out of range 0 to 65535: " +
              (listen ? "the DNS service does not start" : effect),
          /*strict=*/true);
    } else if (const double* real = value->As<double>(); real && *real != std::trunc(*real)) {
      // Not strict, since the value is not without effect: the number read from it is used.
      Add(Kind::kWarning, at,
          name + " " + shown + " is not a whole number: read as " + std::to_string(read));
    } else if (read == 0) {
      Add(Kind::kWarning, at, name + " 0: " + effect);
    }
  }

  void CheckReload() {
    const Value* value = store_.Find("reload");
    // An absent key and a real boolean pass. A value of another type is reported, even text that
    // spells a boolean.
    if (value == nullptr || value->Is<bool>()) return;
    Add(Kind::kWarning, ValueAt("reload"),
        "reload " + Shown(*value, EntryOf("reload")) +
            " is not true or false: the file is read once, at start",
        /*strict=*/true);
  }

  void CheckUpstream() {
    // One finding stands for the whole group when both keys are absent. With only the ip present
    // the checks go on, and CheckPort reports the missing port.
    if (store_.Find("alternate_resolver.ip") == nullptr &&
        store_.Find("alternate_resolver.port") == nullptr) {
      Add(Kind::kWarning, {},
          "no alternate_resolver set: names that records.type_a lacks get SERVFAIL, unless "
          "/etc/hosts lists them");
      return;
    }
    CheckPort("alternate_resolver.port", /*listen=*/false);
    CheckSelfUpstream();
    const std::string ip = store_.GetString("alternate_resolver.ip");
    // Colons in a bare IPv6 address cannot be told from the one before the port: "::1" is
    // reported, "[::1]" passes.
    if (ip.find(':') != std::string::npos && !ip.starts_with('[')) {
      Add(Kind::kWarning, ValueAt("alternate_resolver.ip"),
          "alternate_resolver.ip " + Quoted(ip) +
              " is an IPv6 address without brackets: the upstream address " +
              Quoted(dns::UpstreamAddress(store_)) + " has too many colons; write " +
              Quoted("[" + ip + "]"),
          /*strict=*/true);
    }
  }

  // At the key alternate_resolver, or at the first of its dotted keys when it is written so.
  void CheckSelfUpstream() {
    if (!dns::IsSelfUpstream(store_)) return;
    const Entry* entry = EntryOf("alternate_resolver");
    if (entry == nullptr) entry = EntryOf("alternate_resolver.ip");
    if (entry == nullptr) entry = EntryOf("alternate_resolver.port");
    // The finding concerns the ip and the port together, so it points at a key and not at one of
    // the values.
    Add(Kind::kWarning, entry != nullptr ? entry->key : Position{},
        "alternate_resolver " + dns::UpstreamShown(store_) +
            " is this server itself (an address of this host, the DNS port over UDP): names "
            "not in records.type_a get SERVFAIL, nothing is forwarded",
        /*strict=*/true);
  }

  void CheckTypeA() {
    const Value* value = store_.Find("records.type_a");
    // Text is let through beside a mapping because the table may also be given as JSON text. After
    // this finding the checks below still run, but an empty table gives them nothing to report.
    if (value != nullptr && !value->Is<Value::Map>() && !value->Is<confstore::Text>()) {
      Add(Kind::kWarning, ValueAt("records.type_a"),
          "records.type_a is " + Shown(*value, EntryOf("records.type_a")) +
              ", not a mapping: the A table is empty",
          /*strict=*/true);
    }
    CheckDeadWildcards();
    // Only the text form needs this. Names in a YAML mapping are entries of their own, and
    // CheckCaseTwins compares those.
    if (value != nullptr && value->Is<confstore::Text>()) CheckJsonCaseTwins();
    CheckTable("records.type_a", tables_.TypeA,
               [](const dns::AddressValue& address) -> std::optional<std::string> {
                 if (address.ipv4) return std::nullopt;
                 return std::string(
                     "is not an IPv4 address: A questions for the name get NOERROR without "
                     "an answer record (NODATA)");
               });
  }

  // A JSON table text keeps its names as written, and the table folds them: of two that differ
  // only in letter case the later one is kept, as of two such keys in the file.
  void CheckJsonCaseTwins() {
    std::map<std::string, std::string> first_of;  // folded name -> the name as first written
    for (const auto& [name, value] : store_.GetStringEntries("records.type_a")) {
      // emplace leaves an existing name in place, so when nothing was added `it` points at the
      // spelling met before.
      const auto [it, added] = first_of.emplace(dns::FoldCase(name), name);
      if (added) continue;
      Add(Kind::kWarning, ValueAt("records.type_a"),
          "records.type_a name " + Quoted(name) + " differs from " + Quoted(it->second) +
              " only in letter case: the later one wins");
      // The later spelling wins, so it is the one the next twin is compared with. For Host.lan,
      // host.lan and HOST.lan, the second is reported against the first and the third against the
      // second.
      it->second = name;
    }
  }

  // A wildcard key is "*." and a name's last two labels: one written with more labels is never
  // looked up.
  void CheckDeadWildcards() {
    const Position table_at = ValueAt("records.type_a");
    for (const auto& [name, value] : SortedByName(
             tables_.TypeA, [](const auto& entry) { return entry.first.starts_with("*."); })) {
      const std::string_view labels = std::string_view(name).substr(2);
      // Two labels have one dot between them. "*.a.example.com" leaves "a.example.com" with two
      // dots, so it is reported, and the message names "*.example.com" instead.
      if (std::count(labels.begin(), labels.end(), '.') < 2) continue;
      const std::optional<std::string> key = dns::WildcardKey(labels);
      const Entry* entry = EntryOf("records.type_a." + name);
      Add(Kind::kWarning, entry != nullptr ? entry->key : table_at,
          "wildcard name " + Quoted(name) +
              " never matches: a name's wildcard key is \"*.\" and its last two labels, so its " +
              "names match " + Quoted(*key),
          /*strict=*/true);
    }
  }

  // Checks every value of the table at `key` with `problem`, at the place of its own entry
  // (or of the table, for a table given as JSON text).
  template <typename Value>
  void CheckTable(
      std::string_view key, const dns::BasicTable<Value>& table,
      const std::type_identity_t<std::function<std::optional<std::string>(const Value&)>>&
          problem) {
    // `Value` is the template parameter here, the type of the table's values, and hides the
    // store's Value.
    const Position table_at = ValueAt(key);
    // `problem` runs twice for a bad value, once to pick it and once for the message, so it must
    // give the same answer both times.
    for (const auto& [name, value] : SortedByName(
             table, [&problem](const auto& entry) { return problem(entry.second).has_value(); })) {
      const Entry* entry = EntryOf(std::string(key) + "." + name);
      Add(Kind::kWarning, entry != nullptr ? entry->value : table_at,
          std::string(key) + " value " + Quoted(Text(value)) + " for " + name + " " +
              *problem(value),
          /*strict=*/true);
    }
  }

  // The entries of `table` that `pick` picks, by name: a table holds them in no fixed order,
  // and findings that share a place (a table given as JSON text) keep this one.
  template <typename Value, typename Pick>
  static std::vector<typename dns::BasicTable<Value>::value_type> SortedByName(
      const dns::BasicTable<Value>& table, Pick pick) {
    // The picked entries are copies, so sorting them does not touch the table.
    std::vector<typename dns::BasicTable<Value>::value_type> picked;
    std::copy_if(table.begin(), table.end(), std::back_inserter(picked), pick);
    std::sort(picked.begin(), picked.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    return picked;
  }

  // A table value as the file writes it.
  static const std::string& Text(const std::string& value) { return value; }
  // An address keeps its text beside the parsed form, so a value that is not an IPv4 address can
  // still be quoted.
  static const std::string& Text(const dns::AddressValue& value) { return value.text; }

  void CheckMonitor() {
    // Without a listen value, only a "monitor" key in the file leads to a warning; a file that has
    // neither gets no finding.
    if (const auto listen = dns::MonitorListen(store_)) {
      // An empty text means that no problem was found.
      if (std::string problem = dns::MonitorListenProblem(*listen); !problem.empty()) {
        Add(Kind::kError, ValueAt("monitor.listen"),
            "monitor.listen " + Quoted(*listen) + ": " + problem + ": the monitor does not start");
      }
    } else if (store_.Find("monitor") != nullptr) {
      Add(Kind::kWarning, ValueAt("monitor"), "monitor has no listen: the monitor does not start");
    }
  }

  void CheckCaseTwins() {
    for (std::size_t i = 0; i < diag_.entries.size(); ++i) {
      const Entry& entry = diag_.entries[i];
      // This is the nearest entry before this one with the same path, so three spellings of a key
      // give two findings, each naming the one before it.
      const Entry* earlier = index_.EarlierOf(i);
      // The spellings and the places must both differ. The same place met twice is one key in the
      // file, not a pair of twins.
      if (earlier != nullptr && earlier->written_key != entry.written_key &&
          earlier->key != entry.key) {
        Add(Kind::kWarning, entry.key,
            "key " + Quoted(entry.written_key) + " differs from " + Quoted(earlier->written_key) +
                " (" + Place(earlier->key) + ") only in letter case: the later one wins");
      }
    }
  }

  void CheckUnknownKeys() {
    // Places already reported: several entries may come from one place in the file, which gets a
    // single finding.
    std::set<Position, bool (*)(const Position&, const Position&)> reported(
        [](const Position& a, const Position& b) {
          return std::pair(a.line, a.column) < std::pair(b.line, b.column);
        });
    for (std::size_t i = 0; i < diag_.entries.size(); ++i) {
      const Entry& entry = diag_.entries[i];
      const std::string_view parent = index_.ParentOf(i);
      // Below a known table or an unknown key, nothing is a key of the daemon's.
      if (!parent.empty() && parent != "records" && parent != "alternate_resolver" &&
          parent != "monitor") {
        // This skips the names below "records.type_a", which are data, and the children of an
        // unknown key, which is reported itself.
        continue;
      }
      const std::string_view path = index_.PathOf(i);
      // The insert runs only for an unknown path, so a known key does not use up a place that an
      // unknown one shares.
      if (IsKnown(path) || !reported.insert(entry.key).second) continue;
      std::string text = "key " + Quoted(entry.written_key) + " is never read";
      if (auto near = NearestKnown(path)) text += " (did you mean " + Quoted(*near) + "?)";
      Add(Kind::kWarning, entry.key, text, /*strict=*/true);
    }
  }

  // Counts the insertions, deletions and replacements of single characters that turn `a` into `b`.
  // After round i, row[j] is the distance between the first i characters of `a` and the first j of
  // `b`. "prot" and "port" are 2 apart, as swapped neighbours cost two replacements.
  static std::size_t Distance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
      std::size_t diagonal = row[0];
      row[0] = i;
      for (std::size_t j = 1; j <= b.size(); ++j) {
        // The old row[j] is saved before it is overwritten, because the next column needs it as
        // its diagonal. The three choices below are a deletion, an insertion, and a replacement
        // that is free when the characters match.
        const std::size_t above = row[j];
        row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
        diagonal = above;
      }
    }
    return row[b.size()];
  }

  // The known key a typo most likely meant: at most two edits away.
  static std::optional<std::string> NearestKnown(std::string_view path) {
    std::optional<std::string> best;
    // One more than the largest distance accepted. "monitr" is 1 away from "monitor" and gets the
    // suggestion; three edits get none. On a tie the key listed first stays.
    std::size_t best_distance = 3;
    for (std::string_view known : kKnownKeys) {
      const std::size_t distance = Distance(path, known);
      if (distance < best_distance) {
        best_distance = distance;
        best = std::string(known);
      }
    }
    return best;
  }

  const confstore::Store& store_;
  const Diagnostics& diag_;
  // Its numbers are positions in diag_.entries, so the loops over the entries can pass their own
  // `i` to it.
  const EntryIndex index_;
  const dns::Records& tables_;
  std::vector<Finding> findings_;
};

}  // namespace

std::vector<Finding> CheckValues(const confstore::Store& store, const Diagnostics& diag) {
  // The tables need to live only for this call: a finding holds its own text and position and
  // refers to neither.
  const dns::Records tables{dns::TypeATable(store), dns::TypeNSTable(store)};
  return CheckValues(store, diag, tables);
}

std::vector<Finding> CheckValues(const confstore::Store& store, const Diagnostics& diag,
                                 const dns::Records& tables) {
  return Checker(store, diag, tables).Run();
}

// Looks at the top level and one level into the three known groups, but not into the record
// tables, where the keys are names. A group that is absent or no mapping counts as having no
// unknown keys.
bool HasUnknownKeys(const confstore::Store& store) {
  const auto unknown_below = [](const Value* map, std::string_view prefix) {
    const auto* entries = map != nullptr ? map->As<Value::Map>() : nullptr;
    if (entries == nullptr) return false;
    return std::any_of(entries->begin(), entries->end(), [prefix](const auto& entry) {
      // The prefix carries its own dot, so "records." and "type_a" join to the listed
      // "records.type_a", and a top-level key stays as it is.
      return !IsKnown(std::string(prefix) + std::string(entry.first.view()));
    });
  };
  return unknown_below(&store.Content(), "") || unknown_below(store.Find("records"), "records.") ||
         unknown_below(store.Find("alternate_resolver"), "alternate_resolver.") ||
         unknown_below(store.Find("monitor"), "monitor.");
}

}  // namespace checkconf
