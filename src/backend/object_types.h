// The one table of the 21 object types of the configuration data: method
// prefix, model class, the keys of the extended operations, the typed create
// operations and the delete arguments. The base operations, the extended
// families and the in-memory store are all generated from these rows; the
// special rules of single types replace single methods afterwards.
// Immutable; built on first use.
#pragma once

#include <string>
#include <vector>

namespace zorv::model {
struct ClassInfo;
}

namespace zorv::backend {

struct TypedCreate {
  std::string method;      // "host_createZorvClient"
  std::string class_name;  // "ZorvClient"
  std::vector<std::string> mandatory;
  std::vector<std::string> optional;  // default null
  bool further_attributes = false;    // **kwargs of the hardware classes
};

struct DeleteArgs {
  std::vector<std::string> mandatory;
  std::vector<std::string> optional;  // default null
  bool further_attributes = false;
  bool empty_matches_any = false;  // every empty argument matches any value
};

enum class ReturnKind { OneQueryById, PerObject, Never };

struct ObjectType {
  std::string prefix;      // "host"
  std::string class_name;  // "Host"
  // The attributes getIdents asks for; empty: every attribute.
  std::vector<std::string> ident_attributes;
  // The attributes updateObjects finds an existing record by; empty: none
  // (every object is inserted).
  std::vector<std::string> update_key;
  ReturnKind returned = ReturnKind::PerObject;
  std::vector<std::string> return_key;  // PerObject: the filter per object
  std::vector<TypedCreate> creates;
  DeleteArgs delete_args;
  // The store's replacement key: the class ident unless set.
  std::vector<std::string> store_key;
  // The attribute naming the host a record belongs to; empty for the types
  // whose records belong to no host (products, licences, groups, ...).
  std::string host_attribute;

  const model::ClassInfo& cls() const;
  // Parameter names of the generated operations: the type for one object,
  // the type with "s" for several ("host", "hosts").
  std::string one() const { return prefix; }
  std::string many() const { return prefix + "s"; }
};

const std::vector<ObjectType>& object_types();
// nullptr for an unknown prefix.
const ObjectType* find_object_type(std::string_view prefix);

}  // namespace zorv::backend
