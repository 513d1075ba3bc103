#include "query.hpp"

#include <boost/asio/append.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/dispatch.hpp>
#include <cerrno>
#include <memory>
#include <mutex>
#include <random>
#include <span>

#include "dnswire/message.hpp"
#include "exchange_message.hpp"
#include "exchange_ports.hpp"
#include "netutil/netutil.hpp"
#include "ready_loop.hpp"
#if YAMLDNS_RESOLVER_RING
#include "exchange_ring.hpp"
#endif
#include "system_config.hpp"
#include "transport_text.hpp"

namespace stubres {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using boost::system::error_code;

uint16_t RandomId() {
  thread_local std::mt19937 engine{std::random_device{}()};
  return static_cast<uint16_t>(engine());
}

// Datagrams read per readiness before the socket waits again, so that a flood on one socket
// cannot hold its thread.
constexpr int kDatagramsPerReadiness = 8;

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

// Takes one waiting datagram and examines it when it answers the query; nothing, with `error`
// left 0, for a datagram that does not. The receive buffer is per thread and only used inside
// one handler, so waiting queries hold no buffer of their own.
std::optional<ReplyOutcome> ReceiveOne(int fd, const QueryKey& key, int& error) {
  thread_local std::array<uint8_t, kReplyBufferSize> buffer;
  ssize_t size = ::recv(fd, buffer.data(), buffer.size(), 0);
  if (size < 0) {
    error = errno;
    return std::nullopt;
  }
  return ExamineIfAcceptable(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(size)),
                             key);
}

// One query's state between its completions. An exchange is one message sent on one socket;
// a try is one exchange, or two when the first reply is truncated.
// A waiting query keeps no message: it is sent as soon as the socket is there, and built again
// from the key when the dial had to wait. The members are ordered for the least padding.
struct Query {
  Query(uint16_t type, std::string_view name) : key{0, type, name} {}

  QueryKey key;             // the ID is new for every try
  ReadyToken token;         // the exchange's place in the ring or the loop's set while it is there
  SocketFd socket;          // until the ring takes it
  int fd = -1;              // the exchange's socket, held by `socket` or by the ring
  uint32_t tries_done = 0;  // the current try is tries_done % entries past `start`
  uint16_t start = 0;       // the server entry of the first try (there are at most 3)
  uint16_t port = 0;        // the socket's local port, marked as an exchange's while it waits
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
// the lookup. Every completion, and the loop's watch of each socket (which also keeps the
// exchange's deadline), holds a reference, so the object lives until the last of them has run;
// the mutex serialises them when the executor runs on several threads.
//
// The steps of one query, each a member below, in the order a try takes them:
//   StartQuery   the first server entry: the next in turn with "rotate"
//   StartTry     a new ID and message per try; a name that cannot be encoded fails the try
//   Dial         a socket from the dialer, for each exchange
//   OnDialed     sends the message at once (a dial failure ends the exchange) and waits for
//                datagrams until the exchange's deadline
//   OnReady      a socket of the candidate can be read
//   OnReadable   ignores datagrams that do not answer the query, examines the one that does
//   OnDeadline   the deadline of a socket of the candidate has passed
//   TimeOut      ends the exchange with "i/o timeout"
//   EndExchange  asks once more after a truncated reply, else settles the try: the query ends
//                (SettlesQuery) or the next try starts
//   Finish       the query is done; with "single-request" the AAAA query starts after the A one
// Once both queries of a candidate are done, the lookup takes their results and the next
// candidate is asked, or the handler gets the lookup's result.
class Candidates final : public std::enable_shared_from_this<Candidates>,
#if YAMLDNS_RESOLVER_RING
                         public ExchangeRing::Watcher,
#endif
                         public ReadyLoop::Watcher {
 public:
  // `first` is what `lookup` gave from Next.
  Candidates(const asio::any_io_executor& executor, const Dialer& dial, SystemConfig& config,
             HostLookup lookup, const std::string& first, LookupHandler handler, bool use_ring)
      : dial_(dial),
        config_(config),
        lookup_(std::move(lookup)),
        conf_(lookup_.Conf()),
        handler_(std::move(handler)),
        queries_{Query(dnswire::kTypeA, first), Query(dnswire::kTypeAAAA, first)},
#if YAMLDNS_RESOLVER_RING
        ring_(use_ring ? ExchangeRing::For(executor) : nullptr),
        loop_(ring_ ? nullptr : &ReadyLoop::For(executor)),
#else
        loop_(&ReadyLoop::For(executor)),
#endif
        executor_(executor) {
#if !YAMLDNS_RESOLVER_RING
    (void)use_ring;
#endif
  }

  // A context that ends with exchanges in flight drops them without ending them.
  ~Candidates() {
    for (Query& query : queries_) UnmarkExchangePort(query.port);
  }

  void Start() {
    Step([this] { StartCandidate(); });
  }

  void OnReady(ReadyToken token) override {
    Step([&] {
      if (Query* query = Waiting(token)) OnReadable(*query);
    });
  }

  void OnDeadline(ReadyToken token) override {
    Step([&] {
      if (Query* query = Waiting(token)) TimeOut(*query);
    });
  }

#if YAMLDNS_RESOLVER_RING
  // A datagram that does not answer the query leaves the exchange waiting in the ring.
  void OnDatagram(ReadyToken token, std::span<const uint8_t> datagram) override {
    Step([&] {
      Query* query = Waiting(token);
      if (!query) return;
      if (std::optional<ReplyOutcome> reply = ExamineIfAcceptable(datagram, query->key)) {
        EndExchange(*query, std::move(reply), {});
      }
    });
  }

  void OnEnded(ReadyToken token, ExchangeRing::Ending ending, int error) override {
    Step([&] {
      Query* query = Waiting(token);
      if (!query) return;
      if (ending == ExchangeRing::Ending::kDeadline) return TimeOut(*query);
      if (ending == ExchangeRing::Ending::kConnect) {
        return EndExchange(*query, std::nullopt, ConnectFailure(*query, error));
      }
      EndExchange(
          *query, std::nullopt,
          Failure(ending == ExchangeRing::Ending::kWrite ? "write" : "read", *query, error));
    });
  }
#endif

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
    // A socket bound to its source has its port; one left unbound gets it when it connects.
    query.port = MarkExchangePort(query.fd);
    const Clock::time_point deadline = Clock::now() + Limit();
#if YAMLDNS_RESOLVER_RING
    if (ring_) {
      if (error_code error =
              ring_->Start(query.socket, dialed.connected ? nullptr : &query.peer,
                           std::move(message), deadline, shared_from_this(), query.token)) {
        return EndExchange(query, std::nullopt, Failure("write", query, error.value()));
      }
      query.waiting = true;
      return;
    }
#endif
    if (!dialed.connected &&
        ::connect(query.fd, query.peer.data(), static_cast<socklen_t>(query.peer.size())) != 0) {
      return EndExchange(query, std::nullopt, ConnectFailure(query, errno));
    }
    if (query.port == 0) query.port = MarkExchangePort(query.fd);
    // A datagram on a fresh socket does not wait for room.
    if (::send(query.socket.get(), message.data(), message.size(), 0) < 0) {
      return EndExchange(query, std::nullopt, Failure("write", query, errno));
    }
    if (error_code error =
            loop_->Watch(query.socket.get(), shared_from_this(), deadline, query.token)) {
      return EndExchange(query, std::nullopt, Failure("read", query, error.value()));
    }
    query.waiting = true;
  }

