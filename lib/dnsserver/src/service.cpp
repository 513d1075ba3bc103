// Worker threads, one event loop each, and the start and end of serving.
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <thread>

#include "dnsserver/listener.hpp"
#include "netutil/netutil.hpp"
#include "serving.hpp"

namespace dnsserver {

namespace asio = boost::asio;

void Serving::End(std::string failure) {
  {
    std::lock_guard lock(mu_);
    if (!ended_) failure_ = std::move(failure);
    ended_ = true;
  }
  for (auto& worker : workers) worker->io.stop();
}

std::string Serving::Failure() {
  std::lock_guard lock(mu_);
  return failure_;
}

struct Service::Impl {
  Serving serving;
  WorkerStart worker_start;
  std::optional<asio::ip::tcp::acceptor> acceptor;  // destroyed before the workers' loops

  ~Impl() { close(serving.listener.fd); }

  // Gives each worker a socket of its own (UDP) or starts the acceptor (TCP).
  std::optional<std::string> Start() {
    const Listener& listener = serving.listener;
    for (auto& worker : serving.workers) {
      if (listener.transport == Transport::kTcp) break;
      int fd = worker == serving.workers.front() ? dup(listener.fd) : SiblingOrShared();
      if (fd < 0) return Fail("dup", errno);
      worker->udp.emplace(worker->io, fd);
      worker->outbox.emplace(worker->io, *worker->udp, serving.lines);
      asio::co_spawn(worker->io, ServeUdp(serving, *worker, *worker->udp), asio::detached);
    }
    if (listener.transport == Transport::kUdp && serving.workers.size() > 1) {
      // Refused, the kernel's own spreading still serves every query.
      (void)SpreadByMessageId(listener, static_cast<unsigned>(serving.workers.size()));
      // Each worker also reads the next one's socket, so that queries queued behind a busy
      // worker are taken by an idle neighbour.
      for (size_t i = 0; i < serving.workers.size(); ++i) {
        Worker& worker = *serving.workers[i];
        int fd = dup(serving.workers[(i + 1) % serving.workers.size()]->udp->native_handle());
        if (fd < 0) return Fail("dup", errno);
        worker.neighbour.emplace(worker.io, fd);
        asio::co_spawn(worker.io, ServeUdp(serving, worker, *worker.neighbour), asio::detached);
      }
    }
    if (listener.transport == Transport::kTcp) {
      int fd = dup(listener.fd);
      if (fd < 0) return Fail("dup", errno);
      Worker& first = *serving.workers.front();
      const auto protocol = listener.family == AF_INET6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4();
      acceptor.emplace(first.io, protocol, fd);
      asio::co_spawn(first.io, ServeTcp(serving, *acceptor), asio::detached);
    }
    return std::nullopt;
  }

  // A socket of the listener's group; where none can be opened (out of descriptors, say) the
  // worker shares the first socket, which serves as well, only with more contention.
  int SiblingOrShared() const {
    auto sibling = OpenSibling(serving.listener);
    if (const int* fd = std::get_if<int>(&sibling)) return *fd;
    return dup(serving.listener.fd);
  }

  std::string Fail(std::string_view syscall, int err) const {
    return netutil::OpError("listen", serving.listener.net, serving.listener.local, syscall,
                            netutil::ErrnoText(err));
  }
};

Service::Service(Listener listener, HandlerFunc handler, LineSink lines, unsigned workers)
    : impl_(std::make_unique<Impl>()) {
  impl_->serving.listener = std::move(listener);
  impl_->serving.handler = std::move(handler);
  impl_->serving.lines = lines ? std::move(lines) : [](std::string_view) {};
  for (unsigned i = 0; i < std::max(1u, workers); ++i) {
    impl_->serving.workers.push_back(std::make_unique<Worker>());
  }
}

Service::~Service() = default;

void Service::OnWorkerStart(WorkerStart start) { impl_->worker_start = std::move(start); }

std::string Service::Run() {
  if (auto failure = impl_->Start()) return *failure;
  auto& workers = impl_->serving.workers;
  auto run = [this](unsigned index, Worker& worker) {
    if (impl_->worker_start) impl_->worker_start(index, worker.io.get_executor());
    worker.io.run();
  };
  std::vector<std::thread> threads;
  for (unsigned i = 1; i < workers.size(); ++i) {
    threads.emplace_back([&run, i, &worker = *workers[i]] { run(i, worker); });
  }
  // The calling thread is the first worker.
  run(0, *workers.front());
  impl_->serving.End({});
  for (auto& thread : threads) thread.join();
  return impl_->serving.Failure();
}

void Service::Stop() { impl_->serving.End({}); }

void Service::RunOnEveryWorker(const std::function<void()>& task) {
  for (auto& worker : impl_->serving.workers) asio::post(worker->io, task);
}

}  // namespace dnsserver
