// Lookups end to end against a fake upstream on 127.0.0.1, with the system files written to a
// temporary folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <thread>

#include "address_texts.hpp"
#include "open_descriptors.hpp"
#include "reply_builder.hpp"
#include "source_address.hpp"
#include "system_files_dir.hpp"
#if YAMLDNS_RESOLVER_RING
#include "exchange_ring.hpp"
#endif
#include "stubres/exchange_ports.hpp"
#include "stubres/resolver.hpp"

namespace stubres {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using testing::AddressRecord;
using testing::Reply;
using testing::Texts;
using testing::Wire;

// The raw bytes are kept beside the decoded message so that a test can compare a query with its
// repeat byte for byte, and the sender's port tells which socket a query came from.
struct Received {
  std::vector<uint8_t> wire;
  dnswire::Message message;
  udp::endpoint from;
};

// Answers each datagram with whatever the handler gives for it (possibly nothing).
using Datagrams = std::vector<std::vector<uint8_t>>;
using Handler = std::function<Datagrams(const Received&)>;

// Every lookup test runs on both of the exchanges' loops.
enum class Loop { kEpoll, kRing };

class LookupTest : public ::testing::TestWithParam<Loop> {
 protected:
  void SetUp() override {
    if (GetParam() != Loop::kRing) return;
#if YAMLDNS_RESOLVER_RING
    // The ring is asked for on the context the lookups will run on. A skip in SetUp() also keeps
    // the test body from running, so ring cases do not quietly run on epoll.
    if (!ExchangeRing::For(io_.get_executor())) {
      GTEST_SKIP() << "no io_uring ring on this machine: the resolver uses epoll here";
    }
#else
    GTEST_SKIP() << "built without the exchange ring";
#endif
  }

  LookupTest() : upstream_(io_, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    Write(files_.nsswitch, "hosts: dns\n");
    Write(files_.resolv_conf, "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n");
    Write(files_.hosts, "");
  }

  static void Write(const std::string& path, std::string_view content) {
    std::ofstream(path) << content;
  }

  std::string UpstreamAddress() const {
    return "127.0.0.1:" + std::to_string(upstream_.local_endpoint().port());
  }

  // Runs one lookup through a dialer to `address` while the fake upstream serves.
  // Options whose dialer records each dial and connects to `address`.
  Options DialingTo(std::string address) {
    Options options;
    options.files = files_;
    options.exchange_ring = GetParam() == Loop::kRing;
    options.dial = [address, this](const asio::any_io_executor& executor,
                                   Clock::time_point deadline, std::string_view network,
                                   std::string_view server, DialHandler later) {
      // ConcurrentLookupsOnSeveralThreads dials from four threads at once, and both vectors must
      // grow together so that equal indexes belong to the same dial.
      std::lock_guard lock(dials_mutex_);
      networks_.emplace_back(network);
      servers_.emplace_back(server);
      return DialUDP(executor, address, deadline, std::move(later));
    };
    return options;
  }

  // Serve() looks up handler_ for each datagram, so replacing the handler is enough for a later
  // lookup. The coroutine is started only once: a second one would compete for datagrams on the
  // same socket.
  void StartServing(Handler handler) {
    handler_ = std::move(handler);
    if (!serving_) asio::co_spawn(io_, Serve(), asio::detached);
    serving_ = true;
  }

  // Serve() waits for datagrams without end, so io_ does not run out of work by itself; the
  // completion handler stops it, or the run would last the full ten seconds. A stopped context
  // does nothing when run again, so a test that looks up more than once calls io_.restart() in
  // between.
  LookupResult Lookup(const std::string& name, Handler handler,
                      std::optional<std::string> address = std::nullopt) {
    Resolver resolver(DialingTo(address.value_or(UpstreamAddress())));
    StartServing(std::move(handler));
    std::optional<LookupResult> result;
    asio::co_spawn(
        io_, [&]() -> asio::awaitable<void> { result = co_await resolver.LookupHost(name); },
        [&](std::exception_ptr) { io_.stop(); });
    io_.run_for(std::chrono::seconds(10));
    EXPECT_TRUE(result) << "lookup did not finish";
    // A lookup that did not finish gives an empty result, so the caller's own checks can go on and
    // fail without reading an empty optional.
    return result.value_or(LookupResult{});
  }

