// sfdisk's JSON listing of a partition table (`sfdisk -J`) read into a GPT
// or MBR table with its partitions, and the script lines written for them.
#include "fuzz_support.h"
#include "windows/storage/partition_table.h"

ZORV_FUZZ_TARGET({
  namespace s = zorv::windows::storage;
  const zorv::Value json = s::sfdisk_table(input, "/dev/sdz");
  std::shared_ptr<s::PartitionTable> table;
  const zorv::Value* label = json.get("label");
  if (label && label->is_string() && label->as_string() == "gpt")
    table = std::make_shared<s::GPTPartitionTable>(nullptr);
  else
    table = std::make_shared<s::MBRPartitionTable>(nullptr);
  table->read_json(json);
  (void)table->repr();
  (void)table->str_id();
  for (const auto& partition : table->get_partitions()) {
    (void)partition->repr();
    (void)partition->sfdisk_command();
  }
})
