// Every line that the service tests log, at every level, goes to one file;
// at the end of the run none of the credentials the tests use may be in it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "foundation/logging/logging_config.h"
#include "service/test_peers.h"

namespace zorv::service {
namespace {

const char* const kTestSecrets[] = {
    "0123456789abcdef0123456789abcdef",  // host key of the test clients
    "5e6f1ac0d3b24c8e9a7f00112233aabb",  // password in an address
    "00112233445566778899aabbccddeeff",  // new host key from a header
    "clientpass",                        // client key password
    "depot-secret-7f3a9c",
};

class SecretsInLogs : public ::testing::Environment {
 public:
  void SetUp() override {
    path_ = peers::make_temp_dir("zorv-log") + "/service-tests.log";
    logging::LoggingConfig cfg;
    cfg.log_file = path_;
    cfg.file_level = logging::SECRET;
    logging::logging_config(cfg);
  }
  void TearDown() override {
    std::ifstream in(path_);
    std::string log((std::istreambuf_iterator<char>(in)), {});
    for (const char* secret : kTestSecrets)
      EXPECT_EQ(log.find(secret), std::string::npos) << "secret in the log: " << secret;
    std::filesystem::remove_all(std::filesystem::path(path_).parent_path());
  }

 private:
  std::string path_;
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new SecretsInLogs);

}  // namespace
}  // namespace zorv::service