  asio::awaitable<void> Serve() {
    std::vector<uint8_t> buffer(2048);
    for (;;) {
      Received received;
      size_t size = co_await upstream_.async_receive_from(asio::buffer(buffer), received.from,
                                                          asio::use_awaitable);
      // The buffer keeps its full 2048 bytes for the next receive, so only the part this datagram
      // filled is copied.
      received.wire.assign(buffer.begin(), buffer.begin() + size);
      // A datagram that does not decode gets no reply and is not recorded, so the counts of
      // received_ cover well-formed messages only.
      if (dnswire::Decode(received.wire, received.message) != dnswire::DecodeError::kNone) continue;
      // Recorded before the replies go: the last reply may end the run.
      Datagrams replies = handler_(received);
      // The sender is copied first because `received` is moved away on the next line, while the
      // replies still need the address.
      udp::endpoint from = received.from;
      received_.push_back(std::move(received));
      for (size_t i = 0; i < replies.size(); ++i) {
        // The first reply goes out without a pause. Four replies with a pause of 20 ms therefore
        // put the last one at least 60 ms after the first.
        if (i > 0 && pause_.count() > 0) {
          asio::steady_timer timer(io_, pause_);
          co_await timer.async_wait(asio::use_awaitable);
        }
        co_await upstream_.async_send_to(asio::buffer(replies[i]), from, asio::use_awaitable);
      }
    }
  }

