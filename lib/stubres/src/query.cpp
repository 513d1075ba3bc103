#include "query.hpp"

#include <boost/asio/append.hpp>
#include <boost/asio/dispatch.hpp>
#include <cerrno>
#include <memory>
#include <mutex>
#include <random>
#include <span>

#include "dnswire/message.hpp"
#include "exchange_message.hpp"
#include "exchange_ports.hpp"
#include "exchanges.hpp"
#include "netutil/netutil.hpp"
#include "system_config.hpp"
#include "transport_text.hpp"

namespace stubres {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;

uint16_t RandomId() {
  thread_local std::mt19937 engine{std::random_device{}()};
  return static_cast<uint16_t>(engine());
}

// A failed exchange's text and what kind of failure it is.
struct TransportError {
  std::string text;
  LookupFailure failure = LookupFailure::kTransport;
};

// A refusal counts as the upstream's only when a port was named: port 0 refuses everything.
TransportError SocketError(std::string_view op, const std::string& addresses, int error,
                           const udp::endpoint& peer) {
  std::string cause = std::string(op) + ": " + netutil::ErrnoText(error);
  const bool refused = error == ECONNREFUSED && peer.port() != 0;
  return {netutil::OpError(op, "udp", addresses, "", cause),
          refused ? LookupFailure::kRefused : LookupFailure::kTransport};
}

LookupFailure ReplyFailure(ReplyStatus status) {
  switch (status) {
    case ReplyStatus::kNameError:
      return LookupFailure::kNoSuchHost;
    case ReplyStatus::kNoRecord:
      return LookupFailure::kNoAddress;
    default:
      return LookupFailure::kMisbehaving;
  }
}

// One query's state between its completions. An exchange is one message sent on one socket;
// a try is one exchange, or two when the first reply is truncated.
// A waiting query keeps no message: it is sent as soon as the socket is there, and built again
// from the key when the dial had to wait. The members are ordered for the least padding.
struct Query {
  Query(uint16_t type, std::string_view name) : key{0, type, name} {}

