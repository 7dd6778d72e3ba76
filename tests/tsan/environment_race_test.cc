// Reads and writes of the proxy variables from several threads at once: the
// proxy set-up writes them while service clients pick an address (which reads
// them) and other threads take copies for child processes. Built with
// ThreadSanitizer. libc's environment functions are not instrumented, so this
// program wraps them: every call touches one shadow word, which makes any call
// outside the environment lock a reported data race.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "foundation/process/environment.h"
#include "foundation/process/proxy_environment.h"
#include "service/client/service_client.h"

extern char** environ;

namespace {

// Written by every writer, read by every reader; only the environment lock
// orders these accesses.
volatile long shadow_generation = 0;

template <typename F>
F next_symbol(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

char* getenv(const char* name) {
  (void)shadow_generation;
  // The libc lookup, written out so that nothing here needs the real getenv
  // before the dynamic linker is done.
  size_t len = std::strlen(name);
  for (char** e = environ; e != nullptr && *e != nullptr; ++e)
    if (std::strncmp(*e, name, len) == 0 && (*e)[len] == '=') return *e + len + 1;
  return nullptr;
}

int setenv(const char* name, const char* value, int overwrite) {
  shadow_generation = shadow_generation + 1;
  static auto real = next_symbol<int (*)(const char*, const char*, int)>("setenv");
  return real(name, value, overwrite);
}

int unsetenv(const char* name) {
  shadow_generation = shadow_generation + 1;
  static auto real = next_symbol<int (*)(const char*)>("unsetenv");
  return real(name);
}

}  // extern "C"

namespace {

TEST(EnvironmentRaceTest, ProxyVariablesFromSeveralThreads) {
  zorv::set_environment_variable("https_proxy", "proxy.example:3128");
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 0; !stop; ++i) {
      zorv::prepare_proxy_environment("h" + std::to_string(i % 7), "system");
      zorv::set_environment_variable("no_proxy", "n" + std::to_string(i));
      zorv::unset_environment_variable("http_proxy");
    }
  });
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      zorv::service::ServiceClientOptions options;
      options.address = {"https://a.example:4447", "https://b.example:4447"};
      auto client = zorv::service::ServiceClient::create(options);
      for (int i = 0; !stop; ++i) {
        client->set_address_index((i + t) % 2);
        (void)zorv::get_environment_variable("no_proxy");
        (void)zorv::environment_copy();
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  stop = true;
  for (auto& t : threads) t.join();
  EXPECT_TRUE(zorv::get_environment_variable("no_proxy").has_value());
}

}  // namespace