  asio::io_context io_;
  udp::socket upstream_;
  Handler handler_;
  std::chrono::milliseconds pause_{0};  // between the datagrams that answer one query
  bool serving_ = false;
  SystemFilesDir dir_;
  const SystemFiles& files_ = dir_.files();
  std::vector<Received> received_;
  std::mutex dials_mutex_;
  std::vector<std::string> networks_, servers_;
};

const std::vector<uint8_t> kV4 = {192, 0, 2, 1};

// A reply that echoes the query's question, with `change` applied.
template <typename Change>
std::vector<uint8_t> Answer(const Received& query, Change change) {
  // A query without a question makes at() throw instead of reading past the end. `change` runs
  // last, on a reply that already matches, so it can spoil the id, the flags or the question as
  // well as add records.
  const dnswire::Question& question = query.message.question.at(0);
  dnswire::Message reply = Reply(query.message.header.id, question.name, question.type);
  change(reply);
  return Wire(reply);
}

TEST_P(LookupTest, AnswersFromUpstream) {
  LookupResult result = Lookup("Web.Example.", [](const Received& query) {
    return Datagrams{Answer(query, [&](dnswire::Message& m) {
      if (query.message.question[0].type == dnswire::kTypeA) {
        m.answer.push_back(AddressRecord("web.example.", kV4));
      }
    })};
  });
  EXPECT_FALSE(result.error) << *result.error;
  EXPECT_EQ(Texts(result.addresses), std::vector<std::string>{"192.0.2.1"});
  ASSERT_EQ(received_.size(), 2u);
  std::vector<uint16_t> types;
  for (const Received& query : received_) {
    types.push_back(query.message.question[0].type);
    EXPECT_EQ(query.message.question[0].name, "Web.Example.");
    ASSERT_EQ(query.message.additional.size(), 1u);
    EXPECT_EQ(query.message.additional[0].rclass, 1232);
    EXPECT_FALSE(query.message.header.ad);
  }
  std::sort(types.begin(), types.end());
  EXPECT_EQ(types, (std::vector<uint16_t>{dnswire::kTypeA, dnswire::kTypeAAAA}));
  EXPECT_EQ(servers_, (std::vector<std::string>{"127.0.0.1:53", "127.0.0.1:53"}));
}

// While an exchange waits, its socket's address and port are known as an exchange's: the
// upstream here sees them as the sender. Not the same port on another address, nor after the
// exchange has ended, answered or timed out.
TEST_P(LookupTest, ExchangePortHeldWhileItWaits) {
  for (bool answer : {true, false}) {
    received_.clear();
    io_.restart();
    std::vector<udp::endpoint> senders;
    std::vector<bool> held, held_elsewhere;
    Lookup("web.example", [&](const Received& query) {
      senders.push_back(query.from);
      held.push_back(HeldByExchange(query.from.data()));
      udp::endpoint elsewhere(asio::ip::make_address("127.0.0.2"), query.from.port());
      held_elsewhere.push_back(HeldByExchange(elsewhere.data()));
      return answer ? Datagrams{Answer(query, [](dnswire::Message&) {})} : Datagrams{};
    });
    ASSERT_EQ(senders.size(), 2u) << "answer " << answer;
    EXPECT_EQ(held, (std::vector<bool>{true, true})) << "answer " << answer;
    EXPECT_EQ(held_elsewhere, (std::vector<bool>{false, false})) << "answer " << answer;
    for (const udp::endpoint& sender : senders) {
      EXPECT_FALSE(HeldByExchange(sender.data())) << "answer " << answer;
    }
  }
}

// Datagrams that do not answer the query arrive together with the reply, or each on its own so
// that the socket waits again after each of them.
TEST_P(LookupTest, IgnoresRepliesThatDoNotMatch) {
  for (auto pause : {std::chrono::milliseconds(0), std::chrono::milliseconds(20)}) {
    pause_ = pause;
    received_.clear();
    LookupResult result = Lookup("web.example", [](const Received& query) {
      // Only the last reply answers the query; the others would give another address.
      auto with = [&](std::vector<uint8_t> address) {
        return [&query, address](dnswire::Message& m) {
          if (query.message.question[0].type == dnswire::kTypeA) {
            m.answer.push_back(AddressRecord("web.example.", address));
          }
        };
      };
      auto wrong = with({192, 0, 2, 99});
      return Datagrams{Answer(query,
                              [&](dnswire::Message& m) {
                                wrong(m);
                                m.header.id ^= 1;
                              }),
                       Answer(query,
                              [&](dnswire::Message& m) {
                                wrong(m);
                                m.header.qr = false;
                              }),
                       Answer(query,
                              [&](dnswire::Message& m) {
                                wrong(m);
                                m.question[0].name = "other.";
                              }),
                       Answer(query, with(kV4))};
    });
    EXPECT_EQ(Texts(result.addresses), std::vector<std::string>{"192.0.2.1"})
        << pause.count() << " ms";
    EXPECT_EQ(received_.size(), 2u) << pause.count() << " ms";
    io_.restart();
  }
}

TEST_P(LookupTest, TimeoutText) {
  LookupResult result = Lookup("web.example", [](const Received&) { return Datagrams{}; });
  ASSERT_TRUE(result.error);
  EXPECT_TRUE(result.addresses.empty());
  std::regex expected(
      "lookup web\\.example on 127\\.0\\.0\\.1:53: read udp 127\\.0\\.0\\.1:[0-9]+->" +
      std::regex_replace(UpstreamAddress(), std::regex("\\."), "\\.") + ": i/o timeout");
  EXPECT_TRUE(std::regex_match(*result.error, expected)) << *result.error;
  EXPECT_EQ(result.failure, LookupFailure::kTimeout);
}

// A closed port and port 0 (which the kernel does not report as the socket's peer) both refuse;
// the text names the address dialled. The refusal ends the try: a try that waited for its
// 30-second deadline instead would outlast the lookup's 10-second run.
TEST_P(LookupTest, RefusedPortFailsAtOnce) {
  Write(files_.resolv_conf, "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n");
  udp::socket closed(io_, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  std::string closed_port = "127.0.0.1:" + std::to_string(closed.local_endpoint().port());
  closed.close();
  // Port 0 names no upstream at all: a transport failure, not the upstream's refusal.
  for (const auto& [address, failure] :
       {std::pair(closed_port, LookupFailure::kRefused),
        std::pair(std::string("127.0.0.1:0"), LookupFailure::kTransport)}) {
    LookupResult result = Lookup(
        "web.example", [](const Received&) { return Datagrams{}; }, address);
    io_.restart();
    ASSERT_TRUE(result.error) << address;
    EXPECT_TRUE(result.error->ends_with("->" + address + ": read: connection refused"))
        << *result.error;
    EXPECT_EQ(result.failure, failure) << address;
  }
}

// A connect the kernel refuses (broadcast without permission, or no route to it) names the dial
// and the address dialled, as a dial that fails by itself does.
TEST_P(LookupTest, ConnectFailureNamesTheDial) {
  LookupResult result = Lookup(
      "web.example", [](const Received&) { return Datagrams{}; }, "255.255.255.255:53");
  ASSERT_TRUE(result.error);
  EXPECT_TRUE(std::regex_match(
      *result.error,
      std::regex("lookup web\\.example on 127\\.0\\.0\\.1:53: dial udp 255\\.255\\.255\\.255:53: "
                 "connect: [a-z ]+")))
      << *result.error;
  EXPECT_EQ(result.failure, LookupFailure::kTransport);
}

TEST_P(LookupTest, TruncatedReplyIsAskedAgainFromANewSocket) {
  LookupResult result = Lookup("web.example", [](const Received& query) {
    if (query.message.question[0].type != dnswire::kTypeA) {
      return Datagrams{Answer(query, [](dnswire::Message&) {})};
    }
    return Datagrams{Answer(query, [](dnswire::Message& m) {
      m.header.tc = true;
      m.answer.push_back(AddressRecord("web.example.", kV4));
    })};
  });
  EXPECT_EQ(Texts(result.addresses), std::vector<std::string>{"192.0.2.1"});
  std::vector<const Received*> a_queries;
  for (const Received& query : received_) {
    if (query.message.question[0].type == dnswire::kTypeA) a_queries.push_back(&query);
  }
  ASSERT_EQ(a_queries.size(), 2u);
  EXPECT_EQ(a_queries[0]->wire, a_queries[1]->wire);
  EXPECT_NE(a_queries[0]->from.port(), a_queries[1]->from.port());
  std::sort(networks_.begin(), networks_.end());
  EXPECT_EQ(networks_, (std::vector<std::string>{"tcp", "udp", "udp"}));
}

TEST_P(LookupTest, ErrorOfTheNameItselfWins) {
  Write(files_.resolv_conf, "nameserver 127.0.0.1\nsearch s.test\noptions timeout:1 attempts:1\n");
  LookupResult result = Lookup("web", [](const Received& query) {
    bool suffixed = query.message.question[0].name == "web.s.test.";
    return Datagrams{
        Answer(query, [&](dnswire::Message& m) { m.header.rcode = suffixed ? 2 : 3; })};
  });
  EXPECT_EQ(result.error, "lookup web on 127.0.0.1:53: no such host");
  EXPECT_EQ(received_.size(), 4u);
  // The text is the name's own, but a candidate's queries failed: the name may exist there.
  EXPECT_EQ(result.failure, LookupFailure::kMisbehaving);
}

// What the replies of every query of every candidate say about the name: it does not exist
// only when every one said so; it exists without an address when every one was answered; else
// the failure of a query that no usable reply settled, the name's own candidate's first.
TEST_P(LookupTest, FailureSaysWhyNoAddressCame) {
  Write(files_.resolv_conf, "nameserver 127.0.0.1\nsearch s.test\noptions timeout:1 attempts:1\n");
  enum Says { kNxdomain, kEmpty, kServfail, kRefusedCode, kSilent, kOnlyV6 };
  struct Case {
    const char* label;
    Says name_a, name_aaaa, suffixed;  // the suffixed candidate answers both types alike
    LookupFailure failure;
    bool has_error;
    const char* name = "web.example";  // asked before its suffixed candidate; "web" after it
  };
  const Case cases[] = {
      {"every query NXDOMAIN", kNxdomain, kNxdomain, kNxdomain, LookupFailure::kNoSuchHost, true},
      {"the name exists, no records", kEmpty, kEmpty, kNxdomain, LookupFailure::kNoAddress, true},
      {"A NXDOMAIN, AAAA empty", kNxdomain, kEmpty, kNxdomain, LookupFailure::kNoAddress, true},
      {"the suffixed name exists", kNxdomain, kNxdomain, kEmpty, LookupFailure::kNoAddress, true},
      {"SERVFAIL", kServfail, kServfail, kNxdomain, LookupFailure::kMisbehaving, true},
      {"REFUSED", kRefusedCode, kNxdomain, kNxdomain, LookupFailure::kMisbehaving, true},
      {"A silent", kSilent, kNxdomain, kNxdomain, LookupFailure::kTimeout, true},
      {"only IPv6", kNxdomain, kOnlyV6, kNxdomain, LookupFailure::kNone, false},
      // Two unsettled candidates: the name's own failure is the one told, asked first or last.
      {"the name SERVFAIL, then the suffixed silent", kServfail, kServfail, kSilent,
       LookupFailure::kMisbehaving, true},
      {"the suffixed silent, then the name SERVFAIL", kServfail, kServfail, kSilent,
       LookupFailure::kMisbehaving, true, "web"},
  };
  for (const Case& c : cases) {
    LookupResult result = Lookup(c.name, [&](const Received& query) {
      const dnswire::Question& question = query.message.question[0];
      Says says = c.suffixed;
      if (question.name == std::string(c.name) + ".") {
        says = question.type == dnswire::kTypeA ? c.name_a : c.name_aaaa;
      }
      if (says == kSilent) return Datagrams{};
      return Datagrams{Answer(query, [&](dnswire::Message& m) {
        if (says == kNxdomain) m.header.rcode = dnswire::kRcodeNameError;
        if (says == kServfail) m.header.rcode = dnswire::kRcodeServFail;
        if (says == kRefusedCode) m.header.rcode = dnswire::kRcodeRefused;
        if (says == kOnlyV6) {
          m.answer.push_back(AddressRecord(question.name, std::vector<uint8_t>(16, 1)));
        }
      })};
    });
    EXPECT_EQ(result.failure, c.failure) << c.label;
    EXPECT_EQ(result.error.has_value(), c.has_error) << c.label;
    io_.restart();
  }
}

// The candidates are asked one after the other, each with fresh queries and tries, until one
// gives addresses.
TEST_P(LookupTest, SearchGoesOnUntilACandidateHasAddresses) {
  Write(files_.resolv_conf,
        "nameserver 127.0.0.1\nsearch a.test b.test\noptions timeout:1 attempts:2\n");
  struct Case {
    std::string answering;  // the one candidate whose A query gets an address
    uint8_t others_rcode;   // 3 ends a query at once; 2 takes both of its tries
    size_t queries;
  };
  const Case cases[] = {
      {"web.a.test.", 3, 2}, {"web.b.test.", 3, 4}, {"web.", 3, 6},
      {"web.b.test.", 2, 6}, {"web.", 2, 10},
  };
  for (const Case& c : cases) {
    received_.clear();
    LookupResult result = Lookup("web", [&](const Received& query) {
      const dnswire::Question& question = query.message.question[0];
      return Datagrams{Answer(query, [&](dnswire::Message& m) {
        if (question.name != c.answering) {
          m.header.rcode = c.others_rcode;
        } else if (question.type == dnswire::kTypeA) {
          m.answer.push_back(AddressRecord(question.name, kV4));
        }
      })};
    });
    EXPECT_EQ(Texts(result.addresses), std::vector<std::string>{"192.0.2.1"}) << c.answering;
    EXPECT_FALSE(result.error) << c.answering;
    EXPECT_EQ(received_.size(), c.queries) << c.answering;
    EXPECT_EQ(received_.back().message.question[0].name, c.answering);
    io_.restart();
  }
}

TEST_P(LookupTest, AnsweredWithoutQueries) {
  Write(files_.nsswitch, "hosts: files dns\n");
  Write(files_.hosts, "10.0.0.5 Web.Lan\n10.0.0.6 web.lan\n");
  struct Case {
    std::string name;
    std::vector<std::string> addresses;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"WEB.LAN.", {"10.0.0.5", "10.0.0.6"}, std::nullopt},
      {"192.0.2.10", {"192.0.2.10"}, std::nullopt},
      {"2001:DB8::1", {"2001:DB8::1"}, std::nullopt},
      {"", {}, "lookup : no such host"},
      {"bad name", {}, "lookup bad name: no such host"},
      {"x.onion", {}, std::nullopt},
  };
  // Settled without asking: no name that cannot be a host name exists. A literal comes back as
  // its own value, whose text is the normalised one.
  for (const Case& c : cases) {
    LookupResult result = Lookup(c.name, [](const Received& query) {
      return Datagrams{Answer(query, [](dnswire::Message&) {})};
    });
    std::vector<Address> listed;
    for (const std::string& text : c.addresses) listed.push_back(ParseAddress(text).value());
    EXPECT_EQ(Texts(result.addresses), Texts(listed)) << c.name;
    EXPECT_EQ(result.error, c.error) << c.name;
    EXPECT_EQ(result.failure, c.error ? LookupFailure::kNoSuchHost : LookupFailure::kNone)
        << c.name;
    io_.restart();
  }
  EXPECT_TRUE(received_.empty());
}

// The AAAA query gets no reply and uses both of its tries while the A query is answered at once,
// whether the two run at the same time or one after the other.
TEST_P(LookupTest, OneTypeAnsweredWhileTheOtherTimesOut) {
  for (const char* option : {"", "single-request"}) {
    Write(files_.resolv_conf,
          std::string("nameserver 127.0.0.1\noptions timeout:1 attempts:2 ") + option + "\n");
    received_.clear();
    LookupResult result = Lookup("web.example", [](const Received& query) {
      if (query.message.question[0].type != dnswire::kTypeA) return Datagrams{};
      return Datagrams{Answer(query, [](dnswire::Message& m) {
        m.answer.push_back(AddressRecord("web.example.", kV4));
      })};
    });
    EXPECT_FALSE(result.error) << option << ": " << *result.error;
    EXPECT_EQ(Texts(result.addresses), std::vector<std::string>{"192.0.2.1"}) << option;
    std::vector<uint16_t> types;
    for (const Received& query : received_) types.push_back(query.message.question[0].type);
    std::vector<uint16_t> sorted = types;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted,
              (std::vector<uint16_t>{dnswire::kTypeA, dnswire::kTypeAAAA, dnswire::kTypeAAAA}))
        << option;
    if (std::string_view(option) == "single-request") {
      EXPECT_EQ(types.front(), dnswire::kTypeA);
    }
    io_.restart();
  }
}

