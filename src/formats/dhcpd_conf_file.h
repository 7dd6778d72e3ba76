// DHCPDConfFile: an ISC dhcpd configuration file read into a tree of
// components that keeps its layout (statements, comments, empty lines and
// their line numbers), with operations on host entries, written back with tab
// indentation. Values keep the quoting they had in the file; values the host
// operations create are quoted by rule. Not safe for concurrent use.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formats/text_file.h"

namespace zorv::formats {

class DHCPDConf_Block;

class DHCPDConf_Component : public std::enable_shared_from_this<DHCPDConf_Component> {
 public:
  DHCPDConf_Component(int startLine, const std::shared_ptr<DHCPDConf_Block>& parentBlock);
  virtual ~DHCPDConf_Component() = default;

  virtual const char* class_name() const { return "DHCPDConf_Component"; }
  // One tab per block between the parent block and the top.
  std::string getShifting() const;
  virtual std::string asText() const;
  // "<Class(startLine, endLine)>"
  std::string repr() const;
  std::shared_ptr<DHCPDConf_Block> parent() const { return parent_.lock(); }
  void set_parent(const std::shared_ptr<DHCPDConf_Block>& parent) { parent_ = parent; }

  int startLine;
  int endLine;

 private:
  std::weak_ptr<DHCPDConf_Block> parent_;
};

using ComponentPtr = std::shared_ptr<DHCPDConf_Component>;

// `value` is text or a boolean; `quoted` remembers the file's quoting (unset:
// the quoting rules decide).
class DHCPDConf_Parameter : public DHCPDConf_Component {
 public:
  DHCPDConf_Parameter(int startLine, const std::shared_ptr<DHCPDConf_Block>& parentBlock,
                      std::string key, Value value, std::optional<bool> quoted = std::nullopt);
  const char* class_name() const override { return "DHCPDConf_Parameter"; }
  std::string asText() const override;
  // "key value" as it stands in the statement (quoting applied).
  std::string value_text() const;

  std::string key;
  Value value;
  std::optional<bool> quoted;
};

class DHCPDConf_Option : public DHCPDConf_Component {
 public:
  DHCPDConf_Option(int startLine, const std::shared_ptr<DHCPDConf_Block>& parentBlock,
                   std::string key, std::vector<std::string> value,
                   std::vector<std::optional<bool>> quoted = {});
  const char* class_name() const override { return "DHCPDConf_Option"; }
  std::string asText() const override;

  std::string key;
  std::vector<std::string> value;
  std::vector<std::optional<bool>> quoted;  // per value
};

class DHCPDConf_Comment : public DHCPDConf_Component {
 public:
  DHCPDConf_Comment(int startLine, const std::shared_ptr<DHCPDConf_Block>& parentBlock,
                    std::string data);
  const char* class_name() const override { return "DHCPDConf_Comment"; }
  std::string asText() const override;
  std::string data;
};

class DHCPDConf_EmptyLine : public DHCPDConf_Component {
 public:
  using DHCPDConf_Component::DHCPDConf_Component;
  const char* class_name() const override { return "DHCPDConf_EmptyLine"; }
};

class DHCPDConf_Block : public DHCPDConf_Component {
 public:
  DHCPDConf_Block(int startLine, const std::shared_ptr<DHCPDConf_Block>& parentBlock,
                  std::string type, std::vector<std::string> settings);
  const char* class_name() const override { return "DHCPDConf_Block"; }

  const std::vector<ComponentPtr>& getComponents() const { return components_; }
  void addComponent(const ComponentPtr& component);
  // BackendMissingDataError "Component '<repr>' not found".
  void removeComponent(const ComponentPtr& component);
  void removeComponents();

  Map getOptions_hash(const std::optional<std::string>& inherit = std::nullopt) const;
  Map getParameters_hash(const std::optional<std::string>& inherit = std::nullopt) const;
  std::vector<std::shared_ptr<DHCPDConf_Option>> getOptions(
      const std::optional<std::string>& inherit = std::nullopt) const;
  std::vector<std::shared_ptr<DHCPDConf_Parameter>> getParameters(
      const std::optional<std::string>& inherit = std::nullopt) const;
  std::vector<std::shared_ptr<DHCPDConf_Block>> getBlocks(const std::string& type,
                                                          bool recursive = false) const;
  std::string asText() const override;

  std::string type;
  std::vector<std::string> settings;

 protected:
  virtual bool is_global() const { return false; }

 private:
  std::vector<ComponentPtr> components_;
  std::map<int, std::vector<ComponentPtr>> line_refs_;
};

class DHCPDConf_GlobalBlock : public DHCPDConf_Block {
 public:
  DHCPDConf_GlobalBlock();
  const char* class_name() const override { return "DHCPDConf_GlobalBlock"; }

 protected:
  bool is_global() const override { return true; }
};

class DHCPDConfFile : public TextFile {
 public:
  explicit DHCPDConfFile(const Value& filename, int64_t lockFailTimeout = kDefaultLockFailTimeout);

  // Rebuilds the tree from the given lines (with their line ends) or the
  // file. ValueError for statements without words, "option" without a name,
  // "{" without header words and components after a "}" at the top.
  void parse(const std::vector<std::string>& lines = {});
  std::shared_ptr<DHCPDConf_GlobalBlock> getGlobalBlock() const { return global_; }
  // ValueError "Got no data to write" before any parse.
  void generate();

  // Host operations (parse first when not parsed). Values and keys holding
  // ";", "{", "}", "#", a double quote or a line break are refused
  // (BackendBadValueError), as are the conflicts of the format.
  void addHost(const Value& hostname, const Value& hardwareAddress, const Value& ipAddress,
               const Value& fixedAddress, const Value& parameters = Value());
  Value getHost(const Value& hostname);
  void deleteHost(const Value& hostname);
  void modifyHost(const Value& hostname, const Value& parameters);

 protected:
  void parse_for_getter() override { parse(); }

 private:
  std::vector<std::shared_ptr<DHCPDConf_Block>> host_blocks() const;

  std::shared_ptr<DHCPDConf_GlobalBlock> global_;
};

}  // namespace zorv::formats
