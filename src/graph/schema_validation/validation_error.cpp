/*
 * Turns a ValidationError variant into its error type text and its display message. error_type
 * reads a fixed name table at the variant's active index, so the table must list the six kinds in
 * the variant's own order. message uses std::visit with an Overloaded set holding one lambda per
 * kind, and each lambda formats that kind's fields with fmt.
 */
#include "graph/schema_validation/validation_error.h"

#include <fmt/format.h>

namespace mavel::schema_validation {
namespace {

// Inherits from every lambda type given and pulls in each operator(), so one object carries one
// call overload per kind.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
// Deduction guide that lets Overloaded{lambda, ...} take its template arguments from the lambdas'
// own types.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace

const char* error_type(const ValidationError& error) {
  static constexpr const char* kNames[] = {
      "missing_required_field",      "type_mismatch",       "invalid_connection_endpoint",
      "missing_connection_property", "undefined_node_type", "undefined_connection_type",
  };
  // index() runs from 0 to 5 in declaration order, so a TypeMismatch (index 1) gives
  // "type_mismatch". A new kind needs its name added at the same position.
  return kNames[error.index()];
}

std::string message(const ValidationError& error) {
  return std::visit(
      Overloaded{
          [](const MissingRequiredField& e) {
            return fmt::format("Missing required field '{}' on {} node '{}'", e.field, e.node_type,
                               e.node_title);
          },
          [](const TypeMismatch& e) {
            return fmt::format("Type mismatch on {} node '{}': field '{}' expected {}, got {}",
                               e.node_type, e.node_title, e.field, e.expected_type, e.actual_type);
          },
          [](const InvalidConnectionEndpoint& e) {
            return fmt::format("Invalid connection '{}': expected {}->{}  but found {}->{}",
                               e.connection_type, e.expected_source, e.expected_target,
                               e.actual_source, e.actual_target);
          },
          [](const MissingConnectionProperty& e) {
            return fmt::format("Missing required property '{}' on {} connection from '{}' to '{}'",
                               e.property, e.connection_type, e.source_title, e.target_title);
          },
          [](const UndefinedNodeType& e) {
            return fmt::format(
                "Node type '{}' ({} nodes) exists in graph but not defined in schema", e.node_type,
                e.count);
          },
          [](const UndefinedConnectionType& e) {
            return fmt::format(
                "Connection type '{}' ({} connections) exists in graph but not defined in schema",
                e.connection_type, e.count);
          },
      },
      error);
}

}  // namespace mavel::schema_validation