// Lookup() drops the exception its completion handler is given, so this test spawns the coroutine
// itself and rethrows the exception to read its text.
TEST_P(LookupTest, DialerExceptionReachesTheLookup) {
  Options options;
  options.files = files_;
  options.exchange_ring = GetParam() == Loop::kRing;
  options.dial = [](const asio::any_io_executor&, Clock::time_point, std::string_view,
                    std::string_view, DialHandler) -> std::optional<DialResult> {
    throw std::runtime_error("dialer failed");
  };
  Resolver resolver(std::move(options));
  std::string caught;
  asio::co_spawn(
      io_, [&]() -> asio::awaitable<void> { co_await resolver.LookupHost("web.example"); },
      [&](std::exception_ptr exception) {
        try {
          if (exception) std::rethrow_exception(exception);
        } catch (const std::exception& e) {
          caught = e.what();
        }
        io_.stop();  // the ring's wait keeps the context busy
      });
  io_.run_for(std::chrono::seconds(10));
  EXPECT_EQ(caught, "dialer failed");
}

// Lookups that share one resolver and one event loop run by several threads each get their own
// answer.
TEST_P(LookupTest, ConcurrentLookupsOnSeveralThreads) {
  Resolver resolver(DialingTo(UpstreamAddress()));
  StartServing([](const Received& query) {
    const std::string& name = query.message.question[0].name;
    uint8_t last = static_cast<uint8_t>(std::stoi(name.substr(1, name.find('.') - 1)));
    return Datagrams{Answer(query, [&](dnswire::Message& m) {
      if (query.message.question[0].type == dnswire::kTypeA) {
        m.answer.push_back(AddressRecord(name, {192, 0, 2, last}));
      }
    })};
  });
  constexpr int kLookups = 40;
  std::vector<LookupResult> results(kLookups);
  std::atomic<int> done = 0;
  for (int i = 0; i < kLookups; ++i) {
    asio::co_spawn(
        io_,
        [&, i]() -> asio::awaitable<void> {
          results[i] = co_await resolver.LookupHost("h" + std::to_string(i) + ".example");
        },
        [&](std::exception_ptr) {
          if (++done == kLookups) io_.stop();
        });
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this] { io_.run_for(std::chrono::seconds(10)); });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_EQ(done, kLookups);
  for (int i = 0; i < kLookups; ++i) {
    EXPECT_EQ(Texts(results[i].addresses), std::vector<std::string>{"192.0.2." + std::to_string(i)})
        << i << ": " << results[i].error.value_or("");
  }
}

