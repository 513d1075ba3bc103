/*
 * Runs one Service at a time, blocking the caller, and lends it to other threads through
 * `service_`, which is set just before serving and guarded by `mu_`.
 */
#include "dnsserver/server.hpp"

#include "dnsserver/listener.hpp"

namespace dnsserver {

std::string Server::ListenAndServe() {
  {
    std::lock_guard lock(mu_);
    if (started_) return "dns: server already started";
    started_ = true;
  }
  std::string failure;
  auto opened = OpenListener(net, Addr);
  if (auto* text = std::get_if<std::string>(&opened)) {
    failure = std::move(*text);
  } else {
    Service service(std::move(std::get<Listener>(opened)), handler, lines);
    if (on_worker_start) service.OnWorkerStart(on_worker_start);
    {
      std::lock_guard lock(mu_);
      service_ = &service;
    }
    if (notify_started) notify_started();
    failure = service.Run();
    // Cleared before `service` is destroyed at the end of this block: RunOnEveryWorker posts under
    // the same lock, so it finds either a live service or null.
    std::lock_guard lock(mu_);
    service_ = nullptr;
  }
  if (notify_failed) notify_failed(failure);
  std::lock_guard lock(mu_);
  started_ = false;
  return failure;
}

bool Server::RunOnEveryWorker(const std::function<void()>& task) {
  std::lock_guard lock(mu_);
  if (service_ == nullptr) return false;
  service_->RunOnEveryWorker(task);
  return true;
}

}  // namespace dnsserver
