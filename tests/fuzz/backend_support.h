// The backend stack of the backend targets: an in-memory store under the
// extended layer, the store's context set to the top as a manager would,
// with a depot host and a client whose keys the credentials file is read
// under, and a log directory. One per process, in the scratch directory.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "backend/extended_config_data_backend.h"
#include "backend/memory_backend.h"
#include "fuzz_support.h"

namespace zorv::fuzz {

struct BackendStack {
  BackendStack() : dir(scratch_dir() + "/backend") {
    std::filesystem::create_directories(dir + "/log");
    std::ofstream(dir + "/hwaudit.json") << "[]";
    passwd = dir + "/passwd";
    store = std::make_shared<backend::MemoryBackend>(
        Map{{"depotId", "d1.dom.tld"},
            {"zorvPasswdFile", passwd},
            {"auditHardwareConfigFile", dir + "/hwaudit.json"}});
    store->set_log_store(dir + "/log", "root");
    stack = std::make_shared<backend::ExtendedConfigDataBackend>(store);
    store->_setContext(stack.get());
    stack->call("host_createZorvDepotserver",
                {{"id", "d1.dom.tld"}, {"zorvHostKey", "00112233445566778899aabbccddeeff"}});
    stack->call("host_createZorvClient",
                {{"id", "c1.dom.tld"}, {"zorvHostKey", "0123456789abcdef0123456789abcdef"}});
  }
  std::string dir, passwd;
  std::shared_ptr<backend::MemoryBackend> store;
  std::shared_ptr<backend::ExtendedConfigDataBackend> stack;
};

}  // namespace zorv::fuzz
