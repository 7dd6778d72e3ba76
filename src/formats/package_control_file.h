// PackageControlFile: the metadata of a product package (product, product
// dependencies, product properties, package dependencies, change log) in its
// two forms: the section form ("control") and TOML ("control.toml" with the
// change log in "changelog.txt" beside it). The form follows the file name.
// Yields objects of the object model. Not safe for concurrent use.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "formats/text_file.h"
#include "foundation/value.h"

namespace zorv::formats {

struct PackageDependency {
  std::string package;
  std::optional<std::string> condition;  // "=", "<", "<=", ">", ">="
  std::optional<std::string> version;
  Map to_map() const;
};

class PackageControlFile : public TextFile {
 public:
  explicit PackageControlFile(const Value& filename,
                              int64_t lockFailTimeout = kDefaultLockFailTimeout);

  // Reads the form the name selects; returns the section map (section form)
  // or the summary map (TOML). Errors are ValueError with the messages of
  // the format; coercion errors propagate as they are.
  Map parse(const std::vector<std::string>& lines = {});

  // Parse first when not parsed.
  ObjectPtr getProduct();
  std::vector<ObjectPtr> getProductDependencies();
  std::vector<ObjectPtr> getProductProperties();
  std::vector<PackageDependency> getPackageDependencies();

  // TypeError for objects of other classes.
  void setProduct(const ObjectPtr& product);
  void setProductDependencies(const std::vector<ObjectPtr>& dependencies);
  void setProductProperties(const std::vector<ObjectPtr>& properties);
  // Maps with package, condition and version: ValueError "No package given:
  // <dep>" and "Bad condition string '<condition>' in package dependency".
  void setPackageDependencies(const Value& dependencies);

  // ValueError "Got no data to write" without a product.
  void generate();
  void generate_old();
  void generate_toml();

 protected:
  void parse_for_getter() override { parse(); }

 private:
  Map parse_sections(const TextLines& lines);
  Map parse_toml_form(const TextLines& lines);
  void write_sections();
  void write_toml();
  bool toml_name() const;

  ObjectPtr product_;
  std::vector<ObjectPtr> dependencies_;
  std::vector<ObjectPtr> properties_;
  std::vector<PackageDependency> package_dependencies_;
  Map sections_;
};

// Builds a product property from a record of either form (keys type, name,
// description, default, values, editable, multivalue) for `product`.
ObjectPtr build_product_property(const Map& record, const ObjectPtr& product,
                                 const std::string& filename);

}  // namespace zorv::formats