// The event loop goes while lookups wait for their replies: nothing completes, and every socket
// of theirs and the loop's own descriptors are closed.
TEST_P(LookupTest, ContextEndsWithLookupsInFlight) {
  const size_t before = OpenDescriptors();
  bool completed = false;
  {
    Resolver resolver(DialingTo(UpstreamAddress()));  // never read: io_ does not run
    // A context of the test's own can be destroyed in the middle of the test. It is declared after
    // the resolver and so goes first, while the resolver its suspended coroutines refer to still
    // exists.
    asio::io_context io;
    for (int i = 0; i < 3; ++i) {
      asio::co_spawn(
          io,
          [&, i]() -> asio::awaitable<void> {
            co_await resolver.LookupHost("h" + std::to_string(i) + ".example");
          },
          [&](std::exception_ptr) { completed = true; });
    }
    io.run_for(std::chrono::milliseconds(100));
    // Three lookups with an A and an AAAA query each hold 6 sockets, and the new loop has
    // descriptors of its own, so the count must rise by more than 6.
    EXPECT_GT(OpenDescriptors(), before + 6) << "the lookups were to wait on their sockets";
  }
  // Destroying the context destroys the suspended coroutines without calling their completion
  // handlers.
  EXPECT_FALSE(completed);
  EXPECT_EQ(OpenDescriptors(), before);
}