  // As the dial's own connect failure reads.
  static TransportError ConnectFailure(const Query& query, int error) {
    return {netutil::OpError("dial", "udp", EndpointText(query.peer), "connect",
                             netutil::ErrnoText(error))};
  }

  static TransportError Failure(std::string_view op, const Query& query, int error) {
    return SocketError(op, SocketAddresses(query.fd, query.peer), error, query.peer);
  }

  // Reads the datagrams that wait, then waits for more unless one settled the exchange.
  void OnReadable(Query& query) {
    for (int i = 0; i < kDatagramsPerReadiness; ++i) {
      int error = 0;
      std::optional<ReplyOutcome> reply = ReceiveOne(query.socket.get(), query.key, error);
      if (reply) return EndExchange(query, std::move(reply), {});
      if (error == EAGAIN) break;
      if (error) return EndExchange(query, std::nullopt, Failure("read", query, error));
    }
    error_code error = loop_->Rearm(query.socket.get(), query.token, shared_from_this());
    if (error == asio::error::timed_out) return TimeOut(query);
    if (error) EndExchange(query, std::nullopt, Failure("read", query, error.value()));
  }

  void TimeOut(Query& query) {
    EndExchange(
        query, std::nullopt,
        {netutil::OpError("read", "udp", SocketAddresses(query.fd, query.peer), "", "i/o timeout"),
         LookupFailure::kTimeout});
  }

  // Closes the exchange's socket, then asks again after a truncated reply or settles the try.
  // Closing takes the socket out of the loop's set before its place is given up, so no event of
  // it can reach the place's next holder; the ring closes the sockets it holds itself.
  void EndExchange(Query& query, std::optional<ReplyOutcome> reply,
                   TransportError transport_error) {
    query.waiting = false;
    UnmarkExchangePort(std::exchange(query.port, 0));  // before the socket and its port go
    query.socket.reset();
    query.fd = -1;
    if (query.token) Release(std::exchange(query.token, ReadyToken{}));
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

  void Release(ReadyToken token) {
#if YAMLDNS_RESOLVER_RING
    if (ring_) return ring_->Release(token);
#endif
    loop_->Release(token);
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
#if YAMLDNS_RESOLVER_RING
  ExchangeRing* ring_;  // the exchanges' when the kernel gives one, else the loop's
#endif
  ReadyLoop* loop_;                 // only without a ring: looking it up takes a lock
  asio::any_io_executor executor_;  // of the dials
  uint8_t finished_ = 0;
  bool aaaa_first_ = false;  // the AAAA query finished before the A query
  bool completed_ = false;
  std::exception_ptr exception_;
};

}  // namespace

void AskCandidates(const asio::any_io_executor& executor, const Dialer& dial, SystemConfig& config,
                   HostLookup lookup, LookupHandler handler, bool use_ring) {
  const std::string* first = lookup.Next();
  if (!first) {
    LookupResult result = lookup.Finish();
    return asio::dispatch(
        asio::append(std::move(handler), std::exception_ptr(), std::move(result)));
  }
  // Moving the lookup leaves its candidate names where they are.
  std::make_shared<Candidates>(executor, dial, config, std::move(lookup), *first,
                               std::move(handler), use_ring)
      ->Start();
}

}  // namespace stubres
