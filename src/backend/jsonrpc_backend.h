// The remote backend: the methods of another configuration service, called
// over a service client this backend owns. The methods are made from the
// service's interface description when the connection is established; with
// connectoninit (the default) the constructor connects and waits, bounded by
// the connect time-out, for that to happen.
#pragma once

#include <condition_variable>
#include <exception>
#include <memory>
#include <string>

#include "backend/backend.h"
#include "foundation/threads/mutex.h"
#include "service/client/service_client.h"

namespace zorv::backend {

class JSONRPCBackend : public Backend {
 public:
  // Options (lower-cased, "_" removed): username, password, cacertfile,
  // verifyservercert, verify, sessionid, sessionlifetime, proxyurl,
  // application, connecttimeout, connectoninit; plus the Backend options.
  JSONRPCBackend(const std::string& address, const Map& options = {}, Backend* context = nullptr);
  ~JSONRPCBackend() override;

  std::string class_name() const override { return "JSONRPCBackend"; }
  const std::shared_ptr<service::ServiceClient>& service() const { return service_; }
  // The host part of the service's base URL.
  std::string hostname() const;

  void connection_established(service::ServiceClient& client);
  void connection_failed(service::ServiceClient& client, const std::exception_ptr& error);

  void backend_exit() override;

 private:
  struct Listener;
  void detach();
  std::shared_ptr<service::ServiceClient> service_;
  std::shared_ptr<Listener> listener_;
  Mutex mutex_;  // the connection's outcome, from the client's threads
  std::condition_variable signal_;
  bool signalled_ ZORV_GUARDED_BY(mutex_) = false;
  std::exception_ptr error_ ZORV_GUARDED_BY(mutex_);
  Value interface_ ZORV_GUARDED_BY(mutex_);
  double connect_timeout_ = 10.0;
};

}  // namespace zorv::backend