// With every descriptor taken, the exchange's socket cannot be made and the text says so.
TEST_P(LookupTest, NoDescriptorLeftForTheExchange) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' runtime opens a pipe to check memory on each call it checks.
  GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own";
#endif
  rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  std::vector<SocketFd> fillers;
  {
    int highest = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      highest = std::max(highest, std::stoi(entry.path().filename().string()));
    }
    rlimit lowered = saved;
    lowered.rlim_cur = static_cast<rlim_t>(highest) + 1;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    for (SocketFd fd; (fd = SocketFd(::open("/dev/null", O_RDONLY | O_CLOEXEC)));) {
      fillers.push_back(std::move(fd));
    }
  }
  LookupResult result = Lookup("web.example", [](const Received&) { return Datagrams{}; });
  fillers.clear();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_TRUE(result.error);
  EXPECT_TRUE(
      result.error->ends_with(": dial udp " + UpstreamAddress() + ": socket: too many open files"))
      << *result.error;
  EXPECT_EQ(result.failure, LookupFailure::kTransport);
}

INSTANTIATE_TEST_SUITE_P(Loops, LookupTest, ::testing::Values(Loop::kEpoll, Loop::kRing),
                         [](const ::testing::TestParamInfo<Loop>& info) {
                           return info.param == Loop::kRing ? "Ring" : "Epoll";
                         });

