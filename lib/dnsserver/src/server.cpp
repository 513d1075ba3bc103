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
  auto opened = OpenListener(Net, Addr);
  if (auto* text = std::get_if<std::string>(&opened)) {
    failure = std::move(*text);
  } else {
    Service service(std::move(std::get<Listener>(opened)), Handler, Lines);
    {
      std::lock_guard lock(mu_);
      service_ = &service;
    }
    if (NotifyStarted) NotifyStarted();
    failure = service.Run();
    std::lock_guard lock(mu_);
    service_ = nullptr;
  }
  if (NotifyFailed) NotifyFailed(failure);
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