  QueryKey key;                   // the ID is new for every try
  ReadyToken token;               // the exchange's place among the exchanges while it is there
  SocketFd socket;                // until the exchanges take it
  int fd = -1;                    // the exchange's socket, held by `socket` or by the exchanges
  uint32_t tries_done = 0;        // the current try is tries_done % entries past `start`
  uint16_t start = 0;             // the server entry of the first try (there are at most 3)
  uint16_t port = 0;              // the socket's local port, marked as an exchange's while it waits
  bool accept_truncated = false;  // this exchange's reply is used even when truncated
  bool waiting = false;           // for a reply until the exchange's deadline
  udp::endpoint peer;             // what `socket` is connected to
  QueryResult result;
};

// What a try's outcome does to its query: the query has its answer, or goes on with the next
// try. Records the reply's addresses and error, or the transport error, in `result`.
bool SettlesQuery(QueryResult& result, const std::string& server, std::optional<ReplyOutcome> reply,
                  TransportError transport_error) {
  if (!reply) {
    result.error = std::make_unique<QueryError>(
        QueryError{server, std::move(transport_error.text), transport_error.failure});
    return false;
  }
  if (reply->status == ReplyStatus::kSuccess) {
    result.answered = true;
    result.addresses = std::move(reply->addresses);
    if (reply->collection_failed) {
      result.error = std::make_unique<QueryError>(
          QueryError{server, "cannot unmarshal DNS message", LookupFailure::kMisbehaving});
    } else {
      result.error.reset();
    }
    return true;
  }
  result.error = std::make_unique<QueryError>(
      QueryError{server, std::string(ReplyStatusText(reply->status)), ReplyFailure(reply->status)});
  result.answered = EndsQuery(reply->status);
  return result.answered;
}

// The transport a system resolver would use for an exchange, which the dialer is told; every
// exchange here is a UDP datagram whatever it says.
std::string_view TransportAsked(const Query& query) {
  return query.accept_truncated ? "tcp" : "udp";
}

// A lookup's candidates, the two queries of the one being asked, and the handler that waits for
// the lookup. Every completion, and each exchange in flight (which also keeps its deadline),
// holds a reference, so the object lives until the last of them has run; the mutex serialises
// them when the executor runs on several threads.
//
// The steps of one query, each a member below, in the order a try takes them:
//   StartQuery   the first server entry: the next in turn with "rotate"
//   StartTry     a new ID and message per try; a name that cannot be encoded fails the try
//   Dial         a socket from the dialer, for each exchange
//   OnDialed     starts the exchange (a dial failure ends it): the message goes out and the
//                query waits for datagrams until the exchange's deadline
//   OnDatagram   ignores datagrams that do not answer the query, examines the one that does
//   OnEnded      the exchange failed, or its deadline passed
//   TimeOut      ends the exchange with "i/o timeout"
//   EndExchange  asks once more after a truncated reply, else settles the try: the query ends
//                (SettlesQuery) or the next try starts
//   Finish       the query is done; with "single-request" the AAAA query starts after the A one
// Once both queries of a candidate are done, the lookup takes their results and the next
// candidate is asked, or the handler gets the lookup's result.
class Candidates final : public std::enable_shared_from_this<Candidates>,
                         public Exchanges::Watcher {
 public:
  // `first` is what `lookup` gave from Next.
  Candidates(const asio::any_io_executor& executor, const Dialer& dial, SystemConfig& config,
             HostLookup lookup, const std::string& first, LookupHandler handler,
             Exchanges& exchanges)
      : dial_(dial),
        config_(config),
        lookup_(std::move(lookup)),
        conf_(lookup_.Conf()),
        handler_(std::move(handler)),
        queries_{Query(dnswire::kTypeA, first), Query(dnswire::kTypeAAAA, first)},
        exchanges_(exchanges),
        executor_(executor) {}

  // A context that ends with exchanges in flight drops them without ending them.
  ~Candidates() {
    for (Query& query : queries_) UnmarkExchangePort(query.port);
  }

  void Start() {
    Step([this] { StartCandidate(); });
  }

  // A datagram that does not answer the query leaves the exchange waiting.
  void OnDatagram(ReadyToken token, std::span<const uint8_t> datagram) override {
    Step([&] {
      Query* query = Waiting(token);
      if (!query) return;
      if (std::optional<ReplyOutcome> reply = ExamineIfAcceptable(datagram, query->key)) {
        EndExchange(*query, std::move(reply), {});
      }
    });
  }

  void OnEnded(ReadyToken token, Exchanges::Ending how, int error) override {
    Step([&] {
      if (Query* query = Waiting(token)) Ended(*query, {how, error});
    });
  }

 private:
  // The query whose exchange waits on the socket of `token`; none when that exchange has ended.
  Query* Waiting(ReadyToken token) {
    for (Query& query : queries_) {
      if (query.waiting && query.token == token) return &query;
    }
    return nullptr;
  }

  // Runs one step under the lock. Once both queries have finished, the next candidate is asked,
  // or the handler completes outside the lock.
  template <typename F>
  void Step(F step) {
    std::unique_lock lock(mutex_);
    step();
    while (finished_ >= 2 && !completed_) {
      if (!exception_) {
        lookup_.Collect(queries_[aaaa_first_ ? 1 : 0].result, queries_[aaaa_first_ ? 0 : 1].result);
        if (const std::string* next = lookup_.Next()) {
          queries_ = {Query(dnswire::kTypeA, *next), Query(dnswire::kTypeAAAA, *next)};
          finished_ = 0;
          aaaa_first_ = false;
          StartCandidate();
          continue;
        }
      }
      completed_ = true;
      LookupHandler handler = std::move(handler_);
      std::exception_ptr exception = exception_;
      LookupResult result = exception ? LookupResult() : lookup_.Finish();
      lock.unlock();
      asio::dispatch(asio::append(std::move(handler), exception, std::move(result)));
    }
  }

  void StartCandidate() {
    StartQuery(queries_[0]);
    if (!conf_.single_request) StartQuery(queries_[1]);
  }

  size_t Tries() const { return static_cast<size_t>(conf_.attempts) * conf_.servers.size(); }
  const std::string& Server(const Query& query) const {
    return conf_.servers[(query.start + query.tries_done) % conf_.servers.size()];
  }
  std::chrono::seconds Limit() const { return std::chrono::seconds(conf_.timeout_seconds); }

  void StartQuery(Query& query) {
    query.start = static_cast<uint16_t>(config_.NextStart(conf_));
    StartTry(query);
  }

  void StartTry(Query& query) {
    for (; query.tries_done < Tries(); ++query.tries_done) {
      query.key.id = RandomId();
      std::vector<uint8_t> message = BuildQuery(query.key, conf_.trust_ad);
      if (!message.empty()) {
        // "use-vc" makes every exchange the one that accepts a truncated reply.
        query.accept_truncated = conf_.use_vc;
        Dial(query, std::move(message));
        return;
      }
      query.result.error = std::make_unique<QueryError>(
          QueryError{Server(query), "cannot marshal DNS message", LookupFailure::kTransport});
    }
    Finish(query);
  }

  // A dial that finishes at once goes on within this step; one that waits comes back in a step
  // of its own.
  void Dial(Query& query, std::vector<uint8_t> message) {
    Clock::time_point deadline = Clock::now() + Limit();
    std::optional<DialResult> dialed;
    try {
      dialed = dial_(
          executor_, deadline, TransportAsked(query), Server(query),
          [self = shared_from_this(), &query](std::exception_ptr exception, DialResult later) {
            self->Step([&] {
              // The query's key gives the same bytes again.
              self->OnDialed(query, BuildQuery(query.key, self->conf_.trust_ad), exception,
                             std::move(later));
            });
          });
    } catch (...) {
      return Abandon(query, std::current_exception());
    }
    if (dialed) OnDialed(query, std::move(message), nullptr, std::move(*dialed));
  }

  void OnDialed(Query& query, std::vector<uint8_t> message, std::exception_ptr exception,
                DialResult dialed) {
    if (exception) return Abandon(query, exception);
    if (!dialed.socket) {
      return EndExchange(query, std::nullopt,
                         {dialed.error.empty() ? "dial udp: no socket" : std::move(dialed.error)});
    }
    query.socket = std::move(dialed.socket);
    query.fd = query.socket.get();
    query.peer = dialed.peer;
    // The port is marked before the message goes. A socket bound to its source has its port;
    // one left unbound gets it when it connects, which is then done here.
    query.port = MarkExchangePort(query.fd);
    bool connected = dialed.connected;
    if (!connected && query.port == 0) {
      if (::connect(query.fd, query.peer.data(), static_cast<socklen_t>(query.peer.size())) != 0) {
        return EndExchange(query, std::nullopt, ConnectFailure(query, errno));
      }
      query.port = MarkExchangePort(query.fd);
      connected = true;
    }
    if (std::optional<Exchanges::Ended> ended =
            exchanges_.Start(query.socket, connected ? nullptr : &query.peer, std::move(message),
                             Clock::now() + Limit(), shared_from_this(), query.token)) {
      return Ended(query, *ended);
    }
    query.waiting = true;
  }

  // An exchange that failed, or whose deadline passed, as the query reads it.
  void Ended(Query& query, Exchanges::Ended ended) {
    switch (ended.how) {
      case Exchanges::Ending::kDeadline:
        return TimeOut(query);
      case Exchanges::Ending::kConnect:
        return EndExchange(query, std::nullopt, ConnectFailure(query, ended.error));
      case Exchanges::Ending::kWrite:
        return EndExchange(query, std::nullopt, Failure("write", query, ended.error));
      case Exchanges::Ending::kRead:
        return EndExchange(query, std::nullopt, Failure("read", query, ended.error));
    }
  }

  // As the dial's own connect failure reads.
  static TransportError ConnectFailure(const Query& query, int error) {
    return {netutil::OpError("dial", "udp", EndpointText(query.peer), "connect",
                             netutil::ErrnoText(error))};
  }

  static TransportError Failure(std::string_view op, const Query& query, int error) {
    return SocketError(op, SocketAddresses(query.fd, query.peer), error, query.peer);
  }

  void TimeOut(Query& query) {
    EndExchange(
        query, std::nullopt,
        {netutil::OpError("read", "udp", SocketAddresses(query.fd, query.peer), "", "i/o timeout"),
         LookupFailure::kTimeout});
  }

  // Ends the exchange, which closes its socket, then asks again after a truncated reply or
  // settles the try.
  void EndExchange(Query& query, std::optional<ReplyOutcome> reply,
                   TransportError transport_error) {
    query.waiting = false;
    UnmarkExchangePort(std::exchange(query.port, 0));  // before the socket and its port go
    query.socket.reset();                              // one the exchanges did not take
    query.fd = -1;
    if (query.token) exchanges_.Release(std::exchange(query.token, ReadyToken{}));
    if (reply && !query.accept_truncated && reply->truncated &&
        reply->status != ReplyStatus::kInvalid) {
      query.accept_truncated = true;
      // The same bytes again: the ID stays for the exchange that follows a truncated reply.
      return Dial(query, BuildQuery(query.key, conf_.trust_ad));
    }
    if (SettlesQuery(query.result, Server(query), std::move(reply), std::move(transport_error))) {
      return Finish(query);
    }
    ++query.tries_done;
    StartTry(query);
  }

  void Finish(Query& query) {
    if (finished_++ == 0) aaaa_first_ = &query == &queries_[1];
    if (conf_.single_request && &query == &queries_[0]) StartQuery(queries_[1]);
  }

  // A dial threw: the candidate ends with the exception once no query of it runs any more.
  void Abandon(Query& query, std::exception_ptr exception) {
    if (!exception_) exception_ = exception;
    ++finished_;
    if (conf_.single_request && &query == &queries_[0]) ++finished_;
  }

  const Dialer& dial_;
  SystemConfig& config_;
  HostLookup lookup_;
  const ResolvConf& conf_;  // the lookup's
  std::mutex mutex_;
  LookupHandler handler_;
  std::array<Query, 2> queries_;
  Exchanges& exchanges_;            // the context's, of the kind the resolver chose
  asio::any_io_executor executor_;  // of the dials
  uint8_t finished_ = 0;
  bool aaaa_first_ = false;  // the AAAA query finished before the A query
  bool completed_ = false;
  std::exception_ptr exception_;
};

}  // namespace

void AskCandidates(const asio::any_io_executor& executor, const Dialer& dial, SystemConfig& config,
                   HostLookup lookup, LookupHandler handler, Exchanges& exchanges) {
  const std::string* first = lookup.Next();
  if (!first) {
    LookupResult result = lookup.Finish();
    return asio::dispatch(
        asio::append(std::move(handler), std::exception_ptr(), std::move(result)));
  }
  // Moving the lookup leaves its candidate names where they are.
  std::make_shared<Candidates>(executor, dial, config, std::move(lookup), *first,
                               std::move(handler), exchanges)
      ->Start();
}

}  // namespace stubres