// What a dialed socket is connected to, as the kernel reports it.
udp::endpoint PeerOf(const SocketFd& socket) {
  udp::endpoint peer;
  // The endpoint has room for IPv4 and IPv6 addresses alike; the kernel writes back the length it
  // used, and resize() makes the endpoint take that family's size.
  socklen_t length = static_cast<socklen_t>(peer.capacity());
  EXPECT_EQ(::getpeername(socket.get(), peer.data(), &length), 0);
  peer.resize(length);
  return peer;
}

TEST(DialUDP, AddressErrorsAndLocalHost) {
  asio::io_context io;
  udp::socket upstream(io, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  std::string port = std::to_string(upstream.local_endpoint().port());
  struct Case {
    std::string address;
    std::string error;  // empty: a socket for 127.0.0.1:port, bound, for the exchange to connect
  };
  const Case cases[] = {
      {"::1:53", "dial udp ::1:53: too many colons in address ::1:53"},
      {"127.0.0.1", "dial udp 127.0.0.1: missing port in address 127.0.0.1"},
      {":70000", "dial udp :70000: invalid port in address :70000"},
      {"127.0.0.1:-1", "dial udp 127.0.0.1:-1: invalid port in address 127.0.0.1:-1"},
      {":" + port, ""},
      {"127.0.0.1:" + port, ""},
  };
  for (const Case& c : cases) {
    bool called_later = false;
    std::optional<DialResult> result =
        DialUDP(io.get_executor(), c.address, Clock::now() + std::chrono::seconds(5),
                [&](std::exception_ptr, DialResult) { called_later = true; });
    // Running the context briefly gives a wrongly queued callback the chance to show itself before
    // called_later is checked.
    io.run_for(std::chrono::milliseconds(50));
    io.restart();
    ASSERT_TRUE(result) << c.address << ": a numeric address is dialled at once";
    EXPECT_FALSE(called_later) << c.address;
    EXPECT_EQ(result->error, c.error) << c.address;
    EXPECT_EQ(static_cast<bool>(result->socket), c.error.empty()) << c.address;
    if (result->socket) {
      EXPECT_FALSE(result->connected) << c.address;
      // The call is expected to fail because the socket has no peer yet, so no buffer is passed.
      // The next line reads errno directly afterwards, before another call can change it.
      EXPECT_NE(::getpeername(result->socket.get(), nullptr, nullptr), 0) << c.address;
      EXPECT_EQ(errno, ENOTCONN) << c.address;
      EXPECT_EQ(result->peer, upstream.local_endpoint()) << c.address;
      // The exchange sends and reads without waiting, and the socket stays out of children.
      EXPECT_TRUE(::fcntl(result->socket.get(), F_GETFL) & O_NONBLOCK) << c.address;
      EXPECT_TRUE(::fcntl(result->socket.get(), F_GETFD) & FD_CLOEXEC) << c.address;
    }
  }
}

// A dialer made once for an address gives, on every call, what DialUDP gives for it.
TEST(UdpDialer, EveryCallDialsAsDialUDP) {
  asio::io_context io;
  udp::socket upstream(io, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const std::string port = std::to_string(upstream.local_endpoint().port());
  // No expected texts are written down: both ways of dialling must succeed or fail alike, so the
  // IPv6 cases hold on machines with and without IPv6.
  const std::string addresses[] = {
      "::1:53",
      "127.0.0.1",
      ":70000",
      ":" + port,
      "127.0.0.1:" + port,
      "[::1]:" + port,
      "[fe80::1%no-such-interface]:53",
      "[fe80::1%lo]:" + port,
  };
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(5);
  auto never = [](std::exception_ptr, DialResult) { ADD_FAILURE() << "a numeric dial waited"; };
  for (const std::string& address : addresses) {
    const UdpDialer dial(address);
    // The second call shows whether the first one used up or changed something the dialer keeps.
    for (int call = 0; call < 2; ++call) {
      std::optional<DialResult> expected = DialUDP(io.get_executor(), address, deadline, never);
      std::optional<DialResult> got = dial(io.get_executor(), deadline, never);
      ASSERT_TRUE(expected && got) << address;
      EXPECT_EQ(got->error, expected->error) << address;
      // The two dials own different descriptors, so only whether each has a socket can be
      // compared.
      EXPECT_EQ(static_cast<bool>(got->socket), static_cast<bool>(expected->socket)) << address;
      EXPECT_EQ(got->peer, expected->peer) << address;
      EXPECT_EQ(got->connected, expected->connected) << address;
    }
  }
  io.run_for(std::chrono::milliseconds(50));
}

// A host name is resolved off the caller's thread: the result comes later, on the executor.
TEST(DialUDP, HostNameIsResolvedThenConnected) {
  asio::io_context io;
  std::optional<DialResult> later;
  std::optional<DialResult> now =
      DialUDP(io.get_executor(), "localhost:5353", Clock::now() + std::chrono::seconds(5),
              [&](std::exception_ptr exception, DialResult result) {
                EXPECT_FALSE(exception);
                later = std::move(result);
              });
  // An empty return value means that the result will come through the callback instead.
  EXPECT_FALSE(now);
  io.run_for(std::chrono::seconds(5));
  ASSERT_TRUE(later);
  ASSERT_TRUE(later->socket) << later->error;
  EXPECT_TRUE(later->peer.address().is_loopback()) << later->peer;
  EXPECT_EQ(later->peer.port(), 5353);
  // Here the socket is already connected, unlike one for a numeric address, which is left for the
  // exchange to connect. Connecting a UDP socket sends nothing, so nobody needs to listen on port
  // 5353.
  EXPECT_TRUE(later->connected);
  EXPECT_EQ(PeerOf(later->socket), later->peer);
}

// An upstream socket gets its source address before connect(), so that connecting does not move
// it within the kernel's tables; the address is the one connect() would have given it.
TEST(BindToSource, BindsTheRouteSourceBeforeConnecting) {
  asio::io_context io;
  for (const char* loopback : {"127.0.0.1", "::1"}) {
    const udp::endpoint upstream(asio::ip::make_address(loopback), 53);
    boost::system::error_code error;
    udp::socket probe(io);
    probe.open(upstream.protocol(), error);
    // The probe finds out whether this loopback address can be bound at all, so a machine without
    // IPv6 skips that round instead of failing it.
    if (!error) probe.bind(udp::endpoint(upstream.address(), 0), error);
    if (error) continue;  // no usable IPv6 loopback here
    udp::socket socket(io, upstream.protocol());
    BindToSource(socket.native_handle(), upstream);
    const udp::endpoint bound = socket.local_endpoint();
    EXPECT_EQ(bound.address(), upstream.address()) << loopback;
    EXPECT_NE(bound.port(), 0) << loopback;
    socket.connect(upstream, error);
    ASSERT_FALSE(error) << loopback << ": " << error.message();
    // Address and port must both be as they were before connect(), which shows that connecting
    // chose nothing anew.
    EXPECT_EQ(socket.local_endpoint(), bound) << loopback;
  }
}

TEST(BindToSource, ASourceThatCannotBeBoundLeavesTheSocketToConnect) {
  asio::io_context io;
  udp::socket socket(io, udp::v4());
  const udp::endpoint upstream(asio::ip::make_address("::1"), 53);  // an IPv6 source
  // An IPv4 socket cannot be bound to an IPv6 address. The failure is not reported to the caller;
  // the socket stays without a port, and the connect() below then gives it a source by itself.
  BindToSource(socket.native_handle(), upstream);
  EXPECT_EQ(socket.local_endpoint().port(), 0);  // still unbound
  boost::system::error_code error;
  socket.connect(udp::endpoint(asio::ip::make_address("127.0.0.1"), 53), error);
  EXPECT_FALSE(error) << error.message();
}

}  // namespace
}  // namespace stubres
